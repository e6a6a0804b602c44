/*
 * Tests the support dialog inside a 960 x 512 window, with a local HTTP server playing the support
 * service and an environment variable pointing the dialog's default endpoint at it. Tests fill the
 * form, click Send and wait until the status leaves its sending text; then they check the status
 * line, which controls are enabled, and the JSON body the server received. answer sets the
 * server's reply for the support path before a send, including replies that are delayed or never
 * come. They cover opening, field limits, wrapping of long text, validation, success, refusal,
 * cancelling and an unreachable service.
 */
#include "gui/support/GuiTestBench.h"
#include "kit/dialogs/SupportDialog.h"
#include "model/JsonGuard.h"
#include "support/LocalHttpServer.h"
#include "support/ScopedEnvironmentVariable.h"

#include <chrono>

namespace
{
using ambrel::SupportDialog;

const juce::String supportPath = "/api/plugin-support";

/** The editor's 960 x 512 window with the dialog as its hidden child, the service played by a local server. */
struct SupportWindow : public juce::Component
{
    // The dialog starts hidden and covers the whole window.
    explicit SupportWindow (SupportDialog::Config config) : dialog (std::move (config))
    {
        addChildComponent (dialog);
        setSize (960, 512);
        dialog.setBounds (getLocalBounds());
    }

    // The window's own background, which the veil check below compares against.
    void paint (juce::Graphics& g) override { g.fillAll (juce::Colour (0xff181926)); }

    SupportDialog dialog;
};

class SupportDialogTest : public ::testing::Test
{
protected:
    LocalHttpServer server;
    // Set before the window is built, because the Config made by makeConfig takes its default
    // endpoint from this variable, as the last test shows.
    ScopedEnvironmentVariable serviceBase { "AMBREL_SERVICE_BASE_URL", server.getBaseUrl().toStdString() };
    SupportWindow window { makeConfig() };
    SupportDialog& dialog = window.dialog;
    GuiTestBench::ShownOnDesktop shown { window };
    GuiTestBench::UserInput user { window };
    // Counts onClose calls, each one a close of the dialog.
    int closes = 0;

    static SupportDialog::Config makeConfig()
    {
        SupportDialog::Config config;
        config.productId = "pimbra";
        config.productName = "Pimbra";
        config.version = "1.1.0";
        config.format = "vst3";
        return config;
    }

    void SetUp() override
    {
        ASSERT_TRUE (server.isRunning());
        dialog.onClose = [this] { ++closes; };
    }

    // never makes the server accept the request and not reply; delayMs holds the reply back.
    void answer (int status, const juce::String& body, bool never = false, int delayMs = 0)
    {
        LocalHttpServer::Response response;
        response.status = status;
        response.body = body;
        response.neverAnswer = never;
        response.delayMs = delayMs;
        server.setResponse (supportPath, response);
    }

    void fillForm (const juce::String& email, const juce::String& description)
    {
        dialog.emailField.setText (email, false);
        dialog.descriptionField.setText (description, false);
    }

    // Pumps messages until the status shows anything but the sending text; the result says whether
    // that happened before the bench gave up.
    bool waitForStatusOtherThanSending()
    {
        return GuiTestBench::pumpMessagesUntil ([this] { return dialog.getStatusText() != "Sending securely..."; });
    }
};
} // namespace

TEST_F (SupportDialogTest, OpenShowsAFreshFormInFrontWithTheAddressTrimmed)
{
    EXPECT_FALSE (dialog.isVisible());
    EXPECT_EQ (dialog.getName(), "Contact AMBREL support");

    // The address passed in is trimmed into the email field, and the rest of the form starts
    // empty.
    dialog.open ("  someone@example.com  ");
    ASSERT_TRUE (dialog.isVisible());
    EXPECT_EQ (dialog.emailField.getText(), "someone@example.com");
    EXPECT_TRUE (dialog.descriptionField.getText().isEmpty());
    EXPECT_FALSE (dialog.includeProjectToggle.getToggleState());
    EXPECT_EQ (dialog.includeProjectToggle.getButtonText(), "Include current project JSON");
    EXPECT_EQ (dialog.cancelButton.getButtonText(), "Cancel");
    EXPECT_EQ (dialog.sendButton.getButtonText(), "Send to AMBREL");
    EXPECT_TRUE (dialog.getStatusText().isEmpty());
    EXPECT_TRUE (dialog.emailField.hasKeyboardFocus (false));

    EXPECT_EQ (dialog.getCardBounds(), juce::Rectangle<int> (220, 99, 520, 314));
    EXPECT_EQ (dialog.emailField.getBounds(), juce::Rectangle<int> (236, 162, 488, 25));
    EXPECT_EQ (dialog.descriptionField.getBounds(), juce::Rectangle<int> (236, 207, 488, 68));
    EXPECT_EQ (dialog.sendButton.getBounds(), juce::Rectangle<int> (608, 377, 116, 30));
    EXPECT_EQ (dialog.cancelButton.getBounds(), juce::Rectangle<int> (524, 377, 76, 30));

    const auto image = GuiTestBench::saveSnapshot (window, "SupportDialogOpen");
    EXPECT_PIXEL_NEAR (image, 225, 104, SupportDialog::titleBandColour);
    EXPECT_PIXEL_NEAR (image, 225, 360, SupportDialog::cardColour);
    EXPECT_PIXEL_NEAR (image, 612, 392, SupportDialog::accentColour); // the Send button
    // The corner pixel no longer matches the window's fill, so something is drawn across the whole
    // window behind the card.
    EXPECT_FALSE (GuiTestBench::colourNear (image.getPixelAt (5, 5), juce::Colour (0xff181926))) << "the veil";
}

TEST_F (SupportDialogTest, FieldsKeepTheirLimitsAsTheUserTypes)
{
    dialog.open ({});
    user.type (dialog.emailField, "me@");
    EXPECT_EQ (dialog.emailField.getText(), "me@");

    // A long paste is cut to maxEmailLength characters.
    dialog.emailField.insertTextAtCaret (juce::String::repeatedString ("a", 400));
    EXPECT_EQ (dialog.emailField.getText().length(), SupportDialog::maxEmailLength);

    user.type (dialog.descriptionField, "Line one");
    // Return in the description adds a line break instead of sending.
    user.pressKey (dialog.descriptionField, juce::KeyPress (juce::KeyPress::returnKey));
    EXPECT_TRUE (dialog.descriptionField.getText().contains ("\n")) << "Return starts a new line";
    dialog.descriptionField.insertTextAtCaret (juce::String::repeatedString ("b", 5000));
    EXPECT_EQ (dialog.descriptionField.getText().length(), SupportDialog::maxDescriptionLength);
}

TEST_F (SupportDialogTest, ADescriptionAtItsLimitStaysQuickToEditAndIsSentWhole)
{
    using Clock = std::chrono::steady_clock;
    const auto utf8 = [] (const char* text) { return juce::String::fromUTF8 (text); };
    const auto limit = SupportDialog::maxDescriptionLength;

    // Pasted at the field's limit. Wrapped, one word took 0.1 s to lay out, and about as long again at every
    // keystroke; words and lines take a few milliseconds.
    const struct
    {
        const char* what;
        juce::String unit;
        bool wraps;
    } cases[] = {
        { "one word of wide letters", "W", false },
        { "one word of two-byte letters", utf8 ("\xc3\xa9"), false },
        { "one word of emoji", utf8 ("\xf0\x9f\xa5\x81"), false },
        { "one word of CJK", utf8 ("\xe9\xbc\x93"), false },
        { "words", "word ", true },
        { "emoji words", utf8 ("\xf0\x9f\xa5\x81\xf0\x9f\xa5\x81\xf0\x9f\xa5\x81 "), true },
        { "short lines", "\nabc", true },
    };

    answer (201, R"({"ok": true, "requestId": "SR-9"})");

    for (const auto& [what, unit, wraps] : cases)
    {
        SCOPED_TRACE (what);
        // Repeats the unit to fill the limit exactly: a five-character unit such as the words case
        // gives limit / 5 copies, and the assertion checks that this divides with no remainder.
        const auto text = juce::String::repeatedString (unit, limit / unit.length());
        ASSERT_EQ (text.length(), limit);
        dialog.open ("someone@example.com");
        dialog.descriptionField.grabKeyboardFocus();

        // A paste past the limit, the window painted, then ten keystrokes that leave the text as it was. What keeps
        // this quick is that a word too long to wrap is not wrapped, checked below: all of it takes about 50 ms (0.5 s
        // in the sanitizers' build), and 1 s (10 s) with the word wrapped, the more the wider the letters.
        const auto start = Clock::now();
        // One unit past the limit; the field cuts it back to text.
        dialog.descriptionField.insertTextAtCaret (text + unit);
        window.createComponentSnapshot (window.getLocalBounds());

        // Five backspaces and five retypes of the unit's last character are the ten keystrokes,
        // each pair leaving the text as it was.
        for (int keystroke = 0; keystroke < 5; ++keystroke)
        {
            user.pressKey (dialog.descriptionField, juce::KeyPress (juce::KeyPress::backspaceKey));
            user.type (dialog.descriptionField, unit.getLastCharacters (1));
        }

        window.createComponentSnapshot (window.getLocalBounds());
        const auto elapsed = Clock::now() - start;
        EXPECT_LT (elapsed, std::chrono::seconds (20))
            << std::chrono::duration_cast<std::chrono::milliseconds> (elapsed).count() << " ms";

        EXPECT_TRUE (dialog.descriptionField.getText() == text) << "the field keeps its limit and the text";
        // Text that fits the field's width has wrapped; a single word wider than the field has
        // not.
        EXPECT_EQ (dialog.descriptionField.getTextWidth() <= dialog.descriptionField.getWidth(), wraps)
            << "a word too long to wrap scrolls sideways; other text wraps";

        user.clickCentre (dialog.sendButton);
        ASSERT_TRUE (waitForStatusOtherThanSending());
        ASSERT_TRUE (dialog.wasSent()) << dialog.getStatusText();
        const auto requests = server.getRequests (supportPath);
        ASSERT_FALSE (requests.empty());
        // The message sent equals the text trimmed at both ends, as for units that end in a blank
        // or start with a line break.
        EXPECT_TRUE (Pimbra::parseGuardedJson (requests.back().body)["message"].toString() == text.trim())
            << "the message was cut or changed";
    }
}

TEST_F (SupportDialogTest, TheDescriptionWrapsAgainOnceNoWordIsTooLongToWrap)
{
    const auto wraps = [this]
    {
        // Lets the field lay out again before its width is measured.
        GuiTestBench::pumpMessages (50);
        return dialog.descriptionField.getTextWidth() <= dialog.descriptionField.getWidth();
    };
    // About six lines of the field each, twelve together.
    const auto half = juce::String::repeatedString ("W", 250);

    dialog.open ({});
    user.type (dialog.descriptionField, "It freezes when ");
    EXPECT_TRUE (wraps());

    // Deleting the blank between two words that wrap makes one that is too long.
    dialog.descriptionField.insertTextAtCaret (half + " " + half);
    EXPECT_TRUE (wraps());
    // "It freezes when " is 16 characters, so the caret goes to 16 + 250 + 1 = 267, just past the
    // blank, and the backspace removes it.
    dialog.descriptionField.setCaretPosition (16 + half.length() + 1);
    user.pressKey (dialog.descriptionField, juce::KeyPress (juce::KeyPress::backspaceKey));
    EXPECT_TRUE (dialog.descriptionField.getText() == "It freezes when " + half + half);
    EXPECT_FALSE (wraps());

    // Typing more keeps it unwrapped; selecting the word and typing over it wraps again.
    user.type (dialog.descriptionField, "xy");
    EXPECT_FALSE (wraps());
    // Selects everything after the first 16 characters, so the typed sentence replaces the long
    // word.
    dialog.descriptionField.setHighlightedRegion ({ 16, dialog.descriptionField.getTotalNumChars() });
    const juce::String sentence =
        "I load a project with many sections, and the grid stays empty until I reopen the window.";
    user.type (dialog.descriptionField, sentence);
    EXPECT_TRUE (dialog.descriptionField.getText() == "It freezes when " + sentence);
    EXPECT_TRUE (wraps());
    EXPECT_GT (dialog.descriptionField.getTextHeight(), 20) << "on more than one line";

    // A reopened form starts empty and wrapping.
    dialog.descriptionField.insertTextAtCaret (half + half + half);
    EXPECT_FALSE (wraps());
    dialog.open ({});
    EXPECT_TRUE (dialog.descriptionField.isEmpty());
    user.type (dialog.descriptionField, "Short");
    EXPECT_TRUE (wraps());
}

TEST_F (SupportDialogTest, InvalidInputIsNamedOnTheStatusLineAndNothingIsSent)
{
    struct Case
    {
        const char* email;
        const char* description;
        const char* status;
    };

    // Each bad email fails the email check; the last case trims to nine characters, one short of
    // the ten needed.
    const Case cases[] = {
        { "someone.example.com", "Something broke badly", "Enter a valid reply email." },
        { "@example.com", "Something broke badly", "Enter a valid reply email." },
        { "someone@.com", "Something broke badly", "Enter a valid reply email." },
        { "someone@example.", "Something broke badly", "Enter a valid reply email." },
        { "someone@example", "Something broke badly", "Enter a valid reply email." },
        { "someone@example.com", "  123456789  ", "Describe the issue in at least 10 characters." },
    };

    for (const auto& c : cases)
    {
        dialog.open ({});
        fillForm (c.email, c.description);
        user.clickCentre (dialog.sendButton);
        EXPECT_EQ (dialog.getStatusText(), c.status) << c.email;
        EXPECT_TRUE (dialog.isStatusError());
        EXPECT_TRUE (dialog.sendButton.isEnabled());
    }

    // The last case failed on its description, so that field has the focus.
    EXPECT_TRUE (dialog.descriptionField.hasKeyboardFocus (false)) << "the field to fix has the focus";

    // The attached snapshot must exist when asked for.
    dialog.open ({});
    // Trimmed to exactly ten characters, so this description passes and only the project check can
    // fail.
    fillForm ("someone@example.com", "  1234567890  ");
    user.clickCentre (dialog.includeProjectToggle);
    ASSERT_TRUE (dialog.includeProjectToggle.getToggleState());
    // A snapshot that is only blanks is treated as not captured, and a missing callback is treated
    // the same way.
    dialog.getProjectJson = [] { return juce::String ("   "); };
    user.clickCentre (dialog.sendButton);
    EXPECT_EQ (dialog.getStatusText(), "The current project could not be captured.");

    dialog.getProjectJson = nullptr;
    user.clickCentre (dialog.sendButton);
    EXPECT_EQ (dialog.getStatusText(), "The current project could not be captured.");

    // Gives any stray request time to arrive before checking that the server got none.
    GuiTestBench::pumpMessages (200);
    EXPECT_TRUE (server.getRequests().empty());
}

TEST_F (SupportDialogTest, ASentMessageShowsItsReferenceAndLocksTheForm)
{
    // Held back long enough that the form is seen while it is sending, however quickly the request goes out.
    answer (201, R"({"ok": true, "requestId": "SR-7", "message": "Thanks, we will reply soon."})", false, 1000);
    dialog.getProjectJson = [] { return juce::String (R"(  {"format": "ambrel-plugin-project"}  )"); };
    dialog.open ("someone@example.com");
    fillForm ("someone@example.com", "The chain strip freezes.");
    user.clickCentre (dialog.includeProjectToggle);
    user.clickCentre (dialog.sendButton);

    EXPECT_EQ (dialog.getStatusText(), "Sending securely...");
    EXPECT_FALSE (dialog.isStatusError());
    EXPECT_FALSE (dialog.emailField.isEnabled());
    EXPECT_FALSE (dialog.descriptionField.isEnabled());
    EXPECT_FALSE (dialog.includeProjectToggle.isEnabled());
    EXPECT_FALSE (dialog.sendButton.isEnabled());
    // While sending, only Cancel stays usable.
    EXPECT_TRUE (dialog.cancelButton.isEnabled());

    ASSERT_TRUE (waitForStatusOtherThanSending());
    EXPECT_EQ (dialog.getStatusText(), "Message sent. Reference: SR-7");
    EXPECT_FALSE (dialog.isStatusError());
    EXPECT_TRUE (dialog.wasSent());
    EXPECT_EQ (dialog.cancelButton.getButtonText(), "Close");
    EXPECT_EQ (dialog.sendButton.getButtonText(), "Sent");
    EXPECT_FALSE (dialog.sendButton.isEnabled());
    EXPECT_FALSE (dialog.emailField.isEnabled());
    GuiTestBench::saveSnapshot (window, "SupportDialogSent");

    const auto requests = server.getRequests (supportPath);
    ASSERT_EQ (requests.size(), 1u);
    const auto body = Pimbra::parseGuardedJson (requests[0].body);
    EXPECT_EQ (body["reply_email"].toString(), "someone@example.com");
    EXPECT_EQ (body["message"].toString(), "The chain strip freezes.");
    EXPECT_EQ (body["product"].toString(), "pimbra");
    EXPECT_EQ (body["platform"].toString(), "linux");
    EXPECT_EQ (body["format"].toString(), "vst3");
    // The snapshot is sent trimmed of its surrounding blanks.
    EXPECT_EQ (body["project_json"].toString(), R"({"format": "ambrel-plugin-project"})");

    // Sent stays sent: another click sends nothing; Close hides the dialog.
    dialog.sendRequest();
    GuiTestBench::pumpMessages (100);
    EXPECT_EQ (server.getRequests (supportPath).size(), 1u);

    user.clickCentre (dialog.cancelButton);
    EXPECT_FALSE (dialog.isVisible());
    EXPECT_EQ (closes, 1);
}

TEST_F (SupportDialogTest, ARefusalShowsTheServicesTextAndLeavesTheFormForAnotherTry)
{
    answer (200, R"({"ok": false, "message": "Please include more detail."})");
    dialog.open ("someone@example.com");
    fillForm ("someone@example.com", "It does not work at all.");
    user.clickCentre (dialog.sendButton);
    ASSERT_TRUE (waitForStatusOtherThanSending());

    EXPECT_EQ (dialog.getStatusText(), "Please include more detail.");
    EXPECT_TRUE (dialog.isStatusError());
    EXPECT_FALSE (dialog.wasSent());
    EXPECT_TRUE (dialog.sendButton.isEnabled());
    EXPECT_TRUE (dialog.emailField.isEnabled());
    EXPECT_EQ (dialog.sendButton.getButtonText(), "Send to AMBREL");

    const auto image = GuiTestBench::saveSnapshot (window, "SupportDialogRefused");
    EXPECT_PIXEL_NEAR (image, 225, 360, SupportDialog::cardColour);

    // An empty reply with status 429 maps to the dialog's own wait-and-retry text.
    answer (429, "");
    user.clickCentre (dialog.sendButton);
    ASSERT_TRUE (waitForStatusOtherThanSending());
    EXPECT_EQ (dialog.getStatusText(), "Too many support requests. Please wait a minute and try again.");
}

TEST_F (SupportDialogTest, EscapeDuringSendingCancelsAndTheNextOpenIsClean)
{
    // The server takes the request and never replies, so the send stays open.
    answer (200, {}, true);
    dialog.open ("someone@example.com");
    fillForm ("someone@example.com", "Sending takes forever here.");
    user.clickCentre (dialog.sendButton);
    // Waits until the request has reached the server, so Escape cancels one that is under way.
    ASSERT_TRUE (server.waitForRequests (supportPath, 1, 10000));

    EXPECT_TRUE (user.pressKey (dialog, juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_FALSE (dialog.isVisible());
    EXPECT_EQ (closes, 1);
    // The dialog closes its connection rather than leaving it open.
    EXPECT_TRUE (server.waitForConnectionsClosedByClient (1, 5000));
    GuiTestBench::pumpMessages (300);
    // The status keeps its sending text because a cancelled request reports no outcome.
    EXPECT_EQ (dialog.getStatusText(), "Sending securely...") << "a cancelled request shows no outcome";

    dialog.open ({});
    EXPECT_TRUE (dialog.getStatusText().isEmpty());
    EXPECT_TRUE (dialog.sendButton.isEnabled());
    EXPECT_TRUE (dialog.emailField.getText().isEmpty());

    // Other keys are not the dialog's.
    EXPECT_FALSE (dialog.keyPressed (juce::KeyPress ('a')));
}

TEST_F (SupportDialogTest, AnUnreachableServiceIsSaidSo)
{
    // A port with nothing listening, so the connection is refused.
    const LocalHttpServer::ClosedPort closedPort;
    ASSERT_NE (closedPort.getPort(), 0);
    SupportDialog::Config config = makeConfig();
    config.endpointUrl = "http://127.0.0.1:" + juce::String (closedPort.getPort()) + supportPath;
    SupportWindow other (config);
    // A second window placed below the first, with its own endpoint.
    GuiTestBench::ShownOnDesktop otherShown (other, { 0, 600 });
    other.dialog.open ("someone@example.com");
    other.dialog.emailField.setText ("someone@example.com", false);
    other.dialog.descriptionField.setText ("Nothing reaches you.", false);
    other.dialog.sendRequest();

    // The wait's result is not checked; the assertions below fail on their own if the status never
    // changes.
    GuiTestBench::pumpMessagesUntil ([&other] { return other.dialog.getStatusText() != "Sending securely..."; });

    EXPECT_EQ (other.dialog.getStatusText(), "Could not reach AMBREL support. Check your connection and try again.");
    EXPECT_TRUE (other.dialog.isStatusError());
}

TEST (SupportDialogLook, TheDefaultEndpointIsTheConfiguredServiceOrNone)
{
    {
        // An https base gets the support path appended.
        const ScopedEnvironmentVariable base ("AMBREL_SERVICE_BASE_URL", "https://api.ambrel.example");
        EXPECT_EQ (SupportDialog::Config().endpointUrl, "https://api.ambrel.example/api/plugin-support");
    }

    // A base with any other scheme leaves the endpoint empty.
    const ScopedEnvironmentVariable off ("AMBREL_SERVICE_BASE_URL", "ftp://api.ambrel.example");
    EXPECT_EQ (SupportDialog::Config().endpointUrl, "");
}
