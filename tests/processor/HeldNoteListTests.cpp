#include "processor/playback/NoteOutput.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <vector>

namespace
{
/** channel * 1000 + note of every held note, oldest first. */
std::vector<int> heldKeys (const HeldNoteList& list)
{
    std::vector<int> keys;
    list.forEachOldestFirst ([&keys] (const HeldNote& held) { keys.push_back (held.channel * 1000 + held.note); });
    return keys;
}

/** note-off keys (channel * 1000 + note) in the order they were sent. */
std::vector<int> offKeys (const juce::MidiBuffer& midi)
{
    std::vector<int> keys;
    for (const auto metadata : midi)
        if (metadata.getMessage().isNoteOff())
            keys.push_back (metadata.getMessage().getChannel() * 1000 + metadata.getMessage().getNoteNumber());
    return keys;
}

BlockRouting routingOfRow0 (std::initializer_list<int> notes)
{
    BlockRouting routing;
    routing[0].present = true;
    routing[0].channel = 10;
    for (const auto note : notes)
        routing[0].notes.add (note);
    return routing;
}
} // namespace

TEST (HeldNoteListTest, KeepsTheOrderNotesWereSwitchedOnAndMovesARetriggeredNoteToTheNewestPlace)
{
    HeldNoteList list;
    EXPECT_TRUE (list.empty());

    EXPECT_FALSE (list.add ({ 0, 36, 10 }));
    EXPECT_FALSE (list.add ({ 1, 38, 10 }));
    EXPECT_FALSE (list.add ({ 4, 36, 2 })); // same note, another channel: another held note
    EXPECT_FALSE (list.add ({ 5, 127, 16 }));
    EXPECT_EQ (heldKeys (list), (std::vector<int> { 10036, 10038, 2036, 16127 }));

    EXPECT_TRUE (list.add ({ 3, 36, 10 }));
    EXPECT_EQ (list.size(), 4u);
    EXPECT_EQ (heldKeys (list), (std::vector<int> { 10038, 2036, 16127, 10036 }));

    // The newest place keeps the row that struck it last.
    std::vector<int> rows;
    list.forEachOldestFirst ([&rows] (const HeldNote& held) { rows.push_back (held.instrument); });
    EXPECT_EQ (rows, (std::vector<int> { 1, 4, 5, 3 }));

    // Retriggering the oldest and the newest, then forgetting all, leaves a list that fills afresh.
    EXPECT_TRUE (list.add ({ 1, 38, 10 }));
    EXPECT_TRUE (list.add ({ 1, 38, 10 }));
    EXPECT_EQ (heldKeys (list), (std::vector<int> { 2036, 16127, 10036, 10038 }));

    list.clear();
    EXPECT_TRUE (list.empty());
    EXPECT_TRUE (heldKeys (list).empty());
    EXPECT_FALSE (list.add ({ 0, 36, 10 }));
    EXPECT_EQ (heldKeys (list), (std::vector<int> { 10036 }));
}

TEST (HeldNoteListTest, NoteOffsGoOutOldestFirstAndReleasesNewestFirst)
{
    HeldNoteList list;
    for (const auto note : { 40, 41, 42, 43 })
        list.add ({ 0, note, 10 });
    list.add ({ 0, 41, 10 });

    juce::MidiBuffer releases;
    MidiBlockWriter releaseWriter (releases);
    NoteOutput::SoundCheck lastCheck;
    NoteOutput::releaseStaleNotes (list, routingOfRow0 ({ 42 }), { 1, {}, 0 }, lastCheck, releaseWriter, 5);
    EXPECT_EQ (offKeys (releases), (std::vector<int> { 10041, 10043, 10040 }));
    EXPECT_EQ (heldKeys (list), (std::vector<int> { 10042 }));

    list.add ({ 0, 44, 10 });
    list.add ({ 0, 40, 10 });
    juce::MidiBuffer offs;
    MidiBlockWriter offWriter (offs);
    NoteOutput::sendNoteOffs (list, offWriter);
    EXPECT_EQ (offKeys (offs), (std::vector<int> { 10042, 10044, 10040 }));
    EXPECT_TRUE (list.empty());
}

TEST (HeldNoteListTest, UnderTheSameCheckOnlyNotesAddedSinceAreLookedAt)
{
    const auto routing = routingOfRow0 ({ 36, 38 });
    const auto otherRouting = routingOfRow0 ({ 38 });
    std::array<bool, 6> rowMuted {};
    rowMuted[0] = true;

    struct Case
    {
        const char* what;
        NoteOutput::SoundCheck second;
        std::vector<int> released; // by the second check, which sees otherRouting
    };
    const Case cases[] = {
        // The routing of serial 7 never changes, so a note it kept needs no second look.
        { "same routing, mutes and octave", { 7, {}, 0 }, {} },
        { "another routing", { 8, {}, 0 }, { 10036 } },
        { "a mute", { 7, rowMuted, 0 }, { 10038, 10036 } },
        { "another octave", { 7, {}, 1 }, { 10038, 10036 } },
        { "no serial", { 0, {}, 0 }, { 10036 } },
    };

    for (const auto& c : cases)
    {
        HeldNoteList list;
        list.add ({ 0, 36, 10 });
        list.add ({ 0, 38, 10 });

        NoteOutput::SoundCheck lastCheck;
        juce::MidiBuffer first;
        MidiBlockWriter firstWriter (first);
        NoteOutput::releaseStaleNotes (list, routing, { 7, {}, 0 }, lastCheck, firstWriter, 0);
        ASSERT_EQ (first.getNumEvents(), 0) << c.what;

        juce::MidiBuffer second;
        MidiBlockWriter secondWriter (second);
        NoteOutput::releaseStaleNotes (list, otherRouting, c.second, lastCheck, secondWriter, 0);
        EXPECT_EQ (offKeys (second), c.released) << c.what;
    }

    // A note struck again since the check is looked at anew, even under the same check.
    HeldNoteList list;
    NoteOutput::SoundCheck lastCheck;
    juce::MidiBuffer midi;
    MidiBlockWriter writer (midi);
    list.add ({ 0, 36, 10 });
    list.add ({ 0, 38, 10 });
    NoteOutput::releaseStaleNotes (list, routing, { 7, {}, 0 }, lastCheck, writer, 0);
    list.add ({ 1, 36, 10 }); // now from row 1, which the routing does not sound
    NoteOutput::releaseStaleNotes (list, routing, { 7, {}, 0 }, lastCheck, writer, 0);
    EXPECT_EQ (offKeys (midi), (std::vector<int> { 10036 }));
    EXPECT_EQ (heldKeys (list), (std::vector<int> { 10038 }));
}

TEST (HeldNoteListTest, AWalkLooksOnlyAtNotesNotCheckedSince)
{
    HeldNoteList list;
    for (const auto note : { 40, 41, 42, 43 })
        list.add ({ 0, note, 10 });

    std::vector<int> looked, released;
    const auto walk = [&] (std::vector<int> refused)
    {
        looked.clear();
        released.clear();
        list.releaseUnchecked (
            [&] (const HeldNote& held)
            {
                looked.push_back (held.note);
                return std::find (refused.begin(), refused.end(), held.note) == refused.end();
            },
            [&] (const HeldNote& held) { released.push_back (held.note); });
    };

    walk ({ 41 });
    EXPECT_EQ (looked, (std::vector<int> { 43, 42, 41, 40 }));
    EXPECT_EQ (released, (std::vector<int> { 41 }));

    walk ({});
    EXPECT_TRUE (looked.empty());

    // Struck again by its own row a note stays checked, by another row it is looked at again, and a new
    // note always is; the walk goes past checked notes to reach older unchecked ones.
    list.add ({ 0, 40, 10 });
    list.add ({ 2, 43, 10 });
    list.add ({ 0, 44, 10 });
    list.add ({ 0, 42, 10 });
    walk ({ 43 });
    EXPECT_EQ (looked, (std::vector<int> { 44, 43 }));
    EXPECT_EQ (released, (std::vector<int> { 43 }));
    EXPECT_EQ (list.size(), 3u);

    list.forgetChecks();
    walk ({});
    EXPECT_EQ (looked, (std::vector<int> { 42, 44, 40 }));

    list.clear();
    list.add ({ 0, 45, 10 });
    walk ({});
    EXPECT_EQ (looked, (std::vector<int> { 45 }));
}

TEST (HeldNoteListTest, KeepsItsOrderWhenTheStampsRunOut)
{
    // Each switch-on takes the next stamp; when they run out the held notes are numbered again in their
    // order, which neither the order nor the checks notice.
    auto list = std::make_unique<HeldNoteList> (std::numeric_limits<std::uint32_t>::max() - 3);

    for (const auto note : { 40, 41, 42, 43, 44 })
        list->add ({ 0, note, 10 });

    list->add ({ 0, 41, 10 });
    list->add ({ 1, 40, 10 });
    list->add ({ 0, 45, 10 });
    EXPECT_EQ (heldKeys (*list), (std::vector<int> { 10042, 10043, 10044, 10041, 10040, 10045 }));

    std::vector<int> looked;
    list->releaseUnchecked (
        [&looked] (const HeldNote& held)
        {
            looked.push_back (held.note);
            return held.note != 43;
        },
        [] (const HeldNote&) {});
    EXPECT_EQ (looked, (std::vector<int> { 45, 40, 41, 44, 43, 42 }));
    EXPECT_EQ (heldKeys (*list), (std::vector<int> { 10042, 10044, 10041, 10040, 10045 }));
}

TEST (HeldNoteListTest, NotesAddedTogetherEndAsNotesAddedOneByOne)
{
    // Two lists take the same notes, one by one and in chunks; the chunks start just before the stamps run
    // out, so that they are numbered again in the middle of one. Walks that release some notes between the
    // chunks show that both lists keep the same checks.
    constexpr auto nearTheEnd = std::numeric_limits<std::uint32_t>::max() - 40;
    auto single = std::make_unique<HeldNoteList> (nearTheEnd);
    auto together = std::make_unique<HeldNoteList> (nearTheEnd);
    juce::Random random (7);

    const auto walk = [] (HeldNoteList& list, int refusedNote)
    {
        std::vector<int> looked;
        list.releaseUnchecked (
            [&] (const HeldNote& held)
            {
                looked.push_back (held.channel * 1000 + held.note);
                return held.note % 7 != refusedNote;
            },
            [] (const HeldNote&) {});
        return looked;
    };

    for (int round = 0; round < 300; ++round)
    {
        std::vector<NoteEvent> events ((size_t) random.nextInt ({ 1, 65 }));

        for (auto& event : events)
            event = { random.nextInt (6), 30 + random.nextInt (12), 100, 0, random.nextInt ({ 0, 18 }) };

        std::uint64_t expectedRetriggers = 0;

        for (size_t i = 0; i < events.size(); ++i)
            if (single->add ({ events[i].instrument, events[i].note, events[i].channel }))
                expectedRetriggers |= (std::uint64_t) 1 << i;

        ASSERT_EQ (together->addEach (events.data(), events.data() + events.size()), expectedRetriggers) << round;
        ASSERT_EQ (heldKeys (*together), heldKeys (*single)) << round;

        const auto refusedNote = random.nextInt (7);
        ASSERT_EQ (walk (*together, refusedNote), walk (*single, refusedNote)) << round;

        if (round % 50 == 49)
        {
            single->forgetChecks();
            together->forgetChecks();
        }
    }

    EXPECT_FALSE (single->empty());
}
