#include "kit/services/TelemetryClient.h"
#include "model/JsonHelpers.h"

#include "kit/services/BuildPlatform.h"
#include "kit/services/SettingsStore.h"
#include "model/JsonTextWriter.h"

#include <iterator>

namespace ambrel
{

std::atomic<juce::int64> TelemetryClient::lastPlaybackHeartbeatDay { -1 };

namespace
{
    constexpr int timerIntervalMs = 500;
    constexpr int stopTimeoutMs = 5000;
    constexpr int startDelayStepMs = 100;
    constexpr int previousSendEndingWaitMs = 1000;
    constexpr int maxDayReturnAttempts = 10;
    constexpr double playbackSecondsForHeartbeat = 5.0;

    const char* const consentText =
        "With your permission, Pimbra sends minimal, anonymous usage data, such as the operating system, the "
        "plug-in format and the app version, when the app is opened and after a few seconds of host playback, at "
        "most once daily. This helps us prioritise future updates. MIDI data, presets, projects and personal "
        "information are never collected.";

    juce::String textMember (const juce::var& object, const char* key)
    {
        const auto value = object.getProperty (key, {});
        return value.isString() ? value.toString() : juce::String();
    }

    juce::String makeInstallId() { return juce::Uuid().toDashedString().toLowerCase(); }

    // A service that is down for an hour is asked a few times that hour, one that is down all day a few times
    // that day.
    constexpr int backOffMinutes[] = { 5, 30, 120, 360 };
    static_assert (std::size (backOffMinutes) == TelemetryClient::maxTriesPerDay - 1);
} // namespace

TelemetryClient::TelemetryClient (Config configToUse)
    : juce::Thread ("TelemetryClient"), config (std::move (configToUse))
{
}

TelemetryClient::~TelemetryClient()
{
    stopTimer();

    {
        // A callback already running on the message thread (the host may unload from another thread) ends first.
        const std::lock_guard<std::mutex> guard (timerCallbackMutex);
    }

    // The request is cancelled first, so the wait never has to end with the thread killed inside the library.
    signalThreadShouldExit();
    request.cancel();
    stopThread (stopTimeoutMs);
}

const char* TelemetryClient::getConsentText() noexcept { return consentText; }

juce::String TelemetryClient::todayText (juce::Time time) { return time.toISO8601 (true).substring (0, 10); }

juce::int64 TelemetryClient::dayNumber (const juce::String& today)
{
    return today.removeCharacters ("-").getLargeIntValue();
}

//==============================================================================
TelemetryClient::State TelemetryClient::fromSection (const juce::var& section)
{
    State state;

    if (! Pimbra::isJsonObject (section))
        return state;

    state.installId = textMember (section, "install_id");
    state.firstSeenAtUtc = textMember (section, "first_seen_at_utc");
    // Consent is the boolean true alone: the framework would make 1, "yes" or {} true as well.
    const auto consent = section.getProperty ("telemetry_enabled", {});
    state.telemetryEnabled = consent.isBool() && (bool) consent;

    if (! consent.isBool() && ! consent.isVoid())
        state.storedOtherConsent = consent;

    state.consentVersion = textMember (section, "consent_version");
    state.welcomeVersion = textMember (section, "welcome_version");
    state.lastPingDate = textMember (section, "last_ping_date");
    state.unreachedDate = textMember (section, "unreached_date");
    state.nextTryAtUtc = textMember (section, "next_try_at_utc");

    if (const auto tries = section.getProperty ("unreached_tries", {}); tries.isInt() || tries.isInt64())
        state.unreachedTries = (int) juce::jlimit ((juce::int64) 0, (juce::int64) maxTriesPerDay, (juce::int64) tries);

    return state;
}

juce::var TelemetryClient::toSection (const State& state, bool internalBuild)
{
    auto* section = new juce::DynamicObject();
    section->setProperty ("schema", 1);
    section->setProperty ("install_id", state.installId);
    section->setProperty ("first_seen_at_utc", state.firstSeenAtUtc);
    section->setProperty ("telemetry_enabled",
                          state.storedOtherConsent.isVoid() ? juce::var (state.telemetryEnabled)
                                                            : state.storedOtherConsent);
    section->setProperty ("consent_version", state.consentVersion);
    section->setProperty ("internal_build", internalBuild);
    section->setProperty ("welcome_version", state.welcomeVersion);
    section->setProperty ("last_ping_date", state.lastPingDate);

    // Written only while a day has sends that reached nothing, so the section stays as it was otherwise.
    if (state.unreachedDate.isNotEmpty())
    {
        section->setProperty ("unreached_date", state.unreachedDate);
        section->setProperty ("unreached_tries", state.unreachedTries);
        section->setProperty ("next_try_at_utc", state.nextTryAtUtc);
    }

    return juce::var (section);
}

TelemetryClient::State TelemetryClient::loadState() const
{
    return fromSection (SettingsStore (config.settingsFolder).getSection ("telemetry"));
}

std::optional<juce::var> TelemetryClient::readSection() const
{
    if (config.settingsFolder.isEmpty())
        return juce::var();

    return SettingsStore (config.settingsFolder).readSection ("telemetry");
}

bool TelemetryClient::saveState (const State& state) const
{
    return SettingsStore (config.settingsFolder).replaceSection ("telemetry", toSection (state, config.internalBuild));
}

bool TelemetryClient::updateState (const std::function<bool (State&)>& change,
                                   SettingsStore::LockFailure* failure,
                                   SettingsStore::IfNotSaved ifNotSaved) const
{
    return SettingsStore (config.settingsFolder)
        .updateSection (
            "telemetry",
            [&] (juce::var section) -> juce::var
            {
                auto state = fromSection (section);

                if (! change (state))
                    return {};

                return toSection (state, config.internalBuild);
            },
            failure,
            ifNotSaved);
}

juce::int64 TelemetryClient::steadyNowMs() const
{
    return config.steadyClockMs ? config.steadyClockMs() : (juce::int64) juce::Time::getMillisecondCounterHiRes();
}

void TelemetryClient::followSettingsLock (const SettingsStore::LockFailure& failure)
{
    if (! failure.unusable)
    {
        unusableLockTries.store (0);
        unusableLockRetryAtMs.store (0);
        return;
    }

    // A lock that cannot be taken (its file a dangling link or a folder) stays so until someone mends it: asked at
    // every tick, it would start a thread twice a second for as long as the host plays.
    const auto tries = unusableLockTries.load() + 1;
    unusableLockTries.store (tries);
    const auto waitMs = (juce::int64) backOffAfterTry (juce::jmin (tries, maxTriesPerDay - 1)).inMilliseconds();
    unusableLockRetryAtMs.store (steadyNowMs() + waitMs);

    // A reason the store has logged already is not logged twice.
    if (tries == 1 && ! failure.reported)
        juce::Logger::writeToLog ("Pimbra could not take the settings lock (" + failure.reason
                                  + "); the usage heartbeat tries again in " + juce::String (waitMs / 60000)
                                  + " minutes, then less often");
}

juce::RelativeTime TelemetryClient::backOffAfterTry (int tries)
{
    const auto index = juce::jlimit (0, (int) std::size (backOffMinutes) - 1, tries - 1);
    return juce::RelativeTime::minutes (backOffMinutes[index]);
}

bool TelemetryClient::mayTryNow (const State& state, const juce::String& today, juce::Time now)
{
    if (state.unreachedDate != today || state.unreachedTries < 1)
        return true;

    if (state.unreachedTries >= maxTriesPerDay)
        return false;

    const auto nextTry = juce::Time::fromISO8601 (state.nextTryAtUtc);
    const auto longestWait = backOffAfterTry (state.unreachedTries);
    return now >= nextTry || nextTry > now + longestWait;
}

bool TelemetryClient::consentHolds (const State& state) const
{
    return state.telemetryEnabled && (config.consentVersion.isEmpty() || state.consentVersion == config.consentVersion);
}

bool TelemetryClient::isConfigComplete() const
{
    return config.productId.isNotEmpty() && config.version.isNotEmpty() && config.endpointUrl.isNotEmpty()
           && config.settingsFolder.isNotEmpty();
}

//==============================================================================
void TelemetryClient::prepareToPlay (double sampleRate)
{
    const auto threshold = (juce::int64) (juce::jmax (sampleRate, 0.0) * playbackSecondsForHeartbeat);
    playbackThreshold.store (threshold);
    playbackSampleCount.store (0);
    thresholdCrossed.store (false);

    if (threshold > 0)
        startTimer (timerIntervalMs);
}

void TelemetryClient::countPlaybackSamples (int numSamples, bool isPlaying) noexcept
{
    if (! isPlaying || numSamples <= 0)
        return;

    const auto threshold = playbackThreshold.load (std::memory_order_relaxed);

    if (threshold < 1 || thresholdCrossed.load (std::memory_order_relaxed))
        return;

    const auto old = playbackSampleCount.fetch_add (numSamples, std::memory_order_relaxed);

    if (old < threshold && old + numSamples >= threshold)
        thresholdCrossed.store (true);
}

void TelemetryClient::timerCallback()
{
    const std::lock_guard<std::mutex> guard (timerCallbackMutex);

    if (thresholdCrossed.exchange (false))
    {
        playbackSampleCount.store (0);
        playbackHeartbeatDue.store (true);
    }

    // A send under way may serve the heartbeat, or find that one went out today: it is decided once it ended.
    if (! playbackHeartbeatDue.load() || sendRunning.load())
        return;

    if (const auto retryAt = unusableLockRetryAtMs.load(); retryAt != 0 && steadyNowMs() < retryAt)
        return;

    const auto today = todayText (now());
    const auto day = dayNumber (today);
    auto previous = lastPlaybackHeartbeatDay.load();

    // The day is claimed before consent is looked at: one playback heartbeat per process and day at most.
    if (day == previous || ! lastPlaybackHeartbeatDay.compare_exchange_strong (previous, day))
    {
        playbackHeartbeatDue.store (false);
        return;
    }

    // Consent and the day of the last heartbeat are read by the send, off this thread: settings that cannot be
    // read then (another instance holds their lock) decide nothing, and the day comes back for a later try.
    playbackHeartbeatDue.store (false);
    skipStartDelay.store (true);
    playbackClaimPreviousDay.store (previous);
    playbackClaimDay.store (day);

    if (! requestHeartbeat())
    {
        skipStartDelay.store (false);
        playbackClaimDay.store (-1);
        givePlaybackDayBack (day, previous);
        playbackHeartbeatDue.store (true);
    }
}

void TelemetryClient::givePlaybackDayBack (juce::int64 day, juce::int64 previous)
{
    lastPlaybackHeartbeatDay.compare_exchange_strong (day, previous);
}

bool TelemetryClient::requestHeartbeat()
{
    if (! isConfigComplete() || sendRunning.exchange (true))
        return false;

    // The previous send clears the flag as its last step; its thread may still be returning.
    if (isThreadRunning())
        waitForThreadToExit (previousSendEndingWaitMs);

    if (startThread())
        return true;

    sendRunning.store (false);
    return false;
}

//==============================================================================
void TelemetryClient::setTelemetryEnabled (bool enabled)
{
    if (config.settingsFolder.isEmpty())
        return;

    updateState (
        [&] (State& state)
        {
            state.telemetryEnabled = enabled;
            state.storedOtherConsent = juce::var();

            if (config.consentVersion.isNotEmpty())
                state.consentVersion = config.consentVersion;

            if (enabled && state.installId.isEmpty())
            {
                state.installId = makeInstallId();
                state.firstSeenAtUtc = now().toISO8601 (true);
            }

            return true;
        });
}

std::optional<bool> TelemetryClient::readTelemetryEnabled() const { return telemetryEnabledIn (readSection()); }

std::optional<bool> TelemetryClient::telemetryEnabledIn (const std::optional<juce::var>& section) const
{
    if (! section.has_value())
        return {};

    return config.settingsFolder.isNotEmpty() && consentHolds (fromSection (*section));
}

bool TelemetryClient::isTelemetryEnabled() const { return readTelemetryEnabled().value_or (false); }

std::optional<TelemetryClient::WelcomeState> TelemetryClient::readWelcomeState() const
{
    return welcomeStateIn (readSection());
}

std::optional<TelemetryClient::WelcomeState>
    TelemetryClient::welcomeStateIn (const std::optional<juce::var>& section) const
{
    if (! section.has_value())
        return {};

    WelcomeState welcome;
    welcome.needed = config.settingsFolder.isNotEmpty() && config.welcomeVersion.isNotEmpty()
                     && fromSection (*section).welcomeVersion != config.welcomeVersion;

    if (const auto choice = section->getProperty ("telemetry_enabled", {}); choice.isBool())
        welcome.storedChoice = (bool) choice;

    return welcome;
}

std::optional<bool> TelemetryClient::getStoredConsentChoice() const
{
    const auto welcome = readWelcomeState();
    return welcome.has_value() ? welcome->storedChoice : std::optional<bool>();
}

bool TelemetryClient::isWelcomeNeeded() const
{
    const auto welcome = readWelcomeState();
    return welcome.has_value() && welcome->needed;
}

void TelemetryClient::markWelcomeSeen()
{
    if (config.settingsFolder.isEmpty() || config.welcomeVersion.isEmpty())
        return;

    updateState (
        [&] (State& state)
        {
            state.welcomeVersion = config.welcomeVersion;
            return true;
        });
}

//==============================================================================
juce::String TelemetryClient::buildEventJson (const State& state) const
{
    auto* event = new juce::DynamicObject();
    event->setProperty ("schema", 1);
    event->setProperty ("product", config.productId);
    event->setProperty ("version", config.version);
    event->setProperty ("install_id", state.installId);
    event->setProperty ("first_seen_at", state.firstSeenAtUtc);
    event->setProperty ("platform", getBuildPlatformName());
    event->setProperty ("arch", getBuildArchitectureName());
    event->setProperty ("format", config.format);
    event->setProperty ("consent_version", state.consentVersion);
    event->setProperty ("internal_build", config.internalBuild);
    event->setProperty ("event_type", "daily_heartbeat");
    event->setProperty ("event_at", now().toISO8601 (true));
    return Pimbra::multiLineJsonText (juce::var (event));
}

TelemetryClient::SendOutcome TelemetryClient::postJson (const juce::String& body)
{
    ServiceRequest::Options options;
    options.url = config.endpointUrl;
    options.extraHeaders = "Accept: application/json\r\nContent-Type: application/json\r\n";
    options.usePost = true;
    options.postBody = body;
    options.stallTimeoutMs = config.timeoutMs;
    options.maxBodyBytes = 64 * 1024;
    return request.perform (options).requestSent ? SendOutcome::reachedService : SendOutcome::reachedNothing;
}

void TelemetryClient::run()
{
    // A playback heartbeat that is neither decided nor sent gives its day in this process back.
    const auto playbackDay = playbackClaimDay.exchange (-1);
    const auto playbackPreviousDay = playbackClaimPreviousDay.load();
    const auto finish = [this] { sendRunning.store (false); };

    // Settings that could not be read are tried again at the timer's next tick; a back-off or a send that reached
    // nothing waits for the next five seconds of playback, where the stored back-off decides again.
    const auto finishUnsent = [&] (bool retryAtNextTick)
    {
        if (playbackDay >= 0)
        {
            givePlaybackDayBack (playbackDay, playbackPreviousDay);

            if (retryAtNextTick)
                playbackHeartbeatDue.store (true);
        }

        finish();
    };

    if (! skipStartDelay.exchange (false))
    {
        for (auto remaining = juce::jmax (0, config.startDelayMs); remaining > 0; remaining -= startDelayStepMs)
        {
            if (threadShouldExit())
                return finishUnsent (false);

            wait (juce::jmin (remaining, startDelayStepMs));
        }
    }

    if (threadShouldExit())
        return finishUnsent (false);

    // Checking the day and claiming it is one step under the settings lock: no other instance or process
    // can send between the two, and a choice the user makes meanwhile is never written over.
    const auto today = todayText (now());
    juce::String previousPingDate;
    State claimed;
    bool settingsRead = false;
    bool heldByBackOff = false;
    SettingsStore::LockFailure lockFailure;

    const auto claimedToday = updateState (
        [&] (State& state)
        {
            settingsRead = true;

            if (! consentHolds (state) || state.lastPingDate == today)
                return false;

            if (! mayTryNow (state, today, now()))
            {
                heldByBackOff = true;
                return false;
            }

            if (state.installId.isEmpty())
            {
                state.installId = makeInstallId();
                state.firstSeenAtUtc = now().toISO8601 (true);
            }
            else if (state.firstSeenAtUtc.isEmpty())
            {
                state.firstSeenAtUtc = now().toISO8601 (true);
            }

            previousPingDate = state.lastPingDate;
            state.lastPingDate = today;
            claimed = state;
            return true;
        },
        &lockFailure,
        SettingsStore::IfNotSaved::drop);

    followSettingsLock (lockFailure);

    if (! claimedToday)
    {
        // Read and decided (no consent, sent today already, or a day that cannot be stored where every process
        // would see it): the day stays claimed. Held by a back-off: a later request asks again. Not read: nothing
        // decided.
        if (settingsRead && ! heldByBackOff)
            return finish();

        return finishUnsent (! settingsRead);
    }

    // A request that left is the day's, even when the answer is an error or never comes: the service may hold it.
    if (postJson (buildEventJson (claimed)) == SendOutcome::reachedService)
        return finish();

    // Reached nothing: the day goes back with the try counted, so every instance and process waits the back-off
    // before the next. A cancel before the request left (the instance closing) counts no try. A busy lock must
    // not keep the day claimed, so the give-back is tried again while the client lives.
    const auto countsTry = ! request.isCancelled();

    for (int attempt = 0; attempt < maxDayReturnAttempts && (attempt == 0 || ! threadShouldExit()); ++attempt)
    {
        bool read = false;
        updateState (
            [&] (State& state)
            {
                read = true;

                if (state.lastPingDate != today)
                    return false;

                state.lastPingDate = previousPingDate;

                if (countsTry)
                {
                    const auto tries = (state.unreachedDate == today ? state.unreachedTries : 0) + 1;
                    state.unreachedDate = today;
                    state.unreachedTries = juce::jmin (tries, (int) maxTriesPerDay);
                    state.nextTryAtUtc = (now() + backOffAfterTry (tries)).toISO8601 (true);
                }

                return true;
            });

        if (read)
            break;

        wait (startDelayStepMs);
    }

    finishUnsent (false);
}

} // namespace ambrel
