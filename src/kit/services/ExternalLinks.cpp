#include "kit/services/ExternalLinks.h"

#include "kit/services/ServiceEndpoints.h"
#include "model/WhiteSpace.h"

#include <memory>
#include <mutex>
#include <vector>

namespace ambrel
{

#if JUCE_LINUX || JUCE_BSD
namespace
{
    /** Launchers still starting; kept so that finished ones are reaped (isRunning waits for them without
        blocking) instead of lingering as zombies in the host. */
    std::vector<std::unique_ptr<juce::ChildProcess>>& getLaunchers()
    {
        static std::vector<std::unique_ptr<juce::ChildProcess>> launchers;
        return launchers;
    }

    std::mutex launchersMutex;
} // namespace
#endif

bool openHttpsLink (const juce::String& url)
{
    const auto link = Pimbra::trimWhiteSpace (url);

    if (! ServiceEndpoints::isHttpsUrl (link))
        return false;

#if JUCE_LINUX || JUCE_BSD
    const std::lock_guard<std::mutex> guard (launchersMutex);
    auto& launchers = getLaunchers();
    launchers.erase (std::remove_if (launchers.begin(),
                                     launchers.end(),
                                     [] (const std::unique_ptr<juce::ChildProcess>& p) { return ! p->isRunning(); }),
                     launchers.end());

    auto launcher = std::make_unique<juce::ChildProcess>();

    if (! launcher->start (juce::StringArray { "xdg-open", link }, 0))
        return false;

    launchers.push_back (std::move (launcher));
    return true;
#else
    // Elsewhere the framework hands the URL to the system's own opener without a shell.
    return juce::URL (link).launchInDefaultBrowser();
#endif
}

} // namespace ambrel
