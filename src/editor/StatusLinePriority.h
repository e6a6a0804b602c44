#pragma once

#include <juce_core/juce_core.h>

/** What the status line shows on a timer tick, first match wins. Times are readings of the 32-bit millisecond
    counter and are compared by their unsigned difference, so the counter's wrap changes nothing. */
struct StatusLineState
{
    juce::uint32 now = 0;
    bool holdActive = false; // a status message was shown and its hold has not been seen to end
    juce::uint32 holdUntil = 0;
    juce::uint32 lastMcpEditMs = 0; // 0: never
    juce::String hoverHint, sectionStripHint, chainStripHint;
    bool stagedEdits = false;
};

enum class StatusLineChoice
{
    heldMessage,
    mcpNotice, // "Status: Updated by Ambrel MCP" for 2500 ms after an assistant edit
    hoverHint,
    sectionStripHint,
    chainStripHint,
    stagedNotice, // "Status: Project edited - Write or Revert"
    hidden
};

StatusLineChoice chooseStatusLine (const StatusLineState& state);

/** How long the assistant's edit notice stays. */
constexpr juce::uint32 mcpNoticeMilliseconds = 2500;
