/*
 * Checks what the hosted plug-in saves and restores: the helpers build saved states by hand as
 * XML, pack them with JUCE's binary XML format and hand them to host->setState, then the tests
 * read host->getState back through documentOf and check attributes, child elements and the notes
 * that play. Two tests load a second instance after destroying the first, so the saved bytes must
 * carry a whole session on their own. The last test automates the Section parameter and polls
 * saves until the saved song follows, while counting change notices sent to the host.
 */
#include "HostedBridge.h"
#include "HostedPimbra.h"
#include "support/TestPatterns.h"

#include <tuple>

namespace
{
using PluginStateTest = HostedPimbraTest;

// One section with one pattern: BD hits on the first step and SN on the fifth, so the tests that
// play two quarter notes expect exactly two note-ons, kick first.
const char* const kickAndSnareProject =
    R"({"activeSectionIndex": 0, "sections": [{"name": "Routed", "speed": 2, "humanize": 0, "drift": 0, "chaos": 0, )"
    R"("sequence": [{"name": "Kick Snare", "instruments": {"BD": "x...............", "SN": "....x..........."}}]}]})";

/** A saved state as an earlier session of the plug-in would have stored it, with routing attributes. */
juce::MemoryBlock routedState (const juce::String& profileId, int octaveOffset, std::map<int, int> channels)
{
    // The tag and attribute names must be the ones the plug-in reads, since the tests check their
    // effect on played notes.
    juce::XmlElement state ("PimbraState");
    state.setAttribute ("deviceProfileId", profileId);
    state.setAttribute ("octaveOffset", octaveOffset);

    // The MidiChannels element is written even when the map is empty, so an empty map means no
    // per-row overrides rather than a missing list.
    auto* channelList = state.createNewChildElement ("MidiChannels");

    // std::map iterates in ascending row order; each entry routes one instrument row to a MIDI
    // channel.
    for (const auto& [row, channel] : channels)
    {
        auto* entry = channelList->createNewChildElement ("Channel");
        entry->setAttribute ("instrument", row);
        entry->setAttribute ("channel", channel);
    }

    // The project is stored as a JSON string inside an attribute, not as nested XML.
    state.createNewChildElement ("SectionedProject")->setAttribute ("jsonPayload", kickAndSnareProject);

    juce::MemoryBlock chunk;
    // copyXmlToBinary wraps the XML in JUCE's binary form; documentOf reverses it with
    // getXmlFromBinary.
    juce::AudioProcessor::copyXmlToBinary (state, chunk);
    return chunk;
}

// Keeps event order, because the tests compare against a literal vector.
std::vector<std::pair<int, int>> channelsAndNotes (const std::vector<HostedMidiEvent>& events)
{
    std::vector<std::pair<int, int>> result;
    for (const auto& event : events)
        result.emplace_back (event.message.getChannel(), event.message.getNoteNumber());
    return result;
}

std::unique_ptr<juce::XmlElement> documentOf (const juce::MemoryBlock& state)
{
    // Gives null when the block is not in JUCE's binary XML form, so callers assert non-null
    // before using it.
    return juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
}
} // namespace

TEST_F (PluginStateTest, SavedStateIsStableAcrossARestore)
{
    // Restoring and then changing a parameter means the first save holds both hand-built and
    // parameter state.
    host->setState (routedState ("multi_channel", 2, { { 0, 9 } }));
    ASSERT_TRUE (host->setParameter ("Humanize", 0.3f));

    const auto first = host->getState();
    // Saving, restoring that save and saving again must give identical bytes, so nothing drifts
    // across a round trip.
    host->setState (first);
    EXPECT_EQ (host->getState(), first);

    const auto document = documentOf (first);
    ASSERT_NE (document, nullptr);
    EXPECT_EQ (document->getStringAttribute ("deviceProfileId"), "multi_channel");
    EXPECT_EQ (document->getIntAttribute ("octaveOffset"), 2);
    // Parameter values are saved under their own PimbraAPVTS child element.
    EXPECT_NE (document->getChildByName ("PimbraAPVTS"), nullptr);
}

TEST_F (PluginStateTest, RestoredMultiChannelProfileRoutesEachRowToItsChannel)
{
    // With multi_channel and no overrides, rows 0 (BD) and 1 (SN) come out on channels 1 and 2,
    // both on note 60.
    host->setState (routedState ("multi_channel", 0, {}));

    const auto ons = noteOns (playQuarterNotes (2.0));
    EXPECT_EQ (channelsAndNotes (ons), (std::vector<std::pair<int, int>> { { 1, 60 }, { 2, 60 } }));
}

TEST_F (PluginStateTest, RestoredChannelsAndOctaveOffsetShapeThePlayedNotes)
{
    host->setState (routedState ("gm_standard", 1, { { 0, 3 }, { 1, 4 } }));

    const auto ons = noteOns (playQuarterNotes (2.0));
    // The overrides put BD on channel 3 and SN on channel 4; the octave offset of 1 raises 36 and
    // 38 by 12, to 48 and 50.
    EXPECT_EQ (channelsAndNotes (ons), (std::vector<std::pair<int, int>> { { 3, 36 + 12 }, { 4, 38 + 12 } }));
}

TEST_F (PluginStateTest, GarbageStateKeepsWhatWasPlaying)
{
    host->setState (routedState ("multi_channel", 0, {}));
    const auto before = host->getState();

    // 28 is the length of the text, so the block is exactly that text and no terminator.
    host->setState (juce::MemoryBlock ("definitely not a saved state", 28));
    // 65536 zero-filled bytes; neither this nor the text may replace the restored state, and
    // playback must still give two note-ons.
    juce::MemoryBlock zeros (1 << 16, true);
    host->setState (zeros);

    EXPECT_EQ (host->getState(), before);
    EXPECT_EQ (noteOns (playQuarterNotes (2.0)).size(), 2u);
}

TEST_F (PluginStateTest, ChaoticFillComesBackWithTheSong)
{
    host->setState (routedState ("gm_standard", 0, {}));
    ASSERT_TRUE (host->setParameter ("Chaotic Fill", 1.0f));

    // The host stores the song with the fill on; a new instance restores it.
    juce::XmlElement state (*documentOf (host->getState()));

    // The processor follows the parameter on its own timer, so the state may already hold the fill's own base
    // pattern: the test's takes its place, as the reader takes the first one.
    while (auto* ownFillBase = state.getChildByName ("FillBasePattern"))
        state.removeChildElement (ownFillBase, true);

    // The replacement base pattern carries a name the plug-in never makes, so finding "Fill Me"
    // later proves it came from the restored state.
    state.createNewChildElement ("FillBasePattern")
        ->setAttribute ("jsonPayload",
                        R"({"name": "Fill Me", "instruments": {"BD": "x...x...x...x...", "SN": "....x.......x..."}})");
    juce::MemoryBlock chunk;
    juce::AudioProcessor::copyXmlToBinary (state, chunk);

    // The first instance is destroyed before the second loads, so nothing can carry over except
    // the chunk.
    host.reset();
    juce::String error;
    host = Vst3PluginHost::load (juce::File (PIMBRA_VST3_BUNDLE_PATH), sampleRate, blockSize, error);
    ASSERT_NE (host, nullptr) << error;
    host->setState (chunk);

    const auto restored = documentOf (host->getState());
    ASSERT_NE (restored, nullptr);
    auto* fillBase = restored->getChildByName ("FillBasePattern");
    ASSERT_NE (fillBase, nullptr);
    EXPECT_TRUE (fillBase->getStringAttribute ("jsonPayload").contains ("Fill Me"));
    // The restored live pattern carries "Chaos" in its payload while the fill's base is still the
    // test's pattern.
    EXPECT_TRUE (restored->getChildByName ("LivePattern")->getStringAttribute ("jsonPayload").contains ("Chaos"));

    const auto fillIndex = host->findParameter ("Chaotic Fill");
    ASSERT_GE (fillIndex, 0);
    // A normalised value above 0.5 means the restored fill parameter reads as on.
    EXPECT_GT (host->getPlugin().getParameters()[fillIndex]->getValue(), 0.5f);
}

namespace
{
/** A saved song with everything a session can hold: three sections with the second active and playing two
    patterns, another output profile, a channel of its own for the snare, an octave down, the chaotic fill on
    and a staged edit waiting for Write or Revert. */
juce::MemoryBlock richSessionState()
{
    juce::XmlElement state ("PimbraState");
    state.setAttribute ("selectedSection", "Chorus");
    state.setAttribute ("selectedPatternIndex", -1);
    state.setAttribute ("selectedSongSlotIndex", 1);
    // Stored as the string "1", and the test compares it as a string.
    state.setAttribute ("patternBufferDirty", "1");
    state.setAttribute ("octaveOffset", -1);
    state.setAttribute ("deviceProfileId", "multi_channel");

    // A hand-written parameter entry; with fillMode at 1 the restored instance must report Chaotic
    // Fill as on.
    auto* fill = state.createNewChildElement ("PimbraAPVTS")->createNewChildElement ("PARAM");
    fill->setAttribute ("id", "fillMode");
    fill->setAttribute ("value", 1.0);

    const juce::String chorusA =
        R"({"name": "Chorus A", "instruments": {"BD": "x.......x.......", "SN": "....x.......x..."}})";
    const juce::String chorusB =
        R"({"name": "Chorus B", "instruments": {"BD": "x.x.x.x.x.x.x.x.", "CH": "xxxxxxxxxxxxxxxx"}})";

    // The live pattern (Chorus B) differs from the fill's base (Chorus A), so a save that mixed
    // them up would show.
    state.createNewChildElement ("LivePattern")->setAttribute ("jsonPayload", chorusB);
    state.createNewChildElement ("DirtyProjectBaseline")
        ->setAttribute ("jsonPayload",
                        R"({"activeSectionIndex": 0, "sections": [{"name": "Before the edit", "sequence": [)" + chorusA
                            + "]}]}");
    state.createNewChildElement ("FillBasePattern")->setAttribute ("jsonPayload", chorusA);

    // Row 1 (the snare) gets channel 12, which the first bar of the played test expects for every
    // snare hit.
    auto* channel = state.createNewChildElement ("MidiChannels")->createNewChildElement ("Channel");
    channel->setAttribute ("instrument", 1);
    channel->setAttribute ("channel", 12);

    // Active section index 1 is "Chorus", which plays Chorus A then Chorus B.
    state.createNewChildElement ("SectionedProject")
        ->setAttribute (
            "jsonPayload",
            R"({"activeSectionIndex": 1, "sections": [)"
            R"({"name": "Intro", "speed": 2, "sequence": [{"name": "Intro", "instruments": {"OH": "x..............."}}]},)"
            R"({"name": "Chorus", "speed": 2, "humanize": 0, "sequence": [)"
                + chorusA + "," + chorusB
                + R"(]}, {"name": "Outro", "speed": 2, "sequence": [{"name": "Outro", "instruments": {"D1": "x..............."}}]}]})");

    juce::MemoryBlock chunk;
    juce::AudioProcessor::copyXmlToBinary (state, chunk);
    return chunk;
}
} // namespace

TEST_F (PluginStateTest, AWholeSessionSurvivesSavingIntoANewInstance)
{
    host->setState (richSessionState());
    const auto saved = host->getState();

    const auto document = documentOf (saved);
    ASSERT_NE (document, nullptr);
    EXPECT_EQ (document->getStringAttribute ("selectedSection"), "Chorus");
    EXPECT_EQ (document->getIntAttribute ("selectedSongSlotIndex"), 1);
    EXPECT_EQ (document->getStringAttribute ("patternBufferDirty"), "1");
    EXPECT_EQ (document->getIntAttribute ("octaveOffset"), -1);
    EXPECT_EQ (document->getStringAttribute ("deviceProfileId"), "multi_channel");
    ASSERT_NE (document->getChildByName ("DirtyProjectBaseline"), nullptr);
    EXPECT_TRUE (document->getChildByName ("DirtyProjectBaseline")
                     ->getStringAttribute ("jsonPayload")
                     .contains ("Before the edit"));
    ASSERT_NE (document->getChildByName ("FillBasePattern"), nullptr);
    EXPECT_TRUE (
        document->getChildByName ("FillBasePattern")->getStringAttribute ("jsonPayload").contains ("Chorus A"));

    // The saved project is parsed with the plug-in's own reader, so the check covers the content,
    // not just the bytes.
    SongMode::SectionedProject project;
    juce::String error;
    ASSERT_TRUE (
        project.parseJson (document->getChildByName ("SectionedProject")->getStringAttribute ("jsonPayload"), error))
        << error;
    ASSERT_EQ (project.sections.size(), 3u);
    EXPECT_EQ (project.activeSectionIndex, 1);
    EXPECT_EQ (project.sections[1].sequence.size(), 2u);
    // SongChain is not in the hand-built state; the plug-in writes it, and it must hold the active
    // section's second pattern.
    EXPECT_TRUE (document->getChildByName ("SongChain")->getStringAttribute ("jsonPayload").contains ("Chorus B"));

    // The host sees the restored section and the fill.
    auto& parameters = host->getPlugin().getParameters();
    // With three sections, indices 0, 1 and 2 map to 0, 0.5 and 1, so the restored Chorus at index
    // 1 reads 0.5.
    EXPECT_FLOAT_EQ (parameters[host->findParameter ("Section")]->getValue(), 0.5f);
    EXPECT_GT (parameters[host->findParameter ("Chaotic Fill")]->getValue(), 0.5f);

    // A new instance given the saved song saves the same bytes and plays the same notes.
    const auto played = playQuarterNotes (8.0);

    host.reset();
    juce::String loadError;
    host = Vst3PluginHost::load (juce::File (PIMBRA_VST3_BUNDLE_PATH), sampleRate, blockSize, loadError);
    ASSERT_NE (host, nullptr) << loadError;
    host->setState (saved);
    EXPECT_EQ (host->getState(), saved);

    // A fresh transport at the same tempo makes the second run's sample positions comparable with
    // the first's.
    transport = HostTransport();
    transport.tempo = 120.0;
    const auto playedAgain = playQuarterNotes (8.0);

    // Each tuple is sample position, channel and note, so timing, routing and pitch are all
    // compared.
    std::vector<std::tuple<int64_t, int, int>> first, second;
    for (const auto& event : noteOns (played))
        first.emplace_back (event.samplePosition, event.message.getChannel(), event.message.getNoteNumber());
    for (const auto& event : noteOns (playedAgain))
        second.emplace_back (event.samplePosition, event.message.getChannel(), event.message.getNoteNumber());
    EXPECT_EQ (first, second);

    // The chorus plays with the profile's channels, the snare's own channel and the octave down; its first bar
    // is "Chorus A": kick on 1 and 3, snare on 2 and 4.
    const std::vector<std::tuple<int64_t, int, int>> firstBar { { 0, 1, 48 },
                                                                { samplesPerQuarter, 12, 48 },
                                                                { 2 * samplesPerQuarter, 1, 48 },
                                                                { 3 * samplesPerQuarter, 12, 48 } };
    ASSERT_GE (first.size(), 4u);
    // Only the first four note-ons are compared, the first bar of Chorus A.
    const std::vector<std::tuple<int64_t, int, int>> playedFirstBar (first.begin(), first.begin() + 4);
    EXPECT_EQ (playedFirstBar, firstBar);
}

namespace
{
/** Where a saved state says the song stands: the active section's index and name, and its chain. */
struct SavedSection
{
    // Stays -1 when the state does not read back or its project fails to parse, so such a save
    // never matches a case.
    int index = -1;
    juce::String name;
    juce::String chain;

    bool operator== (const SavedSection& other) const
    {
        return index == other.index && name == other.name && chain == other.chain;
    }
};

// Lets gtest print a SavedSection in failure messages.
std::ostream& operator<< (std::ostream& stream, const SavedSection& saved)
{
    return stream << saved.index << " \"" << saved.name << "\" chain " << saved.chain;
}

SavedSection savedSectionOf (const juce::MemoryBlock& state)
{
    SavedSection saved;
    const auto document = documentOf (state);

    if (document == nullptr)
        return saved;

    // The selected section's name is read on its own, so name and index may disagree and are both
    // checked.
    saved.name = document->getStringAttribute ("selectedSection");

    if (auto* projectElement = document->getChildByName ("SectionedProject"))
    {
        SongMode::SectionedProject project;
        juce::String error;

        if (project.parseJson (projectElement->getStringAttribute ("jsonPayload"), error))
            saved.index = project.activeSectionIndex;
    }

    if (auto* chain = document->getChildByName ("SongChain"))
        saved.chain = chain->getStringAttribute ("jsonPayload");

    return saved;
}

// Three sections whose first slots play rows 0, 2 and 5, each named so its chain can be
// recognised.
SongMode::SectionedProject songOfThreeSections()
{
    const auto slot = [] (const char* name, int row) {
        return TestPatterns::make (name, { { row, "x..............." } });
    };
    auto song = TestPatterns::project (
        { { slot ("Intro 1", 0) }, { slot ("Verse 1", 2), slot ("Verse 2", 3) }, { slot ("Chorus 1", 5) } });
    song.sections[0].name = "Intro";
    song.sections[1].name = "Verse";
    song.sections[2].name = "Chorus";
    return song;
}
} // namespace

TEST_F (PluginStateTest, SectionAutomationWithNoWindowIsWhatTheHostSaves)
{
    // Without a window the plug-in's own message thread brings the model along, off the host's thread.
    const ScopedOffThreadRestartAllowance restarts;
    PIMBRA_RESTORE_PROJECT (songOfThreeSections());

    // Counts only notices that flag non-parameter state, the ones that tell a host its song must
    // be saved again.
    struct SongChangeCounter final : public juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}

        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
        {
            songChanges += details.nonParameterStateChanged ? 1 : 0;
        }

        std::atomic<int> songChanges { 0 };
    } counter;

    host->getPlugin().addListener (&counter);

    // Removes the listener when the test leaves early through a failed ASSERT, before the counter
    // on the stack is gone.
    struct Removal
    {
        ~Removal()
        {
            if (plugin != nullptr)
                plugin->removeListener (listener);
        }

        juce::AudioProcessor* plugin;
        juce::AudioProcessorListener* listener;
    } removal { &host->getPlugin(), &counter };

    struct Case
    {
        const char* automated;
        int index;
        const char* firstSlot;
    };
    // Each case pairs the section's text with its index and the first slot its chain must contain.
    const Case cases[] = { { "Chorus", 2, "Chorus 1" }, { "Verse", 1, "Verse 1" }, { "Intro", 0, "Intro 1" } };

    transport.isPlaying = true;

    for (const auto& c : cases)
    {
        ASSERT_TRUE (host->setParameterFromText ("Section", c.automated));

        // The automation reaches the plug-in with the next block; the saved song follows it soon after.
        SavedSection saved;
        // Each poll runs one block, so the automation is delivered, then saves and checks whether
        // the saved index has followed.
        const auto followed = HostedBridge::waitUntil (
            [&]
            {
                std::vector<HostedMidiEvent> events;
                host->processBlock (transport, events);
                saved = savedSectionOf (host->getState());
                return saved.index == c.index;
            });

        EXPECT_TRUE (followed) << c.automated << ": saved " << saved;
        EXPECT_EQ (saved.name, juce::String (c.automated));
        EXPECT_TRUE (saved.chain.contains (c.firstSlot)) << saved;

        const auto& section = *host->getPlugin().getParameters()[host->findParameter ("Section")];
        // The Section parameter must still show the automated text after the plug-in has moved its
        // model.
        EXPECT_EQ (section.getCurrentValueAsText(), juce::String (c.automated)) << "the automated value was not kept";
    }

    // What follows the host's own automation is no change the host must save: the automation reproduces it.
    HostedBridge::waitUntil ([] { return false; }, 500);
    EXPECT_EQ (counter.songChanges.load(), 0) << "the host was told that its song changed";
    // The allowance counts restarts it let through off the host's thread; none may have been
    // skipped.
    EXPECT_EQ (restarts.passedOver.load(), 0);

    // Gone while the allowance still stands: the plug-in's thread may be telling the host right now.
    removal.plugin->removeListener (&counter);
    // Clearing the pointer keeps Removal from removing the listener a second time.
    removal.plugin = nullptr;
    // The host is destroyed while the allowance is still in scope.
    host.reset();
}
