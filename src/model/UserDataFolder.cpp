#include "model/UserDataFolder.h"

#include <cstdlib>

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

} // namespace Pimbra
