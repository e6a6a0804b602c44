#pragma once

#include "processor/PimbraAudioProcessor.h"

/** What a user does to a song in the step grid: a number of edits of the slot on screen, each one undo step, then
    as many undos. Shared by the benchmark and the test of what the undo history holds. */
namespace GridEditRounds
{
/** One grid click on a cell of its own (rows 0-3, steps 0-15): a hit is cleared, a rest set. True when it
    changed the pattern. */
inline bool clickCell (EditSession& session, int click)
{
    const auto row = (click / 16) % 4;
    const auto step = click % 16;
    const auto changed = session.setStep (row, step, 0) || session.setStep (row, step, 127);
    session.finishPatternEdit();
    return changed;
}

/** The edits and then the undos; returns how many of each did something. */
inline std::pair<int, int> editThenUndo (PimbraAudioProcessor& processor, int times)
{
    auto& session = processor.session;
    int edits = 0, undos = 0;

    for (int i = 0; i < times; ++i)
        edits += clickCell (session, i) ? 1 : 0;

    for (int i = 0; i < times; ++i)
        undos += session.undo() ? 1 : 0;

    return { edits, undos };
}
} // namespace GridEditRounds
