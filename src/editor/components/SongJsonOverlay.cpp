/*
 * Builds the full-window JSON panel: a monospaced text field, Apply and Close buttons, two
 * assistant link buttons and a paste button with a hover hint, plus a status line for errors.
 * Apply parses the field once to choose a branch by the root's keys, then hands the raw text to
 * the matching model parser and the result to a hook; any failure shows a message and keeps the
 * panel open. Paste takes clipboard text into the field only after the same key test, done more
 * strictly. resized and paint share one card geometry, and paint draws the footer at the rectangle
 * that resized last stored.
 */
#include "editor/components/SongJsonOverlay.h"

#include "editor/components/OverlayStyling.h"
#include "kit/services/ExternalLinks.h"
#include "model/JsonGuard.h"
#include "model/JsonHelpers.h"
#include "model/OutsideText.h"
#include "model/PortableProject.h"

namespace
{
// Shown both as the status text colour and as the field outline on error; clearError puts
// neutralOutline back.
const juce::Colour errorColour (0xffed8796);
const juce::Colour neutralOutline (0xff5b6078);

// The icon SVGs are parsed once, in configureIconButton; a button whose SVG fails to parse simply
// shows no image.
const char* const chatGptSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><g fill="none" stroke="#cfd6ff" stroke-width="1.6" stroke-linejoin="round">)"
    R"(<path d="M12 3.2a4.3 4.3 0 0 1 4.2 3.4 4.3 4.3 0 0 1 3.6 6.1 4.3 4.3 0 0 1-4 6.2 4.3 4.3 0 0 1-7.6 0 4.3 4.3 0 0 1-4-6.2 4.3 4.3 0 0 1 3.6-6.1A4.3 4.3 0 0 1 12 3.2z"/>)"
    R"(<path d="M9.2 8.6 14.8 11.8v3.6M14.8 8.6 9.2 11.8v3.6"/></g></svg>)";

const char* const geminiSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill="#4285f4" )"
    R"(d="M12 2c.6 5.3 4.7 9.4 10 10-5.3.6-9.4 4.7-10 10-.6-5.3-4.7-9.4-10-10 5.3-.6 9.4-4.7 10-10z"/></svg>)";

const char* const pasteSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><g fill="none" stroke="#cfd6ff" stroke-width="2" stroke-linecap="round" stroke-linejoin="round">)"
    R"(<path d="M9 3h6v3H9z"/><path d="M9 4.5H6.5A1.5 1.5 0 0 0 5 6v13.5A1.5 1.5 0 0 0 6.5 21h11a1.5 1.5 0 0 0 1.5-1.5V6a1.5 1.5 0 0 0-1.5-1.5H15"/>)"
    R"(<path d="M8 11h8M8 15h5"/></g></svg>)";

// False for any var that is not a dynamic object (array, string, void), so the key tests below
// only ever match an object's own properties.
bool hasProperty (const juce::var& object, const char* name)
{
    const auto* dynamicObject = object.getDynamicObject();
    return dynamicObject != nullptr && dynamicObject->hasProperty (name);
}

// On and off text share one colour so a button's label looks the same in either toggle state.
void styleTextButton (juce::TextButton& button, juce::uint32 onColour, juce::uint32 textColour)
{
    button.setColour (juce::TextButton::buttonColourId, juce::Colour (0xff24273a));
    button.setColour (juce::TextButton::buttonOnColourId, juce::Colour (onColour));
    button.setColour (juce::TextButton::textColourOffId, juce::Colour (textColour));
    button.setColour (juce::TextButton::textColourOnId, juce::Colour (textColour));
    button.setMouseCursor (juce::MouseCursor::PointingHandCursor);
}
} // namespace

SongJsonOverlay::SongJsonOverlay()
{
    // The buttons call openLink through the member, so a replacement set after construction still
    // takes effect.
    openLink = [] (const juce::String& url) { return ambrel::openHttpsLink (url); };

    // jsonWrap makes the field multi-line and chooses its wrapping.
    jsonEditor.setReturnKeyStartsNewLine (true);
    jsonEditor.setScrollbarsShown (true);
    jsonEditor.setCaretVisible (true);
    jsonEditor.setFont (juce::Font (juce::Font::getDefaultMonospacedFontName(), 14.0f, juce::Font::plain));
    styleOverlayTextEditor (jsonEditor);
    // Escape hides the panel like Close; the field keeps its text.
    jsonEditor.onEscapeKey = [this] { setVisible (false); };
    addAndMakeVisible (jsonEditor);

    styleTextButton (applyButton, 0xff30364a, 0xff8bd5ca);
    applyButton.onClick = [this] { applyJson(); };
    addAndMakeVisible (applyButton);

    styleTextButton (closeButton, 0xff343a50, 0xffa5adcb);
    closeButton.onClick = [this] { setVisible (false); };
    addAndMakeVisible (closeButton);

    configureIconButton (chatGptButton, chatGptSvg, "Get drum pattern ideas from ChatGPT");
    chatGptButton.onClick = [this] { openLink (chatGptUrl); };
    configureIconButton (geminiButton, geminiSvg, "Get drum pattern ideas from Gemini");
    geminiButton.onClick = [this] { openLink (geminiUrl); };
    configureIconButton (pasteButton, pasteSvg, "Paste recognized Pimbra JSON from clipboard");
    pasteButton.onClick = [this] { pasteFromClipboard(); };
    // onStateChange fires on every hover and press change; the early return skips calls when the
    // hint's visibility already matches the hover.
    pasteButton.onStateChange = [this]
    {
        const bool over = pasteButton.isOver();
        if (over == pasteHintLabel.isVisible())
            return;

        pasteHintLabel.setVisible (over);
        // Brought forward without taking focus, so the field keeps the caret.
        if (over)
            pasteHintLabel.toFront (false);
    };

    statusLabel.setColour (juce::Label::textColourId, errorColour);
    statusLabel.setFont (juce::Font (14.0f, juce::Font::bold));
    addAndMakeVisible (statusLabel);

    pasteHintLabel.setText ("Paste from clipboard", juce::dontSendNotification);
    pasteHintLabel.setJustificationType (juce::Justification::centred);
    pasteHintLabel.setColour (juce::Label::backgroundColourId, juce::Colour (0xff24273a));
    pasteHintLabel.setColour (juce::Label::outlineColourId, juce::Colour (0xff5b6078));
    pasteHintLabel.setColour (juce::Label::textColourId, juce::Colour (0xffcad3f5));
    pasteHintLabel.setFont (juce::Font (12.0f, juce::Font::plain));
    // Clicks pass through the hint to whatever lies beneath it.
    pasteHintLabel.setInterceptsMouseClicks (false, false);
    // Added hidden; it shows only while the paste button is hovered.
    addChildComponent (pasteHintLabel);
}

SongJsonOverlay::~SongJsonOverlay() = default;

void SongJsonOverlay::configureIconButton (juce::DrawableButton& button,
                                           const juce::String& svgText,
                                           const juce::String& tooltip)
{
    button.setTooltip (tooltip);
    button.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    button.setEdgeIndent (2);

    if (const auto xml = juce::parseXML (svgText))
        if (const auto drawable = juce::Drawable::createFromSVG (*xml))
            button.setImages (drawable.get());

    addAndMakeVisible (button);
}

//==============================================================================
void SongJsonOverlay::applyJson()
{
    const auto text = jsonEditor.getText();
    const auto root = Pimbra::parseGuardedJson (text);

    // The syntax check comes before the object check, so text that does not parse never reaches
    // the key tests.
    if (root.isVoid() || root.isUndefined())
    {
        showError ("Invalid JSON syntax.");
        return;
    }

    if (! Pimbra::isJsonObject (root))
    {
        showError ("Root JSON must be an object.");
        return;
    }

    // Key order decides the branch: a root holding both "sections" and "sequence" is read as a
    // project, and any other object falls through to the pattern parser. Each branch re-parses the
    // raw text, not root.
    if (hasProperty (root, "sections"))
    {
        SongMode::SectionedProject project;
        juce::String error;

        if (! project.parseJson (text, error))
        {
            showError ("Project Error: " + error);
            return;
        }

        // With no hook set the project counts as applied and the panel closes.
        if (const auto applied = onApplyProject ? onApplyProject (project) : juce::Result::ok(); applied.failed())
        {
            showError ("Project Error: " + applied.getErrorMessage());
            return;
        }

        setVisible (false);
        return;
    }

    // Used only by the chain and pattern branches; e.g. {"sequence": [...], "section": "Verse"}
    // gives the chain and "Verse". A non-string value arrives as its var string form.
    const auto sectionText =
        hasProperty (root, "section") ? Pimbra::getMember (root, "section").toString() : juce::String();

    if (hasProperty (root, "sequence"))
    {
        SongMode::SongChain chain;
        juce::String error;

        if (! chain.parseJson (text, error))
        {
            showError ("Sequence Error: " + error);
            return;
        }

        // Without a chain hook the panel still closes and nothing is applied.
        if (onApplyChain)
            onApplyChain (chain, sectionText);

        setVisible (false);
        return;
    }

    // Any exception from the pattern parser becomes one message and the panel stays open.
    try
    {
        const auto pattern = Pimbra::PatternData::fromJson (root);

        if (onApplyPattern)
            onApplyPattern (pattern, sectionText);
    }
    catch (...)
    {
        // The owner's edit operations hold their locks through scoped guards, so an exception leaves none held.
        showError ("Failed to parse pattern schema.");
        return;
    }

    // Reached only when the pattern parsed.
    setVisible (false);
}

// Goes through the wrap guard rather than the field, so the guard's wrapping choice follows the
// new text.
void SongJsonOverlay::setJsonText (const juce::String& text) { jsonWrap.setText (text); }

// Same key order as applyJson, but stricter: a project needs between one section and
// PortableProject::maxSections, a chain a non-empty sequence, and a pattern an "instruments"
// object yielding at least one instrument.
bool SongJsonOverlay::isRecognisedJson (const juce::String& text)
{
    const auto root = Pimbra::parseGuardedJson (text);

    if (! Pimbra::isJsonObject (root))
        return false;

    if (hasProperty (root, "sections"))
    {
        SongMode::SectionedProject project;
        juce::String error;
        return project.parseJson (text, error) && ! project.sections.empty()
               && (int) project.sections.size() <= PortableProject::maxSections;
    }

    if (hasProperty (root, "sequence"))
    {
        SongMode::SongChain chain;
        juce::String error;
        return chain.parseJson (text, error) && ! chain.sequence.empty();
    }

    return Pimbra::isJsonObject (Pimbra::getMember (root, "instruments"))
           && ! Pimbra::PatternData::fromJson (root).instruments.empty();
}

void SongJsonOverlay::pasteFromClipboard()
{
    // The framework turns the clipboard's bytes into a string without checking them.
    const auto text = juce::SystemClipboard::getTextFromClipboard();

    // The UTF-8 check runs first and short-circuits, so only valid text is parsed.
    if (Pimbra::isValidUtf8 (text) && isRecognisedJson (text))
    {
        clearError();
        jsonWrap.setText (text);
    }
    else
    {
        // On failure the field keeps its previous text; only the status line and outline change.
        statusLabel.setText ("Clipboard JSON is not recognized by Pimbra.", juce::dontSendNotification);
        jsonEditor.setColour (juce::TextEditor::outlineColourId, errorColour);
    }

    // Focus returns to the field in either case.
    jsonEditor.grabKeyboardFocus();
    resized();
    repaint();
}

void SongJsonOverlay::showError (const juce::String& message)
{
    statusLabel.setText (message, juce::dontSendNotification);
    jsonEditor.setColour (juce::TextEditor::outlineColourId, errorColour);
    resized();
    repaint();
}

void SongJsonOverlay::clearError()
{
    // Repaints nothing itself; callers relayout and repaint.
    statusLabel.setText ({}, juce::dontSendNotification);
    jsonEditor.setColour (juce::TextEditor::outlineColourId, neutralOutline);
}

//==============================================================================
void SongJsonOverlay::resized()
{
    const auto width = getWidth();
    const auto height = getHeight();

    // The card is inset 40 px on every side, clamped at zero; e.g. an 800 by 600 panel gives a
    // card at 40,40 sized 720 by 520, whose top 55 px is the header.
    const juce::Rectangle<int> card (40, 40, juce::jmax (0, width - 80), juce::jmax (0, height - 80));
    auto body = card;
    const auto header = body.removeFromTop (55);

    // In the 800-wide example, buttonRow spans to x 735: Close takes 671 to 735, Apply 589 to 661,
    // and the row then ends at 577, which bounds the icon row so Gemini sits at 549 to 577 and
    // ChatGPT at 513 to 541.
    auto buttonRow = header.reduced (25, 16);
    closeButton.setBounds (buttonRow.removeFromRight (64));
    buttonRow.removeFromRight (10);
    applyButton.setBounds (buttonRow.removeFromRight (72));
    buttonRow.removeFromRight (12);

    auto iconRow = header.reduced (25, 14).withRight (buttonRow.getRight());
    geminiButton.setBounds (iconRow.removeFromRight (28));
    iconRow.removeFromRight (8);
    chatGptButton.setBounds (iconRow.removeFromRight (28));

    // Footer is 32 px at the bottom with an 8 px gap above; the field takes the rest. footerBounds
    // is kept for paint.
    auto content = body.reduced (25, 16);
    auto footer = content.removeFromBottom (32);
    footerBounds = footer;
    content.removeFromBottom (8);
    jsonEditor.setBounds (content);

    // The paste button is 22 px square, centred in the footer's rightmost 28 px; the status label
    // gets what remains, inset 8 px.
    const auto pasteArea = footer.removeFromRight (28);
    pasteButton.setBounds (pasteArea.withSizeKeepingCentre (22, 22));
    footer.removeFromRight (8);
    statusLabel.setBounds (footer.reduced (8, 0));

    const auto paste = pasteButton.getBounds();
    // The 112 px hint ends 6 px left of the paste button and shares its vertical centre.
    pasteHintLabel.setBounds (paste.getX() - 118, paste.getCentreY() - 11, 112, 22);
}

void SongJsonOverlay::paint (juce::Graphics& g)
{
    const auto width = (float) getWidth();
    const auto height = (float) getHeight();
    // Repeats resized's 40 px inset and 55 px header; the two must change together.
    const auto cardWidth = juce::jmax (0.0f, width - 80.0f);

    g.fillAll (juce::Colour (0xd8070911));

    g.setColour (juce::Colour (0xff11111b));
    g.fillRoundedRectangle (40.0f, 40.0f, cardWidth, juce::jmax (0.0f, height - 80.0f), 6.0f);

    // The rounded header fill rounds all four corners; the rectangle from y 46 to 95 squares off
    // its lower corners so the header meets the body flat.
    g.setColour (juce::Colour (0xff181926));
    g.fillRoundedRectangle (40.0f, 40.0f, cardWidth, 55.0f, 6.0f);
    g.fillRect (40.0f, 46.0f, cardWidth, 49.0f);

    const auto footer = footerBounds.toFloat();
    g.setColour (juce::Colour (0xff24273a));
    g.fillRoundedRectangle (footer, 6.0f);
    g.setColour (juce::Colour (0xff5b6078));
    g.drawRoundedRectangle (footer.reduced (0.5f), 6.0f, 1.0f);

    g.setColour (juce::Colour (0xffcad3f5));
    g.setFont (juce::Font (24.0f, juce::Font::bold));
    // The title box starts 25 px inside the card (x 65) and is narrowed by 65 px on each side.
    g.drawText ("JSON Project",
                juce::Rectangle<int> (65, 40, juce::jmax (0, getWidth() - 130), 55),
                juce::Justification::centredLeft,
                true);

    g.setColour (juce::Colour (0xff5b6078));
    // Inset 1 px with a 2 px stroke, so the outline lies on the card's edge.
    g.drawRoundedRectangle (41.0f,
                            41.0f,
                            juce::jmax (0.0f, width - 82.0f),
                            juce::jmax (0.0f, height - 82.0f),
                            6.0f,
                            2.0f);
}
