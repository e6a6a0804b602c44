#pragma once

#include "support/CapturedLog.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <iostream>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

/** File names as a hostile machine leaves them: bytes that are not UTF-8 (a Latin-1 archive, a sync client, a
    disk mounted with another code page), and one valid name with characters beyond U+FFFF as the control. The
    framework's directory iterators overflow a string's buffer on the first kind, so these helpers keep every
    name as bytes. */
namespace OddFileNames
{
/** One name of the table: its bytes and the escaped form a log line shows. */
struct OddName
{
    std::string bytes;
    std::string escaped;
};

inline std::string letters (size_t count) { return std::string (count, 'a'); }

inline std::string repeated (const std::string& part, int count)
{
    std::string result;

    for (int i = 0; i < count; ++i)
        result += part;

    return result;
}

/** The names that are not UTF-8, each ending in ".json" so that every listing looks at them. */
inline std::vector<OddName> notUtf8Names()
{
    return {
        { "Batterie \xE0 Ludwig Vintage Kit 1965 (dry).json", "Batterie \\xE0 Ludwig Vintage Kit 1965 (dry).json" },
        { "kit-\xE0-2.json", "kit-\\xE0-2.json" },
        { "voil\xE0-kit" + letters (40) + ".json", "voil\\xE0-kit" + letters (40) + ".json" },
        { "\xC0" + letters (200) + ".json", "\\xC0" + letters (200) + ".json" },
        { repeated ("\xC1\x81", 100) + ".json", repeated ("\\xC1\\x81", 100) + ".json" },
        { "lone-\x80-continuation.json", "lone-\\x80-continuation.json" },
    };
}

/** The control: valid UTF-8 with characters beyond U+FFFF, which every listing must take. */
inline const char* validEmojiName() { return "Kit \xF0\x9F\xA5\x81 \xF0\x9F\x8E\xB8 Emoji.json"; }

inline std::string pathOf (const juce::File& folder, const std::string& name)
{
    return folder.getFullPathName().toStdString() + "/" + name;
}

/** Writes the bytes into a file of that raw name inside the folder; false when it could not. */
inline bool writeRawFile (const juce::File& folder, const std::string& name, const std::string& content)
{
    const auto fd = ::open (pathOf (folder, name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);

    if (fd < 0)
        return false;

    const auto written = ::write (fd, content.data(), content.size());
    ::close (fd);
    return written == (ssize_t) content.size();
}

/** Every name in the folder as bytes, with each file's size ("." and ".." left out). */
inline std::set<std::pair<std::string, juce::int64>> rawEntries (const juce::File& folder)
{
    std::set<std::pair<std::string, juce::int64>> names;

    if (auto* directory = ::opendir (folder.getFullPathName().toRawUTF8()))
    {
        while (const auto* entry = ::readdir (directory))
        {
            const std::string name (entry->d_name);

            if (name != "." && name != "..")
            {
                struct stat info
                {
                };
                ::lstat (pathOf (folder, name).c_str(), &info);
                names.insert ({ name, (juce::int64) info.st_size });
            }
        }

        ::closedir (directory);
    }

    return names;
}

/** Removes the odd files again, so that the framework's recursive delete of a test folder never meets them. */
inline void removeRawFiles (const juce::File& folder)
{
    for (const auto& name : notUtf8Names())
        ::unlink (pathOf (folder, name.bytes).c_str());
}

/** How often the text holds the part. */
inline int countOccurrences (const std::string& text, const std::string& part)
{
    int count = 0;

    for (auto at = text.find (part); at != std::string::npos; at = text.find (part, at + 1))
        ++count;

    return count;
}

using ::CapturedLog;

/** Fills a folder with the table's names plus the valid control, remembers what it holds, and removes the odd
    names at the end so that the test main's recursive delete never meets them. */
class OddNamesInFolder
{
public:
    explicit OddNamesInFolder (juce::File folderToFill, const std::string& content = "{}")
        : folder (std::move (folderToFill))
    {
        folder.createDirectory();

        for (const auto& name : notUtf8Names())
            EXPECT_TRUE (writeRawFile (folder, name.bytes, content)) << name.escaped;

        EXPECT_TRUE (writeRawFile (folder, validEmojiName(), content));
        before = rawEntries (folder);
    }

    ~OddNamesInFolder() { removeRawFiles (folder); }

    bool isAsItWas() const { return rawEntries (folder) == before; }

    /** Every odd name was logged exactly once, with its bytes escaped, and the folder is as it was. */
    void expectSkippedAndLeftAsItWas (const CapturedLog& log) const
    {
        for (const auto& name : notUtf8Names())
            EXPECT_EQ (log.countLinesContaining (name.escaped), 1) << name.escaped;

        EXPECT_TRUE (isAsItWas());
    }

    const juce::File folder;

private:
    std::set<std::pair<std::string, juce::int64>> before;
};
} // namespace OddFileNames
