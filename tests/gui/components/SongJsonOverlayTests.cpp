/*
 * These tests drive SongJsonOverlay in a window shown on the desktop. They cover its layout, how
 * Apply sends text to the project, chain or pattern hook by the root keys, how failures are
 * reported, how the owner's refusal is shown, how quickly very long one-line JSON can be edited,
 * how pasting is checked, and the keys, hint and assistant links. The fixture stores each hook's
 * argument in an optional, so a test can tell which hook ran. The `refusal` text decides whether
 * the project hook succeeds. The editor's outline colour serves as the error sign: 0xffed8796
 * after a failure and 0xff5b6078 otherwise.
 */
#include "editor/components/SongJsonOverlay.h"
#include "gui/support/DesignAreaWindow.h"
#include "gui/support/GuiTestBench.h"
#include "model/PortableProject.h"

#include <chrono>
#include <optional>

namespace
{
// Fills instrument rows 0 and 1 so each pattern has content.
Pimbra::PatternData makePattern (const std::string& name)
{
    Pimbra::PatternData pattern;
    pattern.name = name;
    pattern.section = "Tests";
    pattern.instruments[0] = "x...x...x...x...";
    pattern.instruments[1] = "....x.......x...";
    return pattern;
}

// Each section gets a name "Part n" and a single pattern, so makeProjectJson (2) gives "Part 1"
// and "Part 2".
juce::String makeProjectJson (int sections)
{
    SongMode::SectionedProject project;
    for (int index = 0; index < sections; ++index)
    {
        SongMode::Section section;
        section.name = "Part " + juce::String (index + 1);
        section.sequence.push_back (makePattern ("Groove " + std::to_string (index + 1)));
        project.sections.push_back (section);
    }
    return project.toJson (false);
}

/** The largest project the panel takes (32 sections of 16 patterns of 12 rows), written on one line without a blank:
    one word of about 150,000 characters. */
juce::String makeLargestProjectOnOneLine()
{
    // The result is 32 sections × 16 patterns × 12 rows of 32 characters each, one word longer
    // than 100,000 characters, as the test asserts.
    SongMode::SectionedProject project;
    for (int index = 0; index < PortableProject::maxSections; ++index)
    {
        SongMode::Section section;
        // Names have no spaces because the spaces are removed from the whole text below, which
        // would also change any name that held one.
        section.name = "Part" + juce::String (index + 1);
        for (int slot = 0; slot < PortableProject::maxPatternsPerSection; ++slot)
        {
            auto pattern = makePattern ("Groove" + std::to_string (slot + 1));
            for (int row = 0; row < 12; ++row)
                pattern.instruments[row] = "x...x...x...x...x...x...x...x...";
            section.sequence.push_back (pattern);
        }
        project.sections.push_back (section);
    }
    // Parsing and writing again with the one-line flag puts everything on one line, and removing
    // spaces leaves no place where the editor could wrap.
    return juce::JSON::toString (juce::JSON::parse (project.toJson (false)), true).removeCharacters (" ");
}

// An empty key leaves out the "section" property, so both chains with and without a section can be
// built.
juce::String makeChainJson (const juce::String& sectionKey)
{
    SongMode::SongChain chain;
    chain.sequence = { makePattern ("A"), makePattern ("B") };
    auto json = juce::JSON::parse (chain.toJson());
    if (sectionKey.isNotEmpty())
        json.getDynamicObject()->setProperty ("section", sectionKey);
    return juce::JSON::toString (json);
}

// The depth counts the nested objects; nested (2) gives {"a":{"a":1}}. The tests use 80 to go past
// the panel's nesting limit.
juce::String nested (int depth)
{
    return juce::String::repeatedString ("{\"a\":", depth) + "1" + juce::String::repeatedString ("}", depth);
}

class SongJsonOverlayTest : public ::testing::Test
{
protected:
    // Members are initialised in declaration order. `panel` refers into `window`, and the desktop
    // helper and input helper use the window, so the window must be declared first.
    DesignAreaWindow<SongJsonOverlay> window { PanelStart::shownOverArea };
    SongJsonOverlay& panel = window.panel;
    GuiTestBench::ShownOnDesktop shown { window };
    GuiTestBench::UserInput user { window };

    std::optional<SongMode::SectionedProject> appliedProject;
    juce::String refusal; // what the owner answers a project with; empty: applied
    std::optional<std::pair<SongMode::SongChain, juce::String>> appliedChain;
    std::optional<std::pair<Pimbra::PatternData, juce::String>> appliedPattern;
    juce::StringArray openedLinks;

    void SetUp() override
    {
        // Returning a failure while `refusal` is set lets a test check how the panel shows an
        // owner's refusal, without storing a project.
        panel.onApplyProject = [this] (const SongMode::SectionedProject& project)
        {
            if (! refusal.isEmpty())
                return juce::Result::fail (refusal);

            appliedProject = project;
            return juce::Result::ok();
        };
        panel.onApplyChain = [this] (const SongMode::SongChain& chain, const juce::String& section)
        { appliedChain = std::make_pair (chain, section); };
        panel.onApplyPattern = [this] (const Pimbra::PatternData& pattern, const juce::String& section)
        { appliedPattern = std::make_pair (pattern, section); };
        // Link openings are recorded instead of started, and success is reported back to the
        // panel.
        panel.openLink = [this] (const juce::String& url)
        {
            openedLinks.add (url);
            return true;
        };
    }

    // The outline colour is how the tests see whether the panel is showing an error.
    juce::Colour outline() const { return panel.jsonEditor.findColour (juce::TextEditor::outlineColourId); }
};
} // namespace

TEST_F (SongJsonOverlayTest, LayoutAtTheWindowSize)
{
    EXPECT_EQ (panel.closeButton.getBounds(), juce::Rectangle<int> (831, 56, 64, 23));
    EXPECT_EQ (panel.applyButton.getBounds(), juce::Rectangle<int> (749, 56, 72, 23));
    EXPECT_EQ (panel.geminiButton.getBounds(), juce::Rectangle<int> (709, 54, 28, 27));
    EXPECT_EQ (panel.chatGptButton.getBounds(), juce::Rectangle<int> (673, 54, 28, 27));
    EXPECT_EQ (panel.jsonEditor.getBounds(), juce::Rectangle<int> (65, 111, 830, 305));
    EXPECT_EQ (panel.pasteButton.getBounds(), juce::Rectangle<int> (870, 429, 22, 22));
    EXPECT_EQ (panel.statusLabel.getBounds(), juce::Rectangle<int> (73, 424, 778, 32));
    EXPECT_EQ (panel.pasteHintLabel.getBounds(), juce::Rectangle<int> (752, 429, 112, 22));
    // The paste hint stays hidden until the pointer is over the paste button.
    EXPECT_FALSE (panel.pasteHintLabel.isVisible());
}

TEST_F (SongJsonOverlayTest, ApplyRoutesByRootKeysAndReportsEachFailure)
{
    enum class Hook
    {
        none,
        project,
        chain,
        pattern
    };

    struct Case
    {
        const char* what;
        juce::String text;
        juce::String status; // a prefix; empty for success
        Hook hook;
        juce::String section;
    };

    auto projectAndSequence = juce::JSON::parse (makeProjectJson (2));
    // Adds a chain's "sequence" to a project object so both root keys are present, which shows
    // that "sections" is chosen first.
    projectAndSequence.getDynamicObject()->setProperty ("sequence", juce::JSON::parse (makeChainJson ({}))["sequence"]);

    // Empty text, null, a number root and nesting past the limit all give the same syntax message,
    // while an array root gets its own message. A parser failure after routing is prefixed with
    // "Project Error: " or "Sequence Error: ". An empty object is taken as a pattern.
    const Case cases[] = {
        { "empty text", "", "Invalid JSON syntax.", Hook::none, {} },
        { "null", "null", "Invalid JSON syntax.", Hook::none, {} },
        { "broken syntax", "{\"sections\": [", "Invalid JSON syntax.", Hook::none, {} },
        { "nesting past the guard", nested (80), "Invalid JSON syntax.", Hook::none, {} },
        { "array root", "[1, 2]", "Root JSON must be an object.", Hook::none, {} },
        { "number root (the guarded parser takes only objects and arrays)",
          "42",
          "Invalid JSON syntax.",
          Hook::none,
          {} },
        { "project", makeProjectJson (3), {}, Hook::project, {} },
        { "sections win over sequence", juce::JSON::toString (projectAndSequence), {}, Hook::project, {} },
        { "project that fails its parser", "{\"sections\": 5}", "Project Error: ", Hook::none, {} },
        { "chain with a section", makeChainJson ("Verse"), {}, Hook::chain, "Verse" },
        { "chain without a section", makeChainJson ({}), {}, Hook::chain, {} },
        { "chain that fails its parser", "{\"sequence\": 3}", "Sequence Error: ", Hook::none, {} },
        { "empty object is a pattern", "{}", {}, Hook::pattern, {} },
        { "pattern with a section",
          R"({"name": "Lift", "section": "Fills", "instruments": {"BD": "x...x..."}})",
          {},
          Hook::pattern,
          "Fills" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        appliedProject.reset();
        appliedChain.reset();
        appliedPattern.reset();
        // The panel is reset before each case so a previous case's visibility, status, outline or
        // text cannot affect this one.
        panel.setVisible (true);
        panel.statusLabel.setText ({}, juce::dontSendNotification);
        panel.jsonEditor.setColour (juce::TextEditor::outlineColourId, juce::Colour (0xff5b6078));
        panel.jsonEditor.setText (c.text, false);

        user.clickCentre (panel.applyButton);

        if (c.status.isEmpty())
        {
            EXPECT_FALSE (panel.isVisible()) << "a successful apply closes the panel";
            EXPECT_TRUE (panel.statusLabel.getText().isEmpty());
        }
        else
        {
            EXPECT_TRUE (panel.isVisible());
            EXPECT_TRUE (panel.statusLabel.getText().startsWith (c.status)) << panel.statusLabel.getText();
            EXPECT_EQ (outline(), juce::Colour (0xffed8796));
            // A failure shows the error in the status label and the outline, and never rewrites
            // the user's text.
            EXPECT_EQ (panel.jsonEditor.getText(), c.text) << "the text stays as it was";
        }

        EXPECT_EQ (appliedProject.has_value(), c.hook == Hook::project);
        EXPECT_EQ (appliedChain.has_value(), c.hook == Hook::chain);
        EXPECT_EQ (appliedPattern.has_value(), c.hook == Hook::pattern);

        if (appliedChain)
        {
            EXPECT_EQ (appliedChain->first.sequence.size(), 2u);
            EXPECT_EQ (appliedChain->second, c.section);
        }
        if (appliedPattern)
        {
            EXPECT_EQ (appliedPattern->second, c.section);
        }
    }

    // The last case, "Lift", applied last, and its "BD" row landed in instrument slot 0.
    ASSERT_TRUE (appliedPattern.has_value());
    EXPECT_EQ (appliedPattern->first.name, "Lift");
    EXPECT_EQ (appliedPattern->first.instruments.count (0), 1u);
}

TEST_F (SongJsonOverlayTest, AProjectTheOwnerRefusesKeepsThePanelOpenWithTheReason)
{
    // The owner's reason is shown after the "Project Error: " prefix, and the panel stays open.
    refusal = "A project holds at most 32 sections.";
    panel.setVisible (true);
    panel.jsonEditor.setText (makeProjectJson (33), false);
    panel.applyJson();
    EXPECT_TRUE (panel.isVisible());
    EXPECT_EQ (panel.statusLabel.getText(), "Project Error: A project holds at most 32 sections.");
    EXPECT_FALSE (appliedProject.has_value());

    juce::SystemClipboard::copyTextToClipboard (makeProjectJson (33));
    // While the refusal holds, pasting the same 33-section text is rejected as unrecognised.
    panel.pasteFromClipboard();
    EXPECT_EQ (panel.statusLabel.getText(), "Clipboard JSON is not recognized by Pimbra.");

    refusal = {};
    // With the refusal cleared, 32 sections are accepted and the panel closes.
    panel.jsonEditor.setText (makeProjectJson (32), false);
    panel.applyJson();
    ASSERT_TRUE (appliedProject.has_value());
    EXPECT_EQ (appliedProject->sections.size(), 32u);
    EXPECT_FALSE (panel.isVisible());
}

TEST_F (SongJsonOverlayTest, ProjectJsonOnOneLineStaysQuickToPasteEditAndApply)
{
    using Clock = std::chrono::steady_clock;
    const auto oneLine = makeLargestProjectOnOneLine();
    ASSERT_GT (oneLine.length(), 100000);
    ASSERT_FALSE (oneLine.containsAnyOf (" \n"));
    // The text wraps when its laid-out width fits within the editor's width. A word too long to
    // wrap makes the text wider than the editor.
    const auto wraps = [this] { return panel.jsonEditor.getTextWidth() <= panel.jsonEditor.getWidth(); };

    // JSON that the panel sets itself keeps wrapping; only the long-word case below turns wrapping
    // off.
    panel.setJsonText (makeProjectJson (8));
    EXPECT_TRUE (wraps()) << "the panel's own JSON wraps";

    // Through the Paste button and as typed text, each with the window painted, five keystrokes that leave the text
    // as it was, and Apply. What keeps this quick is that the word is not wrapped, checked below (all of it takes
    // about 0.2 s, 3 s in the sanitizers' build); wrapped, the field took 18 s to lay it out and 13 s at each keystroke.
    for (const bool typed : { false, true })
    {
        SCOPED_TRACE (typed ? "typed" : "pasted");
        appliedProject.reset();
        // Resetting to "{}" makes each round start from short, wrapped text.
        panel.setJsonText ("{}");
        panel.setVisible (true);
        panel.jsonEditor.grabKeyboardFocus();

        const auto start = Clock::now();

        if (typed)
        {
            panel.jsonEditor.selectAll();
            panel.jsonEditor.insertTextAtCaret (oneLine);
        }
        else
        {
            juce::SystemClipboard::copyTextToClipboard (oneLine);
            user.clickCentre (panel.pasteButton);
        }

        // Taking a snapshot forces the window to be laid out and painted with the long text, which
        // is part of what is being timed.
        window.createComponentSnapshot (window.getLocalBounds());

        // Each space is undone by a backspace, so after five rounds the text must equal the
        // original word again.
        for (int keystroke = 0; keystroke < 5; ++keystroke)
        {
            user.type (panel.jsonEditor, " ");
            user.pressKey (panel.jsonEditor, juce::KeyPress (juce::KeyPress::backspaceKey));
        }

        window.createComponentSnapshot (window.getLocalBounds());
        EXPECT_TRUE (panel.jsonEditor.getText() == oneLine);
        EXPECT_FALSE (wraps()) << "a word too long to wrap scrolls sideways";

        // Deleted, the field wraps again; the undo key brings the word back without wrapping it even once (that
        // took as long as a paste).
        const auto command = juce::ModifierKeys::commandModifier;
        // Command-A selects all and Backspace deletes it, leaving the field empty and wrapping,
        // before Command-Z brings the word back.
        user.pressKey (panel.jsonEditor, juce::KeyPress ('a', command, 0));
        user.pressKey (panel.jsonEditor, juce::KeyPress (juce::KeyPress::backspaceKey));
        EXPECT_TRUE (panel.jsonEditor.isEmpty());
        const auto undoStart = Clock::now();
        user.pressKey (panel.jsonEditor, juce::KeyPress ('z', command, 0));
        window.createComponentSnapshot (window.getLocalBounds());
        const auto undoElapsed = Clock::now() - undoStart;
        // The limits of 10 s and 60 s are well above the expected times, so only a return to
        // laying out the wrapped word would make them fail.
        EXPECT_LT (undoElapsed, std::chrono::seconds (10))
            << std::chrono::duration_cast<std::chrono::milliseconds> (undoElapsed).count() << " ms";
        EXPECT_TRUE (panel.jsonEditor.getText() == oneLine);
        EXPECT_FALSE (wraps());

        user.clickCentre (panel.applyButton);
        const auto elapsed = Clock::now() - start;
        EXPECT_LT (elapsed, std::chrono::seconds (60))
            << std::chrono::duration_cast<std::chrono::milliseconds> (elapsed).count() << " ms";

        // The status text is printed when nothing was applied, so a parse failure shows its
        // reason.
        ASSERT_TRUE (appliedProject.has_value()) << panel.statusLabel.getText();
        ASSERT_EQ (appliedProject->sections.size(), (size_t) PortableProject::maxSections);
        EXPECT_EQ (appliedProject->sections.back().name, "Part32");
        EXPECT_EQ (appliedProject->sections.back().sequence.size(), (size_t) PortableProject::maxPatternsPerSection);
    }
}

TEST_F (SongJsonOverlayTest, AFailingPatternHookKeepsThePanelOpenWithItsMessage)
{
    // A hook that throws must not escape; the panel stays open and shows a fixed message instead
    // of the exception's text.
    panel.onApplyPattern = [] (const Pimbra::PatternData&, const juce::String&) { throw std::runtime_error ("boom"); };
    panel.jsonEditor.setText (R"({"name": "X", "instruments": {"BD": "x"}})", false);
    panel.applyJson();
    EXPECT_TRUE (panel.isVisible());
    EXPECT_EQ (panel.statusLabel.getText(), "Failed to parse pattern schema.");
}

// Paste is stricter than Apply. An empty object, a pattern with no rows and an empty chain are all
// rejected, so only text that would produce content replaces the editor's text.
TEST_F (SongJsonOverlayTest, PasteTakesOnlyRecognisedJsonAndAppliesNothing)
{
    struct Case
    {
        const char* what;
        juce::String clipboard;
        bool recognised;
    };

    const Case cases[] = {
        { "project", makeProjectJson (1), true },
        { "chain", makeChainJson ("Verse"), true },
        { "pattern with a row", R"({"name": "P", "instruments": {"SN": "....x..."}})", true },
        { "empty object", "{}", false },
        { "pattern without rows", R"({"name": "P", "instruments": {}})", false },
        { "instruments that are no object", R"({"instruments": "x..."})", false },
        { "empty chain", R"({"sequence": []})", false },
        { "project that fails its parser", R"({"sections": "none"})", false },
        { "plain text", "four on the floor", false },
        { "array", "[{}]", false },
        { "nesting past the guard", nested (80), false },
    };

    const juce::String before = "{\"keep\": true}";

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        panel.setVisible (true);
        panel.jsonEditor.setText (before, false);
        // An earlier error is set first, so a recognised paste must clear both the status and the
        // red outline.
        panel.showError ("Earlier error");
        juce::SystemClipboard::copyTextToClipboard (c.clipboard);

        user.clickCentre (panel.pasteButton);

        EXPECT_TRUE (panel.isVisible()) << "pasting never closes the panel";
        EXPECT_FALSE (appliedProject || appliedChain || appliedPattern) << "pasting applies nothing";
        // Focus returns to the editor after each paste.
        EXPECT_TRUE (panel.jsonEditor.hasKeyboardFocus (true));

        if (c.recognised)
        {
            // The text field keeps line breaks as "\n".
            EXPECT_EQ (panel.jsonEditor.getText().removeCharacters ("\r"), c.clipboard.removeCharacters ("\r"));
            EXPECT_TRUE (panel.statusLabel.getText().isEmpty());
            // The neutral outline matches the colour set in the routing test's reset.
            EXPECT_EQ (outline(), juce::Colour (0xff5b6078));
        }
        else
        {
            EXPECT_EQ (panel.jsonEditor.getText(), before);
            EXPECT_EQ (panel.statusLabel.getText(), "Clipboard JSON is not recognized by Pimbra.");
            EXPECT_EQ (outline(), juce::Colour (0xffed8796));
        }
    }
}

TEST_F (SongJsonOverlayTest, KeysHintAndAssistantLinks)
{
    panel.jsonEditor.setText ("{", false);
    panel.jsonEditor.moveCaretToEnd();
    // Return inserts a line break in the editor rather than applying the text or closing the
    // panel.
    user.pressKey (panel.jsonEditor, juce::KeyPress (juce::KeyPress::returnKey));
    EXPECT_EQ (panel.jsonEditor.getText(), "{\n") << "Return starts a new line";
    EXPECT_TRUE (panel.isVisible());

    // Hovering over the paste button shows the hint, and moving to the editor hides it again.
    user.moveTo (panel.pasteButton, { 11, 11 });
    EXPECT_TRUE (panel.pasteHintLabel.isVisible());
    const auto snapshot = GuiTestBench::saveSnapshot (window, "JsonPanelPasteHint");
    EXPECT_PIXEL_NEAR (snapshot, 50, 300, 0xff11111b) << "card";
    EXPECT_PIXEL_NEAR (snapshot, 50, 60, 0xff181926) << "header band";
    user.moveTo (panel.jsonEditor, { 100, 100 });
    EXPECT_FALSE (panel.pasteHintLabel.isVisible());

    user.clickCentre (panel.chatGptButton);
    user.clickCentre (panel.geminiButton);
    // Each assistant button passes its own link to `openLink`, in the order the buttons were
    // clicked.
    EXPECT_EQ (openedLinks, juce::StringArray (SongJsonOverlay::chatGptUrl, SongJsonOverlay::geminiUrl));

    // Escape closes the panel without applying anything, even with unapplied text in the editor.
    user.pressKey (panel.jsonEditor, juce::KeyPress (juce::KeyPress::escapeKey));
    EXPECT_FALSE (panel.isVisible()) << "Escape closes without applying";
    EXPECT_FALSE (appliedProject || appliedChain || appliedPattern);
}
