/*
 * A support form drawn as a card over a dimmed window. open resets and shows it. sendRequest
 * checks the reply email and description, optionally captures the project JSON through
 * getProjectJson, and hands a SupportRequest to client. The answer comes back through
 * makeResponseHandler into showResponse. The sent flag and the client's running thread together
 * keep a second request from starting. After a successful answer the form stays disabled, with
 * Close and Sent buttons, until open runs again. resized lays out fixed rows from the card's top,
 * and paint draws text between the shared card drawing and its outline.
 */
#include "kit/dialogs/SupportDialog.h"

#include "model/WhiteSpace.h"

namespace ambrel
{

namespace
{
    // This text is shown under the toggle; paint fits it into at most three lines.
    const char* const informationText = "Product, version, operating system, and plugin format are included. "
                                        "Project JSON is sent only when selected.";

    juce::Font boldFont (float height) { return juce::Font (height, juce::Font::bold); }

    /** Takes a row of at most the wanted height from the top of what is left of the card. */
    juce::Rectangle<int> takeRow (juce::Rectangle<int>& remaining, int top, int height)
    {
        // skip is how far the wanted top lies below what remains, clamped between 0 and the
        // remaining height, so a row never moves up into earlier rows. Example: with 50 pixels
        // remaining from y 100, a 40-high row wanted at y 120 skips 20 and gets the last 30.
        const auto skip = juce::jmax (0, juce::jmin (top - remaining.getY(), remaining.getHeight()));
        remaining.removeFromTop (skip);
        return remaining.removeFromTop (juce::jmin (height, remaining.getHeight()));
    }
} // namespace

SupportDialog::SupportDialog (Config configToUse)
    : config (std::move (configToUse)), client ({ config.endpointUrl, 10000 })
{
    setName ("Contact AMBREL support");
    // Clicks anywhere on the dialog, including the veil, stop at the dialog or its children.
    setInterceptsMouseClicks (true, true);
    // Taking keyboard focus lets keyPressed see Escape when no field has focus.
    setWantsKeyboardFocus (true);

    const auto placeholderColour = juce::Colour (labelColour).withAlpha (0.72f);

    emailField.setName ("Reply email");
    emailField.setMultiLine (false);
    emailField.setInputRestrictions (maxEmailLength);
    emailField.setTextToShowWhenEmpty ("name@example.com", placeholderColour);
    emailField.setLookAndFeel (&inputLook);
    styleTextEditor (emailField);

    descriptionField.setName ("Problem description");
    descriptionField.setReturnKeyStartsNewLine (true);
    descriptionField.setScrollbarsShown (true);
    // descriptionWrap makes the field multi-line, chooses its wrapping and holds its input filter (with
    // maxDescriptionLength).
    descriptionField.setTextToShowWhenEmpty ("Describe what happened and what you expected.", placeholderColour);
    descriptionField.setLookAndFeel (&inputLook);
    styleTextEditor (descriptionField);

    // Escape typed inside either field goes to escapeFromFields; the destructor removes these
    // listeners.
    emailField.addKeyListener (&escapeFromFields);
    descriptionField.addKeyListener (&escapeFromFields);

    includeProjectToggle.setLookAndFeel (&toggleLook);
    includeProjectToggle.setButtonText (config.includeProjectLabel);
    includeProjectToggle.setClickingTogglesState (true);
    // Sending the project is opt-in: the toggle starts off, and open turns it off again each time.
    includeProjectToggle.setToggleState (false, juce::dontSendNotification);
    includeProjectToggle.setColour (juce::ToggleButton::textColourId, juce::Colour (textColour));
    includeProjectToggle.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    includeProjectToggle.setTooltip ("Optional. Includes a restorable JSON snapshot of the current plugin project.");

    DialogCardDrawing::styleButton (cancelButton,
                                    "Cancel",
                                    buttonLook,
                                    juce::Colour (cancelColour),
                                    juce::Colour (textColour));
    cancelButton.onClick = [this] { closeDialog(); };

    DialogCardDrawing::styleButton (sendButton,
                                    "Send to AMBREL",
                                    buttonLook,
                                    juce::Colour (accentColour),
                                    juce::Colour (cardColour));
    sendButton.onClick = [this] { sendRequest(); };

    for (auto* child : std::initializer_list<juce::Component*> { &emailField,
                                                                 &descriptionField,
                                                                 &includeProjectToggle,
                                                                 &cancelButton,
                                                                 &sendButton })
        addAndMakeVisible (child);
}

SupportDialog::~SupportDialog()
{
    // Stops any running send first; a reply that still arrives is dropped by the SafePointer in
    // the response handler.
    client.cancel();
    emailField.removeKeyListener (&escapeFromFields);
    descriptionField.removeKeyListener (&escapeFromFields);

    // Resets each child's look and feel so that no child still uses the dialog's look-and-feel
    // objects when they are destroyed.
    for (auto* child : std::initializer_list<juce::Component*> { &emailField,
                                                                 &descriptionField,
                                                                 &includeProjectToggle,
                                                                 &cancelButton,
                                                                 &sendButton })
        child->setLookAndFeel (nullptr);
}

// Both fields use this: palette colours, a transparent shadow and a 13-point font.
void SupportDialog::styleTextEditor (juce::TextEditor& editor)
{
    editor.setColour (juce::TextEditor::backgroundColourId, juce::Colour (titleBandColour));
    editor.setColour (juce::TextEditor::textColourId, juce::Colour (textColour));
    editor.setColour (juce::TextEditor::outlineColourId, juce::Colour (outlineColour).withAlpha (0.72f));
    editor.setColour (juce::TextEditor::focusedOutlineColourId, juce::Colour (accentColour).withAlpha (0.84f));
    editor.setColour (juce::TextEditor::highlightColourId, juce::Colour (accentColour).withAlpha (0.24f));
    editor.setColour (juce::TextEditor::highlightedTextColourId, juce::Colour (textColour));
    editor.setColour (juce::TextEditor::shadowColourId, juce::Colours::transparentBlack);
    editor.setFont (juce::Font (13.0f));
}

//==============================================================================
void SupportDialog::open (const juce::String& replyEmail)
{
    // Stops any send still running before the form is reset.
    client.cancel();
    emailField.setText (Pimbra::trimWhiteSpace (replyEmail), false);
    // Goes through descriptionWrap so the field's wrapping is chosen before the empty text is laid
    // out.
    descriptionWrap.setText ({});
    includeProjectToggle.setToggleState (false, juce::dontSendNotification);
    statusText = {};
    statusIsError = false;
    // Clearing sent lets sendRequest accept a new request.
    sent = false;
    cancelButton.setButtonText ("Cancel");
    sendButton.setButtonText ("Send to AMBREL");
    setFormEnabled (true);
    setVisible (true);
    toFront (true);

    // grabKeyboardFocus works only on a showing component, so focus is skipped while the dialog is
    // not on screen.
    if (emailField.isShowing())
        emailField.grabKeyboardFocus();

    repaint();
}

void SupportDialog::closeDialog()
{
    client.cancel();
    setVisible (false);

    // onClose is optional; the owner is told only after the dialog is hidden.
    if (onClose != nullptr)
        onClose();
}

// Cancel is never disabled here, so the dialog can always be closed, even while a request is being
// sent.
void SupportDialog::setFormEnabled (bool enabled)
{
    emailField.setEnabled (enabled);
    descriptionField.setEnabled (enabled);
    includeProjectToggle.setEnabled (enabled);
    sendButton.setEnabled (enabled);
}

void SupportDialog::setStatus (const juce::String& text, bool isError)
{
    statusText = text;
    statusIsError = isError;
    // Only the status row is repainted.
    repaint (statusBounds);
}

std::function<void (const SupportResponse&)> SupportDialog::makeResponseHandler()
{
    // The answer may arrive after the dialog is gone: the weak reference makes that call harmless.
    return [safeThis = juce::Component::SafePointer<SupportDialog> (this)] (const SupportResponse& response)
    {
        if (safeThis != nullptr)
            safeThis->showResponse (response);
    };
}

void SupportDialog::sendRequest()
{
    // Nothing is sent while the client's thread runs or after a successful send; open clears sent.
    if (client.isThreadRunning() || sent)
        return;

    const auto email = Pimbra::trimWhiteSpace (emailField.getText());
    const auto description = Pimbra::trimWhiteSpace (descriptionField.getText());

    // The email is checked before the description. Each failure focuses the field to fix and sends
    // nothing.
    if (! juce::URL::isProbablyAnEmailAddress (email))
    {
        setStatus ("Enter a valid reply email.", true);

        if (emailField.isShowing())
            emailField.grabKeyboardFocus();

        return;
    }

    // The length is counted after trimming, so leading and trailing blanks don't count toward
    // minDescriptionLength.
    if (description.length() < minDescriptionLength)
    {
        setStatus ("Describe the issue in at least 10 characters.", true);

        if (descriptionField.isShowing())
            descriptionField.grabKeyboardFocus();

        return;
    }

    juce::String projectJson;

    if (includeProjectToggle.getToggleState())
    {
        // A missing callback, or a snapshot that is empty once trimmed, stops with an error
        // instead of sending without the project the user asked for.
        const auto snapshot = getProjectJson != nullptr ? Pimbra::trimWhiteSpace (getProjectJson()) : juce::String();

        if (snapshot.isEmpty())
        {
            setStatus ("The current project could not be captured.", true);
            return;
        }

        projectJson = snapshot;
    }

    SupportRequest request;
    request.replyEmail = email;
    request.message = description;
    request.product = config.productId;
    request.productName = config.productName;
    request.version = config.version;
    // The platform comes from the client; every other descriptive field comes from config.
    request.platform = SupportRequestClient::getPlatformName();
    request.format = config.format;
    request.projectJson = projectJson;

    // The form is disabled before start, so nothing can be edited or clicked again while sending.
    // showResponse re-enables it, or the branch below does if start refuses.
    setFormEnabled (false);
    setStatus ("Sending securely...", false);

    // When start returns false, the form becomes editable again and shows an error.
    if (! client.start (request, makeResponseHandler()))
    {
        setFormEnabled (true);
        setStatus ("A support request is already being sent.", true);
    }
}

void SupportDialog::showResponse (const SupportResponse& response)
{
    // sendRequest never starts a request once sent is true, so this normally re-enables the form.
    // An answer that arrives after a success leaves the form locked.
    if (! sent)
        setFormEnabled (true);

    // sent turns true only on success, so a failed send can be retried.
    sent = response.ok;

    if (response.ok)
    {
        cancelButton.setButtonText ("Close");
        sendButton.setButtonText ("Sent");
        setFormEnabled (false);

        auto text = juce::String ("Message sent.");

        if (response.requestId.isNotEmpty())
            text << " Reference: " << response.requestId;

        setStatus (text, false);
    }
    else
    {
        // The response's own message is shown as the error.
        setStatus (response.message, true);
    }
}

bool SupportDialog::keyPressed (const juce::KeyPress& key)
{
    // Only Escape is consumed; every other key goes on to the parents.
    if (key != juce::KeyPress::escapeKey)
        return false;

    closeDialog();
    return true;
}

//==============================================================================
void SupportDialog::resized()
{
    // The card is at most 520×314, centred in the bounds with an 8-pixel margin. Example: a
    // 600×400 dialog gives an area of 584×384 at (8,8) and a card of 520×314 at (40,43).
    const auto area = getLocalBounds().reduced (8);
    const auto cardWidth = juce::jmin (520, area.getWidth());
    const auto cardHeight = juce::jmin (314, area.getHeight());
    cardBounds = { area.getX() + (area.getWidth() - cardWidth) / 2,
                   area.getY() + (area.getHeight() - cardHeight) / 2,
                   cardWidth,
                   cardHeight };

    auto card = cardBounds;
    // The 40-pixel title band and 42-pixel button band are each capped by what is left of the
    // card.
    titleBounds = card.removeFromTop (juce::jmin (40, card.getHeight()));
    buttonBandBounds = card.removeFromBottom (juce::jmin (42, card.getHeight()));

    const auto columnX = cardBounds.getX() + 16;
    const auto columnWidth = juce::jmax (0, cardBounds.getWidth() - 32);

    // Rows are measured from the card's top; on a small card the lower rows get what is left, down to nothing.
    auto remaining = juce::Rectangle<int> (columnX, cardBounds.getY(), columnWidth, cardBounds.getHeight());
    const auto row = [&] (int top, int height)
    {
        const auto r = takeRow (remaining, cardBounds.getY() + top, height);
        // Each row spans the inner column, 16 pixels in from both card edges.
        return r.withX (columnX).withWidth (columnWidth);
    };

    // On a full 314-pixel card the status row ends 256 pixels down and the button band starts at
    // 272, so the rows never reach the buttons.
    emailLabelBounds = row (48, 15);
    emailField.setBounds (row (63, 25));
    descriptionLabelBounds = row (93, 15);
    descriptionField.setBounds (row (108, 68));
    includeProjectToggle.setBounds (row (181, 22));
    informationBounds = row (206, 32);
    statusBounds = row (238, 18);

    const auto buttonY = buttonBandBounds.getY() + 6;
    // Buttons start 6 pixels below the band's top and are up to 30 high; on a band too short they
    // get a height of zero.
    const auto buttonHeight = juce::jmin (30, juce::jmax (0, buttonBandBounds.getBottom() - buttonY));
    const auto columnRight = columnX + columnWidth;
    // The buttons are right-aligned: Send is 116 wide at the column's right edge, and Cancel is 76
    // wide with an 8-pixel gap before Send.
    sendButton.setBounds (columnRight - 116, buttonY, 116, buttonHeight);
    cancelButton.setBounds (sendButton.getX() - 8 - 76, buttonY, 76, buttonHeight);
}

void SupportDialog::paint (juce::Graphics& g)
{
    // The card and band are painted first, then the content, and the outline last over everything.
    const auto cardShape = DialogCardDrawing::paintCardAndTitleBand (g, cardBounds, titleBounds);
    g.setColour (juce::Colour (textColour));
    g.setFont (boldFont (20.0f));
    g.drawText ("Contact support",
                titleBounds.withX (cardBounds.getX() + 16).withWidth (juce::jmax (0, cardBounds.getWidth() - 32)),
                juce::Justification::centredLeft,
                false);

    g.setColour (juce::Colour (buttonBandColour).withAlpha (0.78f));
    g.fillRect (buttonBandBounds);
    g.setColour (juce::Colour (outlineColour).withAlpha (0.4f));
    // Draws a 1-pixel divider along the top edge of the button band.
    g.fillRect (buttonBandBounds.getX(), buttonBandBounds.getY(), buttonBandBounds.getWidth(), 1);

    g.setColour (juce::Colour (labelColour));
    g.setFont (boldFont (12.5f));
    g.drawText ("Reply email", emailLabelBounds, juce::Justification::centredLeft, false);
    g.drawText ("What happened?", descriptionLabelBounds, juce::Justification::centredLeft, false);

    g.setFont (juce::Font (11.5f));
    // The text wraps to at most three lines, and a scale of 1.0 forbids squashing it sideways.
    g.drawFittedText (informationText, informationBounds, juce::Justification::topLeft, 3, 1.0f);

    if (statusText.isNotEmpty())
    {
        // Errors use the error colour; progress and success use the accent colour.
        g.setColour (juce::Colour (statusIsError ? errorColour : accentColour));
        g.setFont (boldFont (11.5f));
        // Passing true adds an ellipsis when the status is too wide for its row.
        g.drawText (statusText, statusBounds, juce::Justification::centredLeft, true);
    }

    g.setColour (juce::Colour (outlineColour));
    // Draws a 2-pixel outline on the inset card shape that paintCardAndTitleBand returned.
    g.drawRoundedRectangle (cardShape, 6.0f, 2.0f);
}

//==============================================================================
void SupportDialog::DialogButtonLookAndFeel::drawButtonBackground (juce::Graphics& g,
                                                                   juce::Button& button,
                                                                   const juce::Colour& background,
                                                                   bool isHighlighted,
                                                                   bool isDown)
{
    auto colour = background;

    // Hover or press blends 72% toward the hover colour. A press then blends a further 90% toward
    // it, so a pressed button is nearly the hover colour itself.
    if (isHighlighted || isDown)
        colour = colour.interpolatedWith (juce::Colour (hoverColour), 0.72f);

    if (isDown)
        colour = colour.interpolatedWith (juce::Colour (hoverColour), 0.9f);

    // A disabled button's face fades to 45% alpha; drawButtonText fades its text to 48%.
    if (! button.isEnabled())
        colour = colour.withMultipliedAlpha (0.45f);

    const auto bounds = DialogCardDrawing::halfPixelInset (button.getLocalBounds());
    g.setColour (colour);
    g.fillRoundedRectangle (bounds, 6.0f);
    g.setColour (juce::Colour (outlineColour).withAlpha (isHighlighted ? 0.7f : 0.42f));
    g.drawRoundedRectangle (bounds, 6.0f, 1.0f);

    // The focus ring sits 1.5 pixels inside the outline, in the accent colour.
    if (button.hasKeyboardFocus (false))
    {
        g.setColour (juce::Colour (accentColour).withAlpha (0.82f));
        g.drawRoundedRectangle (bounds.reduced (1.5f), 5.0f, 1.0f);
    }
}

void SupportDialog::DialogButtonLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    // Picks the colour for the toggle state; styleButton sets both ids to the same value.
    auto colour = button.findColour (button.getToggleState() ? juce::TextButton::textColourOnId
                                                             : juce::TextButton::textColourOffId);

    if (! button.isEnabled())
        colour = colour.withMultipliedAlpha (0.48f);

    g.setColour (colour);
    g.setFont (boldFont (12.5f));
    // The text is inset 8 pixels on each side and ends in an ellipsis when it is too long.
    g.drawText (button.getButtonText(), button.getLocalBounds().reduced (8, 0), juce::Justification::centred, true);
}

void SupportDialog::ToggleLookAndFeel::drawToggleButton (juce::Graphics& g,
                                                         juce::ToggleButton& button,
                                                         bool isHighlighted,
                                                         bool isDown)
{
    const auto enabled = button.isEnabled();
    auto bounds = button.getLocalBounds();
    // Takes the check-box column from bounds, so the label is drawn in the rest.
    const auto box = DialogCardDrawing::takeToggleBox (bounds);

    // The hover colour is used while highlighted, otherwise the cancel colour; a press tints the
    // fill 14% toward the accent.
    auto fill = juce::Colour (isHighlighted ? hoverColour : cancelColour);

    if (isDown)
        fill = fill.interpolatedWith (juce::Colour (accentColour), 0.14f);

    g.setColour (enabled ? fill : fill.withMultipliedAlpha (0.5f));
    g.fillRoundedRectangle (box, 4.0f);
    g.setColour (juce::Colour (outlineColour).withMultipliedAlpha (enabled ? 1.0f : 0.5f));
    g.drawRoundedRectangle (box, 4.0f, 1.0f);

    if (button.getToggleState())
        DialogCardDrawing::drawTick (g, box, juce::Colour (textColour).withMultipliedAlpha (enabled ? 1.0f : 0.5f));

    auto textColourNow = button.findColour (juce::ToggleButton::textColourId);

    if (! enabled)
        textColourNow = textColourNow.withMultipliedAlpha (0.48f);

    g.setColour (textColourNow);
    g.setFont (boldFont (12.5f));
    // Leaves 4 more pixels between the box and the label.
    g.drawText (button.getButtonText(), bounds.withTrimmedLeft (4), juce::Justification::centredLeft, true);

    if (button.hasKeyboardFocus (false))
    {
        g.setColour (juce::Colour (accentColour).withAlpha (0.72f));
        // The focus ring surrounds the whole toggle, box and label.
        g.drawRoundedRectangle (button.getLocalBounds().toFloat().reduced (0.5f), 4.0f, 1.0f);
    }
}

void SupportDialog::RoundedInputLookAndFeel::fillTextEditorBackground (juce::Graphics& g,
                                                                       int width,
                                                                       int height,
                                                                       juce::TextEditor& editor)
{
    // Fills only the rounded shape, so the corners outside the 6-pixel radius stay unpainted.
    g.setColour (editor.findColour (juce::TextEditor::backgroundColourId));
    g.fillRoundedRectangle (0.5f, 0.5f, (float) width - 1.0f, (float) height - 1.0f, 6.0f);
}

void SupportDialog::RoundedInputLookAndFeel::drawTextEditorOutline (juce::Graphics& g,
                                                                    int width,
                                                                    int height,
                                                                    juce::TextEditor& editor)
{
    // With true, focus held by the editor's child components also counts as focused.
    const auto focused = editor.hasKeyboardFocus (true);
    g.setColour (
        editor.findColour (focused ? juce::TextEditor::focusedOutlineColourId : juce::TextEditor::outlineColourId));
    // The outline is 2 pixels wide while focused and 1 pixel otherwise.
    g.drawRoundedRectangle (0.5f, 0.5f, (float) width - 1.0f, (float) height - 1.0f, 6.0f, focused ? 2.0f : 1.0f);
}

} // namespace ambrel
