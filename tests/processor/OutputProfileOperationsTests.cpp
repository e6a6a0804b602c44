/*
 * Tests the dispatcher that serves the output-profile operations (list, get, validate, create,
 * update, delete and set active) against a live PatternEngine and the profiles folder on disk.
 * Each case calls OutputProfileOperations::handle through a fixture that records the
 * markLiveStateChanged and requestPlayingReload hooks. Where a test needs it, the fixture swaps
 * makeCandidateId, setActiveOutputProfile or reloadOutputProfilesIfChanged for stubs. Before each
 * test it saves two user profiles and selects one, so every case starts from a known active
 * profile. Assertions cover the answer's payload, code and message, the folder fingerprint, the
 * engine's active id and note-layer masks, and the hook records, so a refused request can be shown
 * to leave all of them unchanged.
 */
#include "EngineTestSupport.h"
#include "processor/OutputProfileOperations.h"
#include "support/ProfileRequests.h"

#include <functional>
#include <regex>

using namespace EngineTestSupport;
using namespace ProfileRequests;

namespace
{
// One-line JSON text of a var. Comparing these strings checks the order of object members as well
// as their values.
juce::String jsonText (const juce::var& value) { return juce::JSON::toString (value, true); }

/** The member names of an object, in their order. */
juce::StringArray keysOf (const juce::var& value)
{
    // Stays empty for anything that is not an object, such as void or an array, so key checks on
    // those fail loudly instead of crashing.
    juce::StringArray keys;

    // getDynamicObject yields null for non-objects, which is what makes the empty result above
    // possible.
    if (auto* object = value.getDynamicObject())
        for (const auto& property : object->getProperties())
            keys.add (property.name.toString());

    return keys;
}

/** An instance's live engine with two user profiles: "kit_a" (not selected) and "kit_b" (selected). The hooks
    record what the operations report. */
class OutputProfileOperationsTest : public EngineTest
{
protected:
    // Declared before operations because operations binds to it on construction, and members are
    // built in declaration order.
    PatternEngine live;
    // Holds a reference to live, so it must not outlive the engine; both die with the fixture.
    OutputProfileOperations operations { live };

    // Tests compare the whole vector, so both the number of calls and each notifyHost flag are
    // checked at once.
    std::vector<bool> marks; // one entry per markLiveStateChanged, its notifyHost
    // Number of requestPlayingReload calls; cases that count reloads reset it first, because
    // earlier steps may already have raised it.
    int reloadRequests = 0;

    // Installs the recording hooks first; individual tests may overwrite other hooks afterwards
    // without losing these.
    void SetUp() override
    {
        // Captures this, so each recorded call lands in this test's own vector.
        operations.markLiveStateChanged = [this] (bool notifyHost) { marks.push_back (notifyHost); };
        operations.requestPlayingReload = [this] { ++reloadRequests; };

        // kit_a has first note 40 and channel 2, kit_b first note 50 and channel 3; later checks
        // for notes 40 and 50 trace back to these two profiles.
        addUserProfile ("kit_a", "Kit A", 40, 2);
        addUserProfile ("kit_b", "Kit B", 50, 3);
        // Static switch without preserving or restoring note layers, so every test starts with
        // kit_b active and no saved layers from setup. A failure aborts the test before any case
        // runs.
        ASSERT_TRUE (OutputProfileOperations::switchOutputProfile (live, "kit_b", false, false));
    }

    // Saves straight through the engine rather than through handle, so setup leaves marks and
    // reloadRequests empty.
    void addUserProfile (const juce::String& id, const juce::String& name, int firstNote, int channel)
    {
        ASSERT_TRUE (
            live.saveUserOutputProfile (DeviceProfile::fromValidatedJson (id, profileJson (name, firstNote, channel)),
                                        {},
                                        nullptr));
    }

    // Gathers the four outputs of handle into one Answer, whose operator[] reads the payload.
    // After every call it checks that the engine lock is free, so any path through handle that
    // returned with the lock held would fail here.
    Answer run (const juce::String& operation, const juce::var& payload)
    {
        Answer answer;
        // handle fills payload, errorCode and contentChanged through references and returns the
        // juce::Result.
        answer.result = operations.handle (operation, payload, answer.payload, answer.errorCode, answer.contentChanged);
        EXPECT_TRUE (lockIsFree (live));
        return answer;
    }

    // Gives an empty string when the engine has no profile with that id; callers that need a real
    // revision assert it is non-empty.
    juce::String revisionOf (const juce::String& id)
    {
        const auto profile = live.findOutputProfile (id);
        return profile.has_value() ? profile->computeRevision() : juce::String();
    }

    /** Everything a refused operation must leave as it was. */
    struct Observed
    {
        juce::String liveId, fingerprint;
        NoteLayerMasks liveMasks;
        size_t liveProfiles = 0;

        bool operator== (const Observed& o) const
        {
            // All four members must match; a single new file or a reset mask breaks equality.
            return liveId == o.liveId && fingerprint == o.fingerprint && liveMasks == o.liveMasks
                   && liveProfiles == o.liveProfiles;
        }
    };

    // Reads the folder fingerprint, so any write, rename or removal in the profiles folder shows
    // up as a changed value.
    Observed observe()
    {
        Observed state;
        state.liveId = live.getActiveOutputProfileId();
        state.fingerprint = DeviceProfileStore::computeFolderFingerprint();
        state.liveMasks = live.getNoteLayerMasks();
        state.liveProfiles = profileCountOf (live);
        return state;
    }

    // Size of the list the engine currently shares; it changes only when the engine takes in a new
    // store.
    static size_t profileCountOf (PatternEngine& engine) { return engine.getOutputProfiles()->profiles.size(); }

    /** A note-layer choice on the live engine's selected profile (one option per row, first note given):
        row 0 on and row 1 off in the current masks, both off in the reference. */
    void chooseNoteLayers (int firstNote)
    {
        // Clears both rows first, so the next call alone decides which option is on; with one
        // option per row, each row's mask holds a single flag.
        live.setNoteLayerMasks ({ { 0, { false } }, { 1, { false } } });
        // Picks row 0's option by its note, which turns it on. firstNote must equal that option's
        // note, i.e. the active profile's first note, for example 50 for kit_b.
        live.setNoteLayerNote (0, firstNote);
        // Ensures the current masks differ from the reference, so later equality checks prove the
        // choice was kept rather than reset to the reference.
        ASSERT_NE (live.getNoteLayerMasks(), referenceMasksOf (live));
    }

    /** Both reference masks of an engine, read under its lock. */
    static NoteLayerMasks referenceMasksOf (PatternEngine& engine)
    {
        // referenceNoteLayerMasks is a plain member read directly, so the engine lock is held to
        // read it the way the engine itself would.
        const PatternEngine::ScopedLock lock (engine.engineLock);
        return engine.referenceNoteLayerMasks;
    }
};

/** Engines in an empty profiles folder, or one a case prepares before it makes them. */
class FreshProfileOperationsTest : public EngineTest
{
};
} // namespace

//==============================================================================
TEST_F (OutputProfileOperationsTest, RefusedRequestsAnswerTheirCodeAndChangeNothing)
{
    // Revisions are taken once, before any case runs; every case is refused, so they stay valid
    // throughout the loop.
    const auto revA = revisionOf ("kit_a");
    const auto revB = revisionOf ("kit_b");
    const auto gmRevision = revisionOf ("gm_standard");
    // Fails validation; the cases expect its first finding to be the unsupported-fields message.
    const auto invalidProfile = object ({ { "id", "mine" }, { "name", " padded " }, { "vendor", 3 } });
    const auto valid = profileJson ("New Kit");

    struct Case
    {
        const char* label;
        const char* operation;
        juce::var payload;
        const char* code;
        const char* message;
    };

    // The order of checks shows in several pairs. Profile validation comes before the activate
    // type check, the factory check before any revision check, and a revision mismatch before
    // profile validation. The replacement is checked even for an inactive profile. Ids are matched
    // case-sensitively but trimmed, so " kit_a " as replacement equals kit_a. A revision one
    // character short, one character long, or numeric counts as missing. Deleting multi_channel
    // with gm_standard's revision is refused as read-only, not as a conflict.
    const Case cases[] = {
        { "get without id", get, object ({}), "INVALID_REQUEST", "profileId is required" },
        { "get blank id", get, object ({ { "profileId", "   " } }), "INVALID_REQUEST", "profileId is required" },
        { "get numeric id", get, object ({ { "profileId", 5 } }), "INVALID_REQUEST", "profileId is required" },
        { "get payload array", get, juce::Array<juce::var> { "kit_a" }, "INVALID_REQUEST", "profileId is required" },
        { "get unknown",
          get,
          object ({ { "profileId", "nope" } }),
          "OUTPUT_PROFILE_NOT_FOUND",
          "Output profile does not exist" },
        { "get other case",
          get,
          object ({ { "profileId", "KIT_A" } }),
          "OUTPUT_PROFILE_NOT_FOUND",
          "Output profile does not exist" },
        { "create validation before activate",
          create,
          object ({ { "profile", invalidProfile }, { "activate", "yes" } }),
          "VALIDATION_FAILED",
          "Profile contains unsupported fields" },
        { "create activate text",
          create,
          object ({ { "profile", valid }, { "activate", "yes" } }),
          "INVALID_REQUEST",
          "activate must be a boolean" },
        { "create activate null",
          create,
          object ({ { "profile", valid }, { "activate", juce::var() } }),
          "INVALID_REQUEST",
          "activate must be a boolean" },
        { "create without profile", create, object ({}), "VALIDATION_FAILED", "Profile must be a JSON object" },
        { "update without id",
          update,
          object ({ { "expectedRevision", revA } }),
          "INVALID_REQUEST",
          "profileId is required" },
        { "update unknown",
          update,
          object ({ { "profileId", "nope" }, { "expectedRevision", revA }, { "profile", valid } }),
          "OUTPUT_PROFILE_NOT_FOUND",
          "Output profile does not exist" },
        { "update factory, right revision",
          update,
          object ({ { "profileId", "gm_standard" }, { "expectedRevision", gmRevision }, { "profile", valid } }),
          "FACTORY_PROFILE_READ_ONLY",
          "Factory output profiles cannot be changed" },
        { "update factory, no revision",
          update,
          object ({ { "profileId", "gm_standard" } }),
          "FACTORY_PROFILE_READ_ONLY",
          "Factory output profiles cannot be changed" },
        { "update 63 digits",
          update,
          object ({ { "profileId", "kit_a" }, { "expectedRevision", revA.substring (1) }, { "profile", valid } }),
          "EXPECTED_REVISION_REQUIRED",
          "expectedRevision must be a SHA-256 revision" },
        { "update without revision",
          update,
          object ({ { "profileId", "kit_a" }, { "profile", valid } }),
          "EXPECTED_REVISION_REQUIRED",
          "expectedRevision must be a SHA-256 revision" },
        { "update numeric revision",
          update,
          object ({ { "profileId", "kit_a" }, { "expectedRevision", 12 } }),
          "EXPECTED_REVISION_REQUIRED",
          "expectedRevision must be a SHA-256 revision" },
        { "update revision of another profile",
          update,
          object ({ { "profileId", "kit_a" }, { "expectedRevision", revB }, { "profile", valid } }),
          "REVISION_CONFLICT",
          "Output profile changed after it was read" },
        { "update revision before profile",
          update,
          object ({ { "profileId", "kit_a" }, { "expectedRevision", revB }, { "profile", invalidProfile } }),
          "REVISION_CONFLICT",
          "Output profile changed after it was read" },
        { "update invalid profile",
          update,
          object ({ { "profileId", "kit_a" }, { "expectedRevision", revA }, { "profile", invalidProfile } }),
          "VALIDATION_FAILED",
          "Profile contains unsupported fields" },
        { "delete blank id",
          deleteProfile,
          object ({ { "profileId", "" } }),
          "INVALID_REQUEST",
          "profileId is required" },
        { "delete unknown",
          deleteProfile,
          object ({ { "profileId", "nope" }, { "expectedRevision", revA } }),
          "OUTPUT_PROFILE_NOT_FOUND",
          "Output profile does not exist" },
        { "delete factory",
          deleteProfile,
          object ({ { "profileId", "multi_channel" }, { "expectedRevision", gmRevision } }),
          "FACTORY_PROFILE_READ_ONLY",
          "Factory output profiles cannot be deleted" },
        { "delete 65 digits",
          deleteProfile,
          object ({ { "profileId", "kit_a" }, { "expectedRevision", revA + "0" } }),
          "EXPECTED_REVISION_REQUIRED",
          "expectedRevision must be a SHA-256 revision" },
        { "delete stale revision",
          deleteProfile,
          object ({ { "profileId", "kit_a" }, { "expectedRevision", revB } }),
          "REVISION_CONFLICT",
          "Output profile changed after it was read" },
        { "delete numeric replacement",
          deleteProfile,
          object ({ { "profileId", "kit_a" }, { "expectedRevision", revA }, { "replacementProfileId", 7 } }),
          "INVALID_REQUEST",
          "replacementProfileId must be a string" },
        { "delete null replacement",
          deleteProfile,
          object ({ { "profileId", "kit_a" }, { "expectedRevision", revA }, { "replacementProfileId", juce::var() } }),
          "INVALID_REQUEST",
          "replacementProfileId must be a string" },
        { "delete replacement itself",
          deleteProfile,
          object ({ { "profileId", "kit_a" }, { "expectedRevision", revA }, { "replacementProfileId", " kit_a " } }),
          "INVALID_REPLACEMENT_PROFILE",
          "Replacement profile must differ from the deleted profile" },
        { "delete inactive, unknown replacement",
          deleteProfile,
          object ({ { "profileId", "kit_a" }, { "expectedRevision", revA }, { "replacementProfileId", "missing" } }),
          "OUTPUT_PROFILE_NOT_FOUND",
          "Replacement output profile does not exist" },
        { "delete active without replacement",
          deleteProfile,
          object ({ { "profileId", "kit_b" }, { "expectedRevision", revB } }),
          "OUTPUT_PROFILE_REPLACEMENT_REQUIRED",
          "This output profile is active; select a replacement before deleting it" },
        { "delete active, blank replacement",
          deleteProfile,
          object ({ { "profileId", "kit_b" }, { "expectedRevision", revB }, { "replacementProfileId", "  " } }),
          "OUTPUT_PROFILE_REPLACEMENT_REQUIRED",
          "This output profile is active; select a replacement before deleting it" },
        { "set active without id", setActive, object ({}), "INVALID_REQUEST", "profileId is required" },
        { "set active unknown",
          setActive,
          object ({ { "profileId", "nope" } }),
          "OUTPUT_PROFILE_NOT_FOUND",
          "Output profile does not exist" },
        { "set active flag as text",
          setActive,
          object ({ { "profileId", "kit_a" }, { "preserveForRollback", "true" } }),
          "INVALID_REQUEST",
          "profile activation flags must be booleans" },
        { "set active flag as number",
          setActive,
          object ({ { "profileId", "kit_a" }, { "restoreSavedNoteLayers", 1 } }),
          "INVALID_REQUEST",
          "profile activation flags must be booleans" },
        { "unknown operation",
          "pimbra_rename_output_profile",
          object ({}),
          "UNSUPPORTED_OPERATION",
          "Unsupported Pimbra output profile operation" },
        { "operation in other case",
          "Pimbra_List_Output_Profiles",
          object ({}),
          "UNSUPPORTED_OPERATION",
          "Unsupported Pimbra output profile operation" },
    };

    // Done once before the loop; since no case may change anything, the same choice must survive
    // all of them.
    chooseNoteLayers (50); // a note-layer choice that a refused request must not reset

    // Each case is judged against a fresh snapshot taken just before it, so one faulty case does
    // not hide behind another.
    for (const auto& c : cases)
    {
        // Adds the case label to any failure message, because the cases share one test body.
        SCOPED_TRACE (c.label);
        const auto before = observe();
        const auto answer = run (c.operation, c.payload);

        // A refusal must fail, carry exactly the listed message and code, report no content
        // change, and leave the observed state equal.
        EXPECT_TRUE (answer.result.failed());
        EXPECT_EQ (answer.result.getErrorMessage(), c.message);
        EXPECT_EQ (answer.errorCode, c.code);
        EXPECT_FALSE (answer.contentChanged);
        EXPECT_TRUE (observe() == before);

        // Validation failures carry the validator's report as their payload; every other refusal
        // must leave the payload void.
        if (juce::String (c.code) == "VALIDATION_FAILED")
        {
            EXPECT_EQ (answer["valid"], juce::var (false));
            // The first reported finding is also the text of the result's error message.
            EXPECT_EQ (answer["errors"][0].getProperty ("message", {}).toString(), c.message);
        }
        else
        {
            EXPECT_TRUE (answer.payload.isVoid());
        }
    }

    // Across every refused case, no live-state change was reported and no reload was asked for.
    EXPECT_TRUE (marks.empty());
    EXPECT_EQ (reloadRequests, 0);
}

TEST_F (OutputProfileOperationsTest, ValidationFailureReportsEveryFinding)
{
    // Starts from a valid profile and breaks it in two places, so the report must list both
    // findings.
    auto profile = profileJson ("Kit");
    // Puts an invalid channel on the SN instrument; this is one of the two findings.
    profile["instruments"]["SN"].getDynamicObject()->setProperty ("channel", 17);
    // An empty name; this finding supplies the result message checked below.
    profile.getDynamicObject()->setProperty ("name", "");

    const auto answer = run (create, object ({ { "profile", profile } }));

    EXPECT_EQ (answer.errorCode, "VALIDATION_FAILED");
    // Only one finding becomes the error message, while the payload carries all of them.
    EXPECT_EQ (answer.result.getErrorMessage(), "name must be a trimmed string from 1 to 256 bytes");
    // The payload must be exactly what the validator reports for the same JSON, member order
    // included.
    EXPECT_EQ (jsonText (answer.payload),
               jsonText (DeviceProfile::validationResultToJson (DeviceProfile::validateJson (profile))));
    EXPECT_EQ (answer["errors"].size(), 2);
}

//==============================================================================
TEST_F (OutputProfileOperationsTest, ListDescribesEveryProfileAgainstTheActiveOne)
{
    const auto answer = run (list, object ({}));
    ASSERT_TRUE (answer.result.wasOk());
    EXPECT_TRUE (answer.result.getErrorMessage().isEmpty());
    EXPECT_FALSE (answer.contentChanged);
    // kit_b is the profile SetUp selected.
    EXPECT_EQ (answer["activeProfileId"].toString(), "kit_b");
    // With every file readable, the answer has no notes member at all, only these two in this
    // order.
    EXPECT_EQ (keysOf (answer.payload), (juce::StringArray { "activeProfileId", "profiles" }));

    const auto store = live.getOutputProfiles();
    const auto& profiles = store->profiles;
    const auto* descriptors = answer["profiles"].getArray();
    ASSERT_NE (descriptors, nullptr);
    ASSERT_EQ ((size_t) descriptors->size(), profiles.size());

    // Descriptors follow the store's order one to one, each built with kit_b as the active id, so
    // isActive is true only for kit_b.
    for (size_t i = 0; i < profiles.size(); ++i)
        EXPECT_EQ (jsonText (descriptors->getReference ((int) i)), jsonText (profiles[i].toDescriptorJson ("kit_b")));
}

TEST_F (OutputProfileOperationsTest, ListSaysWhichFilesItLeftOutAndWhyAndThatTheSelectedOnePlaysOn)
{
    const auto folder = DeviceProfileStore::getProfilesFolder();
    // Truncated JSON, so the file cannot be parsed and gives no profile.
    ASSERT_TRUE (folder.getChildFile ("broken.json").replaceWithText ("{ \"id\": "));

    // The selected profile's file, half-written in place: its last good copy stays listed and selected.
    const auto selectedFile = folder.getChildFile ("kit_b.json");
    const auto whole = selectedFile.loadFileAsString();
    // Cuts the selected profile's file in half in place, so it no longer parses while the engine
    // still holds its last good copy.
    ASSERT_TRUE (selectedFile.replaceWithText (whole.substring (0, whole.length() / 2)));

    const auto answer = run (list, object ({}));
    ASSERT_TRUE (answer.result.wasOk());
    EXPECT_EQ (answer["activeProfileId"].toString(), "kit_b");
    EXPECT_EQ (keysOf (answer.payload), (juce::StringArray { "activeProfileId", "profiles", "notes" }));

    const auto* notes = answer["notes"].getArray();
    ASSERT_NE (notes, nullptr);
    // Three notes: first that the selected profile keeps playing, then one parse note for each bad
    // file.
    ASSERT_EQ (notes->size(), 3);
    EXPECT_EQ (notes->getReference (0).toString(),
               "The output profile \"Kit B\" plays as it was while its file \"kit_b.json\" cannot be used");
    EXPECT_TRUE (notes->getReference (1).toString().startsWith ("\"broken.json\" is not valid JSON"));
    EXPECT_TRUE (notes->getReference (2).toString().startsWith ("\"kit_b.json\" is not valid JSON"));

    const auto* descriptors = answer["profiles"].getArray();
    ASSERT_NE (descriptors, nullptr);
    // The list size is unchanged: broken.json adds nothing, and kit_b stays listed from its good
    // copy.
    EXPECT_EQ ((size_t) descriptors->size(), live.getOutputProfiles()->profiles.size());
    EXPECT_TRUE (live.findOutputProfile ("kit_b").has_value());
}

TEST_F (FreshProfileOperationsTest, ListOnAFreshInstanceHasOnlyFactoryProfiles)
{
    // This fixture has no run helper, so the engine and operations are built here and handle is
    // called directly.
    PatternEngine live;
    OutputProfileOperations operations (live);
    Answer answer;
    answer.result = operations.handle (list, {}, answer.payload, answer.errorCode, answer.contentChanged);

    ASSERT_TRUE (answer.result.wasOk());
    // With no user profiles, gm_standard is active.
    EXPECT_EQ (answer["activeProfileId"].toString(), "gm_standard");

    const auto* descriptors = answer["profiles"].getArray();
    ASSERT_NE (descriptors, nullptr);
    // Only factory profiles are listed: 17 of them, with gm_standard first and multi_channel
    // second.
    ASSERT_EQ (descriptors->size(), 17);
    EXPECT_EQ (descriptors->getReference (0)["profileId"].toString(), "gm_standard");
    EXPECT_EQ (descriptors->getReference (1)["profileId"].toString(), "multi_channel");

    for (int i = 0; i < descriptors->size(); ++i)
    {
        // Only index 0, gm_standard, may be active; every entry must be a factory profile.
        EXPECT_EQ (descriptors->getReference (i)["isActive"], juce::var (i == 0));
        EXPECT_EQ (descriptors->getReference (i)["isFactory"], juce::var (true));
    }
}

TEST_F (OutputProfileOperationsTest, GetTrimsTheIdAndValidateChangesNothing)
{
    // The id is trimmed, tab included, before it is looked up.
    const auto factory = run (get, object ({ { "profileId", "  gm_standard\t" } }));
    ASSERT_TRUE (factory.result.wasOk());
    // The descriptor is built against kit_b as active, so a factory profile reads as inactive.
    EXPECT_EQ (jsonText (factory.payload),
               jsonText (live.findOutputProfile ("gm_standard")->toDescriptorJson ("kit_b")));
    EXPECT_EQ (factory["isActive"], juce::var (false));

    const auto user = run (get, object ({ { "profileId", "kit_b" } }));
    EXPECT_EQ (user["isActive"], juce::var (true));
    EXPECT_EQ (user["isFactory"], juce::var (false));
    // The revision in a get answer is the one later passed as expectedRevision.
    EXPECT_EQ (user["revision"].toString(), revisionOf ("kit_b"));

    // Validate without a profile still succeeds as an operation; the problem is reported inside
    // the payload, at path "$".
    const auto missing = run (validate, object ({}));
    ASSERT_TRUE (missing.result.wasOk());
    EXPECT_EQ (jsonText (missing.payload),
               jsonText (object ({ { "valid", false },
                                   { "errors",
                                     juce::Array<juce::var> { object (
                                         { { "path", "$" }, { "message", "Profile must be a JSON object" } }) } } })));

    // Fingerprint taken before validate, to show that validating a good profile writes nothing to
    // the folder.
    const auto fingerprint = DeviceProfileStore::computeFolderFingerprint();
    const auto valid = run (validate, object ({ { "profile", profileJson ("Fine") } }));
    EXPECT_EQ (valid["valid"], juce::var (true));
    EXPECT_EQ (valid["errors"].size(), 0);
    EXPECT_FALSE (valid.contentChanged);
    EXPECT_EQ (DeviceProfileStore::computeFolderFingerprint(), fingerprint);
    EXPECT_TRUE (marks.empty());
}

//==============================================================================
TEST_F (OutputProfileOperationsTest, CreateWritesANewUserProfileUnderAFreshId)
{
    const auto answer = run (create, object ({ { "profile", profileJson ("Fresh Kit", 60, 4) } }));
    ASSERT_TRUE (answer.result.wasOk()) << answer.result.getErrorMessage();

    // The answer's members, and those of its profile descriptor, come in this exact order.
    EXPECT_EQ (keysOf (answer.payload), (juce::StringArray { "activeProfileId", "profile", "contentChanged" }));
    EXPECT_EQ (keysOf (answer["profile"]),
               (juce::StringArray { "profileId", "revision", "isFactory", "isActive", "profile" }));

    const auto id = answer["profile"]["profileId"].toString();
    // A fresh id is "user_" followed by 32 lower-case hex digits, and it must also pass the
    // store's own id rule.
    EXPECT_TRUE (std::regex_match (id.toStdString(), std::regex ("user_[0-9a-f]{32}")));
    EXPECT_TRUE (DeviceProfileStore::isValidProfileId (id));
    EXPECT_TRUE (profileFile (id).existsAsFile());

    EXPECT_EQ (answer["activeProfileId"].toString(), "kit_b");
    EXPECT_EQ (answer["profile"]["isActive"], juce::var (false));
    EXPECT_EQ (answer["profile"]["isFactory"], juce::var (false));
    // The content change is reported twice, in the payload and through the out parameter, and both
    // must agree.
    EXPECT_EQ (answer["contentChanged"], juce::var (true));
    EXPECT_TRUE (answer.contentChanged);
    EXPECT_EQ (marks, (std::vector<bool> { false })); // the host hears of it only when it plays

    // The engine lists the new profile at once, while kit_b stays active because activate was not
    // asked for.
    ASSERT_TRUE (live.findOutputProfile (id).has_value());
    EXPECT_EQ (live.findOutputProfile (id)->name, "Fresh Kit");
    EXPECT_EQ (live.getActiveOutputProfileId(), "kit_b");
    // The revision returned is the one a later update must send back.
    EXPECT_EQ (answer["profile"]["revision"].toString(), revisionOf (id));
}

TEST_F (OutputProfileOperationsTest, AFactoryProfilesNameIsRefusedWithTheReasonAndChangesNothing)
{
    const auto before = observe();
    const auto revisionA = revisionOf ("kit_a");

    struct Case
    {
        const char* operation;
        juce::var payload;
    };
    // Each name matches a factory profile's name, which the expected message shows. The update
    // case also changes notes and channel, so the name alone is what is refused.
    const Case cases[] = {
        { "create", object ({ { "profile", profileJson ("general midi", 60, 4) } }) },
        { "update",
          object ({ { "profileId", "kit_a" },
                    { "expectedRevision", revisionA },
                    { "profile", profileJson ("roland tr-8s", 70, 9) } }) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.operation);
        // Maps the case label to the operation name constant.
        const auto answer = run (juce::String (c.operation) == "create" ? create : update, c.payload);
        EXPECT_TRUE (answer.result.failed());
        EXPECT_EQ (answer.errorCode, "VALIDATION_FAILED");
        EXPECT_TRUE (answer.result.getErrorMessage().contains ("name of a factory profile"))
            << answer.result.getErrorMessage();
        EXPECT_FALSE (answer.contentChanged);
    }

    // Neither refusal wrote a file, switched the profile or changed the masks.
    EXPECT_TRUE (observe() == before);
    // kit_a's revision is unchanged, so the refused update left the profile as it was.
    EXPECT_EQ (revisionOf ("kit_a"), revisionA);
    EXPECT_TRUE (marks.empty());
}

TEST_F (OutputProfileOperationsTest, CreateWithActivateSwitchesTheEngine)
{
    // With activate true the new profile is both written and selected.
    const auto answer = run (create, object ({ { "profile", profileJson ("Live Kit", 60, 4) }, { "activate", true } }));
    ASSERT_TRUE (answer.result.wasOk());

    const auto id = answer["profile"]["profileId"].toString();
    EXPECT_EQ (answer["activeProfileId"].toString(), id);
    EXPECT_EQ (answer["profile"]["isActive"], juce::var (true));
    EXPECT_EQ (live.getActiveOutputProfileId(), id);
    // The engine now plays the new profile: its first note 60 on row 0 and channel 4 for
    // instrument 5.
    EXPECT_EQ (live.getNoteLayerNotes (0), (std::vector<int> { 60 }));
    EXPECT_EQ (live.getInstrumentChannel (5), 4);
    // One mark with notifyHost true, since the playing profile changed.
    EXPECT_EQ (marks, (std::vector<bool> { true }));
}

TEST_F (OutputProfileOperationsTest, CreateTakesTheFirstFreeOfFourCandidates)
{
    struct Case
    {
        std::vector<juce::String> candidates;
        juce::String expectedId; // empty: the id conflict
    };

    const Case cases[] = {
        { { "kit_a", "kit_b", "gm_standard", "fresh_one" }, "fresh_one" },
        { { "kit_a", "kit_a", "kit_b", "multi_channel", "fresh_two" }, "" }, // a fifth is never asked for
    };

    for (const auto& c : cases)
    {
        size_t asked = 0;
        // Hands out candidates in order and counts each request; create asks for at most four.
        operations.makeCandidateId = [&] { return c.candidates[asked++]; };
        // Cleared for each case, so a conflict can be shown to report nothing.
        marks.clear();
        const auto fingerprint = DeviceProfileStore::computeFolderFingerprint();

        const auto answer = run (create, object ({ { "profile", profileJson ("Candidate Kit") } }));

        // Case one: kit_a, kit_b and gm_standard are taken, fresh_one is free, so four are asked.
        // Case two: all four of the first candidates are taken, so four are asked and the fifth
        // never is.
        EXPECT_EQ (asked, std::min<size_t> (4, c.candidates.size()));

        if (c.expectedId.isEmpty())
        {
            EXPECT_EQ (answer.errorCode, "OUTPUT_PROFILE_ID_CONFLICT");
            EXPECT_EQ (answer.result.getErrorMessage(), "Could not generate a unique output profile ID");
            // On a conflict no file was written.
            EXPECT_EQ (DeviceProfileStore::computeFolderFingerprint(), fingerprint);
            EXPECT_TRUE (marks.empty());
        }
        else
        {
            EXPECT_TRUE (answer.result.wasOk());
            EXPECT_EQ (answer["profile"]["profileId"].toString(), c.expectedId);
            EXPECT_TRUE (profileFile (c.expectedId).existsAsFile());
        }
    }
}

TEST_F (OutputProfileOperationsTest, CreateUndoesItsWriteWhenActivationFails)
{
    juce::String attempted;
    // Refuses every switch and records which id create tried to activate.
    operations.setActiveOutputProfile = [&] (const juce::String& id, bool, bool)
    {
        attempted = id;
        return false;
    };
    // A mask choice the rollback must keep.
    chooseNoteLayers (50);
    const auto before = observe();

    const auto answer = run (create, object ({ { "profile", profileJson ("Doomed Kit") }, { "activate", true } }));

    EXPECT_EQ (answer.errorCode, "OUTPUT_PROFILE_ACTIVATION_FAILED");
    EXPECT_EQ (answer.result.getErrorMessage(), "Profile was created but could not be activated");
    EXPECT_TRUE (answer.payload.isVoid());
    EXPECT_FALSE (answer.contentChanged);
    // The attempted id is a fresh user id, proving create wrote the profile before it tried to
    // activate it.
    EXPECT_TRUE (attempted.startsWith ("user_"));
    // After activation fails, the file is removed and the engine no longer lists the id.
    EXPECT_FALSE (profileFile (attempted).exists());
    EXPECT_FALSE (live.findOutputProfile (attempted).has_value());
    // State matches the snapshot taken before create, masks included.
    EXPECT_TRUE (observe() == before);
    EXPECT_TRUE (marks.empty());
}

TEST_F (FreshProfileOperationsTest, CreateReportsAFailedWrite)
{
    // A plain file where the profiles folder belongs: nothing can be written into it.
    const auto folder = DeviceProfileStore::getProfilesFolder();
    // The parent must exist so the plain file can be written where the folder belongs.
    folder.getParentDirectory().createDirectory();
    ASSERT_TRUE (folder.replaceWithText ("not a folder"));

    PatternEngine live;
    OutputProfileOperations operations (live);
    Answer answer;
    answer.result = operations.handle (create,
                                       object ({ { "profile", profileJson ("Kit") } }),
                                       answer.payload,
                                       answer.errorCode,
                                       answer.contentChanged);

    EXPECT_EQ (answer.errorCode, "OUTPUT_PROFILE_WRITE_FAILED");
    EXPECT_EQ (answer.result.getErrorMessage(), "Could not save the output profile");
    // The plain file is untouched, so the failed create did not overwrite it.
    EXPECT_EQ (folder.loadFileAsString(), "not a folder");
}

//==============================================================================
TEST_F (OutputProfileOperationsTest, UpdateRewritesTheFileAndTellsTheHostOnlyForTheActiveProfile)
{
    struct Case
    {
        const char* id;
        bool upperCaseRevision;
        bool expectedNotify;
    };

    // kit_a is inactive and sends its revision in lower case; kit_b is active and sends it in
    // upper case. Both are accepted, and only the active one notifies the host.
    for (const auto& c : { Case { "kit_a", false, false }, Case { "kit_b", true, true } })
    {
        SCOPED_TRACE (c.id);
        marks.clear();
        // Read fresh on each pass; kit_b's revision is read after kit_a's update, which does not
        // touch kit_b.
        auto revision = revisionOf (c.id);

        if (c.upperCaseRevision)
            revision = revision.toUpperCase();

        const auto answer = run (update,
                                 object ({ { "profileId", c.id },
                                           { "expectedRevision", revision },
                                           { "profile", profileJson ("Renamed", 70, 9) } }));
        ASSERT_TRUE (answer.result.wasOk()) << answer.result.getErrorMessage();
        EXPECT_TRUE (answer.contentChanged);
        EXPECT_EQ (answer["contentChanged"], juce::var (true));
        EXPECT_EQ (keysOf (answer.payload), (juce::StringArray { "activeProfileId", "profile", "contentChanged" }));
        EXPECT_EQ (answer["activeProfileId"].toString(), "kit_b");
        EXPECT_EQ (answer["profile"]["profile"]["name"].toString(), "Renamed");
        // The revision returned equals the engine's new revision for that id.
        EXPECT_EQ (answer["profile"]["revision"].toString(), revisionOf (c.id));
        EXPECT_EQ (marks, (std::vector<bool> { c.expectedNotify }));

        // The file and the live engine both hold the new version.
        const auto onDisk = DeviceProfile::fromJson (juce::JSON::parse (profileFile (c.id)));
        EXPECT_EQ (onDisk.computeRevision(), revisionOf (c.id));
        EXPECT_EQ (live.findOutputProfile (c.id)->name, "Renamed");
        // Instrument 0 carries the new channel 9 from the update.
        EXPECT_EQ (live.findOutputProfile (c.id)->instruments.at (0).channel, 9);
    }

    // After the loop, kit_b is still active and plays its new first note 70.
    EXPECT_EQ (live.getNoteLayerNotes (0), (std::vector<int> { 70 })); // the active profile's new notes
}

TEST_F (OutputProfileOperationsTest, UpdateWithTheSameContentWritesNothing)
{
    const auto file = profileFile ("kit_a");
    // An old modification time, so any rewrite of the file would show up as a newer year.
    ASSERT_TRUE (file.setLastModificationTime (juce::Time (2001, 0, 1, 0, 0)));
    const auto bytes = file.loadFileAsString();
    const auto counterBefore = marks.size();

    // Exactly kit_a's content from SetUp (Kit A, 40, 2), so the new revision equals the current
    // one.
    const auto answer = run (update,
                             object ({ { "profileId", "kit_a" },
                                       { "expectedRevision", revisionOf ("kit_a") },
                                       { "profile", profileJson ("Kit A", 40, 2) } }));

    ASSERT_TRUE (answer.result.wasOk());
    // Unchanged content is reported as no change, with the same revision, the same bytes and no
    // mark.
    EXPECT_FALSE (answer.contentChanged);
    EXPECT_EQ (answer["contentChanged"], juce::var (false));
    EXPECT_EQ (answer["profile"]["revision"].toString(), revisionOf ("kit_a"));
    EXPECT_EQ (file.loadFileAsString(), bytes);
    EXPECT_EQ (file.getLastModificationTime().getYear(), 2001);
    EXPECT_EQ (marks.size(), counterBefore);
}

TEST_F (OutputProfileOperationsTest, AFileChangedBehindTheEnginesIsAConflictFoundByTheStore)
{
    // The engines have not re-read the folder, so only the store's check under its lock sees the change.
    operations.reloadOutputProfilesIfChanged = [] {};
    const auto revA = revisionOf ("kit_a");
    // Built through the profile type so the file is a valid profile, only with different content
    // from the engine's copy.
    const auto outsideText = DeviceProfile::fromValidatedJson ("kit_a", profileJson ("Edited Elsewhere")).toJsonText();
    writeProfileFile ("kit_a.json", outsideText);

    // The sent revision matches the engine's stale copy, so only the store's check of the file on
    // disk can refuse it.
    const auto answer =
        run (update,
             object ({ { "profileId", "kit_a" }, { "expectedRevision", revA }, { "profile", profileJson ("Mine") } }));

    EXPECT_EQ (answer.errorCode, "REVISION_CONFLICT");
    EXPECT_EQ (answer.result.getErrorMessage(), "Output profile changed after it was read");
    EXPECT_TRUE (answer.payload.isVoid());
    // The refused update left the outside edit in place.
    EXPECT_EQ (profileFile ("kit_a").loadFileAsString(), outsideText);
    EXPECT_TRUE (marks.empty());
}

TEST_F (OutputProfileOperationsTest, AConflictingDeleteOfTheActiveProfileSwitchesBackWithTheUsersNoteLayers)
{
    // Deleting the active profile switches to the replacement first; when the store then finds the file
    // changed, the switch back brings the user's note-layer choices back, as long as they still fit.
    operations.reloadOutputProfilesIfChanged = [] {};

    struct Case
    {
        const char* outsideName;
        int outsideFirstNote;
        bool masksComeBack; // a new name keeps the routing; new notes make the old masks meaningless
    };

    // Case one renames only, keeping first note 50, so the chosen masks still fit. Case two moves
    // the notes to 55, so the switch back gives the profile's defaults.
    for (const auto& c : { Case { "Renamed Elsewhere", 50, true }, Case { "Renoted Elsewhere", 55, false } })
    {
        SCOPED_TRACE (c.outsideName);
        chooseNoteLayers (50);
        // Snapshot of the current and reference masks before the delete, for comparison after the
        // switch back.
        const auto chosen = live.captureProfileSelection();
        // Revision of the engine's copy, taken before the file is overwritten, so the delete runs
        // with a stale revision.
        const auto revB = revisionOf ("kit_b");
        writeProfileFile ("kit_b.json",
                          DeviceProfile::fromValidatedJson ("kit_b", profileJson (c.outsideName, c.outsideFirstNote, 3))
                              .toJsonText());
        // Counted per case: when the masks come back, exactly one reload is expected.
        reloadRequests = 0;

        const auto answer = run (
            deleteProfile,
            object (
                { { "profileId", "kit_b" }, { "expectedRevision", revB }, { "replacementProfileId", "gm_standard" } }));

        EXPECT_EQ (answer.errorCode, "REVISION_CONFLICT");
        EXPECT_EQ (answer.result.getErrorMessage(), "Output profile changed after it was read");
        EXPECT_TRUE (profileFile ("kit_b").existsAsFile());
        // The switch to gm_standard is undone, and the name read shows that the engine took in the
        // outside file on the way back.
        EXPECT_EQ (live.getActiveOutputProfileId(), "kit_b");
        EXPECT_EQ (live.findOutputProfile ("kit_b")->name, c.outsideName);

        if (c.masksComeBack)
        {
            EXPECT_EQ (live.getNoteLayerMasks(), chosen.current);
            EXPECT_EQ (referenceMasksOf (live), chosen.reference);
            EXPECT_EQ (reloadRequests, 1);
        }
        else
        {
            // Rows take the new profile's notes, 55 and 56, instead of the old choice.
            EXPECT_EQ (live.getNoteLayerNotes (0), (std::vector<int> { 55 }));
            EXPECT_EQ (live.getNoteLayerNotes (1), (std::vector<int> { 56 }));
        }
    }

    // Neither case reports a live-state change, even though each switched away and back.
    EXPECT_TRUE (marks.empty());
}

//==============================================================================
TEST_F (OutputProfileOperationsTest, DeleteOfAnInactiveProfileMakesNoSwitch)
{
    chooseNoteLayers (50);
    const auto masks = live.getNoteLayerMasks();
    int switches = 0;
    // Counts switches; deleting an inactive profile must make none, even with a replacement given.
    operations.setActiveOutputProfile = [&] (const juce::String&, bool, bool) { return ++switches, true; };

    // A padded id and an upper-case revision are both accepted; the replacement is ignored because
    // kit_a is not active.
    const auto answer = run (deleteProfile,
                             object ({ { "profileId", " kit_a " },
                                       { "expectedRevision", revisionOf ("kit_a").toUpperCase() },
                                       { "replacementProfileId", "multi_channel" } }));

    ASSERT_TRUE (answer.result.wasOk()) << answer.result.getErrorMessage();
    // The exact payload, member order included.
    EXPECT_EQ (jsonText (answer.payload),
               jsonText (object ({ { "activeProfileId", "kit_b" },
                                   { "profileId", "kit_a" },
                                   { "deleted", true },
                                   { "contentChanged", true } })));
    EXPECT_TRUE (answer.contentChanged);
    EXPECT_EQ (switches, 0);
    EXPECT_FALSE (profileFile ("kit_a").exists());
    EXPECT_FALSE (live.findOutputProfile ("kit_a").has_value());
    EXPECT_EQ (live.getNoteLayerMasks(), masks);
    // One mark without notifyHost, since the playing profile did not change.
    EXPECT_EQ (marks, (std::vector<bool> { false }));
}

TEST_F (OutputProfileOperationsTest, DeleteOfTheActiveProfileSwitchesToTheReplacement)
{
    const auto answer = run (deleteProfile,
                             object ({ { "profileId", "kit_b" },
                                       { "expectedRevision", revisionOf ("kit_b") },
                                       { "replacementProfileId", "gm_standard" } }));

    ASSERT_TRUE (answer.result.wasOk()) << answer.result.getErrorMessage();
    EXPECT_EQ (answer["activeProfileId"].toString(), "gm_standard");
    EXPECT_EQ (answer["deleted"], juce::var (true));
    EXPECT_FALSE (profileFile ("kit_b").exists());
    EXPECT_EQ (live.getActiveOutputProfileId(), "gm_standard");
    EXPECT_FALSE (live.findOutputProfile ("kit_b").has_value());
    // Row 1 now plays gm_standard's note, showing the engine switched before the file was removed.
    EXPECT_EQ (live.getNoteLayerNotes (1), (std::vector<int> { 38 }));
    // The active profile changed, so the host is told.
    EXPECT_EQ (marks, (std::vector<bool> { true }));
}

TEST_F (OutputProfileOperationsTest, DeleteReportsARefusedReplacementSwitch)
{
    // Every replacement switch is refused, so the delete must stop before touching the file.
    operations.setActiveOutputProfile = [] (const juce::String&, bool, bool) { return false; };
    const auto before = observe();

    const auto answer = run (deleteProfile,
                             object ({ { "profileId", "kit_b" },
                                       { "expectedRevision", revisionOf ("kit_b") },
                                       { "replacementProfileId", "kit_a" } }));

    EXPECT_EQ (answer.errorCode, "OUTPUT_PROFILE_ACTIVATION_FAILED");
    EXPECT_EQ (answer.result.getErrorMessage(), "Could not activate the replacement output profile");
    EXPECT_TRUE (profileFile ("kit_b").existsAsFile());
    // The file, the active id, the masks and the list are all as before.
    EXPECT_TRUE (observe() == before);
}

TEST_F (OutputProfileOperationsTest, IdsThatBreakTheIdRuleNeverReachTheDisk)
{
    // Profile files may carry any id; only ids that pass the store's rule ever name a file.
    const auto outside = DeviceProfileStore::getProfilesFolder().getParentDirectory().getChildFile ("escape.json");
    ASSERT_TRUE (outside.replaceWithText ("keep me"));
    // Profile files can carry ids that break the store's rule; the file name is fine, the id
    // inside is not.
    writeProfileFile ("odd.json", DeviceProfile::fromValidatedJson ("../escape", profileJson ("Odd")).toJsonText());
    writeProfileFile ("spaced.json", DeviceProfile::fromValidatedJson ("odd id", profileJson ("Spaced")).toJsonText());

    for (const auto* id : { "../escape", "odd id" })
    {
        SCOPED_TRACE (id);
        // Re-lists first so the engine takes in the new files, then reads the odd profile's
        // revision.
        const auto revision = [&]
        {
            run (list, object ({})); // takes the new files in
            return revisionOf (id);
        }();
        ASSERT_TRUE (revision.isNotEmpty());

        const auto updated = run (
            update,
            object ({ { "profileId", id }, { "expectedRevision", revision }, { "profile", profileJson ("Changed") } }));
        // The id fails the store's rule, so the update is refused as a write failure and nothing
        // is written.
        EXPECT_EQ (updated.errorCode, "OUTPUT_PROFILE_WRITE_FAILED");
        EXPECT_EQ (updated.result.getErrorMessage(), "Could not update the output profile");

        const auto deleted = run (deleteProfile, object ({ { "profileId", id }, { "expectedRevision", revision } }));
        EXPECT_EQ (deleted.errorCode, "OUTPUT_PROFILE_DELETE_FAILED");
        EXPECT_EQ (deleted.result.getErrorMessage(), "Could not delete the output profile");
    }

    // The outside file is untouched.
    EXPECT_EQ (outside.loadFileAsString(), "keep me");
    EXPECT_TRUE (DeviceProfileStore::getProfilesFolder().getChildFile ("odd.json").existsAsFile());
    EXPECT_TRUE (DeviceProfileStore::getProfilesFolder().getChildFile ("spaced.json").existsAsFile());
    // Four files remain: kit_a, kit_b, odd and spaced; the failed calls neither removed nor added
    // any.
    EXPECT_EQ (DeviceProfileStore::getProfilesFolder().findChildFiles (juce::File::findFiles, false).size(), 4);
}

TEST_F (OutputProfileOperationsTest, AFailedDeleteOfTheActiveProfileRestoresItsNoteLayers)
{
    // A profile whose id has a space, so deleting it must fail at the store.
    writeProfileFile ("spaced.json",
                      DeviceProfile::fromValidatedJson ("odd id", profileJson ("Spaced", 60, 5)).toJsonText());
    run (list, object ({}));
    // Makes "odd id" active without saving masks.
    ASSERT_TRUE (OutputProfileOperations::switchOutputProfile (live, "odd id", false, false));

    // A user choice on the active profile, and masks kept for the rollback of an earlier switch.
    ASSERT_TRUE (live.setActiveOutputProfile ("kit_a", true, false));
    ASSERT_TRUE (live.setActiveOutputProfile ("odd id", false, false));
    // First note 60 matches the "Spaced" profile, so row 0's option is chosen.
    chooseNoteLayers (60);
    const auto before = live.captureProfileSelection();
    ASSERT_EQ (before.savedNoteLayers.count ("odd id"), 1u);
    marks.clear();

    const auto answer = run (deleteProfile,
                             object ({ { "profileId", "odd id" },
                                       { "expectedRevision", revisionOf ("odd id") },
                                       { "replacementProfileId", "gm_standard" } }));

    // The delete switched to gm_standard, then failed to remove the file, so it must switch back.
    EXPECT_EQ (answer.errorCode, "OUTPUT_PROFILE_DELETE_FAILED");
    const auto after = live.captureProfileSelection();
    EXPECT_EQ (after.profileId, "odd id");
    // The switch back restores the current masks, the reference masks and the saved entry exactly.
    EXPECT_EQ (after.current, before.current);
    EXPECT_EQ (after.reference, before.reference);
    EXPECT_EQ (after.savedNoteLayers.size(), before.savedNoteLayers.size());
    EXPECT_EQ (after.savedNoteLayers.at ("odd id").current, before.savedNoteLayers.at ("odd id").current);
    // The switch back asks for one reload, and no live-state change is reported.
    EXPECT_EQ (reloadRequests, 1);
    EXPECT_TRUE (marks.empty());
}

//==============================================================================
TEST_F (OutputProfileOperationsTest, SetActiveOfTheActiveProfileChangesNothing)
{
    chooseNoteLayers (50);
    const auto masks = live.getNoteLayerMasks();
    int switches = 0;
    // Counts switches; an already-active id must not trigger one.
    operations.setActiveOutputProfile = [&] (const juce::String&, bool, bool) { return ++switches, true; };

    // Even with both flags true, a padded id that matches the active profile is a no-op.
    const auto answer = run (
        setActive,
        object ({ { "profileId", " kit_b " }, { "preserveForRollback", true }, { "restoreSavedNoteLayers", true } }));

    ASSERT_TRUE (answer.result.wasOk());
    EXPECT_EQ (jsonText (answer.payload),
               jsonText (object ({ { "activeProfileId", "kit_b" }, { "contentChanged", false } })));
    EXPECT_FALSE (answer.contentChanged);
    EXPECT_EQ (switches, 0);
    EXPECT_EQ (live.getNoteLayerMasks(), masks);
    EXPECT_TRUE (marks.empty());
}

TEST_F (OutputProfileOperationsTest, SetActiveRollbackFlagsBringBackTheMasks)
{
    struct Case
    {
        bool preserveOnSwitchAway;
        bool restoreOnSwitchBack;
        bool masksComeBack;
    };

    // Masks come back only when they were preserved on the way out and restored on the way back;
    // each of the other three combinations gives the profile's default.
    const Case cases[] = {
        { true, true, true },
        { true, false, false },
        { false, true, false },
        { false, false, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (int (c.preserveOnSwitchAway)) + "/" + juce::String (int (c.restoreOnSwitchBack)));
        // Reselects kit_b without flags, so each case starts from the same profile.
        ASSERT_TRUE (OutputProfileOperations::switchOutputProfile (live, "kit_b", false, false));
        {
            const PatternEngine::ScopedLock lock (live.engineLock);
            // Clears saved layers under the lock, so an entry left by the previous case cannot
            // make masks come back.
            live.savedNoteLayers.clear();
        }
        chooseNoteLayers (50);
        const auto chosen = live.getNoteLayerMasks();
        marks.clear();

        const auto away =
            run (setActive, object ({ { "profileId", "kit_a" }, { "preserveForRollback", c.preserveOnSwitchAway } }));
        ASSERT_TRUE (away.result.wasOk());
        EXPECT_TRUE (away.contentChanged);
        EXPECT_EQ (live.getActiveOutputProfileId(), "kit_a");
        // kit_a's first note 40 shows the switch took effect.
        EXPECT_EQ (live.getNoteLayerNotes (0), (std::vector<int> { 40 }));

        const auto back =
            run (setActive, object ({ { "profileId", "kit_b" }, { "restoreSavedNoteLayers", c.restoreOnSwitchBack } }));
        ASSERT_TRUE (back.result.wasOk());
        EXPECT_EQ (back["activeProfileId"].toString(), "kit_b");
        // Two marks, both with notifyHost, one for each switch.
        EXPECT_EQ (marks, (std::vector<bool> { true, true }));

        if (c.masksComeBack)
            EXPECT_EQ (live.getNoteLayerMasks(), chosen);
        else
            EXPECT_EQ (live.getNoteLayerNotes (0), (std::vector<int> { 50 })); // the profile's default
    }
}

TEST_F (OutputProfileOperationsTest, SetActiveReportsARefusedSwitch)
{
    operations.setActiveOutputProfile = [] (const juce::String&, bool, bool) { return false; };
    const auto answer = run (setActive, object ({ { "profileId", "kit_a" } }));

    EXPECT_EQ (answer.errorCode, "OUTPUT_PROFILE_ACTIVATION_FAILED");
    EXPECT_EQ (answer.result.getErrorMessage(), "Could not activate the output profile");
    EXPECT_FALSE (answer.contentChanged);
    EXPECT_TRUE (marks.empty());
}

//==============================================================================
TEST_F (OutputProfileOperationsTest, ARefusedSwitchLeavesTheEngineAsItWas)
{
    // kit_a's file goes while the engine has not looked: the switch's own re-read finds it gone.
    ASSERT_TRUE (profileFile ("kit_a").deleteFile());

    chooseNoteLayers (50);
    // Switching away with preserve true saves kit_b's masks, so the refused switches can be shown
    // to keep savedNoteLayers intact.
    ASSERT_TRUE (live.setActiveOutputProfile ("gm_standard", true, false));
    ASSERT_TRUE (live.setActiveOutputProfile ("kit_b", false, false));
    // Chosen again, because switching back without restore gave kit_b its default masks.
    chooseNoteLayers (50);
    const auto before = live.captureProfileSelection();

    for (const auto* id : { "kit_a", "nope" })
    {
        for (const auto& [preserve, restore] : { std::pair { false, false }, std::pair { true, true } })
        {
            SCOPED_TRACE (juce::String (id) + " " + juce::String (int (preserve)));
            // Both a vanished file and an unknown id are refused, with either combination of
            // flags.
            EXPECT_FALSE (OutputProfileOperations::switchOutputProfile (live, id, preserve, restore));

            const auto after = live.captureProfileSelection();
            // Active id, masks and saved layers all match the snapshot.
            EXPECT_EQ (after.profileId, "kit_b");
            EXPECT_EQ (after.current, before.current);
            EXPECT_EQ (after.reference, before.reference);
            EXPECT_EQ (after.savedNoteLayers.size(), before.savedNoteLayers.size());
            EXPECT_EQ (after.savedNoteLayers.at ("kit_b").current, before.savedNoteLayers.at ("kit_b").current);
        }
    }

    // The refused switch's re-read dropped kit_a from the engine.
    EXPECT_FALSE (live.findOutputProfile ("kit_a").has_value());
}

TEST (OutputProfileOperationNames, AreTheSevenExactNames)
{
    // Each of the seven operation names is accepted exactly as written.
    for (const auto* name : { list, get, validate, create, update, deleteProfile, setActive })
        EXPECT_TRUE (OutputProfileOperations::isOperationName (name)) << name;

    // An empty name, a singular variant, an upper-case name and one with a leading space are all
    // refused, so matching is exact.
    for (const auto* name :
         { "", "pimbra_list_output_profile", "PIMBRA_GET_OUTPUT_PROFILE", " pimbra_get_output_profile" })
        EXPECT_FALSE (OutputProfileOperations::isOperationName (name)) << name;
}
