/*
 * Shows a first-run welcome card that describes the product and asks whether telemetry may be
 * sent. showIfNeeded() takes the stored welcome state from the TelemetryClient and, when a choice
 * is still needed, shows the dialog with the toggle preset. Continue writes the choice and the
 * seen flag back, hides the dialog and reports the consent through onClose. getCardBounds() and
 * resized() measure the description and consent paragraphs with the same font and width that
 * paint() draws them with, so the card grows to fit its text. The nested look-and-feels and
 * LinkButton draw the controls, and a link click goes through openLink.
 */
#include "kit/dialogs/WelcomeDialog.h"

#include "model/WhiteSpace.h"

namespace ambrel
{

namespace
{
    // Measuring and drawing share this height, so the measured rows fit the drawn text.
    constexpr float paragraphFontHeight = 13.5f;

    juce::Font boldFont (float height) { return juce::Font (height, juce::Font::bold); }

    // Both measureParagraphHeight and drawParagraph build their text here, so the wrapping and
    // line spacing agree between layout and paint.
    juce::AttributedString makeParagraph (const juce::String& text, float fontHeight, juce::Colour colour)
    {
        juce::AttributedString paragraph;
        paragraph.setWordWrap (juce::AttributedString::byWord);
        paragraph.setLineSpacing (2.0f);
        paragraph.setJustification (juce::Justification::topLeft);
        paragraph.append (text, juce::Font (fontHeight), colour);
        return paragraph;
    }

    // Clamps the request to what is left, so rows never go negative: with 5 pixels remaining,
    // asking for 18 takes 5 and leaves 0.
    juce::Rectangle<int> takeFromTop (juce::Rectangle<int>& remaining, int height)
    {
        return remaining.removeFromTop (juce::jlimit (0, remaining.getHeight(), height));
    }
} // namespace

WelcomeDialog::WelcomeDialog (TelemetryClient& telemetryToUse, Config config)
    : termsLink (*this, config.termsUrl)
    , telemetry (telemetryToUse)
    , productName (Pimbra::trimWhiteSpace (telemetryToUse.getConfig().productName))
    , description (Pimbra::trimWhiteSpace (config.description))
{
    // The product name also titles the dialog and labels the toggle, so an empty name gets a
    // placeholder.
    if (productName.isEmpty())
        productName = "Product";

    setName ("Welcome to " + productName);
    // With both flags set, the dialog and its children receive clicks on its area instead of
    // letting them pass to what lies beneath.
    setInterceptsMouseClicks (true, true);

    consentToggle.setLookAndFeel (&toggleLook);
    consentToggle.setButtonText ("Help improve " + productName);
    consentToggle.setClickingTogglesState (true);
    // Starts on; showIfNeeded replaces this with any choice already stored.
    consentToggle.setToggleState (true, juce::dontSendNotification);
    consentToggle.setColour (juce::ToggleButton::textColourId, juce::Colour (textColour));
    consentToggle.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    consentToggle.setTooltip (TelemetryClient::getConsentText());

    termsLink.setButtonText ("Terms & Privacy");
    termsLink.setColour (juce::HyperlinkButton::textColourId, juce::Colour (accentColour));
    termsLink.setMouseCursor (juce::MouseCursor::PointingHandCursor);

    DialogCardDrawing::styleButton (continueButton,
                                    "Continue",
                                    buttonLook,
                                    juce::Colour (accentColour),
                                    juce::Colour (cardColour));
    // DialogButtonLookAndFeel reads this flag to give the button the accent outline.
    continueButton.getProperties().set ("isPrimary", true);
    continueButton.onClick = [this] { continueClicked(); };

    addAndMakeVisible (consentToggle);
    addAndMakeVisible (termsLink);
    addAndMakeVisible (continueButton);
}

// The look-and-feel objects are members, so the controls are detached from them before those
// members are destroyed.
WelcomeDialog::~WelcomeDialog()
{
    consentToggle.setLookAndFeel (nullptr);
    continueButton.setLookAndFeel (nullptr);
}

// Reads the stored state on each call, so a choice made elsewhere since construction is seen.
bool WelcomeDialog::showIfNeeded() { return showIfNeeded (telemetry.readWelcomeState()); }

bool WelcomeDialog::showIfNeeded (const std::optional<TelemetryClient::WelcomeState>& welcome)
{
    // Settings that could not be read say nothing: the dialog waits for a later opening rather than guess.
    if (! welcome.has_value() || ! welcome->needed)
        return false;

    // A choice the user already made (say, declining in the help panel) is where the toggle starts.
    consentToggle.setToggleState (welcome->storedChoice.value_or (true), juce::dontSendNotification);
    setVisible (true);
    // Brings the dialog forward without taking keyboard focus.
    toFront (false);
    return true;
}

void WelcomeDialog::continueClicked()
{
    // The order is: store the choice, mark the welcome seen, hide, and then tell the owner which
    // choice was confirmed.
    const auto consent = consentToggle.getToggleState();
    telemetry.setTelemetryEnabled (consent);
    telemetry.markWelcomeSeen();
    setVisible (false);

    if (onClose != nullptr)
        onClose (consent);
}

//==============================================================================
int WelcomeDialog::measureParagraphHeight (const juce::String& text, int width, float fontHeight)
{
    juce::TextLayout layout;
    layout.createLayout (makeParagraph (text, fontHeight, juce::Colours::white), (float) juce::jmax (width, 1));
    return juce::jmax (1, (int) (layout.getHeight() + 0.999f));
}

void WelcomeDialog::drawParagraph (juce::Graphics& g,
                                   const juce::String& text,
                                   juce::Rectangle<int> area,
                                   float fontHeight,
                                   juce::Colour colour)
{
    makeParagraph (text, fontHeight, colour).draw (g, area.toFloat());
}

// Centres a card at most 540 wide inside the area, inset 12 on each side and 4 at top and bottom.
// For an 800 by 600 area, w is 776, the card is 540 wide at x 130, and the text width is 504,
// which is the contentWidth resized() uses. The height is the measured paragraphs plus fixed
// space, capped at 592. Areas narrower than 24 or shorter than 9 give a zero width or height.
juce::Rectangle<int> WelcomeDialog::getCardBounds (juce::Rectangle<int> area) const
{
    const auto w = juce::jmax (area.getWidth() - 24, 0);
    const auto cardWidth = juce::jmin (540, w);
    const auto textWidth = juce::jmax (1, cardWidth - 36);
    const auto d = measureParagraphHeight (description, textWidth, paragraphFontHeight);
    const auto c = measureParagraphHeight (TelemetryClient::getConsentText(), textWidth, paragraphFontHeight);
    // An area under 9 pixels high leaves nothing for the card rather than a negative height.
    const auto hArea = area.getHeight() >= 9 ? area.getHeight() - 8 : 0;
    // The description is given at least 18 pixels, the same minimum resized() reserves for it.
    const auto cardHeight = juce::jmin (hArea, juce::jmax (d, 18) + c + headingGap + 145);
    return { area.getX() + (w - cardWidth) / 2 + 12,
             area.getY() + (hArea - cardHeight) / 2 + 4,
             cardWidth,
             cardHeight };
}

void WelcomeDialog::resized()
{
    cardBounds = getCardBounds (getLocalBounds());

    auto card = cardBounds;
    // The title and button bands are capped by the card height, so a tiny card gives the rows no
    // space.
    titleBounds = card.removeFromTop (juce::jmin (45, card.getHeight()));
    buttonBandBounds = card.removeFromBottom (juce::jmin (40, card.getHeight()));

    const auto columnX = cardBounds.getX() + 18;
    const auto contentWidth = juce::jmax (0, cardBounds.getWidth() - 36);
    const auto columnRight = columnX + contentWidth;

    const auto buttonY = buttonBandBounds.getY() + 6;
    const auto buttonHeight = juce::jmax (0, buttonBandBounds.getHeight() - 12);
    const auto continueWidth = juce::jmin (88, contentWidth);
    continueButton.setBounds (columnRight - continueWidth, buttonY, continueWidth, buttonHeight);
    // The link's width leaves 88 pixels for Continue on the right and stays at 0 when the column
    // is narrower.
    termsLink.setBounds (columnX, buttonY, juce::jmax (0, juce::jmin (144, contentWidth - 88)), buttonHeight);

    // The rows run from under the title to 20 pixels above the button band. takeFromTop gives
    // later rows zero height once this space runs out.
    auto rows = juce::Rectangle<int> (columnX,
                                      titleBounds.getBottom(),
                                      contentWidth,
                                      juce::jmax (0, buttonBandBounds.getY() - titleBounds.getBottom() - 20));
    takeFromTop (rows, 10);
    descriptionBounds =
        takeFromTop (rows, juce::jmax (measureParagraphHeight (description, contentWidth, paragraphFontHeight), 18));
    takeFromTop (rows, headingGap);
    headingBounds = takeFromTop (rows, 18);
    consentToggle.setBounds (takeFromTop (rows, 22));
    consentBounds =
        takeFromTop (rows,
                     measureParagraphHeight (TelemetryClient::getConsentText(), contentWidth, paragraphFontHeight));
}

void WelcomeDialog::paint (juce::Graphics& g)
{
    // The card shape is kept so its outline can be drawn last, over everything inside it.
    const auto cardShape = DialogCardDrawing::paintCardAndTitleBand (g, cardBounds, titleBounds);
    g.setColour (juce::Colour (textColour));
    g.setFont (boldFont (22.0f));
    g.drawText ("Welcome to " + productName,
                titleBounds.withX (cardBounds.getX() + 18).withWidth (juce::jmax (0, cardBounds.getWidth() - 36)),
                juce::Justification::centredLeft,
                false);

    g.setColour (juce::Colour (buttonBandColour).withAlpha (0.72f));
    g.fillRect (buttonBandBounds);
    g.setColour (juce::Colour (outlineColour).withAlpha (0.38f));
    // A one-pixel line along the band's top edge, inset one pixel at each end.
    g.fillRect (buttonBandBounds.getX() + 1,
                buttonBandBounds.getY(),
                juce::jmax (0, buttonBandBounds.getWidth() - 2),
                1);

    drawParagraph (g, description, descriptionBounds, paragraphFontHeight, juce::Colour (textColour));

    g.setColour (juce::Colour (accentColour));
    g.setFont (boldFont (16.0f));
    g.drawText ("Privacy", headingBounds, juce::Justification::centredLeft, false);

    drawParagraph (g,
                   TelemetryClient::getConsentText(),
                   consentBounds,
                   paragraphFontHeight,
                   juce::Colour (textColour).withAlpha (0.9f));

    g.setColour (juce::Colour (outlineColour));
    g.drawRoundedRectangle (cardShape, 6.0f, 2.0f);
}

//==============================================================================
void WelcomeDialog::DialogButtonLookAndFeel::drawButtonBackground (juce::Graphics& g,
                                                                   juce::Button& button,
                                                                   const juce::Colour& background,
                                                                   bool isHighlighted,
                                                                   bool isDown)
{
    auto colour = background;

    // Hover blends in a little accent colour. A press blends again on top of that, so a pressed
    // button is the strongest.
    if (isHighlighted || isDown)
        colour = colour.interpolatedWith (juce::Colour (accentColour), 0.14f);

    if (isDown)
        colour = colour.interpolatedWith (juce::Colour (accentColour), 0.24f);

    const auto bounds = DialogCardDrawing::halfPixelInset (button.getLocalBounds());
    g.setColour (colour);
    g.fillRoundedRectangle (bounds, 6.0f);

    const auto isPrimary = (bool) button.getProperties().getWithDefault ("isPrimary", false);
    g.setColour (juce::Colour (isPrimary ? accentColour : outlineColour));
    g.drawRoundedRectangle (bounds, 6.0f, 1.0f);

    // The inner ring marks keyboard focus separately from the outline.
    if (button.hasKeyboardFocus (false))
    {
        g.setColour (juce::Colour (textColour).withAlpha (0.82f));
        g.drawRoundedRectangle (bounds.reduced (2.0f), 4.0f, 1.0f);
    }
}

void WelcomeDialog::DialogButtonLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    // On buttons that toggle, the "on" text colour is used while they are on.
    g.setColour (button.findColour (button.getToggleState() ? juce::TextButton::textColourOnId
                                                            : juce::TextButton::textColourOffId));
    g.setFont (boldFont (13.5f));
    g.drawText (button.getButtonText(), button.getLocalBounds().reduced (6, 0), juce::Justification::centred, true);
}

void WelcomeDialog::ToggleLookAndFeel::drawToggleButton (juce::Graphics& g,
                                                         juce::ToggleButton& button,
                                                         bool isHighlighted,
                                                         bool isDown)
{
    auto bounds = button.getLocalBounds();
    // The label is drawn in bounds as takeToggleBox leaves it, beside the box.
    const auto box = DialogCardDrawing::takeToggleBox (bounds);

    auto fill = juce::Colour (isHighlighted ? boxHoverColour : boxColour);

    if (isDown)
        fill = fill.interpolatedWith (juce::Colour (accentColour), 0.14f);

    g.setColour (fill);
    g.fillRoundedRectangle (box, 4.0f);
    g.setColour (juce::Colour (outlineColour));
    g.drawRoundedRectangle (box, 4.0f, 1.0f);

    // The tick is drawn only while the toggle is on.
    if (button.getToggleState())
        DialogCardDrawing::drawTick (g, box, juce::Colour (textColour));

    g.setColour (button.findColour (juce::ToggleButton::textColourId));
    g.setFont (boldFont (13.5f));
    g.drawText (button.getButtonText(), bounds.withTrimmedLeft (4), juce::Justification::centredLeft, true);

    if (button.hasKeyboardFocus (false))
    {
        g.setColour (juce::Colour (accentColour).withAlpha (0.72f));
        g.drawRoundedRectangle (button.getLocalBounds().toFloat().reduced (0.5f), 4.0f, 1.0f);
    }
}

//==============================================================================
WelcomeDialog::LinkButton::LinkButton (WelcomeDialog& ownerToUse, const juce::String& target)
    : juce::HyperlinkButton ("Terms & Privacy", juce::URL()), owner (ownerToUse), link (target)
{
}

void WelcomeDialog::LinkButton::clicked()
{
    // Never the framework's launcher: on Linux it hands the text to a shell.
    if (owner.openLink != nullptr)
        owner.openLink (link);
}

void WelcomeDialog::LinkButton::paintButton (juce::Graphics& g, bool isHighlighted, bool isDown)
{
    auto colour = findColour (juce::HyperlinkButton::textColourId);

    // A press only raises the alpha of the hover colour. Without hover, the colour set on the
    // button is used.
    if (isHighlighted)
        colour = juce::Colour (linkHoverColour).withAlpha (isDown ? 0.95f : 0.88f);

    g.setColour (colour);
    g.setFont (boldFont (13.5f));
    g.drawText (getButtonText(), getLocalBounds().reduced (1, 0), juce::Justification::centredLeft, true);
}

} // namespace ambrel
