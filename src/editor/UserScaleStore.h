#pragma once

#include <juce_events/juce_events.h>

#include <functional>

/** Keeps the window scale the user left. After the user's own resize through the window's corner (a drag that
    changed the size, or the double-click), the host has its say first: it may answer the new size later, or
    keep the window at a size of its own. So the scale is stored once the window's size has rested for settleMs,
    and it is the scale the window then shows. Sizes the host sets on its own are never stored. A write that
    fails is logged, and the next resize of the user's stores again.

    Message thread only. */
class UserScaleStore : private juce::Timer
{
public:
    /** shownScale: the scale the window shows now. write: stores one scale, true when it was stored. */
    UserScaleStore (std::function<float()> shownScale, std::function<bool (double)> write);
    ~UserScaleStore() override;

    /** The user resized the window through its corner: its scale is stored once the size has rested. */
    void userResized();

    /** The window's size changed (the user, or the host answering): a pending store waits for it to rest. */
    void windowResized();

    /** Stores a pending scale now (the window closes). */
    void storePending();

    bool isPending() const noexcept { return pending; }

    static constexpr int settleMs = 300;

private:
    void timerCallback() override;

    std::function<float()> shownScale;
    std::function<bool (double)> write;
    bool pending = false;
};
