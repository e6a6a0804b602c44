#include "processor/engine/SectionParameter.h"
#include "support/ProcessorTestRunner.h"
#include "support/TemporaryUserFolders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

// What plays, and when, must not depend on how the host cuts the timeline into blocks: every song below is
// played in blocks of 1, 64, 512 and 4096 samples and in seeded random splits, and all must give the same MIDI.

namespace
{
constexpr int largestBlock = 4096;

/** Something the host does where a block starts (a host cuts its block there): the transport jumps to another
    quarter note (a locate, or a loop going back), or the "Section" parameter chooses another section. */
struct HostChange
{
    int64_t sample = 0;
    double jumpToQuarter = std::numeric_limits<double>::quiet_NaN(); // NaN: no jump
    int section = -1; // -1: the section stays
    std::string sectionName; // not empty: the user renames the first section (the song is compiled again with
        // nothing that sounds changed)
};

struct GrooveSong
{
    std::string name;
    double sampleRate = 48000.0;
    double tempo = 120.0;
    double startQuarter = 0.0;
    std::vector<std::vector<Pimbra::PatternData>> sections;
    float humanize = 0.0f;
    float drift = 0.0f;
    float chaos = 0.0f;
    float speed = 2.0f; // "1/16"
    int64_t length = 0; // samples played
    std::vector<HostChange> changes;
};

/** One event as a host receives it: where, and the whole message (note, channel, velocity, on or off). */
struct PlayedEvent
{
    int64_t sample = 0;
    std::string message;

    bool operator== (const PlayedEvent& other) const { return sample == other.sample && message == other.message; }
};

/** Block lengths that cover the song: `nextLength` proposes each, and a block is cut where a change happens. */
template <typename NextLength>
std::vector<int> splitOf (const GrooveSong& song, NextLength&& nextLength)
{
    std::vector<int> lengths;

    for (int64_t sample = 0; sample < song.length;)
    {
        auto end = std::min (song.length, sample + nextLength());

        for (const auto& change : song.changes)
            if (change.sample > sample && change.sample < end)
                end = change.sample;

        lengths.push_back ((int) (end - sample));
        sample = end;
    }

    return lengths;
}

std::vector<int> blocksOf (const GrooveSong& song, int size)
{
    return splitOf (song, [size] { return size; });
}

/** Random lengths from 1 to 4096, small ones as likely as large ones (a length of up to 2^k for a k drawn
    from 0..12); the seed alone chooses them, on every run. */
std::vector<int> randomBlocks (const GrooveSong& song, std::uint32_t seed)
{
    std::mt19937 random (seed);
    return splitOf (song,
                    [&random]
                    {
                        const auto limit = 1u << (random() % 13u);
                        return (int) (1u + random() % limit);
                    });
}

/** What a song played in the given blocks sent, and the note each row sounds. */
struct PlayedSong
{
    std::vector<RunMidiEvent> events;
    std::array<int, 6> rowNotes {};

    std::vector<PlayedEvent> described() const
    {
        std::vector<PlayedEvent> result;

        for (const auto& event : events)
            result.push_back ({ event.samplePosition, event.message.getDescription().toStdString() });

        return result;
    }
};

PlayedSong play (const GrooveSong& song, const std::vector<int>& blocks)
{
    TemporaryUserFolders folders;
    PimbraAudioProcessor instance;
    ProcessorTestRunner run (instance, song.sampleRate, largestBlock);
    run.transport.isPlaying = true;
    run.transport.tempo = song.tempo;
    run.setProject (TestPatterns::project (song.sections));
    run.setParameter ("humanize", song.humanize);
    run.setParameter ("drift", song.drift);
    run.setParameter ("chaos", song.chaos);
    run.setParameter ("speed", song.speed);

    const auto numSections = (int) song.sections.size();
    auto quarterAtJump = song.startQuarter;
    int64_t jumpSample = 0;

    for (const auto length : blocks)
    {
        for (const auto& change : song.changes)
        {
            if (change.sample != run.samplesRun)
                continue;

            if (! std::isnan (change.jumpToQuarter))
            {
                quarterAtJump = change.jumpToQuarter;
                jumpSample = change.sample;
            }

            if (change.section >= 0)
                instance.sectionParameter->setValueNotifyingHost (
                    SectionParameter::indexToValue (change.section, numSections));

            if (! change.sectionName.empty())
                instance.session.renameSection (instance.session.targetOfSection (0), change.sectionName);
        }

        // Worked out from the sample count, as a host does, so that no split adds up rounding of its own.
        run.transport.positionQuarterNotes =
            quarterAtJump + (double) (run.samplesRun - jumpSample) * song.tempo / (60.0 * song.sampleRate);
        run.runBlockOfSize (length);
    }

    PlayedSong played;
    played.events = run.events;

    for (int row = 0; row < 6; ++row)
        played.rowNotes[(size_t) row] = instance.liveEngine.getNoteLayerNotes (row).front();

    return played;
}

std::string describe (const std::vector<PlayedEvent>& events, size_t index)
{
    return index < events.size() ? std::to_string (events[index].sample) + " " + events[index].message : "(none)";
}

/** Every split of the song gives the reference's events; the first difference is named. */
void expectEverySplitPlaysAlike (const GrooveSong& song)
{
    SCOPED_TRACE (song.name);

    std::vector<std::pair<std::string, std::vector<int>>> splits;

    for (const auto size : { 1, 64, 512, 4096 })
        splits.emplace_back ("blocks of " + std::to_string (size), blocksOf (song, size));

    for (const std::uint32_t seed : { 1u, 58u, 2026u })
        splits.emplace_back ("random blocks, seed " + std::to_string (seed), randomBlocks (song, seed));

    const auto reference = play (song, splits.front().second).described();
    ASSERT_GT (reference.size(), 0u);

    for (size_t split = 1; split < splits.size(); ++split)
    {
        const auto events = play (song, splits[split].second).described();
        const auto firstDifference =
            (size_t) (std::mismatch (events.begin(), events.end(), reference.begin(), reference.end()).first
                      - events.begin());

        EXPECT_TRUE (events == reference)
            << splits[split].first << " against " << splits.front().first << ": event " << firstDifference << " is "
            << describe (events, firstDifference) << " instead of " << describe (reference, firstDifference);
    }
}

GrooveSong song (std::string name,
                 double sampleRate,
                 double tempo,
                 double startQuarter,
                 std::vector<std::vector<Pimbra::PatternData>> sections,
                 int64_t length)
{
    GrooveSong result;
    result.name = std::move (name);
    result.sampleRate = sampleRate;
    result.tempo = tempo;
    result.startQuarter = startQuarter;
    result.sections = std::move (sections);
    result.length = length;
    return result;
}

HostChange jumpTo (int64_t sample, double quarter)
{
    HostChange change;
    change.sample = sample;
    change.jumpToQuarter = quarter;
    return change;
}

HostChange sectionAt (int64_t sample, int section)
{
    HostChange change;
    change.sample = sample;
    change.section = section;
    return change;
}

using TestPatterns::make;

/** Drift plays bar 1's first hit, of a row bar 0 lacks, before the bar line (at sample 95,619). */
GrooveSong nextBarPlayedEarly()
{
    auto result = song ("the next bar's hit played early",
                        48000.0,
                        120.0,
                        0.0,
                        { { make ("A", { { 0, "x..............." } }), make ("B", { { 2, "x..............." } }) } },
                        200000);
    result.drift = 1.0f;
    return result;
}

/** nextBarPlayedEarly with an edit that changes nothing that sounds between the early hit and its bar line. */
GrooveSong nextBarPlayedEarlyThenAnEdit()
{
    auto result = nextBarPlayedEarly();
    result.name = "the next bar's hit played early, then an edit";
    HostChange rename;
    rename.sample = 95700;
    rename.sectionName = "Renamed";
    result.changes = { rename };
    return result;
}

/** The first hit after the start (sample 600) is moved before it. */
GrooveSong hitMovedBeforeTheStart()
{
    auto result = song ("a hit moved before the start",
                        96000.0,
                        120.0,
                        3.4875,
                        { { make ("Hats", { { 0, "xxxxxxxxxxxxxxxx" } }) } },
                        60000);
    result.drift = 1.0f;
    return result;
}

/** The same after a locate, with hits humanize carried from before it. */
GrooveSong hitMovedBeforeAJump()
{
    auto result = song ("a hit moved before a jump",
                        96000.0,
                        120.0,
                        0.0,
                        { { make ("Hats", { { 0, "xxxxxxxxxxxxxxxx" }, { 1, ".x.x.x.x.x.x.x.x" } }) } },
                        120000);
    result.drift = 1.0f;
    result.humanize = 1.0f;
    result.changes = { jumpTo (50000, 3.4875) };
    return result;
}

/** Humanize delays bar 0's last hits past the bar line into a bar without their rows, drift plays bar 1's
    early. */
GrooveSong lateHitsAcrossBarLines()
{
    auto result = song ("late hits across bar lines",
                        48000.0,
                        120.0,
                        2.0,
                        { { make ("A", { { 0, "xxxxxxxxxxxxxxxx" }, { 1, "...x...x...x...x" } }),
                            make ("B", { { 4, "x.x.x.x.x.x.x.x." }, { 1, "x......x........" } }) } },
                        240000);
    result.humanize = 1.0f;
    result.drift = 0.5f;
    return result;
}

/** Ratchets and mixed steps with every groove setting, from a pre-roll. */
GrooveSong ratchetsFromAPreRoll()
{
    auto result = song ("ratchets from a pre-roll",
                        44100.0,
                        133.0,
                        -1.0,
                        { { make ("A", { { 0, "4.......x.....x9" }, { 3, ".[xgx]...2...[ga].x...." } }),
                            make ("B", { { 5, "..a...a...a...a3" }, { 1, "....x.......x..5" } }) } },
                        220000);
    result.humanize = 0.7f;
    result.drift = 1.0f;
    result.chaos = 0.3f;
    return result;
}

/** A host loop over bar 1 (quarter notes 4 to 8), entered from quarter note 3. */
GrooveSong hostLoop()
{
    auto result = song ("a host loop",
                        48000.0,
                        120.0,
                        3.0,
                        { { make ("A", { { 0, "x...x...x...x..x" }, { 5, "..x...x...x...x." } }),
                            make ("B", { { 1, "x.x.x.x.x.x.x.xx" }, { 2, "...x...x...x...x" } }),
                            make ("C", { { 3, "x..............." } }) } },
                        260000);
    result.humanize = 1.0f;
    result.drift = 1.0f;
    result.changes = { jumpTo (120000, 4.0), jumpTo (216000, 4.0) };
    return result;
}

/** The "Section" parameter changes in the middle of bars. */
GrooveSong sectionChanges()
{
    auto result = song ("section changes",
                        48000.0,
                        120.0,
                        0.0,
                        { { make ("A", { { 0, "x.x.x.x.x.x.x.xx" } }), make ("B", { { 1, "xxxxxxxxxxxxxxxx" } }) },
                          { make ("C", { { 2, "x.xx.xx.xx.xx.xx" }, { 4, "2222222222222222" } }) } },
                        300000);
    result.humanize = 0.6f;
    result.drift = 0.8f;
    result.chaos = 0.5f;
    result.changes = { sectionAt (130000, 1), sectionAt (250000, 0) };
    return result;
}

/** Sixteenth triplets, whose steps fall between samples, with a jump into the middle of a bar. */
GrooveSong tripletsWithAJump()
{
    auto result = song ("triplets with a jump",
                        44100.0,
                        97.0,
                        0.5,
                        { { make ("A", { { 0, "x.x.x.x.x.x.x.x.x" }, { 4, "3x3x3x3x3x3x3x3x" } }),
                            make ("B", { { 1, "x...x...x...x...x...x...x" } }) } },
                        200000);
    result.speed = 3.0f;
    result.humanize = 0.4f;
    result.drift = 1.0f;
    result.changes = { jumpTo (90000, 9.51) };
    return result;
}
} // namespace

TEST (GrooveBlockSplitTest, EverySplitOfTheTimelinePlaysTheSameEvents)
{
    for (const auto& grooveSong : { nextBarPlayedEarly(),
                                    hitMovedBeforeTheStart(),
                                    hitMovedBeforeAJump(),
                                    lateHitsAcrossBarLines(),
                                    ratchetsFromAPreRoll(),
                                    hostLoop(),
                                    sectionChanges(),
                                    tripletsWithAJump() })
        expectEverySplitPlaysAlike (grooveSong);
}

TEST (GrooveBlockSplitTest, AHitOfTheNextBarPlayedEarlySoundsUntilABarWithoutItsRow)
{
    // Bar 1's D1 sounds before the bar line, while bar 0's pattern, which lacks the row, plays; it ends where
    // bar 2, which lacks it too, begins. An edit that changes nothing that sounds (the song compiled again while
    // D1 sounds early: a rename, a host's groove move the session stages) does not end it.
    for (const auto& grooveSong : { nextBarPlayedEarly(), nextBarPlayedEarlyThenAnEdit() })
    {
        SCOPED_TRACE (grooveSong.name);

        for (const auto size : { 1, 64, 512, 4096 })
        {
            const auto played = play (grooveSong, blocksOf (grooveSong, size));
            const auto drum1 = played.rowNotes[2];

            EXPECT_EQ (positionsOf (noteOns (played.events), drum1), (std::vector<int64_t> { 95619 })) << size;
            EXPECT_EQ (positionsOf (noteOffs (played.events), drum1), (std::vector<int64_t> { 192000 })) << size;
        }
    }
}

TEST (GrooveBlockSplitTest, AHitMovedBeforeAStartOrAJumpPlaysOnItsFirstSample)
{
    // A step just after the start or the jump that drift moves before it belongs to the music that starts
    // there: it sounds on the first sample, whatever the first block's length. Hits carried from before the
    // jump are dropped.
    for (const auto& grooveSong : { hitMovedBeforeTheStart(), hitMovedBeforeAJump() })
    {
        const auto start = grooveSong.changes.empty() ? 0 : grooveSong.changes.front().sample;

        for (const auto size : { 1, 64, 512, 4096 })
        {
            const auto played = play (grooveSong, blocksOf (grooveSong, size));
            std::vector<int64_t> fromStart;

            for (const auto& on : noteOns (played.events))
                if (on.samplePosition >= start && on.samplePosition < start + 12000)
                    fromStart.push_back (on.samplePosition);

            ASSERT_FALSE (fromStart.empty()) << grooveSong.name << ", blocks of " << size;
            EXPECT_EQ (fromStart.front(), start) << grooveSong.name << ", blocks of " << size;
        }
    }
}
