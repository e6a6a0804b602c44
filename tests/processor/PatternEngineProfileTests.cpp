/*
 * Tests the output profiles that give each row its MIDI note options and channel. The tests cover
 * switching profiles with saved and restored masks, saving and deleting user profiles as JSON
 * files in the profiles folder, and reloading that folder after another engine instance or another
 * program changes it. A steady clock injected with setSteadyClock times how long the selected
 * profile's file stays gone before the selection falls back to gm_standard. getOutputProfiles
 * hands out a snapshot of the profile store that later changes replace rather than edit.
 * makeUserProfile builds the six-row profiles the tests save.
 */
#include "EngineTestSupport.h"

#include <functional>

using namespace EngineTestSupport;

namespace
{
// Each of the six rows gets two note options, firstNote + row and firstNote + row + 20, with index
// 0 as the default and the same channel; for firstNote 40, row 0 offers 40 and 60.
DeviceProfile makeUserProfile (const juce::String& id, int firstNote, int channel)
{
    DeviceProfile profile;
    profile.id = id;
    profile.name = "User " + id;
    profile.vendor = "Tests";
    profile.builtIn = false;

    for (int row = 0; row < 6; ++row)
    {
        InstrumentMapping mapping;
        mapping.notes = { { firstNote + row, "A", true }, { firstNote + row + 20, "B", false } };
        mapping.defaultIndex = 0;
        mapping.channel = channel;
        profile.instruments[row] = mapping;
    }

    return profile;
}

class PatternEngineProfiles : public EngineTest
{
protected:
    PatternEngine engine;
};
} // namespace

TEST_F (PatternEngineProfiles, SwitchAndRollbackRestoresMasksAndChannels)
{
    engine.setNoteLayerNote (0, 35); // changes the current masks only
    engine.setChannelMap ({ { 1, 10 } }); // an in-memory channel choice on the selected profile
    const auto gmMasks = engine.getNoteLayerMasks();
    // Read under the lock; the layer note above changed only the live masks, which the ASSERT_NE
    // confirms.
    const auto gmReferenceMasks = [&]
    {
        const PatternEngine::ScopedLock lock (engine.engineLock);
        return engine.referenceNoteLayerMasks;
    }();
    ASSERT_NE (gmMasks, gmReferenceMasks);

    // As the tests use them, the first flag stores the leaving profile's masks in savedNoteLayers
    // under its id, and the second restores the entering profile's stored masks. multi_channel
    // gives each row one option, 60 on row 3, and channels 1 to 6 for rows 0 to 5.
    ASSERT_TRUE (engine.setActiveOutputProfile ("multi_channel", true, false));
    EXPECT_EQ (engine.getChannelMap(),
               (std::map<int, int> { { 0, 1 }, { 1, 2 }, { 2, 3 }, { 3, 4 }, { 4, 5 }, { 5, 6 } }));
    EXPECT_EQ (maskOf (engine, 0), (std::vector<bool> { true }));
    EXPECT_EQ (engine.getNoteLayerNotes (3), (std::vector<int> { 60 }));
    EXPECT_EQ (engine.savedNoteLayers.count ("gm_standard"), 1u);

    // Returning with restore brings back the live masks, the reference masks and the in-memory
    // channel 10 of row 1, and uses up the saved entry.
    ASSERT_TRUE (engine.setActiveOutputProfile ("gm_standard", false, true));
    EXPECT_EQ (engine.getNoteLayerMasks(), gmMasks);
    EXPECT_EQ (engine.getNoteLayerNotes (0), (std::vector<int> { 35 }));
    EXPECT_EQ (engine.getInstrumentChannel (1), 10);
    EXPECT_TRUE (engine.savedNoteLayers.empty());

    const PatternEngine::ScopedLock lock (engine.engineLock);
    EXPECT_EQ (engine.referenceNoteLayerMasks, gmReferenceMasks);
}

TEST_F (PatternEngineProfiles, SwitchWithoutRestoreUsesDefaults)
{
    engine.setNoteLayerNote (0, 35);
    ASSERT_TRUE (engine.setActiveOutputProfile ("multi_channel", true, false));
    // Selecting without the restore flag compiles the defaults, and the stored masks stay in
    // savedNoteLayers.
    ASSERT_TRUE (engine.setActiveOutputProfile ("gm_standard"));

    EXPECT_EQ (maskOf (engine, 0), (std::vector<bool> { true, false }));
    EXPECT_EQ (engine.savedNoteLayers.count ("gm_standard"), 1u); // kept until asked for
}

TEST_F (PatternEngineProfiles, SavingWritesIntoTheProfilesFolder)
{
    bool conflict = true;
    // conflict starts true so the check shows that the save wrote false into it.
    ASSERT_TRUE (engine.saveUserOutputProfile (makeUserProfile ("my_kit", 40, 3), {}, &conflict));
    EXPECT_FALSE (conflict);
    EXPECT_TRUE (lockIsFree (engine));

    EXPECT_TRUE (DeviceProfileStore::getProfilesFolder().getChildFile ("my_kit.json").existsAsFile());
    // The profiles folder lies under the fixture's home root.
    EXPECT_TRUE (DeviceProfileStore::getProfilesFolder().isAChildOf (home.getRoot()));
    ASSERT_TRUE (engine.findOutputProfile ("my_kit").has_value());
    EXPECT_FALSE (engine.findOutputProfile ("my_kit")->builtIn);
}

TEST_F (PatternEngineProfiles, RefusedSavesChangeNothing)
{
    bool conflict = false;
    // An expected revision given for an id with no saved file is refused as a conflict. Saving
    // under the id tr8s is refused without one, and neither save adds a profile or writes a file.
    EXPECT_FALSE (engine.saveUserOutputProfile (makeUserProfile ("fresh_id", 40, 1),
                                                juce::String::repeatedString ("0", 64),
                                                &conflict));
    EXPECT_TRUE (conflict);

    EXPECT_FALSE (engine.saveUserOutputProfile (makeUserProfile ("tr8s", 40, 1), {}, &conflict));
    EXPECT_FALSE (conflict);
    EXPECT_FALSE (engine.findOutputProfile ("fresh_id").has_value());
    EXPECT_FALSE (DeviceProfileStore::getProfilesFolder().getChildFile ("tr8s.json").exists());
}

TEST_F (PatternEngineProfiles, SavingAnotherProfileKeepsInMemoryChannelsAndMasks)
{
    engine.setChannelMap ({ { 0, 10 } });
    engine.setNoteLayerNote (1, 39);

    // Saving a profile other than the selected one leaves the selection, row 0's in-memory channel
    // 10 and row 1's note 39 as they were; nullptr asks for no conflict flag.
    ASSERT_TRUE (engine.saveUserOutputProfile (makeUserProfile ("other_kit", 40, 7), {}, nullptr));

    EXPECT_EQ (engine.getActiveOutputProfileId(), "gm_standard");
    EXPECT_EQ (engine.getInstrumentChannel (0), 10);
    EXPECT_EQ (engine.getNoteLayerNotes (1), (std::vector<int> { 39 }));
}

TEST_F (PatternEngineProfiles, SavingTheSelectedProfileTakesTheFilesChannels)
{
    ASSERT_TRUE (engine.saveUserOutputProfile (makeUserProfile ("my_kit", 40, 3), {}, nullptr));
    ASSERT_TRUE (engine.setActiveOutputProfile ("my_kit"));
    EXPECT_EQ (engine.getInstrumentChannel (2), 3);

    engine.setChannelMap ({ { 2, 9 } });
    // Resaving the selected profile takes the file's channel 5 over the in-memory 9 chosen for row
    // 2.
    ASSERT_TRUE (engine.saveUserOutputProfile (makeUserProfile ("my_kit", 40, 5), {}, nullptr));

    EXPECT_EQ (engine.getActiveOutputProfileId(), "my_kit");
    EXPECT_EQ (engine.getInstrumentChannel (2), 5);
}

TEST_F (PatternEngineProfiles, ReloadOfAnUnchangedFolderReportsNothing)
{
    // routingChanged starts true so the check proves the reload cleared it; an unchanged folder
    // also makes the reload return false.
    bool routingChanged = true;
    EXPECT_FALSE (engine.reloadOutputProfiles (&routingChanged, true));
    EXPECT_FALSE (routingChanged);
}

TEST_F (PatternEngineProfiles, OtherInstancesChangesArriveOnReload)
{
    ASSERT_TRUE (engine.saveUserOutputProfile (makeUserProfile ("my_kit", 40, 3), {}, nullptr));
    ASSERT_TRUE (engine.setActiveOutputProfile ("my_kit"));
    engine.setNoteLayerNote (0, 60);
    engine.setChannelMap ({ { 0, 12 } });

    // A second engine writing the same profiles folder acts as another instance.
    PatternEngine otherInstance;
    bool routingChanged = true;

    // Another profile changed elsewhere: every in-memory channel of the selected one is carried over.
    ASSERT_TRUE (otherInstance.saveUserOutputProfile (makeUserProfile ("other_kit", 70, 8), {}, nullptr));
    // other_kit is new, so the reload reports a change, but the routing of my_kit stays: row 0
    // keeps the in-memory 12 and row 1 keeps the file's 3.
    EXPECT_TRUE (engine.reloadOutputProfiles (&routingChanged, true));
    EXPECT_FALSE (routingChanged);
    EXPECT_EQ (engine.getInstrumentChannel (0), 12);
    EXPECT_EQ (engine.getInstrumentChannel (1), 3);
    EXPECT_TRUE (engine.findOutputProfile ("other_kit").has_value());

    // Only the selected profile's channels changed in its own file: the routing and the masks stay, and the
    // file's channels win over the in-memory choice, so the live copy is the file's, revision included.
    ASSERT_TRUE (otherInstance.saveUserOutputProfile (makeUserProfile ("my_kit", 40, 4), {}, nullptr));
    EXPECT_TRUE (engine.reloadOutputProfiles (&routingChanged, true));
    EXPECT_FALSE (routingChanged);
    EXPECT_EQ (engine.getNoteLayerNotes (0), (std::vector<int> { 60 }));
    // The file's channel 4 replaces the in-memory 12 on row 0 along with every other row.
    EXPECT_EQ (engine.getChannelMap(),
               (std::map<int, int> { { 0, 4 }, { 1, 4 }, { 2, 4 }, { 3, 4 }, { 4, 4 }, { 5, 4 } }));
    EXPECT_EQ (engine.findOutputProfile ("my_kit")->computeRevision(),
               makeUserProfile ("my_kit", 40, 4).computeRevision());

    // Notes changed elsewhere: the masks go back to the profile's defaults.
    ASSERT_TRUE (otherInstance.saveUserOutputProfile (makeUserProfile ("my_kit", 50, 4), {}, nullptr));
    // With the notes moved to 50 the routing changed, so the masks return to defaults and row 0
    // plays 50 on channel 4.
    EXPECT_TRUE (engine.reloadOutputProfiles (&routingChanged, false));
    EXPECT_TRUE (routingChanged);
    EXPECT_EQ (engine.getNoteLayerNotes (0), (std::vector<int> { 50 }));
    EXPECT_EQ (engine.getInstrumentChannel (0), 4);
}

TEST_F (PatternEngineProfiles, TheSelectedProfileOutlivesAnUnusableFileAndEndsOnlyWhenItsFileStaysGone)
{
    // Each state gets its own engine and clock but shares this one file, which is removed at the
    // end of each pass.
    const auto file = DeviceProfileStore::getProfilesFolder().getChildFile ("my_kit.json");

    struct FileState
    {
        const char* name;
        std::function<void (const juce::String& wholeText)> change;
        bool writtenAgainAfterTheGap; // as editors and sync clients save: deleted, then written again
        bool staysSelected;
    };

    const FileState states[] = {
        { "truncated to 0", [&] (const juce::String&) { ASSERT_TRUE (file.replaceWithText ({})); }, false, true },
        { "half-written JSON",
          [&] (const juce::String& whole)
          { ASSERT_TRUE (file.replaceWithText (whole.substring (0, whole.length() / 2))); },
          false,
          true },
        { "invalid JSON",
          [&] (const juce::String&) { ASSERT_TRUE (file.replaceWithText ("{ \"id\": my_kit }")); },
          false,
          true },
        { "deleted, then written again after several looks",
          [&] (const juce::String&) { ASSERT_TRUE (file.deleteFile()); },
          true,
          true },
        { "deleted", [&] (const juce::String&) { ASSERT_TRUE (file.deleteFile()); }, false, false },
        { "renamed away",
          [&] (const juce::String&) { ASSERT_TRUE (file.moveFileTo (file.withFileExtension (".json.bak"))); },
          false,
          false },
    };

    for (const auto& state : states)
    {
        SCOPED_TRACE (state.name);
        PatternEngine instance;
        juce::int64 nowMs = 1000000;
        // The clock reads nowMs, which lookAt sets, so looks are timed by the test and not by real
        // time.
        instance.setSteadyClock ([&nowMs] { return nowMs; });
        ASSERT_TRUE (instance.saveUserOutputProfile (makeUserProfile ("my_kit", 60, 3), {}, nullptr));
        ASSERT_TRUE (instance.setActiveOutputProfile ("my_kit"));
        const auto whole = file.loadFileAsString();
        const auto changedAtMs = nowMs;

        state.change (whole);

        // Looks at the folder, first within a save's gap of 0.05-0.2 s, then up to one presence period after the
        // change: the time the file stays gone counts, not the number of looks.
        const auto lookAt = [&] (juce::int64 sinceChangeMs, bool expectSelected, bool endsNow = false)
        {
            SCOPED_TRACE (sinceChangeMs);
            nowMs = changedAtMs + sinceChangeMs;
            // Preset to the opposite of the expected value, so the check shows that the reload
            // wrote it.
            bool routingChanged = ! endsNow;
            instance.reloadOutputProfiles (&routingChanged, true);
            EXPECT_EQ (routingChanged, endsNow);

            if (expectSelected)
            {
                EXPECT_EQ (instance.getActiveOutputProfileId(), "my_kit");
                EXPECT_EQ (instance.getNoteLayerNotes (0), (std::vector<int> { 60 }));
                EXPECT_EQ (instance.getInstrumentChannel (0), 3);
            }
            else
            {
                EXPECT_EQ (instance.getActiveOutputProfileId(), "gm_standard");
                EXPECT_EQ (instance.getNoteLayerNotes (0), (std::vector<int> { 36 }));
                EXPECT_FALSE (instance.findOutputProfile ("my_kit").has_value());
                EXPECT_EQ (
                    instance.getOutputProfiles()->selectionNotice,
                    "The output profile \"User my_kit\" is no longer selected: its file \"my_kit.json\" is gone");
            }
        };

        // Looks within the first 150 ms must keep the selection in every state, whether the file
        // is broken or gone.
        for (const auto inGapMs : { 0, 50, 100, 150 })
            lookAt (inGapMs, true);

        if (state.writtenAgainAfterTheGap)
        {
            ASSERT_TRUE (file.replaceWithText (whole, false, false, nullptr));
        }

        // One millisecond short of selectedFileStaysGoneMs nothing ends. At the limit a file still
        // gone ends the selection, and that look alone reports a routing change; the later look
        // reports none.
        lookAt (PatternEngine::selectedFileStaysGoneMs - 1, true);
        lookAt (PatternEngine::selectedFileStaysGoneMs, state.staysSelected, ! state.staysSelected);
        lookAt (PatternEngine::selectedFileStaysGoneMs * 3, state.staysSelected);

        // Whole again, with other notes and channels: the file wins.
        if (state.staysSelected)
        {
            // The rewritten file, with CRLF line endings and notes from 50 on channel 4, is taken
            // in whole and clears the selection notice.
            ASSERT_TRUE (file.replaceWithText (makeUserProfile ("my_kit", 50, 4).toJsonText(), false, false, "\r\n"));
            bool routingChanged = false;
            EXPECT_TRUE (instance.reloadOutputProfiles (&routingChanged, true));
            EXPECT_TRUE (routingChanged);
            EXPECT_EQ (instance.getActiveOutputProfileId(), "my_kit");
            EXPECT_EQ (instance.getNoteLayerNotes (0), (std::vector<int> { 50 }));
            EXPECT_EQ (instance.getInstrumentChannel (0), 4);
            EXPECT_TRUE (instance.getOutputProfiles()->selectionNotice.isEmpty());
        }

        // Both the renamed copy and the file are removed so the next state starts with no file.
        file.getSiblingFile ("my_kit.json.bak").deleteFile();
        file.deleteFile();
    }
}

TEST_F (PatternEngineProfiles, AFileGoneAgainLaterIsTimedFromItsNewGap)
{
    // Gone, back, and gone again: the second gap is counted from its own start, not from the first.
    juce::int64 nowMs = 1000000;
    engine.setSteadyClock ([&nowMs] { return nowMs; });
    ASSERT_TRUE (engine.saveUserOutputProfile (makeUserProfile ("my_kit", 60, 3), {}, nullptr));
    ASSERT_TRUE (engine.setActiveOutputProfile ("my_kit"));
    const auto file = DeviceProfileStore::getProfilesFolder().getChildFile ("my_kit.json");
    const auto whole = file.loadFileAsString();

    // Traced: gone at 1,000,000 and back at 1,004,000, so the gap is cleared to 0; gone again at
    // 1,004,500. At 1,008,500 that gap is 4,000 ms and my_kit stays, though timing from the first
    // gap would give 8,500. At 1,009,500 it reaches the 5-second limit the notices name and ends.
    ASSERT_TRUE (file.deleteFile());
    engine.reloadOutputProfiles (nullptr, true);
    nowMs += 4000;
    ASSERT_TRUE (file.replaceWithText (whole, false, false, nullptr));
    engine.reloadOutputProfiles (nullptr, true);
    // selectedFileGoneSinceMs holds when the current gap began, and 0 while the file is present.
    EXPECT_EQ (engine.getOutputProfiles()->selectedFileGoneSinceMs, 0);

    nowMs += 500;
    ASSERT_TRUE (file.deleteFile());
    engine.reloadOutputProfiles (nullptr, true);
    nowMs += 4000;
    engine.reloadOutputProfiles (nullptr, true);
    EXPECT_EQ (engine.getActiveOutputProfileId(), "my_kit");

    nowMs += 1000;
    engine.reloadOutputProfiles (nullptr, true);
    EXPECT_EQ (engine.getActiveOutputProfileId(), "gm_standard");
}

TEST_F (PatternEngineProfiles, AKeptCopyTellsWhyItPlays)
{
    ASSERT_TRUE (engine.saveUserOutputProfile (makeUserProfile ("my_kit", 60, 3), {}, nullptr));
    ASSERT_TRUE (engine.setActiveOutputProfile ("my_kit"));
    const auto file = DeviceProfileStore::getProfilesFolder().getChildFile ("my_kit.json");

    // A truncated JSON file keeps the loaded copy playing with a notice; once the file is deleted,
    // the selection notice names the 5-second limit.
    ASSERT_TRUE (file.replaceWithText ("{ \"id\": \"my_"));
    engine.reloadOutputProfiles (nullptr, true);
    EXPECT_EQ (engine.getOutputProfiles()->describeNotices()[0],
               "The output profile \"User my_kit\" plays as it was while its file \"my_kit.json\" cannot be used");

    ASSERT_TRUE (file.deleteFile());
    engine.reloadOutputProfiles (nullptr, true);
    EXPECT_EQ (engine.getOutputProfiles()->selectionNotice,
               "The output profile \"User my_kit\" plays as it was, but its file \"my_kit.json\" is gone; it stays "
               "selected unless the file stays gone for 5 seconds");
}

TEST_F (PatternEngineProfiles, DeletingTheSelectedProfile)
{
    ASSERT_TRUE (engine.saveUserOutputProfile (makeUserProfile ("my_kit", 40, 3), {}, nullptr));
    ASSERT_TRUE (engine.setActiveOutputProfile ("my_kit"));

    // gm_standard cannot be deleted.
    EXPECT_FALSE (engine.deleteUserOutputProfile ("gm_standard", {}, nullptr));

    bool conflict = true;
    // Deleting the selected profile removes its file and falls back to gm_standard, whose row 1
    // default note is 38.
    EXPECT_TRUE (engine.deleteUserOutputProfile ("my_kit", {}, &conflict));
    EXPECT_FALSE (conflict);
    EXPECT_EQ (engine.getActiveOutputProfileId(), "gm_standard");
    EXPECT_FALSE (DeviceProfileStore::getProfilesFolder().getChildFile ("my_kit.json").exists());
    EXPECT_EQ (engine.getNoteLayerNotes (1), (std::vector<int> { 38 }));
}

TEST_F (PatternEngineProfiles, NotesOutsideTheMidiRangeArePassedOnForThePlayerToLimit)
{
    auto profile = makeUserProfile ("odd_kit", 40, 1);
    // Note 300 lies outside 0..127; both the vector form and the NoteLayerNoteList form pass it on
    // unchanged, in option order.
    profile.instruments[0].notes = { { 300, "Too high", true }, { 36, "Kick", true } };
    ASSERT_TRUE (engine.saveUserOutputProfile (profile, {}, nullptr));
    ASSERT_TRUE (engine.setActiveOutputProfile ("odd_kit"));
    engine.setNoteLayerMasks ({ { 0, { true, true } } });

    EXPECT_EQ (engine.getNoteLayerNotes (0), (std::vector<int> { 300, 36 }));

    // NoteLayerNoteList is a fixed-size list with a count, filled in place.
    NoteLayerNoteList fixed;
    engine.getNoteLayerNotes (0, fixed);
    ASSERT_EQ (fixed.count, 2);
    EXPECT_EQ (fixed.notes[0], 300);
}

TEST_F (PatternEngineProfiles, ReloadCarriesOnlyUsableInMemoryChannels)
{
    ASSERT_TRUE (engine.saveUserOutputProfile (makeUserProfile ("my_kit", 40, 3), {}, nullptr));
    ASSERT_TRUE (engine.setActiveOutputProfile ("my_kit"));
    engine.setChannelMap ({ { 1, 9 } });

    {
        // A channel that no setter would store; the file's channel must win over it, not a 1.
        auto store = *engine.getOutputProfiles();

        // Only the stored copy's row 0 channel is forced to 0, and the edited store is swapped in
        // with replaceOutputProfiles.
        for (auto& profile : store.profiles)
            if (profile.id == "my_kit")
                profile.instruments[0].channel = 0;

        engine.replaceOutputProfiles (std::move (store));
    }

    PatternEngine otherInstance;
    ASSERT_TRUE (otherInstance.saveUserOutputProfile (makeUserProfile ("other_kit", 40, 4), {}, nullptr));
    // On reload the unusable 0 gives way to the file's channel 3 on row 0, while row 1 keeps the
    // in-memory 9.
    ASSERT_TRUE (engine.reloadOutputProfiles (nullptr, true));

    EXPECT_EQ (engine.getInstrumentChannel (0), 3);
    EXPECT_EQ (engine.getInstrumentChannel (1), 9);
}

TEST_F (PatternEngineProfiles, NoteListsAreNotCutShort)
{
    auto profile = makeUserProfile ("wide_kit", 40, 1);
    profile.instruments[2].notes.clear();

    // Notes count down from 127, so the last is 127 - (maxNoteOptions - 1), which the test expects
    // to be 0; with every option on, both forms must return all of them.
    for (int i = 0; i < InstrumentMapping::maxNoteOptions; ++i)
        profile.instruments[2].notes.push_back (NoteOption { 127 - i, "N" + std::to_string (i), true });

    ASSERT_TRUE (engine.saveUserOutputProfile (profile, {}, nullptr));
    ASSERT_TRUE (engine.setActiveOutputProfile ("wide_kit"));
    engine.setNoteLayerMasks ({ { 2, std::vector<bool> ((size_t) InstrumentMapping::maxNoteOptions, true) } });

    const auto notes = engine.getNoteLayerNotes (2);
    ASSERT_EQ (notes.size(), (size_t) InstrumentMapping::maxNoteOptions);
    EXPECT_EQ (notes.back(), 0);

    NoteLayerNoteList fixed;
    engine.getNoteLayerNotes (2, fixed);
    EXPECT_EQ (fixed.count, InstrumentMapping::maxNoteOptions);
}

TEST_F (PatternEngineProfiles, AnEngineMadeFromTheSelectedProfileRoutesAlikeAndTakesInTheWholeSetOnReload)
{
    ASSERT_TRUE (engine.setActiveOutputProfile ("multi_channel"));
    engine.setChannelMap ({ { 2, 7 } });

    // Made from the live engine's selection (no file is read): the same routing as the live engine.
    PatternEngine mirror (engine.copySelectedOutputProfile());
    EXPECT_EQ (mirror.getActiveOutputProfileId(), "multi_channel");
    EXPECT_EQ (mirror.getChannelMap(), engine.getChannelMap());
    EXPECT_EQ (mirror.getNoteLayerMasks(), engine.getNoteLayerMasks());
    EXPECT_FALSE (mirror.findOutputProfile ("gm_standard").has_value());

    // Its first reload reads the whole set and keeps the selection and the in-memory channels; with the
    // folder as it was, that is no change.
    bool routingChanged = true;
    // The first reload brings in the whole set but keeps multi_channel and the row 2 channel 7,
    // and reports no change.
    EXPECT_FALSE (mirror.reloadOutputProfiles (&routingChanged, true));
    EXPECT_FALSE (routingChanged);
    EXPECT_TRUE (mirror.findOutputProfile ("gm_standard").has_value());
    EXPECT_EQ (mirror.getActiveOutputProfileId(), "multi_channel");
    EXPECT_EQ (mirror.getChannelMap(), engine.getChannelMap());
    EXPECT_TRUE (mirror.setActiveOutputProfile ("gm_standard"));
}

TEST_F (PatternEngineProfiles, ASnapshotInAReadersHandNeverChanges)
{
    ASSERT_TRUE (engine.saveUserOutputProfile (makeUserProfile ("my_kit", 40, 3), {}, nullptr));
    // held is a shared snapshot, and heldCopy is a value copy to compare it against after each
    // change.
    const auto held = engine.getOutputProfiles();
    const auto heldCopy = *held;

    // Every kind of change replaces the store the engine reads; the one a reader holds stays as it was.
    const std::function<void()> changes[] = {
        [this]
        {
            engine.setChannelMap ({ { 0, 12 } });
            EXPECT_EQ (engine.getInstrumentChannel (0), 12);
        },
        [this] { ASSERT_TRUE (engine.setActiveOutputProfile ("my_kit")); },
        [this] { ASSERT_TRUE (engine.saveUserOutputProfile (makeUserProfile ("my_kit", 50, 4), {}, nullptr)); },
        [this] { ASSERT_TRUE (engine.setActiveOutputProfile ("gm_standard")); },
    };

    for (const auto& change : changes)
    {
        const auto before = engine.getOutputProfiles();
        change();
        // Each change must publish a new store while the held snapshot's selection, fingerprint
        // and profiles stay as copied.
        EXPECT_NE (engine.getOutputProfiles(), before);
        EXPECT_EQ (held->selectedId, heldCopy.selectedId);
        EXPECT_EQ (held->folderFingerprint, heldCopy.folderFingerprint);
        EXPECT_EQ (held->profiles, heldCopy.profiles);
    }

    // The third change saved my_kit with notes from 50, which the live store now holds.
    EXPECT_EQ (engine.findOutputProfile ("my_kit")->instruments.at (0).notes.front().note, 50);
}
