#pragma once

#include "kit/dialogs/LongWordWrapGuard.h"
#include "model/PatternData.h"
#include "model/SectionedProject.h"
#include "model/SongChain.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** The full-window "JSON Project" panel: one text field with the current project as JSON, which the user
    edits or fills from the clipboard and applies. Apply decides by the root's keys: "sections" is a whole
    project, else "sequence" a chain, else any object a single pattern; the result goes to the owner through
    one hook and the panel closes. The text is outside input: it is read only through the guarded JSON
    parser. The panel decides nothing about the project itself. Message thread only.
*/
class SongJsonOverlay : public juce::Component
{
public:
    SongJsonOverlay();
    ~SongJsonOverlay() override;

    /** The pattern and the root's "section" text (empty when absent). */
    std::function<void (const Pimbra::PatternData&, const juce::String&)> onApplyPattern;

    /** The chain and the root's "section" text (empty when absent). */
    std::function<void (const SongMode::SongChain&, const juce::String&)> onApplyChain;

    /** The project; the owner decides whether it is applied. A failure's message is shown after "Project Error: "
        and the panel stays open. */
    std::function<juce::Result (const SongMode::SectionedProject&)> onApplyProject;

    juce::TextEditor jsonEditor;
    juce::TextButton applyButton { "Apply" };
    juce::TextButton closeButton { "Close" };
    juce::DrawableButton chatGptButton { "ChatGPT", juce::DrawableButton::ImageFitted };
    juce::DrawableButton geminiButton { "Gemini", juce::DrawableButton::ImageFitted };
    juce::DrawableButton pasteButton { "Paste", juce::DrawableButton::ImageFitted };
    juce::Label pasteHintLabel;
    juce::Label statusLabel;

    /** Replaces the field's text; the owner's way to fill it. */
    void setJsonText (const juce::String& text);

    /** Reads the text and hands it to the matching hook, or shows why it cannot. */
    void applyJson();

    /** Takes the clipboard's text into the field when it is JSON this product reads; applies nothing. */
    void pasteFromClipboard();

    /** The message in the status line and a red outline on the field. */
    void showError (const juce::String& message);

    /** Whether JSON text is a project with a section, a chain with a pattern or a pattern with a row. */
    static bool isRecognisedJson (const juce::String& text);

    /** The pages the two assistant buttons open. */
    static constexpr const char* chatGptUrl = "https://chatgpt.com/";
    static constexpr const char* geminiUrl = "https://gemini.google.com/app";

    /** Opens a link; the default opens https links in the browser (tests replace it). */
    std::function<bool (const juce::String&)> openLink;

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    void configureIconButton (juce::DrawableButton& button, const juce::String& svgText, const juce::String& tooltip);
    void clearError();

    juce::Rectangle<int> footerBounds;

    // JSON written on one line, as some tools do, is one word of up to megabytes.
    ambrel::LongWordWrapGuard jsonWrap { jsonEditor, 0 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SongJsonOverlay)
};
