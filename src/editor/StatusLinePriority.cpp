/*
 * Picks the status line's content by a fixed order: a held message, then the edit notice, the
 * three hints, the staged notice, else nothing.
 */
#include "editor/StatusLinePriority.h"

#include "editor/MillisecondClock.h"

StatusLineChoice chooseStatusLine (const StatusLineState& state)
{
    if (state.holdActive && isBeforeMilliseconds (state.now, state.holdUntil))
        return StatusLineChoice::heldMessage;

    // The cast keeps the difference unsigned: an edit at 0xFFFFFF00 and now at 0x100 give 512 ms,
    // inside the 2500 ms window.
    if (state.lastMcpEditMs != 0 && (juce::uint32) (state.now - state.lastMcpEditMs) < mcpNoticeMilliseconds)
        return StatusLineChoice::mcpNotice;

    if (state.hoverHint.isNotEmpty())
        return StatusLineChoice::hoverHint;
    if (state.sectionStripHint.isNotEmpty())
        return StatusLineChoice::sectionStripHint;
    if (state.chainStripHint.isNotEmpty())
        return StatusLineChoice::chainStripHint;
    if (state.stagedEdits)
        return StatusLineChoice::stagedNotice;

    return StatusLineChoice::hidden;
}
