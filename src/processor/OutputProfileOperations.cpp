/*
 * Dispatches named output-profile requests, each carried in a JSON payload, to one handler per
 * operation. Before dispatching, it reloads any profile files that other instances changed. A
 * per-call Response holds references to the caller's payload, error code and change flag; its fail
 * sets the first two and clears the flag, and each handler returns the stored failure when one of
 * Response's lookup helpers has already failed. Create and update check the profile JSON before
 * building a DeviceProfile. Update and delete first require the request's expectedRevision to
 * match the stored profile's computed revision, then hand that revision to the store, which can
 * still report a conflict. Switching, change reporting and new ids go through the std::function
 * hooks the constructor sets.
 */
#include "processor/OutputProfileOperations.h"

#include "model/JsonHelpers.h"
#include "model/WhiteSpace.h"

#include <optional>

namespace
{
namespace Operation
{
    // handle and isOperationName each spell out these seven names, so a new operation has to be
    // added to both.
    constexpr const char* list = "pimbra_list_output_profiles";
    constexpr const char* get = "pimbra_get_output_profile";
    constexpr const char* validate = "pimbra_validate_output_profile";
    constexpr const char* create = "pimbra_create_output_profile";
    constexpr const char* update = "pimbra_update_output_profile";
    constexpr const char* remove = "pimbra_delete_output_profile";
    constexpr const char* setActive = "pimbra_set_active_output_profile";
} // namespace Operation

namespace Code
{
    // These strings reach the caller as errorCode; callers tell failures apart by them, since the
    // message text varies.
    constexpr const char* invalidRequest = "INVALID_REQUEST";
    constexpr const char* notFound = "OUTPUT_PROFILE_NOT_FOUND";
    constexpr const char* validationFailed = "VALIDATION_FAILED";
    constexpr const char* idConflict = "OUTPUT_PROFILE_ID_CONFLICT";
    constexpr const char* writeFailed = "OUTPUT_PROFILE_WRITE_FAILED";
    constexpr const char* activationFailed = "OUTPUT_PROFILE_ACTIVATION_FAILED";
    constexpr const char* factoryReadOnly = "FACTORY_PROFILE_READ_ONLY";
    constexpr const char* expectedRevisionRequired = "EXPECTED_REVISION_REQUIRED";
    constexpr const char* revisionConflict = "REVISION_CONFLICT";
    constexpr const char* invalidReplacement = "INVALID_REPLACEMENT_PROFILE";
    constexpr const char* replacementRequired = "OUTPUT_PROFILE_REPLACEMENT_REQUIRED";
    constexpr const char* deleteFailed = "OUTPUT_PROFILE_DELETE_FAILED";
    constexpr const char* unsupportedOperation = "UNSUPPORTED_OPERATION";
} // namespace Code

// The number of candidate ids createProfile tries; a makeCandidateId hook that keeps returning
// taken ids uses up all four tries and ends in OUTPUT_PROFILE_ID_CONFLICT.
constexpr int maxIdCandidates = 4;
constexpr const char* revisionConflictMessage = "Output profile changed after it was read";

// False for any var that is not an object, void included, so callers can tell a missing member
// from one that is present but null.
bool hasMember (const juce::var& object, const juce::Identifier& name)
{
    const auto* dynamicObject = object.getDynamicObject();
    return dynamicObject != nullptr && dynamicObject->hasProperty (name);
}

/** A boolean member: false when missing; false result when present but not a boolean (null included). */
bool readOptionalBool (const juce::var& payload, const juce::Identifier& name, bool& value)
{
    // Reset first, so both a missing member and a false return leave value false.
    value = false;

    // A missing member counts as success with false; for example, a create request without
    // "activate" saves the profile without switching to it.
    if (! hasMember (payload, name))
        return true;

    const auto member = Pimbra::getMember (payload, name);

    // Only a real boolean passes: the string "true", the number 1 and null all give false, which
    // callers turn into INVALID_REQUEST.
    if (! member.isBool())
        return false;

    value = (bool) member;
    return true;
}

/** The "expectedRevision" member when it is a string in revision form. */
bool readExpectedRevision (const juce::var& payload, juce::String& revision)
{
    // Both tests must pass: the member must be a string and must satisfy isRevisionString. On
    // false, revision is left untouched.
    const auto member = Pimbra::getMember (payload, "expectedRevision");

    if (! member.isString() || ! DeviceProfile::isRevisionString (member.toString()))
        return false;

    revision = member.toString();
    return true;
}

// Members are set in the order listed; a repeated name keeps its last value because setProperty
// overwrites.
juce::var makeObject (std::initializer_list<std::pair<const char*, juce::var>> members)
{
    auto* object = new juce::DynamicObject();

    for (const auto& [name, value] : members)
        object->setProperty (name, value);

    // From here the var's reference count owns the DynamicObject.
    return juce::var (object);
}

/** The message of a failed write, with the store's reason when it gave one (a busy lock). */
juce::String withReason (const juce::String& message, const juce::String& reason)
{
    // For example, a reason "R" gives "Could not save the output profile: R"; an empty reason
    // leaves the message alone.
    return reason.isEmpty() ? message : message + ": " + reason;
}

/** The answer of a create or an update: the active id, the profile's descriptor and whether it changed. */
juce::var makeProfileResult (const juce::String& activeId, const DeviceProfile& profile, bool contentChanged)
{
    // The same active id goes into the top-level member and into the descriptor, so the two agree.
    return makeObject ({ { "activeProfileId", activeId },
                         { "profile", profile.toDescriptorJson (activeId) },
                         { "contentChanged", contentChanged } });
}
} // namespace

//==============================================================================
struct OutputProfileOperations::Response
{
    // These are references to handle's arguments, so a Response must not outlive the handle call
    // that built it.
    const juce::var& request;
    juce::var& payload;
    juce::String& errorCode;
    bool& contentChanged;
    // Handlers return this after a helper has failed, so the helper's code and message reach the
    // caller unchanged.
    juce::Result failure = juce::Result::ok(); ///< the last fail's result

    juce::Result fail (const juce::String& code, const juce::String& message, const juce::var& details = {})
    {
        // A failure never reports a change, even if an earlier step already set the flag.
        contentChanged = false;
        failure = failProductResource (payload, errorCode, code, message, details);
        return failure;
    }

    /** The profile the request names by "profileId" (then profileId); nothing after failing when the id is
        missing or no profile has it. */
    std::optional<DeviceProfile> findRequestedProfile (const PatternEngine& engine, juce::String& profileId)
    {
        // The id comes back trimmed, so " user_x " looks up "user_x".
        if (! readProfileIdArgument (request, profileId))
        {
            fail (Code::invalidRequest, "profileId is required");
            return std::nullopt;
        }

        // The lookup is in memory only; no file is touched.
        auto profile = engine.findOutputProfile (profileId);

        if (! profile.has_value())
            fail (Code::notFound, "Output profile does not exist");

        return profile;
    }

    struct EditableProfile
    {
        juce::String id;
        DeviceProfile profile;
        juce::String expectedRevision;
    };

    /** The user profile the request names, when it is at the request's "expectedRevision"; nothing after failing
        otherwise (readOnlyMessage for a factory profile). */
    std::optional<EditableProfile> findEditableProfile (const PatternEngine& engine, const char* readOnlyMessage)
    {
        juce::String profileId;
        const auto existing = findRequestedProfile (engine, profileId);

        if (! existing.has_value())
            return std::nullopt;

        // Built-in profiles are refused before the revision is read, so a factory id sent with a
        // malformed revision still gets FACTORY_PROFILE_READ_ONLY.
        if (existing->builtIn)
        {
            fail (Code::factoryReadOnly, readOnlyMessage);
            return std::nullopt;
        }

        juce::String expectedRevision;

        // The checks run in a fixed order (id, existence, built-in, revision form, revision
        // match), and the first one that fails picks the error code.
        if (! readExpectedRevision (request, expectedRevision))
        {
            fail (Code::expectedRevisionRequired, "expectedRevision must be a SHA-256 revision");
            return std::nullopt;
        }

        // The comparison ignores case, so an upper-case hex digest still matches. This only
        // catches a stale read: the store is given expectedRevision again and can report a
        // conflict with a write made in between.
        if (! existing->computeRevision().equalsIgnoreCase (expectedRevision))
        {
            fail (Code::revisionConflict, revisionConflictMessage);
            return std::nullopt;
        }

        // The profile is copied out, so later reloads of the store do not change what the handler
        // compares against.
        return EditableProfile { profileId, *existing, expectedRevision };
    }

    /** False after failing with the validation result when the profile JSON breaks a rule. */
    bool checkValid (const juce::var& profileJson)
    {
        // An empty list means valid. Otherwise the first finding's message becomes the error
        // message and every finding goes into details, giving VALIDATION_FAILED its payload form.
        const auto findings = DeviceProfile::validateJson (profileJson);

        if (findings.empty())
            return true;

        fail (Code::validationFailed, findings.front().message, DeviceProfile::validationResultToJson (findings));
        return false;
    }

    juce::Result succeed (const juce::var& result)
    {
        // Only the payload is written; errorCode keeps whatever the caller passed in.
        payload = result;
        return juce::Result::ok();
    }

    // The member is read afresh on each call; create and update read it once into a local.
    juce::var profileMember() const { return Pimbra::getMember (request, "profile"); }
};

//==============================================================================
OutputProfileOperations::OutputProfileOperations (PatternEngine& liveEngine) : live (liveEngine)
{
    // The default acts on the engine given to the constructor; the processor may replace this
    // hook.
    setActiveOutputProfile = [this] (const juce::String& profileId, bool preserve, bool restore)
    { return switchOutputProfile (live, profileId, preserve, restore); };

    // Both defaults do nothing, so the object still works with no processor attached.
    markLiveStateChanged = [] (bool) {};
    requestPlayingReload = [] {};

    // The routing flag decides notifyHost: only a routing change of the selected profile, or its
    // disappearance, asks the host to mark the song as modified.
    reloadOutputProfilesIfChanged = [this]
    {
        bool routingChanged = false;

        if (reloadIfChanged (live, routingChanged))
            markLiveStateChanged (routingChanged);
    };

    // makeUserProfileId is static, so a plain function pointer fits the std::function.
    makeCandidateId = &makeUserProfileId;
}

juce::Result OutputProfileOperations::handle (const juce::String& operation,
                                              const juce::var& payload,
                                              juce::var& responsePayload,
                                              juce::String& errorCode,
                                              bool& contentChanged)
{
    // Cleared before anything else, so every return path, an unsupported name included, starts
    // from no change.
    contentChanged = false;

    // Other instances may have written profile files since the last look.
    reloadOutputProfilesIfChanged();

    // Aggregate order is request, payload, errorCode, contentChanged; failure starts as ok.
    Response response { payload, responsePayload, errorCode, contentChanged };

    if (operation == Operation::list)
        return listProfiles (response);
    if (operation == Operation::get)
        return getProfile (response);
    if (operation == Operation::validate)
        return validateProfile (response);
    if (operation == Operation::create)
        return createProfile (response);
    if (operation == Operation::update)
        return updateProfile (response);
    if (operation == Operation::remove)
        return deleteProfile (response);
    if (operation == Operation::setActive)
        return setActiveProfile (response);

    // An unknown name has already triggered the reload above.
    return response.fail (Code::unsupportedOperation, "Unsupported Pimbra output profile operation");
}

bool OutputProfileOperations::isOperationName (const juce::String& operation)
{
    // The comparisons are exact and case-sensitive: an upper-cased name gives false.
    for (const auto* name : { Operation::list,
                              Operation::get,
                              Operation::validate,
                              Operation::create,
                              Operation::update,
                              Operation::remove,
                              Operation::setActive })
        if (operation == name)
            return true;

    return false;
}

bool OutputProfileOperations::readProfileIdArgument (const juce::var& payload, juce::String& profileId)
{
    const auto member = Pimbra::getMember (payload, "profileId");

    if (! member.isString())
        return false;

    // A whitespace-only id gives false, but profileId has already been overwritten with the empty
    // string.
    profileId = Pimbra::trimWhiteSpace (member.toString());
    return profileId.isNotEmpty();
}

juce::Result OutputProfileOperations::failProductResource (juce::var& responsePayload,
                                                           juce::String& errorCode,
                                                           const juce::String& code,
                                                           const juce::String& message,
                                                           const juce::var& details)
{
    errorCode = code;
    // clone makes a deep copy, so the caller's payload shares no object with the validation
    // result; void details give a void payload.
    responsePayload = details.clone();
    return juce::Result::fail (message);
}

juce::String OutputProfileOperations::makeUserProfileId()
{
    return "user_" + juce::Uuid().toString().removeCharacters ("-").toLowerCase();
}

bool OutputProfileOperations::switchOutputProfile (PatternEngine& engine,
                                                   const juce::String& profileId,
                                                   bool preserveForRollback,
                                                   bool restoreSavedNoteLayers)
{
    // nullptr is passed because a routing change is not reported from here; the switch itself is
    // what the caller announces.
    engine.reloadOutputProfiles (nullptr, true);

    // The engine selects, and keeps or restores masks, in one hold of its lock: a refused switch changes nothing.
    return engine.setActiveOutputProfile (profileId, preserveForRollback, restoreSavedNoteLayers);
}

bool OutputProfileOperations::reloadIfChanged (PatternEngine& engine, bool& routingChanged)
{
    // Reset so the caller reads false unless the engine sets the flag.
    routingChanged = false;
    return engine.reloadOutputProfiles (&routingChanged, true);
}

//==============================================================================
juce::Result OutputProfileOperations::listProfiles (Response& response)
{
    // The store is fetched once, so the active id and the list come from the same store even if a
    // reload swaps it later.
    const auto store = live.getOutputProfiles();
    const auto& activeId = store->selectedId;
    juce::Array<juce::var> descriptors;

    for (const auto& profile : store->profiles)
        descriptors.add (profile.toDescriptorJson (activeId));

    // "notes" is added only when there are notices, so a clean load answers with just these two
    // members.
    auto answer = makeObject ({ { "activeProfileId", activeId }, { "profiles", descriptors } });

    // Files the load left out, and why, so that a tool can tell the user what to mend.
    if (const auto notices = store->describeNotices(); ! notices.isEmpty())
    {
        juce::Array<juce::var> notes;

        for (const auto& notice : notices)
            notes.add (notice);

        answer.getDynamicObject()->setProperty ("notes", notes);
    }

    return response.succeed (answer);
}

juce::Result OutputProfileOperations::getProfile (Response& response)
{
    juce::String profileId;
    const auto profile = response.findRequestedProfile (live, profileId);

    if (! profile.has_value())
        return response.failure;

    return response.succeed (profile->toDescriptorJson (live.getActiveOutputProfileId()));
}

juce::Result OutputProfileOperations::validateProfile (Response& response)
{
    // Validate never fails: a missing or invalid profile yields the validation result as a success
    // payload, and contentChanged stays false.
    return response.succeed (
        DeviceProfile::validationResultToJson (DeviceProfile::validateJson (response.profileMember())));
}

juce::Result OutputProfileOperations::createProfile (Response& response)
{
    // The profile is checked first, so a request with both an invalid profile and a non-boolean
    // "activate" reports VALIDATION_FAILED.
    const auto profileJson = response.profileMember();

    if (! response.checkValid (profileJson))
        return response.failure;

    bool activate = false;

    if (! readOptionalBool (response.request, "activate", activate))
        return response.fail (Code::invalidRequest, "activate must be a boolean");

    juce::String profileId;

    // The loop stops at the first candidate no profile has. If all four are taken, profileId stays
    // empty.
    for (int attempt = 0; attempt < maxIdCandidates && profileId.isEmpty(); ++attempt)
        if (const auto candidate = makeCandidateId(); ! live.findOutputProfile (candidate).has_value())
            profileId = candidate;

    if (profileId.isEmpty())
        return response.fail (Code::idConflict, "Could not generate a unique output profile ID");

    // fromValidatedJson relies on checkValid having passed on this same JSON.
    const auto profile = DeviceProfile::fromValidatedJson (profileId, profileJson);

    // A non-empty string is the clash message, reported as VALIDATION_FAILED with no details
    // payload.
    if (const auto clash = live.getOutputProfiles()->findFactoryNameClash (profile); clash.isNotEmpty())
        return response.fail (Code::validationFailed, clash);

    juce::String failure;

    // No expected revision and no conflict flag are passed, since the id was just found to be
    // unused.
    if (! live.saveUserOutputProfile (profile, {}, nullptr, &failure))
        return response.fail (Code::writeFailed, withReason ("Could not save the output profile", failure));

    // Activation comes after the save. A refused switch deletes the new profile again so that a
    // failed create leaves nothing behind; the result of that delete is not checked.
    if (activate && ! setActiveOutputProfile (profileId, false, false))
    {
        live.deleteUserOutputProfile (profileId, {}, nullptr);
        return response.fail (Code::activationFailed, "Profile was created but could not be activated");
    }

    response.contentChanged = true;
    // The host is notified only when the new profile became active; an inactive addition leaves
    // notifyHost false.
    markLiveStateChanged (activate);

    // The active id is read after the switch, so an activated create reports the new id.
    return response.succeed (makeProfileResult (live.getActiveOutputProfileId(), profile, true));
}

juce::Result OutputProfileOperations::updateProfile (Response& response)
{
    const auto editable = response.findEditableProfile (live, "Factory output profiles cannot be changed");

    if (! editable.has_value())
        return response.failure;

    const auto& [profileId, existing, expectedRevision] = *editable;
    const auto profileJson = response.profileMember();

    if (! response.checkValid (profileJson))
        return response.failure;

    const auto updated = DeviceProfile::fromValidatedJson (profileId, profileJson);

    const auto activeBefore = live.getActiveOutputProfileId();

    // An identical revision means nothing changed: the request succeeds with contentChanged false
    // and nothing is written.
    if (updated.computeRevision() == existing.computeRevision())
        return response.succeed (makeProfileResult (activeBefore, existing, false));

    if (const auto clash = live.getOutputProfiles()->findFactoryNameClash (updated); clash.isNotEmpty())
        return response.fail (Code::validationFailed, clash);

    // Taken before the save: only an update of the active profile asks the host to mark its song
    // as modified.
    const bool wasActive = activeBefore == profileId;
    bool conflict = false;
    juce::String failure;

    // expectedRevision goes to the store, so a write made by another instance since the check
    // yields REVISION_CONFLICT instead of being overwritten.
    if (! live.saveUserOutputProfile (updated, expectedRevision, &conflict, &failure))
        return conflict
                   ? response.fail (Code::revisionConflict, revisionConflictMessage)
                   : response.fail (Code::writeFailed, withReason ("Could not update the output profile", failure));

    response.contentChanged = true;
    markLiveStateChanged (wasActive);

    return response.succeed (makeProfileResult (live.getActiveOutputProfileId(), updated, true));
}

juce::Result OutputProfileOperations::deleteProfile (Response& response)
{
    const auto editable = response.findEditableProfile (live, "Factory output profiles cannot be deleted");

    if (! editable.has_value())
        return response.failure;

    const auto& [profileId, existing, expectedRevision] = *editable;

    const auto activeId = live.getActiveOutputProfileId();
    juce::String replacementId;

    // A missing member leaves replacementId empty; a non-string fails; a whitespace-only string
    // trims to empty.
    if (hasMember (response.request, "replacementProfileId"))
    {
        const auto member = Pimbra::getMember (response.request, "replacementProfileId");

        if (! member.isString())
            return response.fail (Code::invalidRequest, "replacementProfileId must be a string");

        replacementId = Pimbra::trimWhiteSpace (member.toString());
    }

    // profileId is never empty here, so an omitted replacement passes this check; for example,
    // deleting user_a with replacement user_a fails.
    if (replacementId == profileId)
        return response.fail (Code::invalidReplacement, "Replacement profile must differ from the deleted profile");

    // For an inactive profile a named replacement must still exist, but it is never switched to.
    if (replacementId.isNotEmpty() && ! live.findOutputProfile (replacementId).has_value())
        return response.fail (Code::notFound, "Replacement output profile does not exist");

    const bool wasActive = activeId == profileId;

    // The active profile can be deleted only together with a switch to a replacement.
    if (wasActive && replacementId.isEmpty())
        return response.fail (Code::replacementRequired,
                              "This output profile is active; select a replacement before deleting it");

    // The user's note-layer choices on the deleted profile come back whole if the delete fails after the
    // switch; switching back alone would reset them to the profile's defaults.
    std::optional<PatternEngine::ProfileSelection> selectionBeforeSwitch;

    if (wasActive)
    {
        // Captured before the switch, because the switch changes the live masks.
        selectionBeforeSwitch = live.captureProfileSelection();

        // The switch runs before the delete, so the engine never has a deleted profile selected; a
        // refused switch returns before anything is deleted.
        if (! setActiveOutputProfile (replacementId, false, false))
            return response.fail (Code::activationFailed, "Could not activate the replacement output profile");
    }

    bool conflict = false;
    juce::String failure;

    if (! live.deleteUserOutputProfile (profileId, expectedRevision, &conflict, &failure))
    {
        // Rollback happens only if a switch was made: switch back, then restore the captured
        // selection, and request a playing reload only if both succeed. The rollback's outcome
        // does not change the reported error.
        if (selectionBeforeSwitch.has_value() && setActiveOutputProfile (profileId, false, false)
            && live.restoreProfileSelection (*selectionBeforeSwitch))
            requestPlayingReload();

        return conflict
                   ? response.fail (Code::revisionConflict, revisionConflictMessage)
                   : response.fail (Code::deleteFailed, withReason ("Could not delete the output profile", failure));
    }

    response.contentChanged = true;
    markLiveStateChanged (wasActive);

    // Read after the delete, so when the active profile was removed this is the replacement's id.
    return response.succeed (makeObject ({ { "activeProfileId", live.getActiveOutputProfileId() },
                                           { "profileId", profileId },
                                           { "deleted", true },
                                           { "contentChanged", true } }));
}

juce::Result OutputProfileOperations::setActiveProfile (Response& response)
{
    juce::String profileId;

    // Existence is checked before the flags, so an unknown id reports OUTPUT_PROFILE_NOT_FOUND
    // even when the flags are malformed.
    if (! response.findRequestedProfile (live, profileId).has_value())
        return response.failure;

    bool preserveForRollback = false;
    bool restoreSavedNoteLayers = false;

    if (! readOptionalBool (response.request, "preserveForRollback", preserveForRollback)
        || ! readOptionalBool (response.request, "restoreSavedNoteLayers", restoreSavedNoteLayers))
        return response.fail (Code::invalidRequest, "profile activation flags must be booleans");

    // Activating the profile that is already active succeeds without switching; the flags are
    // checked but unused, and contentChanged is false.
    const bool changing = live.getActiveOutputProfileId() != profileId;

    if (changing && ! setActiveOutputProfile (profileId, preserveForRollback, restoreSavedNoteLayers))
        return response.fail (Code::activationFailed, "Could not activate the output profile");

    response.contentChanged = changing;

    if (changing)
        markLiveStateChanged (true);

    // After success the requested id is the active one, so it is reported directly.
    return response.succeed (makeObject ({ { "activeProfileId", profileId }, { "contentChanged", changing } }));
}
