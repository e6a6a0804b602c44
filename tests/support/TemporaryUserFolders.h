#pragma once

#include "support/ScopedEnvironmentVariable.h"
#include "support/TemporaryFolder.h"

/** Points HOME and XDG_CONFIG_HOME at a fresh temporary folder for its lifetime, so that code which
    reads or writes the user's settings, profiles and patterns never touches the real ones. Restores
    the previous values and deletes the folder afterwards. */
class TemporaryUserFolders
{
public:
    TemporaryUserFolders() { getRoot().getChildFile (".config").createDirectory(); }

    const juce::File& getRoot() const noexcept { return root.getFile(); }

private:
    // Declared in this order so that the variables are restored before the folder goes.
    TemporaryFolder root { "pimbra-user-folders" };
    ScopedEnvironmentVariable home { "HOME", getRoot().getFullPathName().toStdString() };
    ScopedEnvironmentVariable config { "XDG_CONFIG_HOME",
                                       getRoot().getChildFile (".config").getFullPathName().toStdString() };

    JUCE_DECLARE_NON_COPYABLE (TemporaryUserFolders)
};
