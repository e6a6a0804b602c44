#include "model/UserDataFolder.h"

#include "model/AtomicFileWriter.h"

#include <cstdlib>

#if ! JUCE_WINDOWS
#include <cerrno>
#include <sys/stat.h>
#endif

namespace Pimbra
{

juce::File getUserAmbrelFolder()
{
#if JUCE_LINUX || JUCE_BSD
    // The folder derives from the home folder; a relative HOME would make it relative to the working folder.
    if (const char* home = std::getenv ("HOME"))
        if (home[0] != '/')
            return {};

    if (juce::File::getSpecialLocation (juce::File::userHomeDirectory).getFullPathName().isEmpty())
        return {};
#endif

    const auto applicationData = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
    const auto path = applicationData.getFullPathName();

    if (path.isEmpty() || ! juce::File::isAbsolutePath (path))
        return {};

    return applicationData.getChildFile ("AMBREL");
}

namespace
{
    bool createOwnerOnlyFolder (const juce::File& folder)
    {
#if JUCE_WINDOWS
        return folder.createDirectory().wasOk();
#else
        return ::mkdir (folder.getFullPathName().toRawUTF8(), 0700) == 0 || errno == EEXIST;
#endif
    }
} // namespace

juce::Result createPrivateFolders (const juce::File& base, const juce::File& folder)
{
    if (base == juce::File() || ! (folder == base || folder.isAChildOf (base)))
        return juce::Result::fail ("The folder " + folder.getFullPathName() + " is not inside the user's folder");

    if (! base.isDirectory() && ! base.createDirectory().wasOk())
        return juce::Result::fail ("The folder " + base.getFullPathName() + " could not be created");

    juce::Array<juce::File> missingOrBelow;

    for (auto f = folder; f != base; f = f.getParentDirectory())
        missingOrBelow.insert (0, f);

    for (const auto& step : missingOrBelow)
    {
        if (AtomicFileWriter::isSymbolicLink (step))
            return juce::Result::fail ("The folder " + step.getFullPathName() + " is a symbolic link");

        if (! step.exists() && ! createOwnerOnlyFolder (step))
            return juce::Result::fail ("The folder " + step.getFullPathName() + " could not be created");

        if (AtomicFileWriter::isSymbolicLink (step) || ! step.isDirectory())
            return juce::Result::fail ("The path " + step.getFullPathName() + " is not a folder");
    }

    return juce::Result::ok();
}

} // namespace Pimbra
