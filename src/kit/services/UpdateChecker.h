#pragma once

#include "kit/services/ServiceClock.h"
#include "kit/services/ServiceRequest.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <vector>

namespace ambrel
{

/** Asks the maker's web service at most once per plug-in instance, and normally at most once a day per user,
    whether a newer version exists, and tells its listeners when the answer is known.

    The answer (the update document: "latest_version", "download_url", "release_notes_url") is cached in the
    "updates" section of the settings file; instances opened within 24 hours of a check use the cache, except
    for an endpoint on a loopback host, which is always asked. Only an answer with a 2xx status whose body (at
    most 1 MiB) is a JSON object counts; anything else leaves the previous result. Only what a version and a
    link need is kept: a version text that parses (without its leading "v"), https links of at most
    maxLinkLength characters.

    The fetch starts a quarter of a second after checkIfDue, so an instance that a host makes only to read the
    plug-in's description, and destroys at once, sends nothing. Change messages arrive asynchronously on the
    message thread; listeners then read the getters.
*/
class UpdateChecker : public juce::ChangeBroadcaster, public juce::Thread
{
public:
    struct Config
    {
        juce::String productId;
        juce::String productName;
        juce::String currentVersion; // compared with the document's latest_version
        juce::String endpointUrl; // the GET's address; empty: no check
        juce::String settingsFolder; // the settings store's folder
        ServiceClock clock; // empty: the system clock
    };

    enum class Status
    {
        none = 0, // nothing known yet, or a check failed before any result
        checking = 1,
        upToDate = 2,
        updateAvailable = 3
    };

    struct Result
    {
        Status status = Status::none;
        juce::String latestVersion;
        juce::String downloadUrl;
        juce::String releaseNotesUrl;
    };

    /** Largest update document read. */
    static constexpr size_t maxDocumentBytes = 1024 * 1024;

    /** Longest version text and link kept from an answer or the cache; longer ones count as absent, so the
        cache stays small whatever the service sends. */
    static constexpr int maxVersionLength = 32;
    static constexpr int maxLinkLength = 2048;

    explicit UpdateChecker (Config config);

    /** Cancels a running check, then waits up to 5000 ms for the thread. */
    ~UpdateChecker() override;

    /** Decides whether to fetch and starts the thread; acts only on its first call. Message thread. */
    void checkIfDue();

    /** The current result's texts and state, copied under the lock. Any thread. */
    juce::String getLatestVersion() const;
    juce::String getDownloadUrl() const;
    bool isUpdateAvailable() const;
    Result getResult() const;

    /** Reads the cache; announces a newer version found there. True when the cache is under 24 hours old. */
    bool loadCachedResult();

    /** Writes the result with the current time into the "updates" section. */
    void saveCachedResult (const Result& result);

    /** Splits "1.2.3" (blanks around it and one leading "v" or "V" allowed) into its numbers; false for an
        empty text or any piece that is empty or not all decimal digits. Pieces beyond 32 bits saturate. */
    static bool parseVersion (const juce::String& text, std::vector<int>& parts);

    /** 1 when a is newer than b, -1 when older, 0 when equal or either does not parse. */
    static int compareVersions (const juce::String& a, const juce::String& b);

    /** The endpoint's host is a loopback host. */
    bool isLocalEndpoint() const;

    void run() override;

private:
    void setResult (const Result& result);
    Result makeResult (const juce::String& latestVersion,
                       const juce::String& downloadUrl,
                       const juce::String& releaseNotesUrl) const;

    const Config config;
    mutable juce::SpinLock resultLock;
    Result current; // guarded by resultLock
    std::atomic<bool> checkStarted { false };
    ServiceRequest request;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UpdateChecker)
};

} // namespace ambrel
