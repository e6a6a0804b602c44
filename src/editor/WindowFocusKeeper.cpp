#include "editor/WindowFocusKeeper.h"

#include <utility>

WindowFocusKeeper::WindowFocusKeeper (juce::Component& windowToKeep, FrontOverlay frontOverlayToUse)
    : window (windowToKeep), frontOverlay (std::move (frontOverlayToUse))
{
    juce::Desktop::getInstance().addFocusChangeListener (this);
}

WindowFocusKeeper::~WindowFocusKeeper() { juce::Desktop::getInstance().removeFocusChangeListener (this); }

void WindowFocusKeeper::remember (juce::Component& target)
{
    lastTarget = &target;

    // The click could not take the system's focus; it says where the keys go once the window has it.
    if (systemFocusLost)
        clickedWhileUnfocused = &target;
}

void WindowFocusKeeper::clickHandled()
{
    auto* peer = window.getPeer();
    auto* current = juce::Component::getCurrentlyFocusedComponent();

    // A click that could not take the system's focus leaves nothing to note: remember covers it.
    if (peer == nullptr || current == nullptr || ! (current == &window || window.isParentOf (current))
        || peer->getLastFocusedSubcomponent() == current)
        return;

    // The framework notes the focused component only as it hands the focus away; the component takes it back at
    // once, so the keys stay where they are and the note is current.
    // A faked loss, as JUCE 7's peer sets its note nowhere else and its own return may never come to correct it.
    const juce::Component::SafePointer<juce::Component> focused (current);
    peer->handleFocusLoss();

    if (focused != nullptr)
        focused->grabKeyboardFocus();
}

bool WindowFocusKeeper::focusChanged()
{
    if (! window.hasKeyboardFocus (true))
    {
        // Only a loss of the system's focus counts; a field that gave its focus away leaves the window's.
        if (auto* peer = window.getPeer(); peer == nullptr || ! peer->isFocused())
            systemFocusLost = true;

        return false;
    }

    if (! systemFocusLost)
        return keepFocusInFront();

    systemFocusLost = false;
    auto* target = targetOnRegain();
    clickedWhileUnfocused = nullptr;

    if (target == nullptr || target == juce::Component::getCurrentlyFocusedComponent())
        return false;

    target->grabKeyboardFocus();
    return true;
}

bool WindowFocusKeeper::keepFocusInFront()
{
    auto* current = juce::Component::getCurrentlyFocusedComponent();
    auto* previous = std::exchange (lastTarget, current).getComponent();

    // The system's focus may come back only after a panel opened and took it (a menu's choice opens the panel
    // before the window hears that the menu gave the focus back). The framework then hands the focus to what held
    // it before the menu, the window itself, without telling the panel's field, which goes on drawing itself
    // focused. The field gets it back, unless the user's own click gave the window the keys.
    auto* front = frontOverlay != nullptr ? frontOverlay() : nullptr;

    if (current != &window || front == nullptr || previous == nullptr || ! front->isParentOf (previous)
        || ! previous->isShowing() || ! previous->getWantsKeyboardFocus())
        return false;

    previous->grabKeyboardFocus();
    return true;
}

void WindowFocusKeeper::globalFocusChanged (juce::Component* focused)
{
    // Told after the fact; while the window lacks the focus there is nothing to note.
    if (focused != nullptr && (focused == &window || window.isParentOf (focused)))
        lastTarget = focused;
}

juce::Component* WindowFocusKeeper::targetOnRegain() const
{
    auto* front = frontOverlay != nullptr ? frontOverlay() : nullptr;

    // Whether the keys may go there now: the window itself while nothing covers it, or a showing component
    // inside it that wants them and is not hidden behind the panel or dialog in front.
    const auto takesKeys = [this, front] (juce::Component* component)
    {
        if (component == nullptr)
            return false;

        if (component == &window)
            return front == nullptr;

        return window.isParentOf (component) && component->isShowing() && component->getWantsKeyboardFocus()
               && (front == nullptr || front == component || front->isParentOf (component));
    };

    if (takesKeys (clickedWhileUnfocused.getComponent()))
        return clickedWhileUnfocused.getComponent();

    // The framework gives the focus back to the component that last had it, when it can; else to the window.
    auto* current = juce::Component::getCurrentlyFocusedComponent();

    if (current != &window)
        return takesKeys (current) ? nullptr : front;

    if (auto* last = lastTarget.getComponent(); last != &window && takesKeys (last))
        return last;

    return front;
}
