#pragma once

#include "kit/services/ServiceClock.h"
#include "kit/services/ServiceRequest.h"
#include "kit/services/SettingsStore.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>

namespace ambrel
{

/** The opt-in usage heartbeat: a small JSON document (product, version, platform, architecture, plug-in
    format, an anonymous install id) sent to the maker's web service at most once a day per user, and only
    while the user's consent for the current consent version is stored.

    A heartbeat is asked for when the editor opens, when the user gives consent, and after five seconds of
    host playback (at most once a day per host process). Every request obeys the same rule: the day is claimed
    in the settings file (last_ping_date) under the settings lock in the same step that checks it, so two
    instances or two processes never both send on one day. A send whose request left for the service is the
    day's whatever came of it (an answer, an error answer, a stall, a cancel): the service may hold it. Only a
    send that reached nothing (connection refused, no name resolution, no connection made) gives the day back,
    and then the next try waits its back-off (minutes, then hours), at most maxTriesPerDay tries a day; that
    count and the time of the next try are kept in the settings, so every instance and process keeps to them.

    The consent, the install id, the date of the last heartbeat and the welcome-version mark live in the
    "telemetry" section of the settings file, shared by all instances. Consent is the boolean true alone: any other
    stored value is no consent and is kept as it is until the user chooses. One log line says when the settings lock
    cannot be taken at all (unless the settings store said why already); nothing else is logged.

    Threads: countPlaybackSamples on the audio thread (wait-free); the send on the client's own thread
    ("TelemetryClient"); everything else on the message thread.
*/
class TelemetryClient : public juce::Thread, public juce::Timer
{
public:
    struct Config
    {
        juce::String productId;
        juce::String productName;
        juce::String version;
        juce::String endpointUrl; // empty: nothing is sent
        juce::String settingsFolder; // empty: no consent, nothing stored
        juce::String format; // "vst3", "vst", "au", ...
        juce::String consentVersion;
        juce::String welcomeVersion;
        bool internalBuild = false;
        int startDelayMs = 15000; // wait before an editor-requested send
        int timeoutMs = 10000; // the POST ends when its answer stalls this long (the connect has its own)
        ServiceClock clock; // empty: the system clock
        std::function<juce::int64()> steadyClockMs; // milliseconds of a monotonic clock; empty: the system's
    };

    /** The "telemetry" settings section as a record. */
    struct State
    {
        juce::String installId; // dashed lower-case UUID, made on the first opt-in or send
        juce::String firstSeenAtUtc;
        bool telemetryEnabled = false; // "telemetry_enabled" is the boolean true; any other value is no consent
        juce::var storedOtherConsent; // a stored "telemetry_enabled" that is no boolean, written back as it was
        juce::String consentVersion;
        juce::String welcomeVersion;
        juce::String lastPingDate; // yyyy-mm-dd of the last heartbeat
        juce::String unreachedDate; // yyyy-mm-dd of the sends below; empty when none
        int unreachedTries = 0; // sends that reached nothing on unreachedDate
        juce::String nextTryAtUtc; // ISO 8601: no send before this on unreachedDate
    };

    /** How many sends that reach nothing one day may see; each waits the back-off after the one before. */
    static constexpr int maxTriesPerDay = 5;

    /** The wait after the n-th send of a day that reached nothing (n = 1 .. maxTriesPerDay - 1). */
    static juce::RelativeTime backOffAfterTry (int tries);

    /** What a send came to, for the day's rule. */
    enum class SendOutcome
    {
        reachedService, // the request left: the day's heartbeat, whatever the answer
        reachedNothing // nothing left this machine's side: the day is given back, a try is counted
    };

    explicit TelemetryClient (Config config);

    /** Stops the timer, cancels a running send, then waits up to 5000 ms for the thread. */
    ~TelemetryClient() override;

    /** Five seconds of samples at this rate make the playback heartbeat due; resets the count and (re)starts
        the 500 ms timer. A rate of 0 or below counts nothing. Called while the host runs no audio. */
    void prepareToPlay (double sampleRate);

    /** Audio thread, once per block that has a host position: counts playing samples. Wait-free; no lock,
        no allocation, no system call. */
    void countPlaybackSamples (int numSamples, bool isPlaying) noexcept;

    /** The count reached five seconds and the timer has not handled it yet. Any thread. */
    bool isPlaybackThresholdCrossed() const noexcept { return thresholdCrossed.load(); }

    /** A send was started and has not finished. Any thread. */
    bool isSendRunning() const noexcept { return sendRunning.load(); }

    /** Every 500 ms: when the count crossed five seconds (or a playback heartbeat is still owed), claims the day
        for this process and starts a send at once, which goes out with consent, when none went out today and
        when no back-off holds it. A heartbeat that cannot be decided (the settings cannot be read), that a
        back-off holds or whose send reached nothing gives the day back: undecided, it is tried again at the next
        tick, or, when the settings lock cannot be taken at all (its file a dangling link or a folder), after the
        back-off of a service that was not reached (backOffAfterTry, on the monotonic clock, one log line when it
        begins); otherwise at the next five seconds of playback. While another send runs, the heartbeat waits for
        its end (that send may be today's). */
    void timerCallback() override;

    /** Asks for a heartbeat after the start delay; it goes out only with consent and when none went out today.
        Dropped when a send is under way or the configuration is incomplete (false; true when a send started).
        Message thread. */
    bool requestHeartbeat();

    /** Stores the user's choice with the current consent version; the first opt-in makes the install id.
        Sends nothing. Message thread. */
    void setTelemetryEnabled (bool enabled);

    /** What the welcome dialog needs from one read of the settings. */
    struct WelcomeState
    {
        bool needed = false; // the configured welcome version has not been acknowledged
        std::optional<bool> storedChoice; // the user's stored choice, whatever consent version it was made for
    };

    /** The stored choice is on and was made for the current consent version; empty when the settings could not
        be read, which is not "no consent": callers keep what they showed and ask again later. */
    std::optional<bool> readTelemetryEnabled() const;

    /** readTelemetryEnabled for a "telemetry" section the caller read (empty: it could not be read). */
    std::optional<bool> telemetryEnabledIn (const std::optional<juce::var>& telemetrySection) const;

    /** readWelcomeState for a "telemetry" section the caller read (empty: it could not be read). */
    std::optional<WelcomeState> welcomeStateIn (const std::optional<juce::var>& telemetrySection) const;

    /** readTelemetryEnabled, false when the settings could not be read. */
    bool isTelemetryEnabled() const;

    /** From one fresh read; empty when the settings could not be read (another program holds their lock, the
        file cannot be read), so that a dialog never starts from a guess. */
    std::optional<WelcomeState> readWelcomeState() const;

    /** The user's stored choice, whatever consent version it was made for; empty when none is stored or the
        settings could not be read. */
    std::optional<bool> getStoredConsentChoice() const;

    /** The welcome dialog has not been acknowledged for the configured welcome version; false when the
        settings could not be read. */
    bool isWelcomeNeeded() const;

    /** Records the configured welcome version as acknowledged. */
    void markWelcomeSeen();

    /** The configuration the client was made with. */
    const Config& getConfig() const noexcept { return config; }

    /** The fixed consent text (lives as long as the module). */
    static const char* getConsentText() noexcept;

    /** The local date yyyy-mm-dd of a time. */
    static juce::String todayText (juce::Time time);

    /** The local day yyyymmdd as a number. */
    static juce::int64 dayNumber (const juce::String& today);

    State loadState() const;

    /** Replaces the section with state (keys in their fixed order). */
    bool saveState (const State& state) const;

    /** Loads the state, lets change edit it and saves it, under the settings lock as one step; change returns
        false to save nothing. True when saved; failure, when given, says why the lock was not taken; ifNotSaved
        says whether a change the settings' place cannot take holds for the session. */
    bool updateState (const std::function<bool (State&)>& change,
                      SettingsStore::LockFailure* failure = nullptr,
                      SettingsStore::IfNotSaved ifNotSaved = SettingsStore::IfNotSaved::keepForSession) const;

    /** The heartbeat document as multi-line JSON text. */
    juce::String buildEventJson (const State& state) const;

    /** POSTs body to the endpoint; whether the request reached the service. */
    SendOutcome postJson (const juce::String& body);

    /** A try may start now: no try today reached nothing, or the back-off after the last one has passed and the
        day's tries are not used up. A stored time further away than its back-off (the wall clock was set
        back) holds nothing. */
    static bool mayTryNow (const State& state, const juce::String& today, juce::Time now);

    /** Consent holds for this state: enabled, for the configured consent version (any when none is set). */
    bool consentHolds (const State& state) const;

    void run() override;

    /** The last local day (yyyymmdd) on which an instance of this process claimed the playback heartbeat;
        -1 before the first. Shared by every client in the module. */
    static std::atomic<juce::int64> lastPlaybackHeartbeatDay;

private:
    bool isConfigComplete() const;
    static void givePlaybackDayBack (juce::int64 day, juce::int64 previous);
    juce::int64 steadyNowMs() const;
    void followSettingsLock (const SettingsStore::LockFailure& failure);
    std::optional<juce::var> readSection() const; // void with no settings folder; empty when unreadable
    juce::Time now() const { return readServiceClock (config.clock); }
    static juce::var toSection (const State& state, bool internalBuild);
    static State fromSection (const juce::var& section);

    const Config config;
    std::atomic<bool> sendRunning { false };
    std::atomic<bool> skipStartDelay { false };
    std::atomic<juce::int64> playbackSampleCount { 0 };
    std::atomic<juce::int64> playbackThreshold { 0 }; // written only while no audio runs
    std::atomic<bool> thresholdCrossed { false };
    std::atomic<bool> playbackHeartbeatDue { false }; // crossed, and not yet decided
    std::atomic<juce::int64> playbackClaimDay { -1 }; // the day a starting playback send claimed; -1: none
    std::atomic<juce::int64> playbackClaimPreviousDay { -1 }; // what that day replaced, to give it back
    std::atomic<int> unusableLockTries { 0 }; // sends in a row that found the settings lock unusable
    std::atomic<juce::int64> unusableLockRetryAtMs { 0 }; // steady clock: no playback heartbeat before it
    std::mutex timerCallbackMutex; // lets the destructor wait for a callback running on another thread
    ServiceRequest request;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TelemetryClient)
};

} // namespace ambrel
