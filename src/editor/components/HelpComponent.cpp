/*
 * Builds and lays out the help panel: a dark card with a header row of icon buttons and a close
 * button, over a viewport that scrolls a content component. The content's paint draws every block
 * top to bottom with a running y cursor. It also places its own buttons and the two controls the
 * outer panel lends it, then measures the height it used and resizes itself to that height
 * asynchronously. Every hyperlink and address-bearing icon click goes through the panel's openLink
 * hook, while the email icon and consent toggle report through their own hooks. Tooltips come from
 * a private window that answers only for the four registered icon buttons.
 */
#include "editor/components/HelpComponent.h"

#include "kit/services/ExternalLinks.h"
#include "kit/services/ServiceEndpoints.h"
#include "kit/services/TelemetryClient.h"

namespace
{
const juce::Colour textColour (0xffcad3f5);
const juce::Colour headingColour (0xff8bd5ca);
const juce::Colour sourceHeadingColour (0xfff5a97f);

// The icon sources all use the same stroke colour string that makeLinkButton swaps to build the
// hover image, so that string must stay identical in each icon.
const char* const globeSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><g fill="none" stroke="#cad3f5" stroke-width="1.8" stroke-linecap="round">)"
    R"(<circle cx="12" cy="12" r="8.5"/><path d="M3.5 12h17M12 3.5c2.6 2.4 3.8 5.2 3.8 8.5s-1.2 6.1-3.8 8.5c-2.6-2.4-3.8-5.2-3.8-8.5s1.2-6.1 3.8-8.5z"/></g></svg>)";

const char* const bookSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><g fill="none" stroke="#cad3f5" stroke-width="1.8" stroke-linejoin="round">)"
    R"(<path d="M12 6.5C10 5 7 4.5 3.5 5v13c3.5-.5 6.5 0 8.5 1.5 2-1.5 5-2 8.5-1.5V5C17 4.5 14 5 12 6.5z"/><path d="M12 6.5v13"/></g></svg>)";

const char* const envelopeSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><g fill="none" stroke="#cad3f5" stroke-width="2" stroke-linejoin="round">)"
    R"(<rect x="4" y="6" width="16" height="12" rx="2"/><path d="M4.5 7.5 12 13l7.5-5.5"/></g></svg>)";

const char* const chatSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill="none" stroke="#cad3f5" stroke-width="1.8" stroke-linejoin="round" )"
    R"(d="M7.5 6.5c1.5-.7 3-1 4.5-1s3 .3 4.5 1c1.6 2.3 2.6 5 2.8 8.6-1.4 1.2-2.9 2-4.4 2.4l-1-1.6c-1.3.3-2.6.3-3.8 0l-1 1.6c-1.5-.4-3-1.2-4.4-2.4.2-3.6 1.2-6.3 2.8-8.6z"/>)"
    R"(<circle cx="9.6" cy="12" r="1" fill="#cad3f5"/><circle cx="14.4" cy="12" r="1" fill="#cad3f5"/></svg>)";

// Shared look for text links; passing false keeps the 14-point font rather than scaling it to the
// button height.
void styleLink (juce::HyperlinkButton& link, juce::Colour colour, juce::Justification justification)
{
    link.setColour (juce::HyperlinkButton::textColourId, colour);
    link.setFont (juce::Font (14.0f, juce::Font::bold), false, justification);
    link.setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

// Returns an empty pointer when the text is not valid XML, and makeLinkButton then leaves the
// button without images.
std::unique_ptr<juce::Drawable> makeDrawable (const juce::String& svgText)
{
    if (const auto xml = juce::parseXML (svgText))
        return juce::Drawable::createFromSVG (*xml);

    return {};
}
} // namespace

//==============================================================================
HelpComponent::SafeLinkButton::SafeLinkButton (HelpComponent& panel,
                                               const juce::String& linkText,
                                               const juce::String& address)
    : juce::HyperlinkButton (linkText, juce::URL (address)), owner (panel)
{
}

// Replaces the hyperlink's default click, so the address, query parameters included, is opened
// only through the owner's openLink hook; with no hook set, a click does nothing.
void HelpComponent::SafeLinkButton::clicked()
{
    // The framework's own opening builds a shell command line on Linux.
    if (owner.openLink)
        owner.openLink (getURL().toString (true));
}

HelpComponent::LinkDrawableButton::LinkDrawableButton (const juce::String& name)
    : juce::DrawableButton (name, juce::DrawableButton::ImageFitted)
{
}

// Overriding the query makes the hand cursor independent of whatever setMouseCursor was given.
juce::MouseCursor HelpComponent::LinkDrawableButton::getMouseCursor() { return juce::MouseCursor::PointingHandCursor; }

//==============================================================================
HelpComponent::EditorTooltipLookAndFeel::EditorTooltipLookAndFeel()
{
    setColour (juce::TooltipWindow::backgroundColourId, juce::Colour (0xff2b3042));
    setColour (juce::TooltipWindow::textColourId, textColour);
    setColour (juce::TooltipWindow::outlineColourId, juce::Colour (0xff5b6078));
}

// Sizes the tooltip box from a laid-out copy of the text instead of a fixed estimate.
juce::Rectangle<int> HelpComponent::EditorTooltipLookAndFeel::getTooltipBounds (const juce::String& tipText,
                                                                                juce::Point<int> screenPos,
                                                                                juce::Rectangle<int> parentArea)
{
    // Laid out as the framework lays tooltip text out: 13 points, balanced lines up to 400 pixels.
    juce::AttributedString text;
    text.setJustification (juce::Justification::centred);
    text.append (tipText, juce::Font (13.0f, juce::Font::bold), textColour);
    juce::TextLayout layout;
    layout.createLayoutWithBalancedLineLengths (text, 400.0f);

    // Pads the text by 14 px across and 6 px down, capped at the parent area: a 200 by 36 layout
    // gives a 214 by 42 box.
    const auto width = juce::jmin ((int) (layout.getWidth() + 14.0f), parentArea.getWidth());
    const auto height = juce::jmin ((int) (layout.getHeight() + 6.0f), parentArea.getHeight());

    // Centred on the pointer and 24 px below it, then clamped inside the parent: a pointer at
    // (500, 300) gives (393, 324) unless the box would cross the parent's right or bottom edge.
    auto x = screenPos.x - width / 2;
    auto y = screenPos.y + 24;
    x = juce::jmax (parentArea.getX(), juce::jmin (x, parentArea.getRight() - width));
    y = juce::jmax (parentArea.getY(), juce::jmin (y, parentArea.getBottom() - height));
    return { x, y, width, height };
}

// Tips appear after 700 ms of hovering.
HelpComponent::IconTooltipWindow::IconTooltipWindow (juce::Component* parent) : juce::TooltipWindow (parent, 700) {}

void HelpComponent::IconTooltipWindow::addTipSource (juce::Component* component)
{
    // Duplicates are ignored, so registering a button twice keeps a single entry.
    sources.addIfNotAlreadyThere (component);
}

juce::String HelpComponent::IconTooltipWindow::getTipFor (juce::Component& component)
{
    // Walks from the hovered component up through its parents, so a child of a registered button
    // still shows that button's tip; any other component gets an empty string.
    for (auto* candidate = &component; candidate != nullptr; candidate = candidate->getParentComponent())
        if (sources.contains (candidate))
            return juce::TooltipWindow::getTipFor (*candidate);

    return {};
}

//==============================================================================
HelpComponent::HelpContentComponent::HelpContentComponent (HelpComponent& owner)
    : downloadLink (owner, "Download update", {})
    , mcpSetupLink (owner, "Set up Ambrel MCP", mcpSetupUrl)
    , noticesLink (owner, "Third-party notices", getTermsUrl() + "#notices")
{
    // Starting height only; paint measures the real height and resizes to it.
    setSize (600, 600);

    styleLink (downloadLink, juce::Colour (0xfff5bde6), juce::Justification::centredRight);
    // Added hidden; setUpdateInfo shows it only for an https download address.
    addChildComponent (downloadLink);

    styleLink (mcpSetupLink, headingColour, juce::Justification::centredLeft);
    mcpSetupLink.setTooltip ("Open the Ambrel MCP setup guide");
    addAndMakeVisible (mcpSetupLink);

    copyIdButton.setTooltip ("Copy this Pimbra MCP instance ID");
    copyIdButton.setColour (juce::TextButton::buttonColourId, juce::Colour (0xff24273a));
    copyIdButton.setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xff343a50));
    copyIdButton.setColour (juce::TextButton::textColourOffId, textColour);
    copyIdButton.setColour (juce::TextButton::textColourOnId, textColour);
    copyIdButton.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    // Stays disabled until setInstanceId supplies a non-empty ID.
    copyIdButton.setEnabled (false);
    copyIdButton.onClick = [this] { copyInstanceId(); };
    addAndMakeVisible (copyIdButton);

    styleLink (noticesLink, headingColour, juce::Justification::centredLeft);
    addAndMakeVisible (noticesLink);
}

void HelpComponent::HelpContentComponent::copyInstanceId()
{
    // With no ID there is nothing to copy, and the button text stays unchanged.
    if (instanceId.isEmpty())
        return;

    juce::SystemClipboard::copyTextToClipboard (instanceId);
    copyIdButton.setButtonText ("Copied");

    // The weak reference lets the delayed reset skip silently if the content is destroyed within
    // the 1200 ms.
    juce::WeakReference<HelpContentComponent> weakThis (this);
    juce::Timer::callAfterDelay (1200,
                                 [weakThis]
                                 {
                                     if (auto* self = weakThis.get())
                                         self->copyIdButton.setButtonText ("Copy ID");
                                 });
}

// Returns y plus 32, which is a 24 px heading line and 8 px of space below it.
int HelpComponent::HelpContentComponent::drawHeading (juce::Graphics& g,
                                                      const juce::String& text,
                                                      juce::Colour colour,
                                                      int y) const
{
    g.setColour (colour);
    g.setFont (juce::Font (18.0f, juce::Font::bold));
    g.drawText (text, 20, y, getWidth() - 40, 24, juce::Justification::centredLeft, true);
    return y + 32;
}

int HelpComponent::HelpContentComponent::drawBullets (juce::Graphics& g, const juce::StringArray& lines, int y) const
{
    g.setColour (textColour);
    g.setFont (juce::Font (14.0f));

    for (const auto& line : lines)
    {
        g.drawText (line, 20, y, getWidth() - 40, 22, juce::Justification::centredLeft, true);
        // Each bullet takes 24 px and the list ends with 16 px of space, so three bullets starting
        // at y 100 return 188.
        y += 24;
    }

    return y + 16;
}

int HelpComponent::HelpContentComponent::drawParagraph (juce::Graphics& g,
                                                        const juce::String& text,
                                                        int baselineOffset,
                                                        int height,
                                                        int y) const
{
    g.setColour (textColour);
    g.setFont (juce::Font (14.0f));
    // drawMultiLineText wraps the text but reports no height, so each caller passes a fixed height
    // that must cover every wrapped line at the panel's width.
    g.drawMultiLineText (text, 20, y + baselineOffset, getWidth() - 40);
    return y + height;
}

int HelpComponent::HelpContentComponent::drawTable (juce::Graphics& g,
                                                    const std::vector<std::pair<const char*, const char*>>& rows,
                                                    int y) const
{
    g.setColour (textColour);
    g.setFont (juce::Font (14.0f));

    for (const auto& [key, meaning] : rows)
    {
        // The key column is 220 px wide from x 20; the meaning starts at 240 and runs to 20 px
        // short of the right edge.
        g.drawText (key, 20, y, 220, 22, juce::Justification::centredLeft, true);
        g.drawText (meaning, 240, y, getWidth() - 260, 22, juce::Justification::centredLeft, true);
        y += 24;
    }

    return y + 16;
}

void HelpComponent::HelpContentComponent::paint (juce::Graphics& g)
{
    // Child positions are set here rather than in resized because they depend on where the text
    // above them ends.
    const auto w = getWidth();
    int y = 20;

    // The notice box appears only when a newer version is known. With w 600, the link gets 150 px
    // at x 418 and the two text lines get 386 px.
    if (latestVersion.isNotEmpty())
    {
        const auto box = juce::Rectangle<float> (20.5f, 20.5f, (float) (w - 41), 57.0f);
        g.setColour (juce::Colour (0xff24273a));
        g.fillRoundedRectangle (box, 6.0f);
        g.setColour (juce::Colour (0xe0f5bde6));
        g.drawRoundedRectangle (box, 6.0f, 1.0f);

        const auto linkWidth = juce::jmin (150, w - 64);
        const auto textWidth = (w - 64) - linkWidth;
        g.setColour (juce::Colour (0xffffe6fa));
        g.setFont (juce::Font (15.0f, juce::Font::bold));
        g.drawFittedText ("Update available: v" + latestVersion,
                          32,
                          28,
                          textWidth,
                          22,
                          juce::Justification::centredLeft,
                          1);
        g.setColour (textColour);
        g.setFont (juce::Font (13.0f));
        g.drawFittedText ("A new Pimbra release is available.",
                          32,
                          50,
                          textWidth,
                          20,
                          juce::Justification::centredLeft,
                          1);
        downloadLink.setBounds (w - 32 - linkWidth, 37, linkWidth, 24);
        // The 57 px box plus spacing pushes everything below it down by 72 px.
        y += 72;
    }
    else
    {
        // Collapses the link's bounds when no notice box is drawn.
        downloadLink.setBounds ({});
    }

    g.setColour (headingColour);
    g.setFont (juce::Font (20.0f, juce::Font::bold));
    g.drawText ("About Pimbra", 20, y, w - 40, 28, juce::Justification::centredLeft, true);
    y += 36;
    // Paragraph heights are fixed: 70 px here and 184 px for the next one.
    y = drawParagraph (g,
                       "Pimbra is a MIDI drum-pattern workstation that builds song sections from chained 16-step "
                       "grooves. Browse the library, edit the grid, save projects, then play or drag MIDI into your "
                       "host.",
                       14,
                       70,
                       y);

    y = drawHeading (g, "Quick Start", headingColour, y);
    y = drawBullets (g,
                     { "- Pick a section, then browse or replace a chain slot.",
                       "- Edit hits in the grid; Ctrl adds calm hits, Shift adds accents, and drag paints steps.",
                       "- Shape the section with Speed, Humanize, Drift, and Chaos.",
                       "- Press Write or Cmd/Ctrl + S to commit the edited section before moving on.",
                       "- Drag Outputs into your DAW, or use Projects to save the full arrangement." },
                     y);

    y = drawHeading (g, "Core Workflow", headingColour, y);
    y = drawBullets (g,
                     { "- Projects hold sections such as Intro, Drop, Break, Riser, Fill, and Outro.",
                       "- Each section owns a chain plus Speed, Humanize, Drift, and Chaos.",
                       "- The Chain row can repeat slots like A A A B, replace, or append.",
                       "- Write commits the edited section; Revert restores the last written project state.",
                       "- Projects saves and loads Pimbra arrangements without changing this instance's device "
                       "profile.",
                       "- The {} panel imports and exports full sectioned project JSON." },
                     y);

    y = drawHeading (g, "Ambrel MCP", headingColour, y);
    y = drawParagraph (
        g,
        "The Ambrel MCP tool finds Pimbra by itself; there is no mode to switch on.\n"
        "Without an open plug-in it lists, reads, creates, updates and deletes saved project JSON. Saved projects\n"
        "leave out device and routing settings, and loading a project keeps this instance's routing.\n"
        "Through a live instance it lists, reads and validates output profiles, creates, updates or deletes custom\n"
        "ones, and makes a profile active on the chosen instance. Factory profiles are read-only; compare note\n"
        "mappings with your device's manual. With several instances open, pick one by its instance ID below.\n"
        "The latest live musical JSON edit can be undone.",
        14,
        184,
        y);

    // The instance box holds the ID text and the Copy ID button, which is up to 76 px wide at the
    // right. The setup link sits 10 px below the box, and the section uses 100 px in all.
    const auto box = juce::Rectangle<int> (20, y, w - 40, 50);
    g.setColour (juce::Colour (0xff24273a));
    g.fillRoundedRectangle (box.toFloat(), 6.0f);
    g.setColour (juce::Colour (0xff5b6078));
    g.drawRoundedRectangle (box.toFloat().reduced (0.5f), 6.0f, 1.0f);
    const auto copyWidth = juce::jmin (76, w - 64);
    copyIdButton.setBounds (w - 32 - copyWidth, y + 8, copyWidth, 34);
    g.setColour (juce::Colour (0xffa5adcb));
    g.setFont (juce::Font (12.0f, juce::Font::bold));
    g.drawText ("Current instance ID", 32, y + 5, w - 64 - copyWidth, 18, juce::Justification::centredLeft, true);
    g.setColour (textColour);
    g.setFont (juce::Font (13.0f));
    g.drawFittedText (instanceId, 32, y + 23, w - 64 - copyWidth, 22, juce::Justification::centredLeft, 1);
    mcpSetupLink.setBounds (20, y + 60, 180, 24);
    y += 100;

    y = drawHeading (g, "Pattern Tools", headingColour, y);
    y = drawBullets (g, getPatternToolsBullets(), y);

    y = drawHeading (g, "Grid Controls", headingColour, y);
    y = drawTable (g,
                   { { "Left Click", "Add step (normal velocity)" },
                     { "Ctrl + Click", "Add calm hit (soft)" },
                     { "Shift + Click", "Add accent hit" },
                     { "Right Click", "Remove step" },
                     { "Ctrl + Right Click", "Revert changed step" },
                     { "Drag", "Paint on/off across steps" },
                     { "Drag Up/Down", "Add/remove ratchet sub-hit" },
                     { "Scroll Up", "Add ratchet sub-hit" },
                     { "Scroll Down", "Remove ratchet sub-hit" } },
                   y);

    y = drawHeading (g, "Shortcuts", headingColour, y);
    y = drawTable (g,
                   { { "Cmd/Ctrl + S", "Write edited section" },
                     { "Cmd/Ctrl + Shift + S", "Revert edited section" },
                     { "Cmd/Ctrl + Z", "Undo pattern edit" },
                     { "Cmd/Ctrl + Shift + Z", "Redo pattern edit" } },
                   y);

    y = drawHeading (g, "Pattern Library Sources", sourceHeadingColour, y);
    y = drawParagraph (g,
                       "The factory patterns are curated from public rhythm references and open drum-pattern "
                       "collections, and edited for Pimbra's 16-step grid, chain workflow and velocity model.",
                       20,
                       98,
                       y);

    y = drawHeading (g, "Privacy", headingColour, y);
    // The toggle and terms link belong to the outer panel, which sets these pointers; they are
    // positioned only once set.
    if (consentToggle != nullptr)
        consentToggle->setBounds (20, y, w - 40, 22);
    y += 28;

    juce::AttributedString consent;
    consent.setJustification (juce::Justification::topLeft);
    consent.setWordWrap (juce::AttributedString::byWord);
    // The consent text goes through a TextLayout so its wrapped height is known and the terms link
    // can sit just below it. The max with 1 keeps the wrap width positive on a zero-width panel.
    consent.append (ambrel::TelemetryClient::getConsentText(), juce::Font (14.0f), juce::Colour (0xdbcad3f5));
    juce::TextLayout consentLayout;
    consentLayout.createLayout (consent, (float) juce::jmax (1, w - 40));
    consentLayout.draw (g, juce::Rectangle<float> (20.0f, (float) y, (float) (w - 40), consentLayout.getHeight()));
    y += juce::roundToInt (consentLayout.getHeight()) + 6;
    if (termsLink != nullptr)
        termsLink->setBounds (20, y, 150, 24);
    y += 40;

    y = drawHeading (g, "Third-party Notices", sourceHeadingColour, y);
    g.setColour (textColour);
    g.setFont (juce::Font (14.0f));
    g.drawText ("Built with JUCE.", 20, y + 8, w - 40, 20, juce::Justification::centredLeft, true);
    noticesLink.setBounds (20, y + 30, 150, 24);

    // The extra 78 px covers the notices line, the link and the bottom margin.
    neededHeight = y + 78;

    // The resize happens after this paint returns, through the message queue. The repaint it
    // causes, at an unchanged width, computes the same height, so it resizes only once. The weak
    // reference drops the call if the content is gone first.
    if (getHeight() != neededHeight)
    {
        juce::WeakReference<HelpContentComponent> weakThis (this);
        juce::MessageManager::callAsync (
            [weakThis]
            {
                if (auto* self = weakThis.get())
                    self->setSize (self->getWidth(), self->neededHeight);
            });
    }
}

//==============================================================================
HelpComponent::HelpComponent() : termsLink (*this, "Terms & Privacy", getTermsUrl())
{
    // Default hook: hands the address to the kit's https-only opener, which refuses other schemes.
    openLink = [] (const juce::String& url) { return ambrel::openHttpsLink (url); };

    closeButton.setColour (juce::TextButton::buttonColourId, juce::Colour (0xff24273a));
    closeButton.setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xff343a50));
    closeButton.setColour (juce::TextButton::textColourOffId, juce::Colour (0xffa5adcb));
    closeButton.setColour (juce::TextButton::textColourOnId, juce::Colour (0xffa5adcb));
    closeButton.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    closeButton.onClick = [this]
    {
        if (onClose)
            onClose();
    };
    addAndMakeVisible (closeButton);

    // Starts unticked without firing onClick. A click reports the new state through
    // onTelemetryConsentChanged, and the panel itself stores nothing.
    consentToggle.setToggleState (false, juce::dontSendNotification);
    consentToggle.setColour (juce::ToggleButton::textColourId, textColour);
    consentToggle.setColour (juce::ToggleButton::tickColourId, headingColour);
    consentToggle.setTooltip (ambrel::TelemetryClient::getConsentText());
    consentToggle.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    consentToggle.onClick = [this]
    {
        if (onTelemetryConsentChanged)
            onTelemetryConsentChanged (consentToggle.getToggleState());
    };

    styleLink (termsLink, headingColour, juce::Justification::centredLeft);

    // makeLinkButton wires a click to openLink only for a non-empty address; the email button gets
    // an empty address and its own click handler below.
    makeLinkButton (websiteButton, globeSvg, "Open Ambrel website", websiteUrl);
    makeLinkButton (documentationButton, bookSvg, "Open Pimbra user guide", userGuideUrl);
    makeLinkButton (emailButton, envelopeSvg, "Contact AMBREL support", {});
    emailButton.onClick = [this]
    {
        if (onContactSupport)
            onContactSupport();
    };
    makeLinkButton (discordButton, chatSvg, "Join Ambrel on Discord", discordUrl);

    // Only the four icon buttons are registered, so other components with tooltips get no tip from
    // this window.
    tooltipWindow.setOpaque (false);
    tooltipWindow.setLookAndFeel (&tooltipLookAndFeel);
    for (auto* source : { &websiteButton, &documentationButton, &emailButton, &discordButton })
        tooltipWindow.addTipSource (source);

    // The toggle and terms link remain members of the outer panel but become children of the
    // scrolled content, so they scroll with the text that paint places them under.
    content.consentToggle = &consentToggle;
    content.termsLink = &termsLink;
    content.addAndMakeVisible (consentToggle);
    content.addAndMakeVisible (termsLink);

    viewport.setScrollBarsShown (true, false, false, false);
    // Passing false means the viewport does not own the content, which is a member of this panel.
    viewport.setViewedComponent (&content, false);
    addAndMakeVisible (viewport);
}

HelpComponent::~HelpComponent()
{
    // Detaches the look-and-feel and the viewed component before the members they point to are
    // destroyed.
    tooltipWindow.setLookAndFeel (nullptr);
    viewport.setViewedComponent (nullptr, false);
}

juce::StringArray HelpComponent::getPatternToolsBullets()
{
    // Six bullets, drawn in this order under the "Pattern Tools" heading.
    return { "- Pattern Browser - 204 factory patterns, 20 sections, and saved user patterns.",
             "- Interactive Grid - Edit six rows with velocity, mutes, and bracketed ratchets.",
             "- Fill Mode - Generate a fill variation, then return to the base pattern.",
             "- Device Profiles - Map output notes or create custom drum-machine mappings.",
             "- Outputs - Drag the full active section or individual rows into your DAW as MIDI.",
             "- Groove Controls - Shape each section with Speed, Humanize, Drift, and Chaos." };
}

juce::String HelpComponent::getTermsUrl() { return ambrel::ServiceEndpoints::getTermsUrl(); }

void HelpComponent::makeLinkButton (LinkDrawableButton& button,
                                    const juce::String& svgText,
                                    const juce::String& tooltip,
                                    const juce::String& url)
{
    addAndMakeVisible (button);
    button.setTooltip (tooltip);
    button.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    button.setEdgeIndent (2);

    // The hover image is the same SVG with the shared stroke colour string replaced, and it serves
    // for both the over and down states. When the text does not parse, no images are set.
    const auto normal = makeDrawable (svgText);
    const auto highlighted = makeDrawable (svgText.replace ("#cad3f5", "#f4f7ff"));
    if (normal != nullptr)
        button.setImages (normal.get(), highlighted.get(), highlighted.get());

    // Without an address, the button gets no click handler here, and the caller must attach its
    // own.
    if (url.isNotEmpty())
        button.onClick = [this, url]
        {
            if (openLink)
                openLink (url);
        };
}

void HelpComponent::setUpdateInfo (const juce::String& latestVersion, const juce::String& downloadUrl)
{
    content.latestVersion = latestVersion;

    // A link from the web service is shown only when it is one the panel would open.
    const bool showLink = latestVersion.isNotEmpty() && ambrel::ServiceEndpoints::isHttpsUrl (downloadUrl);
    // The URL is cleared when the link is hidden, so a hidden link holds no address.
    content.downloadLink.setURL (juce::URL (showLink ? downloadUrl : juce::String()));
    content.downloadLink.setVisible (showLink);
    content.repaint();
}

void HelpComponent::setInstanceId (const juce::String& id)
{
    content.instanceId = id;
    content.copyIdButton.setEnabled (id.isNotEmpty());
    content.repaint();
}

void HelpComponent::resized()
{
    const auto width = getWidth();
    const auto height = getHeight();

    // The close button is pinned 129 px from the right edge, and the icons are laid out leftwards
    // from it, each 28 px wide with 8 px gaps. At width 1000, close sits at 871, then
    // documentation at 831, email at 795, chat at 759 and website at 723.
    closeButton.setBounds (width - 129, 56, 64, 23);

    auto x = closeButton.getX() - 12;
    for (auto* button : { &documentationButton, &emailButton, &discordButton, &websiteButton })
    {
        x -= 28;
        button->setBounds (x, 54, 28, 27);
        x -= 8;
    }

    // The viewport has 50 px side margins and runs from y 105 to 88 px above the bottom; jmax
    // keeps its size from going negative in a tiny window.
    viewport.setBounds (50, 105, juce::jmax (0, width - 100), juce::jmax (0, height - 193));
    // The width leaves 20 px for the vertical scroll bar. The height resets to 600, and the
    // content's next paint restores its measured height.
    content.setBounds (content.getX(), content.getY(), juce::jmax (0, viewport.getWidth() - 20), 600);
}

void HelpComponent::paint (juce::Graphics& g)
{
    // The card is inset about 40 px on every side over a translucent backdrop that fills the whole
    // component.
    const auto width = (float) getWidth();
    const auto height = (float) getHeight();
    const auto card =
        juce::Rectangle<float> (40.5f, 40.5f, juce::jmax (0.0f, width - 81.0f), juce::jmax (0.0f, height - 81.0f));

    g.fillAll (juce::Colour (0xd8070911));
    g.setColour (juce::Colour (0xff11111b));
    g.fillRoundedRectangle (card, 6.0f);

    juce::Path header;
    // The radius is capped at half the card width so the corners fit a narrow card; only the two
    // top corners are rounded, so the header joins the card body below.
    const auto radius = juce::jmin (6.0f, (width - 80.0f) / 2.0f);
    header.addRoundedRectangle (40.0f,
                                40.0f,
                                juce::jmax (0.0f, width - 80.0f),
                                55.0f,
                                radius,
                                radius,
                                true,
                                true,
                                false,
                                false);
    g.setColour (juce::Colour (0xff181926));
    g.fillPath (header);

    g.setColour (textColour);
    g.setFont (juce::Font (24.0f, juce::Font::bold));
    g.drawText ("Help & Privacy",
                juce::Rectangle<int> (65, 40, juce::jmax (0, getWidth() - 130), 55),
                juce::Justification::centredLeft,
                true);

    // A 38 px footer strip sits 40 px above the bottom, with a 1 px divider on its top edge. The
    // version text is right-aligned, 25 px in from the strip's right end.
    const auto footer = juce::Rectangle<int> (42, getHeight() - 78, juce::jmax (0, getWidth() - 84), 38);
    g.setColour (juce::Colour (0xb824273a));
    g.fillRect (footer);
    g.setColour (juce::Colour (0x615b6078));
    g.fillRect (43, footer.getY(), juce::jmax (0, getWidth() - 86), 1);

    g.setColour (juce::Colour (0xe0a5adcb));
    g.setFont (juce::Font (12.0f, juce::Font::bold));
    g.drawText ("v" JucePlugin_VersionString,
                footer.getRight() - 25 - 80,
                footer.getY(),
                80,
                footer.getHeight(),
                juce::Justification::centredRight,
                false);

    g.setColour (juce::Colour (0xff5b6078));
    g.drawRoundedRectangle (card, 6.0f, 2.0f);
}
