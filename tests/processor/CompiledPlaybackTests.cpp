#include "EngineTestSupport.h"

#include "processor/playback/CompiledPlayback.h"

using namespace EngineTestSupport;

namespace
{
class CompiledPlaybackTest : public EngineTest
{
protected:
    PatternEngine engine;
};

TEST_F (CompiledPlaybackTest, SlotsSoundAsTheLiveEngineRoutesThem)
{
    engine.setChannelMap ({ { 0, 10 }, { 1, 3 } });
    engine.setNoteLayerNote (0, 35); // the live layers: kick on 35 instead of 36

    auto layered = TestPatterns::make ("Own layers", { { 0, "x..." }, { 1, "x..." } });
    layered.note_layers[0] = { 36 };

    const auto plain = TestPatterns::make ("Plain", { { 0, "x..." }, { 1, "..x." } });
    const auto sameRows = TestPatterns::make ("Other name, same rows", { { 0, "x..." }, { 1, "..x." } });
    const auto kickOnly = TestPatterns::make ("Kick only", { { 0, "xxxx" } });

    const auto source = engine.getPlaybackSource();
    const auto song =
        PlaybackCompiler::compileSong (TestPatterns::project ({ { plain, layered, sameRows, kickOnly } }), source);

    ASSERT_EQ (song->sections.size(), 1u);
    const auto& slots = song->sections[0];
    ASSERT_EQ (slots.size(), 4u);

    // Identical rows and routing compile once; a pattern without routing of its own takes the live layers.
    EXPECT_EQ (slots[0], slots[2]);
    const auto& plainRouting = *slots[0]->routing;
    EXPECT_EQ (std::vector<int> (plainRouting[0].notes.begin(), plainRouting[0].notes.end()), std::vector<int> { 35 });
    EXPECT_EQ (plainRouting[0].channel, 10);
    EXPECT_EQ (plainRouting[1].channel, 3);
    EXPECT_TRUE (plainRouting[1].present);
    EXPECT_FALSE (plainRouting[4].present);

    // Its own note layers win; presence follows each pattern's rows.
    const auto& layeredRouting = *slots[1]->routing;
    EXPECT_EQ (std::vector<int> (layeredRouting[0].notes.begin(), layeredRouting[0].notes.end()),
               std::vector<int> { 36 });
    EXPECT_FALSE ((*slots[3]->routing)[1].present);
    ASSERT_EQ (slots[3]->rows.size(), 1u);
    EXPECT_EQ (slots[3]->rows[0].steps.velocity (3), 110);

    // The live engine's current pattern plays with its own rows and masks.
    engine.loadPattern (kickOnly);
    const auto live = PlaybackCompiler::compileCurrentPattern (engine.getPlaybackSource());
    ASSERT_EQ (live->rows.size(), 1u);
    EXPECT_TRUE ((*live->routing)[0].present);
    EXPECT_FALSE ((*live->routing)[1].present);
}

TEST_F (CompiledPlaybackTest, ARoutingsSerialNamesWhatItSounds)
{
    const auto kick = TestPatterns::make ("Kick", { { 0, "x..." } });
    const auto otherKick = TestPatterns::make ("Other kick", { { 0, "x.x." } });
    const auto kickAndSnare = TestPatterns::make ("Kick and snare", { { 0, "x..." }, { 1, "..x." } });
    auto layered = TestPatterns::make ("Own layers", { { 0, "x..." } });
    layered.note_layers[0] = { 35 }; // not the note the live layers give the kick row

    const auto source = engine.getPlaybackSource();
    const auto project = TestPatterns::project ({ { kick, otherKick, layered, kickAndSnare } });
    const auto song = PlaybackCompiler::compileSong (project, source);
    const auto& slots = song->sections[0];

    // Patterns that share a routing share its serial; no routing is without one; other rows or other notes
    // sound with another serial.
    EXPECT_EQ (slots[0]->routing, slots[1]->routing);
    EXPECT_EQ (slots[0]->routingSerial, slots[1]->routingSerial);
    EXPECT_NE (slots[0]->routingSerial, 0u);
    EXPECT_NE (slots[2]->routingSerial, slots[0]->routingSerial);
    EXPECT_NE (slots[3]->routingSerial, slots[0]->routingSerial);

    // Compiled again (an edit that changes nothing a row sounds with), the same patterns keep their serials, so
    // held notes are not checked again in the middle of a bar; a pattern compiled alone sounds as in the song.
    const auto again = PlaybackCompiler::compileSong (project, source);
    EXPECT_EQ (again->sections[0][0]->routingSerial, slots[0]->routingSerial);
    EXPECT_EQ (again->sections[0][2]->routingSerial, slots[2]->routingSerial);
    EXPECT_EQ (PlaybackCompiler::compilePattern (kick, source).routingSerial, slots[0]->routingSerial);

    // Another channel for a row that sounds is another routing.
    auto otherChannels = source;
    otherChannels.channels[0] = otherChannels.channels[0] % 16 + 1;
    EXPECT_NE (PlaybackCompiler::compilePattern (kick, otherChannels).routingSerial, slots[0]->routingSerial);
}

TEST_F (CompiledPlaybackTest, RowsOfTheSameTextAreLaidOutOnceInASong)
{
    // Patterns that differ in their note layers only compile apart, and share their rows' hits.
    const auto first = TestPatterns::make ("First", { { 0, "[xgaxgaxg]x.x.9..." }, { 1, "..x.[ga]" } });
    auto second = first;
    second.name = "Second";
    second.note_layers[0] = { 36 };

    const auto song =
        PlaybackCompiler::compileSong (TestPatterns::project ({ { first, second } }), engine.getPlaybackSource());
    const auto& slots = song->sections[0];
    ASSERT_NE (slots[0], slots[1]);
    ASSERT_EQ (slots[1]->rows.size(), 2u);

    for (size_t row = 0; row < 2; ++row)
    {
        EXPECT_EQ (slots[0]->rows[row].steps.begin(), slots[1]->rows[row].steps.begin()) << "row " << row;
        EXPECT_EQ (slots[0]->rows[row].steps.end(), slots[1]->rows[row].steps.end()) << "row " << row;
    }
}

TEST_F (CompiledPlaybackTest, EachRowNamesTheLoopLengthItPlaysIn)
{
    // Rows of 16, 24, 16, 32 and 24 steps: three lengths, each listed once, in the order first met.
    const auto pattern = TestPatterns::make ("Lengths",
                                             { { 0, std::string (16, 'x') },
                                               { 1, std::string (24, '.') },
                                               { 2, std::string (16, '.') },
                                               { 3, std::string (32, 'x') },
                                               { 5, std::string (24, 'x') } });
    const auto compiled = PlaybackCompiler::compilePattern (pattern, engine.getPlaybackSource());

    const auto& rows = compiled.rows;
    ASSERT_EQ (rows.getNumLoopLengths(), 3u);
    EXPECT_EQ ((std::vector<int> { rows.getLoopLength (0), rows.getLoopLength (1), rows.getLoopLength (2) }),
               (std::vector<int> { 16, 24, 32 }));
    ASSERT_EQ (rows.size(), 5u);

    for (const auto& row : rows)
    {
        ASSERT_LT (row.loop, rows.getNumLoopLengths()) << "row " << row.row;
        EXPECT_EQ (rows.getLoopLength (row.loop), row.steps.getStepCount()) << "row " << row.row;
    }
}
} // namespace
