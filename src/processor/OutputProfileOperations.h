#pragma once

#include "processor/engine/PatternEngine.h"

#include <juce_core/juce_core.h>

#include <functional>

/** The output-profile operations that the assistant bridge forwards to the processor: list, get, validate,
    create, update and delete the profiles, and choose the active one. They work on the live engine's profile
    store, which the audio thread hears of through the playback the processor compiles from it; they keep no
    state between calls.

    Message thread only. Files are only written, deleted and read through the engine's profile operations,
    which do the disk work outside the spin lock (saves and deletes under the store's cross-instance lock)
    and swap the new store in. A profile id from a request is only looked up in memory here; the store
    applies its id rule before it turns an id into a file name.

    The processor sets the hooks to its own members; the defaults work on the engine alone. The hooks must
    stay set.
*/
class OutputProfileOperations
{
public:
    /** The engine must outlive this object. */
    explicit OutputProfileOperations (PatternEngine& liveEngine);

    //==============================================================================
    /** Switches the live engine to a profile; false when it refused (the engine is then as before).
        Default: switchOutputProfile. */
    std::function<bool (const juce::String& profileId, bool preserveForRollback, bool restoreSavedNoteLayers)>
        setActiveOutputProfile;

    /** Records that the live state changed from outside the editor; notifyHost when the host should mark its
        song as modified. Default: nothing. */
    std::function<void (bool notifyHost)> markLiveStateChanged;

    /** Re-reads the profiles folder into the live engine when it changed, so that an operation sees what other
        instances wrote. Runs first in every operation. Default: reloadIfChanged, reporting through
        markLiveStateChanged. */
    std::function<void()> reloadOutputProfilesIfChanged;

    /** Asks the audio callback to reload its slot from the live engine. Called after the live masks were put
        back by hand (a failed delete of the active profile); switches and content changes are the processor's
        own to announce. Default: nothing. */
    std::function<void()> requestPlayingReload;

    /** A candidate id for a new profile. Default: makeUserProfileId. */
    std::function<juce::String()> makeCandidateId;

    //==============================================================================
    /** Runs one operation by its name. On success: an ok result (empty message), the operation's payload and
        whether it changed anything. On failure: the failed result with the operation's message, errorCode
        set, contentChanged false and the payload void (the validation result form for VALIDATION_FAILED).
        responsePayload, errorCode and contentChanged are expected void, empty and false on entry. */
    juce::Result handle (const juce::String& operation,
                         const juce::var& payload,
                         juce::var& responsePayload,
                         juce::String& errorCode,
                         bool& contentChanged);

    /** True for the seven operation names, compared exactly. */
    static bool isOperationName (const juce::String& operation);

    /** Reads "profileId" from a payload object: true when it is a string that is not empty once trimmed at both
        ends, which is then the id. A payload that is no object, a missing property or another type give false. */
    static bool readProfileIdArgument (const juce::var& payload, juce::String& profileId);

    /** The failure of an operation: sets errorCode to the code and responsePayload to a copy of the details
        (void for every failure but VALIDATION_FAILED) and returns a failed result with the message. */
    static juce::Result failProductResource (juce::var& responsePayload,
                                             juce::String& errorCode,
                                             const juce::String& code,
                                             const juce::String& message,
                                             const juce::var& details = {});

    /** "user_" followed by the 32 lower-case hexadecimal digits of a new random UUID (37 characters), which
        passes the store's id rule. */
    static juce::String makeUserProfileId();

    /** Switches the engine to a profile: re-reads changed profile files first (keeping the in-memory channels),
        then selects the profile, keeping the old profile's masks for a later switch back when
        preserveForRollback and taking the new one's kept masks when restoreSavedNoteLayers. False when no
        profile has the id; the selection, the masks and the kept masks are then as they were. Message thread;
        never under a spin lock. */
    static bool switchOutputProfile (PatternEngine& engine,
                                     const juce::String& profileId,
                                     bool preserveForRollback,
                                     bool restoreSavedNoteLayers);

    /** Re-reads the profiles folder into the engine (keeping the in-memory channels). Returns whether it took a
        changed store; routingChanged tells whether the selected profile's routing changed (or it vanished).
        Message thread; never under a spin lock. */
    static bool reloadIfChanged (PatternEngine& engine, bool& routingChanged);

private:
    PatternEngine& live;

    struct Response;

    juce::Result listProfiles (Response&);
    juce::Result getProfile (Response&);
    juce::Result validateProfile (Response&);
    juce::Result createProfile (Response&);
    juce::Result updateProfile (Response&);
    juce::Result deleteProfile (Response&);
    juce::Result setActiveProfile (Response&);

    JUCE_DECLARE_NON_COPYABLE (OutputProfileOperations)
};
