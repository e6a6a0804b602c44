#pragma once

#include <functional>
#include <juce_gui_basics/juce_gui_basics.h>

/** Gives the keyboard focus back where the user left it when the window regains it from the system (the host or
    another window took it): to what the user clicked while the window lacked the system's focus (a host may
    refuse the window's own request then), else to the component inside the window that last held the focus,
    while it still shows and no panel or dialog covers it; else to the panel or dialog in front; else the window
    keeps it. Message thread only. */
class WindowFocusKeeper final : private juce::FocusChangeListener
{
public:
    /** The visible panel or dialog in front, or nullptr when none is open. */
    using FrontOverlay = std::function<juce::Component*()>;

    WindowFocusKeeper (juce::Component& window, FrontOverlay frontOverlay);
    ~WindowFocusKeeper() override;

    /** The user chose where the keys go (a click into a text field, or onto the window itself). */
    void remember (juce::Component& target);

    /** Call once a click inside the window was handled: after its mouse-down and after its mouse-up (a button may
        open a panel there that gives its field the keys). The framework notes where the keys go back to when the
        window regains the system's focus only as the window loses it; a click-to-focus window manager takes the
        focus away before the click arrives and gives it back after, and a host may do the same. So the component
        that holds the focus after the click is noted again, and the regain cannot hand the keys to the one that
        held them before the click. */
    void clickHandled();

    /** Call whenever the focus inside the window changed (from focusGained, focusLost and
        focusOfChildComponentChanged). True when the window had just regained the system's focus and handed it
        on. */
    bool focusChanged();

private:
    void globalFocusChanged (juce::Component* focused) override;
    /** Notes where the focus went; gives it back to the field of the panel in front that the framework took it
        from for the window. True when it did. */
    bool keepFocusInFront();
    juce::Component* targetOnRegain() const;

    juce::Component& window;
    FrontOverlay frontOverlay;
    juce::Component::SafePointer<juce::Component> lastTarget, clickedWhileUnfocused;
    bool systemFocusLost = true; // a window starts without the system's focus

    JUCE_DECLARE_NON_COPYABLE (WindowFocusKeeper)
};
