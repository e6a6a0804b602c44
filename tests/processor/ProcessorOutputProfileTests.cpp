/*
 * Exercises the output-profile operations that the processor serves through handleProductResource
 * (create, get, list, update, delete and set active). The tests check the effects of each: the
 * JSON file in the user profile folder, revisions, the notes that play, the live change counter
 * and what the host hears. Instance pairs a processor with a HostChangeRecorder listener, and its
 * run collects an operation's result, payload, error code and content flag into an Answer. The
 * fixture's playNextBar plays one bar through ProcessorTestRunner and reduces it to (note,
 * channel) pairs. A second Instance in the same user folders shows how one processor takes in
 * another's file changes, with an injected clock so time can be stepped by hand while a selected
 * profile's file is missing.
 */
#include "model/AtomicFileWriter.h"
#include "support/ProcessorTestRunner.h"
#include "support/ProfileRequests.h"
#include "support/TemporaryUserFolders.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <thread>
#include <utility>

using namespace ProfileRequests;

namespace
{
/** Records what the processor tells its host. */
struct HostChangeRecorder : public juce::AudioProcessorListener
{
    int songChanges = 0; // calls with only nonParameterStateChanged set
    int otherChanges = 0;

    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}

    void audioProcessorChanged (juce::AudioProcessor* processor, const ChangeDetails& details) override
    {
        // A call counts as a song change only when nonParameterStateChanged is set and latency,
        // parameter info and program are all clear; any other mix goes to otherChanges.
        const bool onlySongState = details.nonParameterStateChanged && ! details.latencyChanged
                                   && ! details.parameterInfoChanged && ! details.programChanged;
        ++(onlySongState ? songChanges : otherChanges);

        // A host may call back into the processor from another thread; it must not find the model locked.
        if (auto* pimbra = dynamic_cast<PimbraAudioProcessor*> (processor))
        {
            bool lockFree = false;
            // The try runs on a new thread because a lock already held by the notifying thread
            // could be entered again by that same thread, which would hide that it is held. The
            // join makes lockFree final before it is read.
            std::thread probe (
                [&]
                {
                    if ((lockFree = pimbra->modelLock.tryEnter()))
                        pimbra->modelLock.exit();
                });
            probe.join();
            // Once set, this stays true: a single notification under the lock marks the rest of
            // the test.
            toldUnderModelLock = toldUnderModelLock || ! lockFree;
        }
    }

    bool toldUnderModelLock = false;
};

/** A processor with its host listener, sharing the user folders of the test. */
struct Instance
{
    // The listener is added at construction and removed in the destructor body, which runs before
    // either member is destroyed.
    Instance() { processor.addListener (&host); }
    ~Instance() { processor.removeListener (&host); }

    Answer run (const juce::String& operation, const juce::var& payload)
    {
        Answer answer;
        answer.result = processor.handleProductResource (operation,
                                                         payload,
                                                         answer.payload,
                                                         answer.errorCode,
                                                         answer.contentChanged);
        return answer;
    }

    juce::String revisionOf (const juce::String& id)
    {
        // Supplies expectedRevision, so each update or delete names the revision currently stored.
        return run (get, object ({ { "profileId", id } }))["revision"].toString();
    }

    PimbraAudioProcessor processor;
    HostChangeRecorder host;
};

/** A one-pattern project with a kick on every beat and a snare on two and four, without note layers of its
    own, so that it plays whatever routing the instance has. */
SongMode::SectionedProject kickAndSnare()
{
    // On General MIDI this plays kick 36 and snare 38 on channel 1; the four kicks collapse to one
    // pair in playNextBar's set.
    return TestPatterns::project (
        { { TestPatterns::make ("Beat", { { 0, "x...x...x...x..." }, { 1, "....x.......x..." } }) } });
}

class ProcessorOutputProfileTest : public ::testing::Test
{
protected:
    TemporaryUserFolders userFolders;
    Instance instance;
    // Declared after userFolders and instance, so the processor is built while the temporary
    // folders exist and the reference binds to a member that is already built.
    PimbraAudioProcessor& processor = instance.processor;

    /** The (note, channel) pairs of the note-ons of the next bar. */
    std::set<std::pair<int, int>> playNextBar (ProcessorTestRunner& runner)
    {
        // Clearing first keeps earlier bars out. The set merges repeated hits, so the result shows
        // which notes and channels sound, not how often they sound.
        runner.events.clear();
        runner.runQuarterNotes (4.0);

        std::set<std::pair<int, int>> notes;

        for (const auto& event : runner.noteOns())
            notes.insert ({ event.message.getNoteNumber(), event.message.getChannel() });

        return notes;
    }
};

using Notes = std::set<std::pair<int, int>>;
} // namespace

//==============================================================================
TEST_F (ProcessorOutputProfileTest, CreateWritesACrlfFileNamedByItsNewId)
{
    const auto created = instance.run (create, object ({ { "profile", profileJson ("File Kit", 44, 7) } }));
    ASSERT_TRUE (created.result.wasOk()) << created.result.getErrorMessage();

    const auto id = created["profile"]["profileId"].toString();
    const auto file = profileFile (id);
    ASSERT_TRUE (file.existsAsFile());
    EXPECT_EQ (file.getFileName(), id + ".json");

    juce::MemoryBlock bytes;
    ASSERT_TRUE (file.loadFileAsData (bytes));
    const auto text = bytes.toString();
    // 0xef is the first byte of a UTF-8 byte-order mark.
    EXPECT_NE ((juce::uint8) bytes[0], 0xef); // no byte-order mark
    EXPECT_TRUE (text.contains ("\r\n"));
    // Removing every CR LF pair must leave no lone CR or LF behind.
    EXPECT_EQ (text.replace ("\r\n", "").indexOfAnyOf ("\r\n"), -1); // every line ends in CR LF

    auto expected = DeviceProfile::fromValidatedJson (id, profileJson ("File Kit", 44, 7));
    // The file must equal the profile's own JSON text with its line ends converted, so key order
    // and formatting are fixed.
    EXPECT_EQ (text, Pimbra::AtomicFileWriter::convertLineEndsToCrlf (expected.toJsonText()));

    auto onDisk = DeviceProfile::fromJson (juce::JSON::parse (text));
    // builtIn is set to false before comparing, so the check covers the remaining fields read back
    // from the file.
    onDisk.builtIn = false;
    EXPECT_EQ (onDisk, expected);
    EXPECT_EQ (created["profile"]["revision"].toString(), expected.computeRevision());
    // Creating the profile counts as exactly one live change.
    EXPECT_EQ (processor.liveChangeCounter.load(), 1);
    EXPECT_EQ (instance.host.songChanges, 0); // not the active profile
}

TEST_F (ProcessorOutputProfileTest, UpdateWithAStaleRevisionConflicts)
{
    const auto created = instance.run (create, object ({ { "profile", profileJson ("First") } }));
    const auto id = created["profile"]["profileId"].toString();
    const auto firstRevision = created["profile"]["revision"].toString();

    const auto updated = instance.run (
        update,
        object ({ { "profileId", id }, { "expectedRevision", firstRevision }, { "profile", profileJson ("Second") } }));
    ASSERT_TRUE (updated.result.wasOk()) << updated.result.getErrorMessage();
    const auto secondText = profileFile (id).loadFileAsString();

    // The first revision is now out of date, so this update is refused. The code, message and
    // contentChanged show it, the file and revision stay those of the second write, and the
    // counter holds at two (create plus update).
    const auto stale = instance.run (
        update,
        object ({ { "profileId", id }, { "expectedRevision", firstRevision }, { "profile", profileJson ("Third") } }));
    EXPECT_EQ (stale.errorCode, "REVISION_CONFLICT");
    EXPECT_EQ (stale.result.getErrorMessage(), "Output profile changed after it was read");
    EXPECT_FALSE (stale.contentChanged);
    EXPECT_EQ (profileFile (id).loadFileAsString(), secondText);
    EXPECT_EQ (instance.revisionOf (id), updated["profile"]["revision"].toString());
    EXPECT_EQ (processor.liveChangeCounter.load(), 2);
}

TEST_F (ProcessorOutputProfileTest, DeletingTheActiveProfileNeedsAReplacement)
{
    // Created with activate, so it becomes the active profile and the host hears one song change.
    const auto created =
        instance.run (create, object ({ { "profile", profileJson ("Doomed", 44, 7) }, { "activate", true } }));
    const auto id = created["profile"]["profileId"].toString();
    ASSERT_EQ (processor.liveEngine.getActiveOutputProfileId(), id);
    EXPECT_EQ (instance.host.songChanges, 1);

    // Deleting the active profile without replacementProfileId is refused, and its file stays.
    const auto refused =
        instance.run (deleteProfile,
                      object ({ { "profileId", id }, { "expectedRevision", instance.revisionOf (id) } }));
    EXPECT_EQ (refused.errorCode, "OUTPUT_PROFILE_REPLACEMENT_REQUIRED");
    EXPECT_TRUE (profileFile (id).existsAsFile());

    // With gm_standard as the replacement the delete goes through. The switch is the second song
    // change, nothing else reaches the host, and no notification arrived while the model lock was
    // held.
    const auto deleted = instance.run (deleteProfile,
                                       object ({ { "profileId", id },
                                                 { "expectedRevision", instance.revisionOf (id) },
                                                 { "replacementProfileId", "gm_standard" } }));
    ASSERT_TRUE (deleted.result.wasOk()) << deleted.result.getErrorMessage();
    EXPECT_EQ (deleted["activeProfileId"].toString(), "gm_standard");
    EXPECT_FALSE (profileFile (id).exists());
    EXPECT_EQ (processor.liveEngine.getActiveOutputProfileId(), "gm_standard");
    EXPECT_EQ (instance.host.songChanges, 2);
    EXPECT_EQ (instance.host.otherChanges, 0);
    EXPECT_FALSE (instance.host.toldUnderModelLock);
}

//==============================================================================
TEST_F (ProcessorOutputProfileTest, SetActiveChangesTheNotesThatPlay)
{
    ProcessorTestRunner runner (processor);
    runner.transport.isPlaying = true;
    runner.setProject (kickAndSnare());

    // On General MIDI both rows play on channel 1.
    EXPECT_EQ (playNextBar (runner), (Notes { { 36, 1 }, { 38, 1 } }));

    ASSERT_TRUE (instance.run (setActive, object ({ { "profileId", "multi_channel" } })).result.wasOk());
    // multi_channel gives both rows note 60, each on its own channel.
    EXPECT_EQ (playNextBar (runner), (Notes { { 60, 1 }, { 60, 2 } }));

    const auto created =
        instance.run (create, object ({ { "profile", profileJson ("Mine", 70, 10) }, { "activate", true } }));
    ASSERT_TRUE (created.result.wasOk());
    // profileJson ("Mine", 70, 10) plays row 0 as 70 and row 1 as 71, both on channel 10.
    EXPECT_EQ (playNextBar (runner), (Notes { { 70, 10 }, { 71, 10 } }));

    // A change of the active profile's notes plays from the next bar as well.
    const auto id = created["profile"]["profileId"].toString();
    ASSERT_TRUE (instance
                     .run (update,
                           object ({ { "profileId", id },
                                     { "expectedRevision", instance.revisionOf (id) },
                                     { "profile", profileJson ("Mine", 80, 11) } }))
                     .result.wasOk());
    EXPECT_EQ (playNextBar (runner), (Notes { { 80, 11 }, { 81, 11 } }));
}

TEST_F (ProcessorOutputProfileTest, TheSelectedProfileSavedByDeletingAndWritingItsFileKeepsPlaying)
{
    // Some editors and sync clients save by deleting the file and writing it again; looks at the folder that fall
    // into the gap (an assistant's list requests, a presence renewal) keep the selection, its routing and the song.
    ProcessorTestRunner runner (processor);
    runner.transport.isPlaying = true;
    runner.setProject (kickAndSnare());
    const auto created =
        instance.run (create, object ({ { "profile", profileJson ("Synced", 70, 10) }, { "activate", true } }));
    ASSERT_TRUE (created.result.wasOk());
    const auto id = created["profile"]["profileId"].toString();
    EXPECT_EQ (playNextBar (runner), (Notes { { 70, 10 }, { 71, 10 } }));

    const auto file = profileFile (id);
    const auto whole = file.loadFileAsString();
    // Snapshot taken after the profile is active, so the loop's saves must add no song change.
    const auto songChanges = instance.host.songChanges;

    for (int save = 0; save < 3; ++save)
    {
        SCOPED_TRACE (save);
        // While the file is missing, the instance handles two list requests and a describe, with
        // real pauses between them.
        ASSERT_TRUE (file.deleteFile());

        EXPECT_TRUE (instance.run (list, object ({})).result.wasOk());
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
        processor.mcpDescribe();
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
        EXPECT_TRUE (instance.run (list, object ({})).result.wasOk());

        // Writes back the same text; the selection and the next bar's notes must be unchanged.
        ASSERT_TRUE (file.replaceWithText (whole, false, false, nullptr));
        EXPECT_EQ (instance.run (list, object ({}))["activeProfileId"].toString(), id);
        EXPECT_EQ (playNextBar (runner), (Notes { { 70, 10 }, { 71, 10 } }));
    }

    EXPECT_EQ (instance.host.songChanges, songChanges) << "the song still holds what plays";
}

TEST_F (ProcessorOutputProfileTest, APatternsOwnNoteLayersSoundAgainAfterASwitchBack)
{
    auto pattern = TestPatterns::make ("Acoustic", { { 0, "x...x...x...x..." } });
    // The pattern's own layer sets row 0 to note 35, overriding the note the profile would give.
    pattern.note_layers[0] = { 35 };

    ProcessorTestRunner runner (processor);
    runner.transport.isPlaying = true;
    runner.setProject (TestPatterns::project ({ { pattern } }));
    EXPECT_EQ (playNextBar (runner), (Notes { { 35, 1 } }));

    ASSERT_TRUE (instance.run (setActive, object ({ { "profileId", "multi_channel" } })).result.wasOk());
    // While multi_channel is active, its note 60 replaces the pattern's 35.
    EXPECT_EQ (playNextBar (runner), (Notes { { 60, 1 } }));

    // The switch reloads the playing slot, so the pattern is compiled against the profile it plays with.
    ASSERT_TRUE (instance.run (setActive, object ({ { "profileId", "gm_standard" } })).result.wasOk());
    EXPECT_EQ (playNextBar (runner), (Notes { { 35, 1 } }));
}

TEST_F (ProcessorOutputProfileTest, SwitchingBackWithRestorePlaysTheUsersNoteLayersAgain)
{
    ProcessorTestRunner runner (processor);
    runner.transport.isPlaying = true;
    runner.setProject (kickAndSnare());

    // The user picks the acoustic kick (35) on General MIDI, as the row header would.
    processor.session.changeRouting (RoutingChange::withNoteLayerNote (0, 35));
    EXPECT_EQ (playNextBar (runner), (Notes { { 35, 1 }, { 38, 1 } }));

    // preserveForRollback keeps the user's 35 before the switch, and restoreSavedNoteLayers on the
    // way back returns it. The snare, never changed, stays 38 on General MIDI.
    ASSERT_TRUE (
        instance.run (setActive, object ({ { "profileId", "multi_channel" }, { "preserveForRollback", true } }))
            .result.wasOk());
    EXPECT_EQ (playNextBar (runner), (Notes { { 60, 1 }, { 60, 2 } }));

    ASSERT_TRUE (
        instance.run (setActive, object ({ { "profileId", "gm_standard" }, { "restoreSavedNoteLayers", true } }))
            .result.wasOk());
    EXPECT_EQ (playNextBar (runner), (Notes { { 35, 1 }, { 38, 1 } }));
}

TEST_F (ProcessorOutputProfileTest, AFailedDeleteOfTheActiveProfileKeepsPlayingTheUsersNoteLayers)
{
    // A profile file whose id the store will not write or delete: the delete fails after the switch.
    writeProfileFile ("spaced.json",
                      R"({ "id": "odd id", "name": "Odd", "instruments": {
                             "BD": { "notes": [60, 61], "labels": ["Low", "High"], "channel": 4 },
                             "SN": { "notes": [62], "labels": ["Snare"], "channel": 4 } } })");

    ProcessorTestRunner runner (processor);
    runner.transport.isPlaying = true;
    runner.setProject (kickAndSnare());

    ASSERT_TRUE (instance.run (setActive, object ({ { "profileId", "odd id" } })).result.wasOk());
    // Picks the profile's second kick note, 61, so the check after the failed delete can show that
    // the user's choice survives.
    processor.session.changeRouting (RoutingChange::withNoteLayerNote (0, 61));
    EXPECT_EQ (playNextBar (runner), (Notes { { 61, 4 }, { 62, 4 } }));

    // The delete fails after the switch to gm_standard. The unchanged active id and note 61 on
    // channel 4 show that the switch was rolled back along with the user's layer.
    const auto answer = instance.run (deleteProfile,
                                      object ({ { "profileId", "odd id" },
                                                { "expectedRevision", instance.revisionOf ("odd id") },
                                                { "replacementProfileId", "gm_standard" } }));
    EXPECT_EQ (answer.errorCode, "OUTPUT_PROFILE_DELETE_FAILED");
    EXPECT_EQ (processor.liveEngine.getActiveOutputProfileId(), "odd id");
    EXPECT_EQ (playNextBar (runner), (Notes { { 61, 4 }, { 62, 4 } }));
}

//==============================================================================
TEST_F (ProcessorOutputProfileTest, MarkingALiveChangeStampsAndOptionallyTellsTheHost)
{
    // Each call adds one to liveChangeCounter and stamps lastMcpEditMs no earlier than the time
    // taken before it. Only true reaches the host, and then as a song change.
    for (const auto notifyHost : { false, true, false })
    {
        const auto counter = processor.liveChangeCounter.load();
        const auto songChanges = instance.host.songChanges;
        const auto before = juce::Time::getMillisecondCounter();

        processor.markLiveStateChanged (notifyHost);

        EXPECT_EQ (processor.liveChangeCounter.load(), counter + 1);
        EXPECT_GE (processor.lastMcpEditMs.load(), before);
        EXPECT_EQ (instance.host.songChanges, songChanges + (notifyHost ? 1 : 0));
    }

    EXPECT_EQ (instance.host.otherChanges, 0);
}

TEST_F (ProcessorOutputProfileTest, TwoInstancesSeeEachOthersProfileChanges)
{
    Instance other;
    ProcessorTestRunner runner (other.processor);
    runner.transport.isPlaying = true;
    runner.setProject (kickAndSnare());
    // Taken after setProject so that later checks count only the changes caused by profiles.
    const auto songChangesOfTheProject = other.host.songChanges;

    // An unchanged folder changes nothing.
    other.processor.reloadOutputProfilesIfChanged();
    EXPECT_EQ (other.processor.liveChangeCounter.load(), 0);
    EXPECT_EQ (other.processor.lastMcpEditMs.load(), 0u);

    // A new profile that the other instance does not use: taken in, counted, the host not told.
    const auto created = instance.run (create, object ({ { "profile", profileJson ("Shared", 44, 5) } }));
    const auto id = created["profile"]["profileId"].toString();
    // The reload finds the new file: the profile is known, counted and stamped, but the host is
    // not told because the other instance does not play it.
    other.processor.reloadOutputProfilesIfChanged();
    EXPECT_TRUE (other.processor.liveEngine.findOutputProfile (id).has_value());
    EXPECT_EQ (other.processor.liveChangeCounter.load(), 1);
    EXPECT_NE (other.processor.lastMcpEditMs.load(), 0u);
    EXPECT_EQ (other.host.songChanges, songChangesOfTheProject);

    ASSERT_TRUE (other.run (setActive, object ({ { "profileId", id } })).result.wasOk());
    EXPECT_EQ (playNextBar (runner), (Notes { { 44, 5 }, { 45, 5 } }));

    // New notes for the profile it plays: taken in and the host told; the new notes play.
    ASSERT_TRUE (instance
                     .run (update,
                           object ({ { "profileId", id },
                                     { "expectedRevision", instance.revisionOf (id) },
                                     { "profile", profileJson ("Shared", 54, 5) } }))
                     .result.wasOk());
    const auto songChanges = other.host.songChanges;
    // The update changes the profile the other instance plays, so its reload tells the host once
    // and takes in the new revision.
    other.processor.reloadOutputProfilesIfChanged();
    EXPECT_EQ (other.host.songChanges, songChanges + 1);
    EXPECT_EQ (other.run (get, object ({ { "profileId", id } }))["revision"].toString(), instance.revisionOf (id));
    EXPECT_EQ (playNextBar (runner), (Notes { { 54, 5 }, { 55, 5 } }));

    // Deleted where it is not active: the other instance plays on while the file may come back, at every look
    // within one presence period, and falls back to General MIDI once the file has stayed gone that long.
    juce::int64 nowMs = 1000000;
    // The lambda reads nowMs by reference, so each assignment to nowMs moves the other instance's
    // file clock.
    other.processor.setProfileFileClock ([&nowMs] { return nowMs; });
    ASSERT_TRUE (
        instance.run (deleteProfile, object ({ { "profileId", id }, { "expectedRevision", instance.revisionOf (id) } }))
            .result.wasOk());

    // The look at 0 is the first to see the file gone. Looks up to 4999 ms keep the selection, so
    // the test expects selectedFileStaysGoneMs to be above 4999.
    for (const auto sinceDeleteMs : { 0, 100, 2500, 4999 })
    {
        nowMs = 1000000 + sinceDeleteMs;
        other.processor.reloadOutputProfilesIfChanged();
        EXPECT_EQ (other.processor.liveEngine.getActiveOutputProfileId(), id) << sinceDeleteMs;
    }

    EXPECT_EQ (other.host.songChanges, songChanges + 1);
    EXPECT_EQ (playNextBar (runner), (Notes { { 54, 5 }, { 55, 5 } }));
    // At exactly selectedFileStaysGoneMs after the first missed look, the instance falls back to
    // gm_standard. This is the second song change, told outside the lock, and kick and snare play
    // again as 36 and 38 on channel 1.
    nowMs = 1000000 + PatternEngine::selectedFileStaysGoneMs;
    other.processor.reloadOutputProfilesIfChanged();
    EXPECT_EQ (other.processor.liveEngine.getActiveOutputProfileId(), "gm_standard");
    EXPECT_EQ (other.host.songChanges, songChanges + 2);
    EXPECT_FALSE (other.host.toldUnderModelLock);
    EXPECT_EQ (playNextBar (runner), (Notes { { 36, 1 }, { 38, 1 } }));

    // Every operation looks at the folder first.
    const auto again = instance.run (create, object ({ { "profile", profileJson ("Seen At Once") } }));
    // No reload is called on the other instance here; get alone finds the new profile.
    const auto seen = other.run (get, object ({ { "profileId", again["profile"]["profileId"] } }));
    EXPECT_TRUE (seen.result.wasOk()) << seen.result.getErrorMessage();
}

TEST_F (ProcessorOutputProfileTest, OnlyAFileMissingOnePresencePeriodWithoutABreakEndsTheSelection)
{
    // A sync client deletes the selected profile's file and writes it again. The instance lists the folder at
    // every presence renewal (every 5 s) and looks at the missing file once a second; the table gives the gaps
    // (from, to: milliseconds on the instance's steady clock) and whether the selection ends.
    struct Gap
    {
        juce::int64 fromMs, toMs;
    };

    struct Case
    {
        const char* name;
        std::vector<Gap> gaps;
        bool ends;
        bool fileComesBackOlder = false; // written again with a time an hour back, as after a clock step
    };

    // In case two, the reload at 5000 first finds the file gone, every look from 5500 to 9500
    // misses it, and the reload at 10000 misses it too, so the selection ends at 10000, 5050 ms
    // after the delete. In case one the file is back at 9850, before that reload. In case three
    // each gap is seen only by the reload at 5000 or 10000, and the looks between find the file
    // present.
    const Case cases[] = {
        { "one gap of 4.9 s", { { 4950, 9850 } }, false },
        { "one gap of 5.1 s", { { 4950, 10050 } }, true },
        { "two gaps of 0.3 s one presence period apart", { { 4900, 5200 }, { 9900, 10200 } }, false },
        { "one gap of 2 s across a step of the wall clock", { { 4500, 6500 } }, false, true },
    };

    // Every gap edge is a multiple of 50, so the 50 ms steps land on each edge exactly.
    constexpr juce::int64 startMs = 1000000, presencePeriodMs = 5000, lookPeriodMs = 1000, stepMs = 50;

    int caseNumber = 0;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto name = "Synced " + juce::String (++caseNumber);
        const auto created = instance.run (create, object ({ { "profile", profileJson (name, 44, 5) } }));
        ASSERT_TRUE (created.result.wasOk()) << created.result.getErrorMessage();
        const auto id = created["profile"]["profileId"].toString();
        const auto file = profileFile (id);
        juce::MemoryBlock bytes;
        ASSERT_TRUE (file.loadFileAsData (bytes));

        Instance other;
        juce::int64 nowMs = startMs;
        other.processor.setProfileFileClock ([&nowMs] { return nowMs; });
        ASSERT_TRUE (other.run (setActive, object ({ { "profileId", id } })).result.wasOk());

        juce::int64 endedAtMs = -1;

        // The loop stops at the first step where the selection is gone, or after 12 s.
        for (juce::int64 t = 0; t <= 12000 && endedAtMs < 0; t += stepMs)
        {
            nowMs = startMs + t;

            for (const auto& gap : c.gaps)
            {
                // Within a step the file changes before the reload and the look, so a call at the
                // same time as a gap edge already sees the new state.
                if (t == gap.fromMs)
                {
                    ASSERT_TRUE (file.deleteFile());
                }

                if (t == gap.toMs)
                {
                    ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));

                    // The older time comes from the wall clock, which the injected steady clock
                    // does not follow. The rewritten file must still count as back.
                    if (c.fileComesBackOlder)
                        file.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::hours (1));
                }
            }

            // Reloads run at 0, 5000 and 10000, and looks at 500, 1500 and every further second.
            if (t % presencePeriodMs == 0)
                other.processor.reloadOutputProfilesIfChanged();

            if (t % lookPeriodMs == lookPeriodMs / 2)
                other.processor.session.lookAgainAtGoneSelectedProfile();

            if (other.processor.liveEngine.getActiveOutputProfileId() != id)
                endedAtMs = t;
        }

        EXPECT_EQ (endedAtMs >= 0, c.ends) << "ended at " << endedAtMs;

        if (c.ends)
        {
            EXPECT_GE (endedAtMs - c.gaps.front().fromMs, PatternEngine::selectedFileStaysGoneMs);
            EXPECT_EQ (other.processor.liveEngine.getActiveOutputProfileId(), "gm_standard");
        }

        // Removes this case's file, since each case creates and selects a profile of its own.
        file.deleteFile();
    }
}

TEST_F (ProcessorOutputProfileTest, AProfileSwitchFromAnyWriterStartsUndoAfreshAndALookChangesNothing)
{
    processor.session.openProject (kickAndSnare());

    // Each edit puts one entry on the undo stack, checked here so that the emptiness after the
    // switch means something.
    const auto editStep = [this] (int step)
    {
        ASSERT_TRUE (processor.session.setStep (0, step, 100));
        processor.session.finishPatternEdit();
        ASSERT_FALSE (processor.session.getUndoHistory().undoStack.empty());
    };

    struct Case
    {
        const char* what;
        std::function<void()> switchProfile;
    };

    const Case cases[] = {
        { "the window's choice", [this] { ASSERT_TRUE (processor.session.selectOutputProfile ("multi_channel")); } },
        { "the assistant's set-active",
          [this] {
              // gm_standard differs from the multi_channel chosen in the first case, so this is a
              // real switch.
              ASSERT_TRUE (instance.run (setActive, object ({ { "profileId", "gm_standard" } })).result.wasOk());
          } },
    };

    int step = 1;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        editStep (step++);
        c.switchProfile();
        EXPECT_TRUE (processor.session.getUndoHistory().undoStack.empty()) << "no step undoes into another routing";
    }

    // Reading a profile changes nothing: the history and the views stay as they were.
    editStep (step);
    // A get must leave the one undo entry and the announcement count as they were.
    const auto announcements = processor.modelChanges.getAnnouncementCount();
    EXPECT_TRUE (instance.run (get, object ({ { "profileId", "gm_standard" } })).result.wasOk());
    EXPECT_EQ (processor.session.getUndoHistory().undoStack.size(), 1u);
    EXPECT_EQ (processor.modelChanges.getAnnouncementCount(), announcements);
}
