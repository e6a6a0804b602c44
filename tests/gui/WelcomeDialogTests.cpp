/*
 * Tests the first-run welcome dialog by driving it with simulated clicks and key presses. Each
 * test gets temporary user folders, a telemetry client with no endpoint, and a window that holds
 * the dialog hidden. showIfNeeded reads the stored telemetry section to decide whether to show the
 * dialog, and the consent toggle starts from any choice already stored. Continue hides the dialog,
 * reports the consent through onClose and writes it to the settings; Escape and clicks outside the
 * card leave it open. Opened links are collected in a list so no browser is launched.
 */
#include "gui/support/GuiTestBench.h"
#include "kit/dialogs/WelcomeDialog.h"
#include "kit/services/SettingsStore.h"
#include "support/HeldSettingsLock.h"
#include "support/ScopedEnvironmentVariable.h"
#include "support/TemporaryUserFolders.h"

namespace
{
using ambrel::TelemetryClient;
using ambrel::WelcomeDialog;

const juce::String description = "Pimbra turns drum patterns into editable song sections and MIDI.";

// The product name can be overridden so one test can check how a whitespace-only name is handled.
TelemetryClient::Config makeTelemetryConfig (const juce::String& productName = "Pimbra")
{
    TelemetryClient::Config config;
    config.productId = "pimbra";
    config.productName = productName;
    config.version = "1.1.0";
    config.settingsFolder = "AMBREL/Pimbra";
    config.format = "vst3";
    // The consent and welcome versions are the values the tests later expect to read back from
    // consent_version and welcome_version.
    config.consentVersion = "2026-07-10";
    config.welcomeVersion = "2026-07-10";
    return config; // no endpoint: nothing is ever sent from these tests
}

// Only the description is set; every other welcome option keeps its default.
WelcomeDialog::Config makeWelcomeConfig (const juce::String& text)
{
    WelcomeDialog::Config config;
    config.description = text;
    return config;
}

/** The editor's window with the dialog as its hidden child. */
struct WelcomeWindow : public juce::Component
{
    // The default 960 px width gives the first test's card geometry: a 540 px card centred in 960
    // px starts at (960 - 540) / 2 = 210.
    WelcomeWindow (TelemetryClient& telemetry, WelcomeDialog::Config config, int width = 960, int height = 512)
        : dialog (telemetry, std::move (config))
    {
        // addChildComponent adds the dialog without making it visible, so it stays hidden until
        // showIfNeeded decides to show it.
        addChildComponent (dialog);
        setSize (width, height);
        // The dialog covers the whole window, so a click at (5, 5) lands on the dialog outside its
        // card rather than on the window.
        dialog.setBounds (getLocalBounds());
    }

    // An opaque fill gives snapshots a known colour behind the dialog.
    void paint (juce::Graphics& g) override { g.fillAll (juce::Colour (0xff181926)); }

    WelcomeDialog dialog;
};

class WelcomeDialogTest : public ::testing::Test
{
protected:
    // Members are built in declaration order, so the temporary folders exist before the client
    // touches settings, and they are destroyed after it.
    TemporaryUserFolders userFolders;
    // Sets an https service base; the terms-link test expects the terms path appended to this
    // address.
    ScopedEnvironmentVariable serviceBase { "AMBREL_SERVICE_BASE_URL", "https://ambrel.example" };
    TelemetryClient telemetry { makeTelemetryConfig() };
    WelcomeWindow window { telemetry, makeWelcomeConfig (description) };
    WelcomeDialog& dialog = window.dialog;
    // Shown on the desktop so that simulated input reaches the components.
    GuiTestBench::ShownOnDesktop shown { window };
    GuiTestBench::UserInput user { window };
    // Each onClose call appends its consent flag, so comparing against a one-element vector proves
    // there was exactly one close and what it reported.
    std::vector<bool> closes;
    juce::StringArray openedLinks;

    // SetUp runs after the fixture's members are built, so both callbacks are in place before any
    // test calls showIfNeeded.
    void SetUp() override
    {
        dialog.onClose = [this] (bool consent) { closes.push_back (consent); };
        // Returning true reports the link as opened.
        dialog.openLink = [this] (const juce::String& url)
        {
            openedLinks.add (url);
            return true;
        };
    }

    // Builds a new SettingsStore on the same folder on each call and returns only its telemetry
    // section.
    static juce::var telemetrySection() { return ambrel::SettingsStore ("AMBREL/Pimbra").getSection ("telemetry"); }
};
} // namespace

TEST_F (WelcomeDialogTest, AFirstRunShowsTheDialogWithConsentOnAndContinueStoresIt)
{
    EXPECT_FALSE (dialog.isVisible());
    ASSERT_TRUE (dialog.showIfNeeded());
    EXPECT_TRUE (dialog.isVisible());
    EXPECT_TRUE (dialog.consentToggle.getToggleState());
    EXPECT_EQ (dialog.getName(), "Welcome to Pimbra");
    EXPECT_EQ (dialog.consentToggle.getButtonText(), "Help improve Pimbra");
    EXPECT_EQ (dialog.consentToggle.getTooltip(), juce::String (TelemetryClient::getConsentText()));
    EXPECT_EQ (dialog.termsLink.getButtonText(), "Terms & Privacy");
    EXPECT_EQ (dialog.continueButton.getButtonText(), "Continue");

    // The card is computed from the dialog's own bounds, which match the 960 x 512 window.
    const auto card = dialog.getCardBounds (dialog.getLocalBounds());
    EXPECT_EQ (card.getX(), 210);
    EXPECT_EQ (card.getWidth(), 540);
    // The card may use at most the window height less 4 px at the top and bottom: 512 - 8 = 504,
    // just as the small-window test gets 292 from 300.
    EXPECT_LE (card.getHeight(), 504);
    // The Continue button sits 18 px inside the card's right edge, and the terms link sits 18 px
    // inside its left edge.
    EXPECT_EQ (dialog.continueButton.getBounds().getRight(), card.getRight() - 18);
    EXPECT_EQ (dialog.continueButton.getWidth(), 88);
    EXPECT_EQ (dialog.termsLink.getX(), card.getX() + 18);

    const auto image = GuiTestBench::saveSnapshot (window, "WelcomeDialogFirstRun");
    // Samples a pixel just inside the card's top-left corner to check the title band colour, and a
    // pixel near the left edge of the Continue button to check the accent colour.
    EXPECT_PIXEL_NEAR (image, card.getX() + 4, card.getY() + 8, WelcomeDialog::titleBandColour);
    EXPECT_PIXEL_NEAR (image,
                       dialog.continueButton.getX() + 3,
                       dialog.continueButton.getBounds().getCentreY(),
                       WelcomeDialog::accentColour);

    user.clickCentre (dialog.continueButton);
    EXPECT_FALSE (dialog.isVisible());
    ASSERT_EQ (closes, std::vector<bool> { true });

    const auto section = telemetrySection();
    EXPECT_TRUE ((bool) section["telemetry_enabled"]);
    EXPECT_EQ (section["consent_version"].toString(), "2026-07-10");
    EXPECT_EQ (section["welcome_version"].toString(), "2026-07-10");
    // 36 characters is the length of a hyphenated UUID string; an install id is created only when
    // consent is given.
    EXPECT_EQ (section["install_id"].toString().length(), 36);
    EXPECT_TRUE (section["first_seen_at_utc"].toString().isNotEmpty());
    EXPECT_TRUE (telemetry.isTelemetryEnabled());

    // Seen for this welcome version: the next window does not show it.
    EXPECT_FALSE (dialog.showIfNeeded());
    EXPECT_FALSE (dialog.isVisible());
}

// Turning the toggle off before Continue still marks the welcome as seen, but stores a refusal.
TEST_F (WelcomeDialogTest, ContinueWithTheToggleOffStoresTheRefusalAndMarksTheWelcome)
{
    ASSERT_TRUE (dialog.showIfNeeded());
    user.clickCentre (dialog.consentToggle);
    EXPECT_FALSE (dialog.consentToggle.getToggleState());
    user.clickCentre (dialog.continueButton);

    ASSERT_EQ (closes, std::vector<bool> { false });
    const auto section = telemetrySection();
    EXPECT_FALSE ((bool) section["telemetry_enabled"]);
    EXPECT_EQ (section["welcome_version"].toString(), "2026-07-10");
    // After a refusal no install id is created, so the stored value is empty.
    EXPECT_EQ (section["install_id"].toString(), "");
    EXPECT_FALSE (telemetry.isWelcomeNeeded());
}

TEST_F (WelcomeDialogTest, AUserWhoDeclinedIsNotAskedAgainWithTheBoxTicked)
{
    // Declined in the help panel under an older welcome: the new welcome shows, starting from that choice.
    telemetry.setTelemetryEnabled (false);
    ASSERT_TRUE (dialog.showIfNeeded());
    EXPECT_FALSE (dialog.consentToggle.getToggleState());

    user.clickCentre (dialog.continueButton);
    EXPECT_FALSE ((bool) telemetrySection()["telemetry_enabled"]);
    ASSERT_EQ (closes, std::vector<bool> { false });

    // Given earlier: starts ticked.
    TemporaryUserFolders fresh;
    telemetry.setTelemetryEnabled (true);
    ASSERT_TRUE (dialog.showIfNeeded());
    EXPECT_TRUE (dialog.consentToggle.getToggleState());
}

TEST_F (WelcomeDialogTest, OnlyContinueClosesTheDialog)
{
    ASSERT_TRUE (dialog.showIfNeeded());
    // Neither Escape nor a click outside the card closes the dialog, and nothing is recorded as
    // seen.
    user.pressKey (dialog, juce::KeyPress (juce::KeyPress::escapeKey));
    user.click (window, { 5, 5 });
    EXPECT_TRUE (dialog.isVisible());
    EXPECT_TRUE (closes.empty());
    EXPECT_TRUE (telemetry.isWelcomeNeeded());
}

TEST_F (WelcomeDialogTest, TheTermsLinkOpensTheServicesTermsPage)
{
    ASSERT_TRUE (dialog.showIfNeeded());
    user.clickCentre (dialog.termsLink);
    // The https base from the fixture is used with the terms path appended.
    EXPECT_EQ (openedLinks.joinIntoString ("|"), "https://ambrel.example/terms");
    EXPECT_TRUE (dialog.isVisible());
}

TEST_F (WelcomeDialogTest, WithoutAnHttpsServiceTheTermsLinkOpensTheWebsitesTermsPage)
{
    // A plain-http base and an empty base both fall back to one fixed terms address.
    for (const auto* base : { "http://127.0.0.1:8080", "" })
    {
        const ScopedEnvironmentVariable service ("AMBREL_SERVICE_BASE_URL", base);
        // Each iteration reuses the fixture's client, which has not marked the welcome as seen, so
        // the new window still shows the dialog.
        WelcomeWindow other (telemetry, makeWelcomeConfig (description));
        other.dialog.openLink = [this] (const juce::String& url)
        {
            openedLinks.add (url);
            return true;
        };
        GuiTestBench::ShownOnDesktop otherShown (other);
        GuiTestBench::UserInput otherUser (other);
        ASSERT_TRUE (other.dialog.showIfNeeded());

        // Cleared here so that only the link opened in this iteration is compared.
        openedLinks.clear();
        otherUser.clickCentre (other.dialog.termsLink);
        EXPECT_EQ (openedLinks.joinIntoString ("|"), "https://ambrel.com/terms") << base;
    }
}

// While another holder keeps the settings locked, nothing can be read, so the dialog stays hidden
// rather than assuming consent.
TEST_F (WelcomeDialogTest, SettingsThatCannotBeReadShowNoWelcomeAndNoGuessedConsent)
{
    // A user who declined before this welcome version.
    ASSERT_TRUE (ambrel::SettingsStore ("AMBREL/Pimbra")
                     .replaceSection ("telemetry",
                                      juce::JSON::parse (R"({"telemetry_enabled": false, "consent_version": "x"})")));

    {
        // The lock lives only inside this block; once the block ends the settings can be read
        // again.
        const HeldSettingsLock otherInstance (ambrel::SettingsStore ("AMBREL/Pimbra"));
        ASSERT_TRUE (otherInstance.isHeld());
        EXPECT_FALSE (dialog.showIfNeeded());
        EXPECT_FALSE (dialog.isVisible());
    }

    // Asked again once the settings can be read: shown, starting from the stored choice.
    ASSERT_TRUE (dialog.showIfNeeded());
    // The stored refusal is read back, so the box starts unticked and Continue keeps the value
    // false.
    EXPECT_FALSE (dialog.consentToggle.getToggleState());
    user.clickCentre (dialog.continueButton);
    EXPECT_EQ (telemetrySection()["telemetry_enabled"], juce::var (false));
}

TEST_F (WelcomeDialogTest, ASettingsFileTheGuardRefusesShowsNoWelcomeWhileOneThatIsNoJsonIsAFirstRun)
{
    // A user who declined, with a part of the file that the JSON guard refuses (or text that is no JSON).
    const std::string declined = R"({"telemetry": {"telemetry_enabled": false, "consent_version": "x"}, "extra": )";
    // Builds an object with 300 members, k0 through k299, each set to 0.
    std::string manyMembers = "{";

    // The first member gets no leading comma: i = 0 gives "k0": 0, and i = 1 gives , "k1": 0.
    for (int i = 0; i < 300; ++i)
        manyMembers += (i > 0 ? ", \"k" : "\"k") + std::to_string (i) + "\": 0";

    struct Case
    {
        const char* name;
        std::string file;
        bool isFirstRun;
    };

    // The declined prefix leaves the "extra" value open and each case completes it: 69 arrays
    // inside the outer object make 70 levels, and 18446744073709551616 is 2^64. Only text after
    // the document makes the file non-JSON, which counts as a first run.
    const Case cases[] = {
        { "300 members", declined + manyMembers + "}}", false },
        { "2^64", declined + "18446744073709551616}", false },
        { "70 deep", declined + std::string (69, '[') + std::string (69, ']') + "}", false },
        { "an empty key", declined + R"({"": 1}})", false },
        { "text after the document", declined + "1} trailing", true },
    };

    const auto file = ambrel::SettingsStore ("AMBREL/Pimbra").getSettingsFile();

    for (const auto& c : cases)
    {
        ASSERT_TRUE (file.getParentDirectory().createDirectory());
        ASSERT_TRUE (file.replaceWithText (c.file));
        // Hiding the dialog and unticking the box before each case means any shown dialog or
        // ticked box must come from this case's call.
        dialog.setVisible (false);
        dialog.consentToggle.setToggleState (false, juce::dontSendNotification);

        EXPECT_EQ (dialog.showIfNeeded(), c.isFirstRun) << c.name;
        EXPECT_EQ (dialog.isVisible(), c.isFirstRun) << c.name;

        if (c.isFirstRun)
            EXPECT_TRUE (dialog.consentToggle.getToggleState()) << c.name << ": a first run starts ticked";
        else
            EXPECT_TRUE (file.loadFileAsString().toStdString() == c.file) << c.name << ": the file changed";
    }
}

TEST_F (WelcomeDialogTest, AnAbsentWelcomeVersionOrSettingsFolderNeverShowsTheDialog)
{
    // The unary plus turns each captureless lambda into a function pointer, so both share one type
    // in the initializer list.
    for (auto change : { +[] (TelemetryClient::Config& c) { c.welcomeVersion = {}; },
                         +[] (TelemetryClient::Config& c) { c.settingsFolder = {}; } })
    {
        auto config = makeTelemetryConfig();
        change (config);
        TelemetryClient other (config);
        WelcomeWindow otherWindow (other, makeWelcomeConfig (description));
        EXPECT_FALSE (otherWindow.dialog.showIfNeeded());
        EXPECT_FALSE (otherWindow.dialog.isVisible());
    }
}

TEST_F (WelcomeDialogTest, ABlankProductNameReadsAsProduct)
{
    // The name is whitespace only, which the dialog treats as blank and replaces with "Product" in
    // every caption.
    TelemetryClient blank (makeTelemetryConfig ("   "));
    WelcomeWindow blankWindow (blank, makeWelcomeConfig (description));
    EXPECT_EQ (blankWindow.dialog.getProductName(), "Product");
    EXPECT_EQ (blankWindow.dialog.getName(), "Welcome to Product");
    EXPECT_EQ (blankWindow.dialog.consentToggle.getButtonText(), "Help improve Product");
}

TEST_F (WelcomeDialogTest, ALongDescriptionInASmallWindowIsLimitedToTheWindow)
{
    const auto longText = juce::String::repeatedString ("A long description of the product. ", 80);
    // A 400 x 300 window paired with about 2,800 characters of description forces the card to be
    // limited by the window.
    WelcomeWindow small (telemetry, makeWelcomeConfig (longText), 400, 300);
    const auto card = small.dialog.getCardBounds (small.dialog.getLocalBounds());
    // The height is 300 less 4 px at the top and bottom, and the width is 400 less 12 px on each
    // side.
    EXPECT_EQ (card.getHeight(), 292);
    EXPECT_EQ (card.getWidth(), 376);
    EXPECT_EQ (card.getY(), 4);

    // The rows below the description get what is left, down to nothing; nothing leaves the card.
    EXPECT_TRUE (card.contains (small.dialog.consentToggle.getBounds()) || small.dialog.consentToggle.getHeight() == 0);
    EXPECT_LE (small.dialog.continueButton.getBottom(), card.getBottom());
    GuiTestBench::saveSnapshot (small, "WelcomeDialogSmallWindow");
}

TEST_F (WelcomeDialogTest, ParagraphHeightsGrowWithTheTextAndNeverDropBelowOne)
{
    // Empty text still measures 1, never 0.
    EXPECT_EQ (WelcomeDialog::measureParagraphHeight ({}, 100, 13.5f), 1);
    const auto one = WelcomeDialog::measureParagraphHeight ("Short", 500, 13.5f);
    const auto many = WelcomeDialog::measureParagraphHeight (juce::String::repeatedString ("word ", 200), 500, 13.5f);
    EXPECT_GT (one, 10);
    // The 1,000 characters of words wrap onto several lines at 500 px, so the height is more than
    // four single lines.
    EXPECT_GT (many, 4 * one);
    // A zero width measures the same as a width of 1.
    EXPECT_EQ (WelcomeDialog::measureParagraphHeight ("Short", 0, 13.5f),
               WelcomeDialog::measureParagraphHeight ("Short", 1, 13.5f));
}
