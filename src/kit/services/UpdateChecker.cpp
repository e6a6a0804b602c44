/*
 * Decides once per instance whether to ask the update service, and keeps the answer where the
 * message thread and the listeners can read it. checkIfDue runs on the message thread: it reads
 * the cache, and when that is under a day old it stops there. Otherwise it publishes "checking"
 * and starts the thread. run waits briefly, performs the GET and turns the document into a Result
 * through makeResult, which cleans up the version and links. setResult stores each Result under
 * resultLock and broadcasts a change. Successful answers are written back to the "updates" section
 * with their time, which the next instance's loadCachedResult reads.
 */
#include "kit/services/UpdateChecker.h"
#include "model/JsonHelpers.h"

#include "kit/services/ServiceEndpoints.h"
#include "kit/services/SettingsStore.h"
#include "model/JsonGuard.h"
#include "model/WhiteSpace.h"

#include <limits>

namespace ambrel
{

namespace
{
    constexpr int stopTimeoutMs = 5000;
    constexpr int stallTimeoutMs = 10000;

    // Hosts make instances only to read the plug-in's description and destroy them at once: those never ask.
    constexpr int startDelayMs = 250;

    juce::String textMember (const juce::var& object, const char* key)
    {
        // A member that is missing or not a string gives an empty text: a number 2 or null under
        // the key becomes "".
        const auto value = object.getProperty (key, {});
        return value.isString() ? value.toString() : juce::String();
    }

    /** Links from the service or the settings file are shown and opened later: only https ones of a sane
        length are kept. */
    juce::String httpsOnly (const juce::String& link)
    {
        return link.length() <= UpdateChecker::maxLinkLength && ServiceEndpoints::isHttpsUrl (link) ? link
                                                                                                    : juce::String();
    }

    /** A version is kept as its bare numbers ("V1.2.0" becomes "1.2.0"); anything else is no version. */
    juce::String versionOnly (const juce::String& text)
    {
        std::vector<int> parts;

        if (text.length() > UpdateChecker::maxVersionLength || ! UpdateChecker::parseVersion (text, parts))
            return {};

        // parseVersion has already accepted the text, so what stays after trimming and dropping
        // one leading "v" is digits and dots: " v1.2 " becomes "1.2".
        const auto trimmed = Pimbra::trimWhiteSpace (text);
        return trimmed.startsWithIgnoreCase ("v") ? trimmed.substring (1) : trimmed;
    }
} // namespace

UpdateChecker::UpdateChecker (Config configToUse) : juce::Thread ("UpdateChecker"), config (std::move (configToUse)) {}

UpdateChecker::~UpdateChecker()
{
    // The request is cancelled first, so the wait never has to end with the thread killed inside the library.
    signalThreadShouldExit();
    notify();
    request.cancel();
    stopThread (stopTimeoutMs);
}

juce::String UpdateChecker::getLatestVersion() const { return getResult().latestVersion; }

juce::String UpdateChecker::getDownloadUrl() const { return getResult().downloadUrl; }

bool UpdateChecker::isUpdateAvailable() const { return getResult().status == Status::updateAvailable; }

UpdateChecker::Result UpdateChecker::getResult() const
{
    const juce::SpinLock::ScopedLockType lock (resultLock);
    return current;
}

void UpdateChecker::setResult (const Result& result)
{
    {
        const juce::SpinLock::ScopedLockType lock (resultLock);
        current = result;
    }

    sendChangeMessage();
}

bool UpdateChecker::isLocalEndpoint() const
{
    return ServiceEndpoints::isLoopbackHost (ServiceEndpoints::getHost (config.endpointUrl));
}

UpdateChecker::Result UpdateChecker::makeResult (const juce::String& latestVersion,
                                                 const juce::String& downloadUrl,
                                                 const juce::String& releaseNotesUrl) const
{
    Result result;
    result.latestVersion = versionOnly (latestVersion);
    result.downloadUrl = httpsOnly (downloadUrl);
    result.releaseNotesUrl = httpsOnly (releaseNotesUrl);
    // Both conditions are needed: a latest version that does not parse compares as 0, and a newer
    // version without a usable https link is reported as upToDate.
    result.status = compareVersions (result.latestVersion, config.currentVersion) > 0 && result.downloadUrl.isNotEmpty()
                        ? Status::updateAvailable
                        : Status::upToDate;
    return result;
}

void UpdateChecker::checkIfDue()
{
    // exchange lets only the first call through, even when that call returns early because the
    // configuration is incomplete.
    if (checkStarted.exchange (true))
        return;

    if (config.endpointUrl.isEmpty() || config.currentVersion.isEmpty())
        return;

    // A loopback endpoint skips the cache entirely. Otherwise loadCachedResult may already have
    // published a cached update before deciding whether a fetch is still needed.
    if (! isLocalEndpoint() && loadCachedResult())
        return;

    bool announced = false;

    {
        const juce::SpinLock::ScopedLockType lock (resultLock);

        // An update the cache announced stays shown during the fetch.
        announced = current.status == Status::updateAvailable;

        if (! announced)
            current.status = Status::checking;
    }

    if (! announced)
        sendChangeMessage();

    // When the thread cannot start, a cached update that was announced stays shown. Otherwise the
    // status falls back from checking to none.
    if (! startThread() && ! announced)
    {
        // Without a thread there is no check: back to knowing nothing.
        Result none;
        setResult (none);
    }
}

bool UpdateChecker::loadCachedResult()
{
    const auto section = SettingsStore (config.settingsFolder).getSection ("updates");

    if (! Pimbra::isJsonObject (section))
        return false;

    const auto cached = makeResult (textMember (section, "latest_version"),
                                    textMember (section, "download_url"),
                                    textMember (section, "release_notes_url"));
    const auto checkedAt = juce::Time::fromISO8601 (textMember (section, "last_checked_utc"));

    if (cached.status == Status::updateAvailable)
        setResult (cached);

    const auto now = readServiceClock (config.clock);
    // A missing or unparsable time gives 0 milliseconds, so the cache counts as stale. A checked
    // time later than now gives negative hours, which count as fresh.
    return checkedAt.toMilliseconds() > 0 && (now - checkedAt).inHours() < 24.0;
}

void UpdateChecker::saveCachedResult (const Result& result)
{
    // The whole section is replaced. update_available is written, but loadCachedResult recomputes
    // the status from the versions instead of reading it.
    auto* section = new juce::DynamicObject();
    section->setProperty ("last_checked_utc", readServiceClock (config.clock).toISO8601 (true));
    section->setProperty ("latest_version", result.latestVersion);
    section->setProperty ("download_url", result.downloadUrl);
    section->setProperty ("release_notes_url", result.releaseNotesUrl);
    section->setProperty ("update_available", result.status == Status::updateAvailable);
    SettingsStore (config.settingsFolder).replaceSection ("updates", juce::var (section));
}

void UpdateChecker::run()
{
    // This is what every failed or abandoned fetch restores: a cached update stays, and checking
    // becomes none so listeners stop waiting.
    auto fallback = getResult();

    if (fallback.status == Status::checking)
        fallback.status = Status::none;

    wait (startDelayMs); // the destructor's notify() ends it early

    if (threadShouldExit())
    {
        setResult (fallback);
        return;
    }

    ServiceRequest::Options options;
    options.url = config.endpointUrl;
    options.extraHeaders = "Accept: application/json\r\n";
    options.stallTimeoutMs = stallTimeoutMs;
    options.maxBodyBytes = maxDocumentBytes;

    // This blocks the thread until an answer comes, the stall timeout passes or the destructor's
    // cancel ends it.
    const auto outcome = request.perform (options);

    // An error page, a redirect or a cut-off body says nothing about versions: the previous state comes back.
    const auto document = outcome.isSuccessStatus() ? Pimbra::parseGuardedJson (outcome.getBodyText()) : juce::var();

    // The exit check after the request keeps a fetch cancelled during destruction from publishing
    // or caching anything.
    if (! Pimbra::isJsonObject (document) || threadShouldExit())
    {
        setResult (fallback);
        return;
    }

    const auto result = makeResult (textMember (document, "latest_version"),
                                    textMember (document, "download_url"),
                                    textMember (document, "release_notes_url"));
    setResult (result);
    // Only valid answers reach the cache, upToDate included, so for the next 24 hours other
    // instances skip the fetch.
    saveCachedResult (result);
}

bool UpdateChecker::parseVersion (const juce::String& text, std::vector<int>& parts)
{
    parts.clear();
    auto version = Pimbra::trimWhiteSpace (text);

    if (version.startsWithChar ('v') || version.startsWithChar ('V'))
        version = version.substring (1);

    if (version.isEmpty())
        return false;

    juce::StringArray pieces;
    pieces.addTokens (version, ".", {});

    // addTokens drops a trailing empty piece ("1.2."), so the separators are counted too.
    if (pieces.size() != version.retainCharacters (".").length() + 1)
        return false;

    for (const auto& piece : pieces)
    {
        if (piece.isEmpty() || ! piece.containsOnly ("0123456789"))
        {
            parts.clear();
            return false;
        }

        juce::int64 value = 0;

        for (auto p = piece.getCharPointer(); ! p.isEmpty();)
            value = juce::jmin<juce::int64> (value * 10 + (p.getAndAdvance() - '0'), std::numeric_limits<int>::max());

        parts.push_back ((int) value);
    }

    return true;
}

int UpdateChecker::compareVersions (const juce::String& a, const juce::String& b)
{
    std::vector<int> partsA, partsB;

    if (! parseVersion (a, partsA) || ! parseVersion (b, partsB))
        return 0;

    // Missing trailing pieces count as 0, so "1.2" equals "1.2.0" and "1.10" is newer than "1.9".
    for (size_t i = 0; i < juce::jmax (partsA.size(), partsB.size()); ++i)
    {
        const auto x = i < partsA.size() ? partsA[i] : 0;
        const auto y = i < partsB.size() ? partsB[i] : 0;

        if (x != y)
            return x > y ? 1 : -1;
    }

    return 0;
}

} // namespace ambrel
