#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <optional>
#include <string>

/** Points HOME and XDG_CONFIG_HOME at a fresh temporary folder for its lifetime, so that code which
    reads or writes the user's settings, profiles and patterns never touches the real ones. Restores
    the previous values and deletes the folder afterwards. */
class TemporaryUserFolders
{
public:
    TemporaryUserFolders()
        : root (juce::File::getSpecialLocation (juce::File::tempDirectory)
                    .getNonexistentChildFile ("pimbra-user-folders", "", false))
    {
        root.getChildFile (".config").createDirectory();
        remember ("HOME", previousHome);
        remember ("XDG_CONFIG_HOME", previousConfig);
        ::setenv ("HOME", root.getFullPathName().toRawUTF8(), 1);
        ::setenv ("XDG_CONFIG_HOME", root.getChildFile (".config").getFullPathName().toRawUTF8(), 1);
    }

    ~TemporaryUserFolders()
    {
        restore ("HOME", previousHome);
        restore ("XDG_CONFIG_HOME", previousConfig);
        root.deleteRecursively();
    }

    const juce::File& getRoot() const noexcept { return root; }

private:
    static void remember (const char* name, std::optional<std::string>& slot)
    {
        if (const auto* value = std::getenv (name))
            slot = value;
    }

    static void restore (const char* name, const std::optional<std::string>& value)
    {
        if (value.has_value())
            ::setenv (name, value->c_str(), 1);
        else
            ::unsetenv (name);
    }

    juce::File root;
    std::optional<std::string> previousHome, previousConfig;

    JUCE_DECLARE_NON_COPYABLE (TemporaryUserFolders)
};
