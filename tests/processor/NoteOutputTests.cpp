/*
 * Checks NoteOutput, which turns a block's note events into MIDI while keeping a list of held
 * notes. sortAndMerge orders events by sample, channel and note, merging repeats of one note at
 * one sample into the loudest. writeNoteOns sends each event, first releasing its note when it is
 * already held. sendNoteOffs releases every held note on stop, and releaseStaleNotes releases
 * notes whose row, channel, note or octave no longer matches the routing. playedNote maps a note
 * option and an octave to a MIDI note. NoteEvent lists give instrument, note, velocity, sample
 * offset and channel in that order; HeldNote lists give row, note and channel.
 */
#include "processor/playback/NoteOutput.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <memory>
#include <set>
#include <tuple>

namespace
{
// One MIDI note message as read back from a buffer, compared whole so vectors of them can be
// checked with EXPECT_EQ.
struct Sent
{
    int sample;
    bool on;
    int channel;
    int note;
    int velocity;

    bool operator== (const Sent& other) const
    {
        return sample == other.sample && on == other.on && channel == other.channel && note == other.note
               && velocity == other.velocity;
    }
};

// Lets gtest print each message of a failing comparison, for example off@100 ch10 n36 v0.
std::ostream& operator<< (std::ostream& out, const Sent& s)
{
    return out << (s.on ? "on" : "off") << "@" << s.sample << " ch" << s.channel << " n" << s.note << " v"
               << s.velocity;
}

// Reads the buffer in its own order. Note-offs get velocity 0, so an off's velocity never affects
// a comparison; a note-on of velocity 0 is read as an off too, since isNoteOn rejects velocity 0
// by default.
std::vector<Sent> sent (const juce::MidiBuffer& midi)
{
    std::vector<Sent> result;
    for (const auto metadata : midi)
    {
        const auto message = metadata.getMessage();
        result.push_back ({ metadata.samplePosition,
                            message.isNoteOn(),
                            message.getChannel(),
                            message.getNoteNumber(),
                            message.isNoteOn() ? (int) message.getVelocity() : 0 });
    }
    return result;
}

// Marks only the given row present, on the given channel with the given notes; every other row is
// left as a default BlockRouting has it.
BlockRouting routingWith (int row, int channel, std::initializer_list<int> notes)
{
    BlockRouting routing;
    auto& entry = routing[(size_t) row];
    entry.present = true;
    entry.channel = channel;
    for (const auto note : notes)
        entry.notes.add (note);
    return routing;
}

/** Sorts and merges the events and checks the result: the loudest event of each sample, channel and note in
    that order, the first given of equally loud ones. */
void expectSortedAndMerged (std::vector<NoteEvent> events, int caseName)
{
    // The reference result: a map keyed by sample, channel and note, whose ordering is the order
    // sortAndMerge must produce.
    std::map<std::tuple<int, int, int>, NoteEvent> expected;

    for (const auto& event : events)
    {
        // insert keeps the first event given for each key.
        const auto [entry, added] = expected.insert ({ { event.sampleOffset, event.channel, event.note }, event });

        // Only a strictly louder event replaces it, so among equally loud ones the first given
        // stays.
        if (! added && event.velocity > entry->second.velocity)
            entry->second = event;
    }

    NoteOutput::SortScratch scratch;
    NoteOutput::sortAndMerge (events, scratch);

    ASSERT_EQ (events.size(), expected.size()) << caseName;
    auto wanted = expected.begin();

    for (const auto& event : events)
    {
        const auto& want = (wanted++)->second;
        // The instrument is compared too, so the case fails if a merge keeps the wrong row.
        ASSERT_EQ (std::tie (event.sampleOffset, event.channel, event.note, event.velocity, event.instrument),
                   std::tie (want.sampleOffset, want.channel, want.note, want.velocity, want.instrument))
            << caseName;
    }
}

TEST (NoteOutputTest, EqualNotesAtTheSameSampleMergeIntoTheLoudest)
{
    // Three events strike note 38 on channel 1 at sample 10 with velocities 90, 120 and 100. The
    // 120 from instrument 0 wins, and note 36 sorts before it.
    std::vector<NoteEvent> events { { 1, 38, 90, 10, 1 },
                                    { 0, 38, 120, 10, 1 },
                                    { 2, 38, 100, 10, 1 },
                                    { 0, 36, 80, 10, 1 } };
    NoteOutput::SortScratch scratch;
    NoteOutput::sortAndMerge (events, scratch);

    ASSERT_EQ (events.size(), 2u);
    EXPECT_EQ (events[0].note, 36);
    EXPECT_EQ (events[1].note, 38);
    EXPECT_EQ (events[1].velocity, 120);
    EXPECT_EQ (events[1].instrument, 0); // the held note belongs to the row that gave the velocity
}

TEST (NoteOutputTest, EventsAreOrderedBySampleThenChannelThenNote)
{
    // At sample 5, channel 1 gives 45 then 50 and channel 2 gives 40; sample 7 gives 30 last.
    std::vector<NoteEvent> events { { 0, 40, 100, 5, 2 },
                                    { 0, 50, 100, 5, 1 },
                                    { 0, 30, 100, 7, 1 },
                                    { 0, 45, 100, 5, 1 } };
    NoteOutput::SortScratch scratch;
    NoteOutput::sortAndMerge (events, scratch);

    const int expectedNotes[] = { 45, 50, 40, 30 };
    ASSERT_EQ (events.size(), 4u);
    for (size_t i = 0; i < events.size(); ++i)
        EXPECT_EQ (events[i].note, expectedNotes[i]);
}

TEST (NoteOutputTest, ALongBlockIsOrderedAndMergedAndEquallyLoudNotesKeepTheFirstRow)
{
    // Many more events than one sorted run, with notes struck by several rows at one sample, often equally
    // loud: the row given first keeps such a note, however long the block. Blocks with fields outside the
    // player's ranges, or too many events for a sort key, are sorted another way with the same result.
    struct Case
    {
        int count;
        bool outsideRanges;
        int samples;
    };

    for (const auto& c : { Case { 17, false, 12 },
                           Case { 40, false, 12 },
                           Case { 300, false, 12 },
                           Case { 300, false, 100000 },
                           Case { 40, true, 12 },
                           Case { 20000, false, 3000 } })
    {
        // Seeded with the count, so each case draws the same events on every run.
        juce::Random random (c.count);
        std::vector<NoteEvent> events;

        // Six instruments, four notes, two channels and a velocity of 127 half the time make many
        // events share a key and a loudness. Sample offsets run from -samples/2 to just under
        // samples/2 (for 12, from -6 to 5), so negative offsets occur.
        for (int i = 0; i < c.count; ++i)
            events.push_back ({ random.nextInt (6),
                                36 + random.nextInt (4),
                                random.nextBool() ? 127 : 60 + random.nextInt (67),
                                random.nextInt (c.samples) - c.samples / 2,
                                1 + random.nextInt (2) });

        if (c.outsideRanges)
        {
            // Note 300, channel 17, velocities 0 and 900 and note -2 lie outside MIDI's ranges.
            // Indices up to 11 need at least twelve events, which the case of 40 has.
            events[3].note = 300;
            events[5].channel = 17;
            events[8].velocity = 0;
            events[9].velocity = 900;
            events[11].note = -2;
        }

        expectSortedAndMerged (events, c.count);
    }
}

TEST (NoteOutputTest, HitsGivenAsRisingNotesAreOrderedAndMergedAsSingleNotesAre)
{
    // A block as the sequencer gives it: row after row, each hit's notes one after another in pitch order.
    // Rows that strike at one sample and channel (no groove) meet, often on the same notes and equally loud;
    // a hit whose notes repeat (two options of one note), a channel outside 1..16 and more hits than a block
    // of a few steps holds break the runs and take the general sort.
    struct Case
    {
        int hits;
        int samples;
        int maxNotes;
        bool breaksRuns;
    };

    for (const auto& c : { Case { 2, 50, 4, false },
                           Case { 12, 2048, 6, false },
                           Case { 12, 3, 6, false },
                           Case { 30, 6, 3, false },
                           Case { 60, 2048, 2, false },
                           Case { 12, 40, 6, true },
                           Case { 200, 100, 3, false } })
    {
        // Seeded from both fields, so the cases that share a hit count still differ.
        juce::Random random (c.hits * 7 + c.samples);
        std::vector<NoteEvent> events;

        for (int hit = 0; hit < c.hits; ++hit)
        {
            // One hit: its row, sample, channel and velocity are shared by all its notes.
            const auto row = random.nextInt (6);
            const auto sample = random.nextInt (c.samples);
            const auto channel = 1 + random.nextInt (2);
            const auto velocity = random.nextBool() ? 127 : 60 + random.nextInt (67);
            // The first note lies in 34..37 and each further note rises by 1 to 3, so a hit's
            // notes strictly rise.
            auto note = 34 + random.nextInt (4);

            // Each hit gets between one and maxNotes notes.
            for (int n = 1 + random.nextInt (c.maxNotes); n > 0; --n)
            {
                events.push_back ({ row, note, velocity, sample, channel });
                note += 1 + random.nextInt (3);
            }
        }

        if (c.breaksRuns)
        {
            // Copying event 2 next to itself repeats a note within a run, and channel 17 at index
            // 7 lies outside 1..16. Twelve hits give at least twelve events, so both indices
            // exist.
            events.insert (events.begin() + 3, events[2]);
            events[7].channel = 17;
        }

        expectSortedAndMerged (events, c.hits);
    }
}

/** Runs change on the notes as a HeldNoteList and puts the result back in the plain list, oldest first. */
template <typename Change>
void onList (std::vector<HeldNote>& heldNotes, Change&& change)
{
    // The vector's order becomes the list's age order, with the first entry oldest.
    auto list = std::make_unique<HeldNoteList>();

    for (const auto& held : heldNotes)
        list->add (held);

    change (*list);
    heldNotes.clear();
    // Reading back oldest first lets tests check both which notes remain and their age order.
    list->forEachOldestFirst ([&heldNotes] (const HeldNote& held) { heldNotes.push_back (held); });
}

void writeNoteOns (const std::vector<NoteEvent>& events, std::vector<HeldNote>& heldNotes, MidiBlockWriter& midi)
{
    onList (heldNotes,
            [&] (HeldNoteList& list)
            { NoteOutput::writeNoteOns (events.data(), events.data() + events.size(), list, midi); });
}

void sendNoteOffs (std::vector<HeldNote>& heldNotes, MidiBlockWriter& midi)
{
    onList (heldNotes, [&] (HeldNoteList& list) { NoteOutput::sendNoteOffs (list, midi); });
}

/** A release checked in full: nothing is known of the notes beforehand. */
void releaseStaleNotes (std::vector<HeldNote>& heldNotes,
                        const BlockRouting& routing,
                        const std::array<bool, 6>& muted,
                        int octaveOffset,
                        MidiBlockWriter& midi,
                        int samplePosition)
{
    onList (
        heldNotes,
        [&] (HeldNoteList& list)
        {
            NoteOutput::SoundCheck lastCheck;
            NoteOutput::releaseStaleNotes (list, routing, { 0, muted, octaveOffset }, lastCheck, midi, samplePosition);
        });
}

TEST (NoteOutputTest, StrikingAHeldNoteAgainRetriggersIt)
{
    std::vector<HeldNote> held { { 0, 36, 10 } };
    juce::MidiBuffer midi;
    MidiBlockWriter writer (midi);
    // The event is instrument 0, note 36, velocity 110, sample 100, channel 10, and that note is
    // already held on channel 10.
    writeNoteOns ({ { 0, 36, 110, 100, 10 } }, held, writer);

    // The off comes before the on at the same sample, and the note stays held once rather than
    // twice.
    EXPECT_EQ (sent (midi), (std::vector<Sent> { { 100, false, 10, 36, 0 }, { 100, true, 10, 36, 110 } }));
    ASSERT_EQ (held.size(), 1u);
    EXPECT_EQ (held[0].note, 36);
}

TEST (NoteOutputTest, ManyNoteOnsRetriggerEveryNoteStillHeldAndKeepTheirOrder)
{
    // More events than are written in one go, some struck again within the list, some held before it, and
    // a list both in order and not: each event sends a note-off first exactly when its note is held.
    for (const auto inOrder : { true, false })
    {
        juce::Random random (inOrder ? 3 : 4);
        std::vector<NoteEvent> events;

        // 150 events on twelve notes and two channels, so many notes are struck again. Sample
        // offsets rise by 3 when inOrder and are random in 0..399 otherwise.
        for (int i = 0; i < 150; ++i)
            events.push_back ({ random.nextInt (6),
                                36 + random.nextInt (12),
                                1 + random.nextInt (127),
                                inOrder ? i * 3 : random.nextInt (400),
                                1 + random.nextInt (2) });

        // Channel 1 note 40 and channel 2 note 41 are held before the block, so events on them
        // must release first.
        std::vector<HeldNote> held { { 0, 40, 1 }, { 2, 41, 2 } };
        std::set<std::pair<int, int>> sounding { { 1, 40 }, { 2, 41 } };
        juce::MidiBuffer expected;

        for (const auto& event : events)
        {
            // A failed insert means the note is already sounding, so an off is expected at the
            // event's sample before its on.
            if (! sounding.insert ({ event.channel, event.note }).second)
                expected.addEvent (juce::MidiMessage::noteOff (event.channel, event.note, (juce::uint8) 0),
                                   event.sampleOffset);

            expected.addEvent (juce::MidiMessage::noteOn (event.channel, event.note, (juce::uint8) event.velocity),
                               event.sampleOffset);
        }

        juce::MidiBuffer midi;
        MidiBlockWriter writer (midi);
        writeNoteOns (events, held, writer);

        // MidiBuffer keeps its events sorted by sample and keeps the given order within one
        // sample, so for the unordered list both buffers compare in that order.
        EXPECT_EQ (sent (midi), sent (expected)) << inOrder;
        // Each distinct channel and note is held once, whether it was held before or struck
        // repeatedly.
        EXPECT_EQ (held.size(), sounding.size()) << inOrder;
        ASSERT_FALSE (held.empty());
        // The note of the last event must be the newest held.
        EXPECT_EQ (std::make_pair (held.back().channel, held.back().note),
                   std::make_pair (events.back().channel, events.back().note));
    }
}

TEST (NoteOutputTest, NoteOffsOnStopGoOutOldestFirstAtSampleZero)
{
    std::vector<HeldNote> held { { 0, 36, 1 }, { 4, 42, 2 } };
    juce::MidiBuffer midi;
    MidiBlockWriter writer (midi);
    sendNoteOffs (held, writer);

    // Both offs go out at sample 0, the oldest held note first, and nothing stays held.
    EXPECT_EQ (sent (midi), (std::vector<Sent> { { 0, false, 1, 36, 0 }, { 0, false, 2, 42, 0 } }));
    EXPECT_TRUE (held.empty());
}

TEST (NoteOutputTest, ReleasedNotesGoNewestFirstAndTheRestKeepTheirOrder)
{
    // Rows 0 and 2 still sound; row 1 is muted and row 3 is missing from the pattern.
    auto routing = routingWith (0, 10, { 36 });
    // Rows 1 and 2 copy row 0's channel 10 but each sounds one other note: 38 and 42.
    routing[1] = routing[0];
    routing[1].notes.clear();
    routing[1].notes.add (38);
    routing[2] = routing[0];
    routing[2].notes.clear();
    routing[2].notes.add (42);

    std::array<bool, 6> muted {};
    muted[1] = true;

    // Oldest first. 38 and 39 belong to the muted row 1 and 45 to the missing row 3, so those
    // three are released newest first at sample 3: 39, 45, 38.
    std::vector<HeldNote> held { { 1, 38, 10 }, { 0, 36, 10 }, { 3, 45, 10 }, { 2, 42, 10 }, { 1, 39, 10 } };
    juce::MidiBuffer midi;
    MidiBlockWriter writer (midi);
    releaseStaleNotes (held, routing, muted, 0, writer, 3);

    EXPECT_EQ (sent (midi),
               (std::vector<Sent> { { 3, false, 10, 39, 0 }, { 3, false, 10, 45, 0 }, { 3, false, 10, 38, 0 } }));
    // 36 and 42 stay, still in their original age order.
    ASSERT_EQ (held.size(), 2u);
    EXPECT_EQ (held[0].note, 36);
    EXPECT_EQ (held[1].note, 42);
}

TEST (NoteOutputTest, HeldNotesThatTheEngineNoLongerSoundsAreReleased)
{
    struct Case
    {
        const char* what;
        HeldNote held;
        bool muted;
        int octave;
        bool released;
    };
    const Case cases[] = {
        { "still routed", { 0, 36, 10 }, false, 0, false },
        { "row muted", { 0, 36, 10 }, true, 0, true },
        { "other channel", { 0, 36, 11 }, false, 0, true },
        { "note no longer enabled", { 0, 35, 10 }, false, 0, true },
        { "octave moved", { 0, 36, 10 }, false, 1, true },
        { "octave lands on it", { 0, 48, 10 }, false, 1, false },
        { "row the pattern lacks", { 1, 38, 10 }, false, 0, true },
        { "unknown row", { 7, 36, 10 }, false, 0, true },
    };

    for (const auto& c : cases)
    {
        std::vector<HeldNote> held { c.held };
        std::array<bool, 6> muted {};
        muted[0] = c.muted;
        juce::MidiBuffer midi;
        MidiBlockWriter writer (midi);
        // Row 0 sounds notes 36 and 40 on channel 10. At octave 1 they sound as 48 and 52, so a
        // held 36 goes and a held 48 stays.
        releaseStaleNotes (held, routingWith (0, 10, { 36, 40 }), muted, c.octave, writer, 7);

        EXPECT_EQ (held.empty(), c.released) << c.what;
        // A released note is one off message at the release's sample position 7; a kept one sends
        // nothing.
        EXPECT_EQ (midi.getNumEvents(), c.released ? 1 : 0) << c.what;
        if (c.released)
        {
            EXPECT_EQ (sent (midi)[0].sample, 7) << c.what;
        }
    }
}
} // namespace

TEST (NoteOutputPlayedNote, OptionsAreShiftedThenLimitedToTheMidiRange)
{
    struct Case
    {
        int option, octave, played;
    };

    // The played note is the option plus twelve per octave, limited to 0..127 after the octave is
    // limited to -4..4. For example, 130 at -1 gives 118, 175 at -4 gives 127, -20 at 2 gives 4,
    // and 60 at -9 is taken at -4 and gives 12.
    for (const auto& c : { Case { 36, 0, 36 },
                           Case { 36, -1, 24 },
                           Case { 130, -1, 118 },
                           Case { 130, 0, 127 },
                           Case { 175, -4, 127 },
                           Case { -20, 2, 4 },
                           Case { -20, 0, 0 },
                           Case { 120, 9, 127 }, // the octave itself is limited to -4..4
                           Case { 60, -9, 12 },
                           Case { std::numeric_limits<int>::max(), -4, 127 },
                           Case { std::numeric_limits<int>::min(), 4, 0 } })
        EXPECT_EQ (NoteOutput::playedNote (c.option, c.octave), c.played) << c.option << " at octave " << c.octave;
}
