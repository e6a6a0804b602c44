#pragma once

#include "kit/dialogs/DialogCardDrawing.h"
#include "kit/services/ExternalLinks.h"
#include "kit/services/ServiceEndpoints.h"
#include "kit/services/TelemetryClient.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace ambrel
{

/** The first-run welcome: one sentence about the product and the usage-data choice, a "Help improve" toggle
    with the consent text below it, a "Terms & Privacy" link and Continue.

    Shown by showIfNeeded once per welcome version. The toggle starts from the user's stored choice when there
    is one (a user who declined is not asked again with the box ticked), else on. Continue stores the choice
    through the telemetry client, marks the welcome version seen, hides the dialog and calls onClose; it is
    the only way out. The owner adds it as a hidden child covering its whole window. Message thread.
*/
class WelcomeDialog : public juce::Component
{
public:
    struct Config
    {
        juce::String description;
        juce::String termsUrl = ServiceEndpoints::getTermsUrl();
    };

    /** The gap between the description and the "Privacy" heading. */
    static constexpr int headingGap = 14;

    WelcomeDialog (TelemetryClient& telemetry, Config config);
    ~WelcomeDialog() override;

    /** Called after Continue with the choice the user made. */
    std::function<void (bool consentGiven)> onClose;

    /** Opens a link of the dialog; only https links open, through an argument list (see openHttpsLink). */
    std::function<bool (const juce::String& url)> openLink = openHttpsLink;

    /** Shows the dialog when the stored welcome version differs from the configured one; true when shown. Not
        shown when the settings could not be read. */
    bool showIfNeeded();

    /** As showIfNeeded, from a welcome state the caller read (empty: the settings could not be read). */
    bool showIfNeeded (const std::optional<TelemetryClient::WelcomeState>& welcome);

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** The card for a window area: the two paragraphs' measured heights, at most the area's height less 8. */
    juce::Rectangle<int> getCardBounds (juce::Rectangle<int> area) const;

    /** Height of the text laid out in a plain font of fontHeight with line spacing 2 at max(width, 1). */
    static int measureParagraphHeight (const juce::String& text, int width, float fontHeight);

    static void drawParagraph (juce::Graphics& g,
                               const juce::String& text,
                               juce::Rectangle<int> area,
                               float fontHeight,
                               juce::Colour colour);

    const juce::String& getProductName() const noexcept { return productName; }

    // Palette.
    static constexpr juce::uint32 veilColour = DialogCardDrawing::veilColour;
    static constexpr juce::uint32 cardColour = DialogCardDrawing::cardColour;
    static constexpr juce::uint32 titleBandColour = DialogCardDrawing::titleBandColour;
    static constexpr juce::uint32 buttonBandColour = 0xff24273a;
    static constexpr juce::uint32 boxColour = 0xff2b3042;
    static constexpr juce::uint32 boxHoverColour = 0xff30364a;
    static constexpr juce::uint32 outlineColour = 0xff5b6078;
    static constexpr juce::uint32 textColour = 0xffcad3f5;
    static constexpr juce::uint32 accentColour = 0xff8bd5ca;
    static constexpr juce::uint32 linkHoverColour = 0xff39c5cf;

    struct DialogButtonLookAndFeel : public juce::LookAndFeel_V4
    {
        void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour&, bool, bool) override;
        void drawButtonText (juce::Graphics&, juce::TextButton&, bool, bool) override;
    };

    struct ToggleLookAndFeel : public juce::LookAndFeel_V4
    {
        void drawToggleButton (juce::Graphics&, juce::ToggleButton&, bool, bool) override;
    };

    /** The terms link: drawn in the dialog's style; a click goes through the dialog's openLink. */
    class LinkButton : public juce::HyperlinkButton
    {
    public:
        LinkButton (WelcomeDialog& owner, const juce::String& target);
        void paintButton (juce::Graphics&, bool isHighlighted, bool isDown) override;

        const juce::String& getLinkText() const noexcept { return link; }

    protected:
        void clicked() override;

    private:
        WelcomeDialog& owner;
        juce::String link;
    };

    // The controls, for the owner's and tests' inspection.
    juce::ToggleButton consentToggle;
    LinkButton termsLink;
    juce::TextButton continueButton;

private:
    void continueClicked();

    TelemetryClient& telemetry;
    juce::String productName;
    juce::String description;

    DialogButtonLookAndFeel buttonLook;
    ToggleLookAndFeel toggleLook;

    juce::Rectangle<int> cardBounds, titleBounds, buttonBandBounds;
    juce::Rectangle<int> descriptionBounds, headingBounds, consentBounds;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WelcomeDialog)
};

} // namespace ambrel
