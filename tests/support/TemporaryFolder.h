#pragma once

#include <juce_core/juce_core.h>

/** A fresh, empty folder inside the process's temporary folder for the lifetime of the object; it is
    deleted with everything in it afterwards. Symbolic links inside are removed, never followed. */
class TemporaryFolder
{
public:
    explicit TemporaryFolder (const juce::String& prefix = "pimbra-tests")
        : folder (
            juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile (prefix, "", false))
    {
        folder.createDirectory();
    }

    ~TemporaryFolder() { folder.deleteRecursively(); }

    const juce::File& getFile() const noexcept { return folder; }

private:
    const juce::File folder;

    JUCE_DECLARE_NON_COPYABLE (TemporaryFolder)
};

/** Every entry of a folder, hidden ones included, sorted by name. */
inline juce::StringArray listFolderEntries (const juce::File& folder)
{
    juce::StringArray names;

    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
        names.add (entry.getFile().getFileName());

    names.sort (false);
    return names;
}

/** A file's whole content (empty when it cannot be read). */
inline juce::MemoryBlock readFileBytes (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return block;
}
