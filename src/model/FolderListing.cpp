/*
 * Lists folder entries as the system's raw bytes through opendir and readdir (outside Windows),
 * and lets a name become a juce::String only after acceptName has found it valid UTF-8.
 * listFilesEndingWith drives visitEntries with a filter: it drops dot names, folders and names
 * with another ending, asks stat about links and unknown kinds, then passes the name to
 * acceptName. acceptName logs a refused name, escaped by escapeName, only when reportFor allows
 * it. reportFor's remembered set is shared by every caller in the process and guarded by one
 * mutex. On Windows the framework's iterator is used instead.
 */
#include "model/FolderListing.h"

#include "model/OutsideText.h"

#include <cstring>
#include <mutex>
#include <set>

#if ! JUCE_WINDOWS
#include <dirent.h>
#include <sys/stat.h>
#endif

namespace Pimbra
{
namespace FolderListing
{
    namespace
    {
        /** Whether an odd name gets its log line: the first time this process meets it, while fewer than
            maxReportedNames were reported. A folder is listed again on every look (the profiles and the requests
            several times a minute), so the names reported are remembered for the life of the process; past the
            bound one line says that no more are named, and nothing else is logged. */
        enum class Report
        {
            name,
            boundReached,
            nothing
        };

        // The look-up, the insert and the flag change all happen under one lock, so two threads
        // meeting the same name still log it only once.
        Report reportFor (const juce::String& folderPath, const char* name)
        {
            static std::mutex mutex;
            static std::set<std::string> reported;
            static bool boundReported = false;

            const std::lock_guard<std::mutex> guard (mutex);
            // The zero byte sits between folder and name, and no path or name holds one, so folder
            // "a" with name "bc" and folder "ab" with name "c" stay two keys.
            auto key = folderPath.toStdString() + '\0' + name;

            if (reported.count (key) != 0)
                return Report::nothing;

            // With maxReportedNames at 4096, the 4096th new name is still inserted and logged; the
            // 4097th gets boundReached, and every later one gets nothing.
            if (reported.size() < maxReportedNames)
            {
                reported.insert (std::move (key));
                return Report::name;
            }

            if (boundReported)
                return Report::nothing;

            boundReported = true;
            return Report::boundReached;
        }

        // Drops the "." and ".." entries that readdir lists, whatever kind the file system gives
        // them.
        bool isDotName (const char* name) { return std::strcmp (name, ".") == 0 || std::strcmp (name, "..") == 0; }

        // Compares the last bytes case-sensitively: ".json" itself matches ".json", and a name
        // shorter than the extension never matches.
        bool endsWith (const char* name, const char* extension)
        {
            const auto nameLength = std::strlen (name);
            const auto extensionLength = std::strlen (extension);
            return nameLength >= extensionLength
                   && std::memcmp (name + nameLength - extensionLength, extension, extensionLength) == 0;
        }
    } // namespace

    juce::String escapeName (const char* name)
    {
        static constexpr const char* hexDigits = "0123456789ABCDEF";
        std::string escaped;

        // Bytes are read unsigned so that bytes from 0x80 up index the hex table correctly; e.g.
        // 0xE9 becomes \xE9, and a backslash becomes \x5C, so a backslash in the output always
        // starts an escape.
        for (auto* p = reinterpret_cast<const unsigned char*> (name); *p != 0; ++p)
        {
            if (*p >= 0x20 && *p < 0x7f && *p != '\\')
            {
                escaped += (char) *p;
            }
            else
            {
                escaped += "\\x";
                escaped += hexDigits[*p >> 4];
                escaped += hexDigits[*p & 15];
            }
        }

        return juce::String (escaped.c_str()); // printable ASCII only
    }

    bool acceptName (const juce::File& folder, const char* name)
    {
        // A valid name returns here without taking reportFor's lock, so ordinary listings pay only
        // for the UTF-8 check.
        if (isValidUtf8 (name, std::strlen (name)))
            return true;

        const auto folderPath = folder.getFullPathName();

        switch (reportFor (folderPath, name))
        {
            case Report::name:
                juce::Logger::writeToLog ("Pimbra skipped the file \"" + escapeName (name) + "\" in " + folderPath
                                          + ": its name is not valid UTF-8; rename it to use it");
                break;
            case Report::boundReached:
                juce::Logger::writeToLog ("Pimbra skipped more files whose names are not valid UTF-8 (first in "
                                          + folderPath + "); after " + juce::String ((int) maxReportedNames)
                                          + " such names, no more are logged until the host restarts");
                break;
            case Report::nothing:
                break;
        }

        // The name is refused whether or not a line was logged.
        return false;
    }

    bool visitEntries (const juce::File& folder, const std::function<bool (const Entry&)>& visit)
    {
#if ! JUCE_WINDOWS
        // A null handle (missing folder, no permission, not a folder) makes the call return false
        // without visiting anything.
        auto* directory = ::opendir (folder.getFullPathName().toRawUTF8());

        if (directory == nullptr)
            return false;

        while (const auto* entry = ::readdir (directory))
        {
            // The kind comes from d_type without a stat; any type other than directory, link or
            // unknown, such as a pipe or device, counts as a file.
            const auto kind = entry->d_type == DT_DIR       ? EntryKind::folder
                              : entry->d_type == DT_LNK     ? EntryKind::link
                              : entry->d_type == DT_UNKNOWN ? EntryKind::unknown
                                                            : EntryKind::file;

            // The name points into readdir's buffer, which the next readdir or closedir may
            // overwrite, so a visitor must copy what it keeps before returning.
            if (! visit ({ entry->d_name, kind, (juce::uint64) entry->d_ino }))
                break;
        }

        ::closedir (directory);
        // Returns true once the folder was opened, whether the visitor saw every entry or stopped
        // early.
        return true;
#else
        juce::ignoreUnused (folder, visit);
        return false;
#endif
    }

    std::vector<juce::File> listFilesEndingWith (const juce::File& folder, const char* extension)
    {
        std::vector<juce::File> files;

#if ! JUCE_WINDOWS
        // The path is kept as bytes so the stat path can be built by appending the raw name
        // without converting it.
        const auto folderPath = std::string (folder.getFullPathName().toRawUTF8());

        visitEntries (folder,
                      [&] (const Entry& entry)
                      {
                          // Every branch returns true, so this filter never stops the walk early.
                          if (entry.kind == EntryKind::folder || isDotName (entry.name)
                              || ! endsWith (entry.name, extension))
                              return true;

                          // Links and entries of unknown kind are stat'ed: one that resolves to a
                          // folder is skipped, while a failing stat (e.g. a dangling link) keeps
                          // the entry.
                          if (entry.kind != EntryKind::file)
                          {
                              // A link is what it leads to, as it is for a reader.
                              struct stat info;
                              const auto path = folderPath + "/" + entry.name;

                              if (::stat (path.c_str(), &info) == 0 && S_ISDIR (info.st_mode))
                                  return true;
                          }

                          // Only here does a name become a string; a Latin-1 name ending in
                          // ".json" passes every test above and is dropped here.
                          if (acceptName (folder, entry.name))
                              files.push_back (folder.getChildFile (juce::String::fromUTF8 (entry.name)));

                          return true;
                      });
#else
        // The framework's iterator with findFiles leaves folders out, and endsWith matches the
        // extension case-sensitively.
        for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFiles))
            if (entry.getFile().getFileName().endsWith (extension))
                files.push_back (entry.getFile());
#endif

        return files;
    }
} // namespace FolderListing
} // namespace Pimbra
