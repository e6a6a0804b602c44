/*
 * Tests the help panel by placing it in a fixed-size window on the desktop. The fixture replaces
 * the panel's link, close, support and consent callbacks with recorders, so each test checks what
 * a click reported rather than what it would do outside the program. The content places its links
 * and sets its height only while painting. SetUp and every test that changes state therefore paint
 * the content and pump messages before checking any position. The tests cover layout, the copy-ID
 * button and its delayed reset (also after the panel is deleted), the download link, callbacks,
 * tooltips and the pattern-count bullet.
 */
#include "editor/components/HelpComponent.h"
#include "editor/look/EditorButtonLookAndFeel.h"
#include "gui/support/GuiTestBench.h"
#include "kit/services/ServiceEndpoints.h"
#include "kit/services/TelemetryClient.h"
#include "model/FactoryPatterns.h"

#include <set>

namespace
{
/** Runs messages (delayed calls included) until the condition holds or about three seconds passed. */
template <typename Condition>
bool waitForMessages (Condition condition)
{
    // The counter is unsigned, so the subtraction still gives the elapsed milliseconds if the
    // counter wraps between the two reads.
    const auto start = juce::Time::getMillisecondCounter();
    while (! condition() && juce::Time::getMillisecondCounter() - start < 3000)
    {
        // Pumping lets due messages and delayed calls run, and the short sleep gives timers that
        // are not yet due time to come due without a busy spin.
        GuiTestBench::pumpMessages (20);
        juce::Thread::sleep (10);
    }
    // The condition is checked once more, so one that became true on the last pump still counts; a
    // timeout returns false.
    return condition();
}

// Gives the panel a parent with the editor's look-and-feel and a fixed 960 by 512 size, so the
// pixel positions and colours the tests expect are reproducible.
struct HelpWindow : public juce::Component
{
    HelpWindow()
    {
        setLookAndFeel (&look);
        addAndMakeVisible (panel);
        setSize (960, 512);
        panel.setBounds (getLocalBounds());
    }
    // Clears the window's look-and-feel pointer before the member look is destroyed, so no
    // component is left pointing at it.
    ~HelpWindow() override { setLookAndFeel (nullptr); }

    void paint (juce::Graphics& g) override { g.fillAll (juce::Colour (0xff181926)); }

    // Declared before panel, so it is built before the panel and destroyed after it.
    EditorButtonLookAndFeel look;
    HelpComponent panel;
};

class HelpComponentTest : public ::testing::Test
{
protected:
    // Members are initialised in declaration order, so window must come first: the references
    // below and the desktop and input helpers all use it.
    HelpWindow window;
    HelpComponent& panel = window.panel;
    HelpComponent::HelpContentComponent& content = panel.content;
    GuiTestBench::ShownOnDesktop shown { window };
    GuiTestBench::UserInput user { window };
    juce::StringArray openedLinks;
    int closes = 0, supportRequests = 0;
    std::vector<bool> consents;

    void SetUp() override
    {
        // Records the address instead of opening it; returning true reports the link as handled.
        panel.openLink = [this] (const juce::String& url)
        {
            openedLinks.add (url);
            return true;
        };
        panel.onClose = [this] { ++closes; };
        panel.onContactSupport = [this] { ++supportRequests; };
        panel.onTelemetryConsentChanged = [this] (bool consent) { consents.push_back (consent); };
        paintContent();
    }

    /** The content places its links and sets its height while it paints. */
    void paintContent()
    {
        // Rendering the content into a scratch snapshot runs its paint, which places the links and
        // sets the height; the pump then runs whatever that queued.
        GuiTestBench::saveSnapshot (content, "HelpContentScratch");
        GuiTestBench::pumpMessages();
    }

    /** Scrolls the help text so that the component (a child of the content) is in view, as a user would. */
    void scrollTo (juce::Component& component)
    {
        // Leaves a 40 pixel margin above the component, clamped at 0 for components near the top
        // of the content.
        panel.viewport.setViewPosition (0, juce::jmax (0, component.getY() - 40));
        GuiTestBench::pumpMessages();
    }

    /** Runs messages until the condition holds or about three seconds of real time passed. */
    template <typename Condition>
    static bool waitFor (Condition condition)
    {
        return waitForMessages (condition);
    }
};
} // namespace

TEST_F (HelpComponentTest, LayoutAndTheLongTextScrolls)
{
    // The header buttons sit right to left from Close, with each step 36 pixels in from the last:
    // 791, 755, 719, then 683 for the website icon.
    EXPECT_EQ (panel.closeButton.getBounds(), juce::Rectangle<int> (831, 56, 64, 23));
    EXPECT_EQ (panel.documentationButton.getX(), 791);
    EXPECT_EQ (panel.emailButton.getX(), 755);
    EXPECT_EQ (panel.discordButton.getX(), 719);
    EXPECT_EQ (panel.websiteButton.getBounds(), juce::Rectangle<int> (683, 54, 28, 27));
    EXPECT_EQ (panel.viewport.getBounds(), juce::Rectangle<int> (50, 105, 860, 319));
    EXPECT_EQ (content.getWidth(), 840);
    // Far taller than the 319 pixel viewport, so the text has to scroll.
    EXPECT_GT (content.getHeight(), 1700) << "the content takes the height its text needs";
    EXPECT_EQ (content.getHeight(), content.neededHeight);
    // The setup link is placed 60 pixels below the instance box, whose top comes from laying out
    // the text at this width.
    EXPECT_EQ (content.mcpSetupLink.getY(), 702 + 60) << "instance box at 702 for a content 840 wide";

    panel.setSize (960, 500);
    // Resizing puts the content back to a 600 pixel height; only the next paint sets the needed
    // height again.
    EXPECT_EQ (content.getHeight(), 600) << "a resize resets the height until the next paint";
    paintContent();
    EXPECT_EQ (content.getHeight(), content.neededHeight);

    const auto snapshot = GuiTestBench::saveSnapshot (window, "HelpPanel");
    // Two sample pixels: one inside the card area left of the viewport, one in the header band,
    // which shows the window's own fill.
    EXPECT_PIXEL_NEAR (snapshot, 45, 300, 0xff11111b) << "card";
    EXPECT_PIXEL_NEAR (snapshot, 45, 60, 0xff181926) << "header band";
}

TEST_F (HelpComponentTest, CopyIdIsEnabledOnlyWithAnIdAndResetsAfterItsDelay)
{
    // Seeds the clipboard, so a copy that wrongly wrote an empty string would be seen.
    juce::SystemClipboard::copyTextToClipboard ("before");
    EXPECT_FALSE (content.copyIdButton.isEnabled());
    content.copyInstanceId();
    EXPECT_EQ (juce::SystemClipboard::getTextFromClipboard(), "before") << "an empty ID copies nothing";
    EXPECT_EQ (content.copyIdButton.getButtonText(), "Copy ID");

    panel.setInstanceId ("3f0c2a9e-5d41-4e2b-9a7c-0b1d2e3f4a5b");
    EXPECT_TRUE (content.copyIdButton.isEnabled());
    paintContent();
    scrollTo (content.copyIdButton);
    user.clickCentre (content.copyIdButton);
    EXPECT_EQ (juce::SystemClipboard::getTextFromClipboard(), "3f0c2a9e-5d41-4e2b-9a7c-0b1d2e3f4a5b");
    EXPECT_EQ (content.copyIdButton.getButtonText(), "Copied");
    // The label returns to its first text only after a delay; waitFor pumps messages until it has.
    EXPECT_TRUE (waitFor ([this] { return content.copyIdButton.getButtonText() == "Copy ID"; }));

    // An empty ID disables the button again.
    panel.setInstanceId ({});
    EXPECT_FALSE (content.copyIdButton.isEnabled());
}

// The panel starts a delayed label reset and is deleted at the end of the block before that reset
// runs.
TEST (HelpComponentLifetime, ACopyResetThatFindsThePanelGoneDoesNothing)
{
    {
        HelpComponent panel;
        panel.setInstanceId ("abc");
        panel.content.copyInstanceId();
    }

    // A second, living panel's reset runs after the first one's: once it has, so has the first.
    HelpComponent witness;
    witness.setInstanceId ("def");
    witness.content.copyInstanceId();
    EXPECT_TRUE (waitForMessages ([&] { return witness.content.copyIdButton.getButtonText() == "Copy ID"; }))
        << "the delayed reset of the deleted panel ran before this one without touching it";
}

TEST_F (HelpComponentTest, TheDownloadLinkShowsOnlyForAnHttpsAddress)
{
    struct Case
    {
        const char* version;
        const char* url;
        bool notice;
        bool link;
    };

    // All cases except the last have a version, so the notice shows. The link shows only for the
    // first, a plain https address. Empty, http, a script scheme, an address with a user part and
    // one with a space are refused. An empty version hides both notice and link.
    const Case cases[] = {
        { "1.2.0", "https://downloads.example.com/pimbra-1.2.0.zip", true, true },
        { "1.2.0", "", true, false },
        { "1.2.0", "http://downloads.example.com/pimbra.zip", true, false },
        { "1.2.0", "javascript:alert(1)", true, false },
        { "1.2.0", "https://user@downloads.example.com/x", true, false },
        { "1.2.0", "https://downloads.example.com/a b", true, false },
        { "", "https://downloads.example.com/pimbra.zip", false, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.version) + " " + c.url);
        panel.setUpdateInfo (c.version, c.url);
        paintContent();
        EXPECT_EQ (content.latestVersion.isNotEmpty(), c.notice);
        EXPECT_EQ (content.downloadLink.isVisible(), c.link);

        if (c.link)
        {
            // Right-aligned in the content: 840 wide minus a 32 pixel margin minus the link's 150
            // pixel width puts its left edge at 658.
            EXPECT_EQ (content.downloadLink.getBounds(), juce::Rectangle<int> (840 - 32 - 150, 37, 150, 24));
            openedLinks.clear();
            user.clickCentre (content.downloadLink);
            // The click hands the exact address given to setUpdateInfo to openLink.
            EXPECT_EQ (openedLinks, juce::StringArray (c.url));
        }
    }

    panel.setUpdateInfo ("1.2.0", "https://downloads.example.com/pimbra-1.2.0.zip");
    paintContent();
    const auto snapshot = GuiTestBench::saveSnapshot (window, "HelpPanelWithUpdate");
    // A point 24 pixels right of and 60 pixels below the viewport's top-left corner, which lies
    // inside the notice box.
    EXPECT_PIXEL_NEAR (snapshot, 50 + 24, 105 + 60, 0xff24273a) << "update notice box";
}

TEST_F (HelpComponentTest, LinksConsentAndClose)
{
    user.clickCentre (panel.websiteButton);
    user.clickCentre (panel.documentationButton);
    user.clickCentre (panel.discordButton);
    // The addresses arrive in the order the buttons were clicked.
    EXPECT_EQ (openedLinks,
               juce::StringArray (HelpComponent::websiteUrl, HelpComponent::userGuideUrl, HelpComponent::discordUrl));

    user.clickCentre (panel.emailButton);
    EXPECT_EQ (supportRequests, 1);
    // The email button only calls onContactSupport; openLink is not called.
    EXPECT_EQ (openedLinks.size(), 3) << "the support link opens no address";

    // Every address the panel links to is one the https-only opener accepts.
    for (const auto& link : { HelpComponent::getTermsUrl(),
                              juce::String (HelpComponent::mcpSetupUrl),
                              juce::String (HelpComponent::websiteUrl),
                              juce::String (HelpComponent::userGuideUrl),
                              juce::String (HelpComponent::discordUrl),
                              content.noticesLink.getURL().toString (true),
                              content.mcpSetupLink.getURL().toString (true),
                              panel.termsLink.getURL().toString (true) })
        EXPECT_TRUE (ambrel::ServiceEndpoints::isHttpsUrl (link)) << link;

    // The toggle is scrolled into view before it is clicked, as a user would do.
    scrollTo (panel.consentToggle);
    user.clickCentre (panel.consentToggle);
    user.clickCentre (panel.consentToggle);
    // Two clicks report true then false, so the starting state is off.
    EXPECT_EQ (consents, (std::vector<bool> { true, false })) << "the state after each click";

    user.clickCentre (panel.closeButton);
    EXPECT_EQ (closes, 1);
    // The panel only reports the click; it does not hide itself.
    EXPECT_TRUE (panel.isVisible()) << "the owner decides what Close does";
}

TEST_F (HelpComponentTest, OnlyTheIconLinksHaveTooltipsAndTheyStayInThePanel)
{
    // The tip window asks whether the window is the foreground process's; a click makes it so.
    user.clickCentre (panel.closeButton);

    auto& tips = panel.tooltipWindow;
    // Only the four header icons give the tooltip window a tip.
    EXPECT_EQ (tips.getTipFor (panel.websiteButton), "Open Ambrel website");
    EXPECT_EQ (tips.getTipFor (panel.documentationButton), "Open Pimbra user guide");
    EXPECT_EQ (tips.getTipFor (panel.emailButton), "Contact AMBREL support");
    EXPECT_EQ (tips.getTipFor (panel.discordButton), "Join Ambrel on Discord");

    // The toggle holds the consent text as its tooltip, yet the tooltip window is expected to show
    // nothing for it.
    EXPECT_FALSE (panel.consentToggle.getTooltip().isEmpty()) << "the toggle carries the consent text";
    EXPECT_EQ (panel.consentToggle.getTooltip(), juce::String (ambrel::TelemetryClient::getConsentText()));
    EXPECT_TRUE (tips.getTipFor (panel.consentToggle).isEmpty());
    EXPECT_TRUE (tips.getTipFor (content.copyIdButton).isEmpty());
    EXPECT_TRUE (tips.getTipFor (content.mcpSetupLink).isEmpty());
    EXPECT_TRUE (tips.getTipFor (panel.closeButton).isEmpty());

    // Placed centred 24 pixels below the pointer, kept inside the parent area.
    auto& look = panel.tooltipLookAndFeel;
    const juce::Rectangle<int> area (0, 0, 960, 512);
    // For a pointer at (480, 100), the tip's top is at 124 and its centre is at x 480.
    const auto middle = look.getTooltipBounds ("Open Ambrel website", { 480, 100 }, area);
    EXPECT_EQ (middle.getY(), 124);
    EXPECT_NEAR (middle.getCentreX(), 480, 1);
    // Near the bottom-right corner, the tip is pushed back so that its right and bottom edges are
    // the area's 960 and 512.
    const auto corner = look.getTooltipBounds ("Open Ambrel website", { 955, 505 }, area);
    EXPECT_EQ (corner.getRight(), 960);
    EXPECT_EQ (corner.getBottom(), 512);
    // Near the left edge, the centred tip would start left of 0, so it is clamped to x 0.
    const auto left = look.getTooltipBounds ("Open Ambrel website", { 2, 10 }, area);
    EXPECT_EQ (left.getX(), 0);
}

TEST_F (HelpComponentTest, NoTipWhileAMouseButtonIsHeld)
{
    user.clickCentre (panel.closeButton);
    // While the button is held, the tooltip window returns no tip, even for an icon that has one.
    user.press (panel.closeButton, { 3, 3 });
    EXPECT_TRUE (panel.tooltipWindow.getTipFor (panel.websiteButton).isEmpty());
    user.release (panel.closeButton, { 3, 3 });
    // Releasing the button brings the tip back.
    EXPECT_EQ (panel.tooltipWindow.getTipFor (panel.websiteButton), "Open Ambrel website");
}

TEST (HelpComponentText, TheFactoryLibraryBulletStatesItsRealSize)
{
    // The expected text is built from the loaded library itself, counting patterns and distinct
    // section names.
    const auto library = Pimbra::loadFactoryPatterns();
    std::set<std::string> sections;
    for (const auto& pattern : library)
        sections.insert (pattern.section);

    const auto expected =
        juce::String (library.size()) + " factory patterns, " + juce::String (sections.size()) + " sections";
    // Fixes the counts, so a change to the library fails here and the bullet text has to be
    // updated with it.
    EXPECT_EQ (expected, "204 factory patterns, 20 sections");
    EXPECT_TRUE (HelpComponent::getPatternToolsBullets()[0].contains (expected))
        << HelpComponent::getPatternToolsBullets()[0];
}
