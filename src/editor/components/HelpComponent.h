#pragma once

#include "kit/services/ServiceEndpoints.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** The full-window "Help & Privacy" panel: a scrolling help text (what the product does, quick start,
    workflow, the assistant tool's set-up with this instance's ID, pattern tools, grid controls, shortcuts,
    library sources, privacy and notices), an update notice, the usage-data consent toggle and icon links to
    the maker's website, the user guide, support and the community chat.

    It reports through three hooks and never changes the consent by itself. Every link opens through openLink,
    which by default opens only https addresses, started with an argument list (ambrel::openHttpsLink). Only
    the four icon links show tooltips, through the panel's own tooltip window. Message thread only.
*/
class HelpComponent : public juce::Component
{
public:
    HelpComponent();
    ~HelpComponent() override;

    std::function<void()> onClose;
    std::function<void (bool)> onTelemetryConsentChanged;
    std::function<void()> onContactSupport;

    /** Opens a web address; the default opens https addresses in the browser and refuses others. */
    std::function<bool (const juce::String&)> openLink;

    /** A hyperlink that opens its address through the panel's openLink instead of the framework's shell-built
        command line. */
    class SafeLinkButton : public juce::HyperlinkButton
    {
    public:
        SafeLinkButton (HelpComponent& owner, const juce::String& linkText, const juce::String& address);
        void clicked() override;

    private:
        HelpComponent& owner;
    };

    /** An icon button that always shows the pointing-hand cursor. */
    class LinkDrawableButton : public juce::DrawableButton
    {
    public:
        explicit LinkDrawableButton (const juce::String& name);
        juce::MouseCursor getMouseCursor() override;
    };

    /** Places tooltips centred under the pointer, 24 pixels below it, inside the parent area. */
    class EditorTooltipLookAndFeel : public juce::LookAndFeel_V4
    {
    public:
        EditorTooltipLookAndFeel();
        juce::Rectangle<int> getTooltipBounds (const juce::String& tipText,
                                               juce::Point<int> screenPos,
                                               juce::Rectangle<int> parentArea) override;
    };

    /** A tooltip window that serves only the components on its list (and their children). */
    class IconTooltipWindow : public juce::TooltipWindow
    {
    public:
        explicit IconTooltipWindow (juce::Component* parent);
        void addTipSource (juce::Component* component);
        juce::String getTipFor (juce::Component& component) override;

    private:
        juce::Array<juce::Component*> sources;
    };

    /** The help text with the update notice, the instance box and the links inside it. */
    class HelpContentComponent : public juce::Component
    {
    public:
        HelpContentComponent (HelpComponent& owner);
        void paint (juce::Graphics& g) override;

        /** Copies the instance ID and shows "Copied" for 1200 ms. */
        void copyInstanceId();

        juce::ToggleButton* consentToggle = nullptr;
        juce::HyperlinkButton* termsLink = nullptr;
        juce::String latestVersion;
        SafeLinkButton downloadLink;
        SafeLinkButton mcpSetupLink;
        juce::TextButton copyIdButton { "Copy ID" };
        juce::String instanceId;
        SafeLinkButton noticesLink;

        /** The height the text needs at the current width; set by paint. */
        int neededHeight = 600;

    private:
        int drawHeading (juce::Graphics& g, const juce::String& text, juce::Colour colour, int y) const;
        int drawBullets (juce::Graphics& g, const juce::StringArray& lines, int y) const;
        /** Wrapped text whose first baseline is baselineOffset below y; returns y + height. */
        int drawParagraph (juce::Graphics& g, const juce::String& text, int baselineOffset, int height, int y) const;
        int drawTable (juce::Graphics& g, const std::vector<std::pair<const char*, const char*>>& rows, int y) const;

        JUCE_DECLARE_WEAK_REFERENCEABLE (HelpContentComponent)
    };

    juce::TextButton closeButton { "Close" };
    juce::ToggleButton consentToggle { "Help improve Pimbra" };
    SafeLinkButton termsLink;
    LinkDrawableButton websiteButton { "Website" };
    LinkDrawableButton documentationButton { "Documentation" };
    LinkDrawableButton emailButton { "Email" };
    LinkDrawableButton discordButton { "Discord" };
    EditorTooltipLookAndFeel tooltipLookAndFeel;
    IconTooltipWindow tooltipWindow { this };
    juce::Viewport viewport;
    HelpContentComponent content { *this };

    /** Shows the update notice with the version; the download link only for an https address. */
    void setUpdateInfo (const juce::String& latestVersion, const juce::String& downloadUrl);

    /** The assistant bridge's ID of this instance; Copy ID is enabled only when it is not empty. */
    void setInstanceId (const juce::String& id);

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** Where the links go. */
    static constexpr const char* websiteUrl = ambrel::ServiceEndpoints::websiteUrl;
    static constexpr const char* userGuideUrl = "https://ambrel.com/pimbra/guide";
    static constexpr const char* discordUrl = "https://discord.gg/ambrel";
    static constexpr const char* mcpSetupUrl = "https://ambrel.com/mcp/setup";

    /** The "Pattern Tools" bullets; the first states the factory library's size. */
    static juce::StringArray getPatternToolsBullets();

    /** The terms page of the maker's web service, else of the website. */
    static juce::String getTermsUrl();

private:
    void makeLinkButton (LinkDrawableButton& button,
                         const juce::String& svgText,
                         const juce::String& tooltip,
                         const juce::String& url);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HelpComponent)
};
