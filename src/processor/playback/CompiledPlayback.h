#pragma once

#include "model/SectionedProject.h"
#include "processor/engine/PatternEngine.h"
#include "processor/playback/CompiledSteps.h"
#include "processor/playback/StepSequencer.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

/** A pattern's step rows, ascending, and the loop lengths they have: a block works out its window of each
    length once, and each row finds its own by the place of its length here. Rows are only added through
    add, which keeps the two in step. */
class CompiledRows
{
public:
    /** Rows have 1 to 32 steps, so a pattern has at most this many loop lengths. */
    static constexpr size_t maxLoopLengths = (size_t) Pimbra::StepRow::maxSteps;

    struct Row
    {
        int row = 0; // 0..5
        CompiledSteps steps;
        size_t loop = 0; // the place of its length among the loop lengths
    };

    /** Adds a row after those added before (rows ascending), and its length when it is new. */
    void add (int row, CompiledSteps steps);

    const Row* begin() const noexcept { return rows.data(); }
    const Row* end() const noexcept { return rows.data() + rows.size(); }
    size_t size() const noexcept { return rows.size(); }
    const Row& operator[] (size_t index) const noexcept { return rows[index]; }

    /** The rows' lengths in steps, each once, in the order first added. */
    size_t getNumLoopLengths() const noexcept { return numLoopLengths; }
    int getLoopLength (size_t loop) const noexcept { return loopLengths[loop]; }

private:
    std::vector<Row> rows;
    std::array<int, maxLoopLengths> loopLengths {};
    size_t numLoopLengths = 0;
};

/** One pattern ready to play: its step rows and, per instrument row, where it sounds. Built on the message
    thread and never changed afterwards, so the audio thread reads it without a lock. */
struct CompiledPattern
{
    CompiledRows rows;

    /** Rows 0-5: present, channel, enabled notes (before the octave offset). Never null. Patterns that sound
        with the live engine's note layers and have the same rows share one. */
    std::shared_ptr<const BlockRouting> routing;

    /** Given with the routing when it is made (from 1 up, never given twice, so that the audio thread can
        tell routings apart even when a new one takes a freed one's address); 0 when not known. */
    std::uint64_t routingSerial = 0;
};

/** The chains of every section of a project, compiled. Immutable. */
struct CompiledSong
{
    std::vector<std::vector<std::shared_ptr<const CompiledPattern>>> sections; // [section][chain slot]
};

/** Everything the audio callback plays: the compiled song, the live engine's current pattern (which plays
    while the selected chain is empty) and the octave offset of every note. Immutable; handed to the audio
    thread whole. */
struct CompiledPlayback
{
    std::shared_ptr<const CompiledSong> song;
    std::shared_ptr<const CompiledPattern> livePattern;
    int octaveOffset = 0; // -4..4
};

/** Compiles for playback, on the message thread (or a host's saving thread), never on the audio thread.
    Patterns sound with the live engine's profile and channels, the pattern's own note layers or mappings, else
    the live engine's note layers. */
namespace PlaybackCompiler
{
/** The pattern's rows and routing; a pattern without note layers and mappings uses the live masks. */
CompiledPattern compilePattern (const Pimbra::PatternData& pattern, const PatternEngine::PlaybackSource& source);

/** Every section's chain. Identical patterns are compiled once and shared. */
std::shared_ptr<const CompiledSong> compileSong (const SongMode::SectionedProject& project,
                                                 const PatternEngine::PlaybackSource& source);

/** The live engine's current rows with its own masks. */
std::shared_ptr<const CompiledPattern> compileCurrentPattern (const PatternEngine::PlaybackSource& source);

/** True when both sources route every pattern alike (the same options, channels and live masks). */
bool routesAlike (const PatternEngine::PlaybackSource& a, const PatternEngine::PlaybackSource& b);
} // namespace PlaybackCompiler
