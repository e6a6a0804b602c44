#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <optional>

/** The look shared by the editor's dialogs: the window dimmed, a dark card with corner 6, a 55 px header band
    holding the bold title, and a 2 px outline. */
namespace DialogCard
{
constexpr int headerHeight = 55;

/** Paints the backdrop over the whole area, then the card with its header and title; the caller paints its own
    texts before calling paintOutline. The title ends at titleRight (the card's right less 25 when not given),
    left of any buttons in the header, squeezed a little before it is cut. */
void paintCard (juce::Graphics& g,
                juce::Rectangle<int> area,
                juce::Rectangle<int> card,
                const juce::String& title,
                float titleHeight,
                std::optional<int> titleRight = std::nullopt);

void paintOutline (juce::Graphics& g, juce::Rectangle<int> card);

/** True for Escape or Return held with none of Shift, Ctrl and Alt. */
bool isPlainKey (const juce::KeyPress& key, int keyCode);

/** True while none of Shift, Ctrl and Alt is held; text fields report Escape and Return whatever is held. */
bool noModifierHeld();

/** Runs onEscape for plain Escape and onReturn (when set) for plain Return; true when one of them ran. */
bool handlePlainKeys (const juce::KeyPress& key,
                      const std::function<void()>& onEscape,
                      const std::function<void()>& onReturn);

/** Covers the dialog's parent, shows it in front and lays it out; the caller then gives the focus. */
void showOverParent (juce::Component& dialog);

/** A card centred in area: 80 px less than the area each way, kept within the given limits. */
juce::Rectangle<int> centredCard (juce::Rectangle<int> area, int minWidth, int maxWidth, int minHeight, int maxHeight);

/** The colours of a dialog's text field: dark face, light text, grey outline, accent outline when focused. */
void styleTextEditor (juce::TextEditor& editor);

/** The small bold grey caption above a dialog's field. */
void styleFieldLabel (juce::Label& label);
} // namespace DialogCard

/** A dialog push button: its text, face colour, text colour (both states) and the pointing-hand cursor. */
void styleDialogButton (juce::TextButton& button,
                        const juce::String& text,
                        juce::Colour background,
                        juce::Colour textColour);
