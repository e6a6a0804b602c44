/*
 * Checks that deleting and renaming a user pattern pick the same pattern whether the process runs
 * under the C locale or C.UTF-8. Each case first saves a list of user patterns through the pattern
 * engine. It then starts a fresh processor so that the processor reads them back. Next it applies
 * one edit-session change. Finally it compares the user patterns' names, in library order, with
 * the expected list. The fixture's temporary user folders keep the saved pattern file away from
 * the real settings.
 */
#include "processor/PimbraAudioProcessor.h"
#include "support/ProcessLocale.h"
#include "support/TemporaryUserFolders.h"
#include "support/TestPatterns.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

// The user's patterns are found by name and category for a rename or a delete. Which names are one must not
// depend on the host's locale: under UTF-8 locales the framework's case folding makes "é" and "É" one letter, under
// C two, and under Turkish ones "i" and "I" are two.

namespace
{
Pimbra::PatternData userPattern (const juce::String& name)
{
    // The steps are the same for every name. Only the name and the "User" section matter, because
    // the changes look patterns up by name in that category.
    auto pattern = TestPatterns::make (name.toStdString(), { { 0, "x...x...x...x..." } });
    pattern.section = "User";
    return pattern;
}

class UserPatternNamesAcrossLocales : public ::testing::Test
{
protected:
    void storeUserPatterns (const juce::StringArray& names)
    {
        std::vector<Pimbra::PatternData> patterns;

        for (const auto& name : names)
            patterns.push_back (userPattern (name));

        // The save must come before the emplace. Emplace destroys any earlier processor and builds
        // a new one, which loads this file as it starts.
        ASSERT_TRUE (PatternEngine::saveUserPatterns (patterns));
        processor.emplace(); // a new instance reads the user pattern file as it starts
    }

    /** The user patterns' names, in library order. */
    juce::StringArray userPatternNames() const
    {
        const auto library = processor->liveEngine.getLibrary();
        juce::StringArray names;

        // The user indices are positions in the whole library. Names are held as UTF-8
        // std::string, so they are decoded with fromUTF8 to compare equal to the JUCE strings of
        // the cases.
        for (const auto index : library->getUserIndices())
            names.add (juce::String::fromUTF8 ((*library)[(size_t) index].name.c_str()));

        return names;
    }

    // This is declared before the processor, so it is built first and destroyed last. The
    // processor therefore lives entirely under the temporary HOME.
    TemporaryUserFolders userFolders;
    std::optional<PimbraAudioProcessor> processor;
};

// These two names differ only in the case of their first letter, which lies outside ASCII.
const juce::String lowerWarmUp = juce::String::fromUTF8 ("\xc3\xa9"
                                                         "chauffement"); // é
const juce::String upperWarmUp = juce::String::fromUTF8 ("\xc3\x89"
                                                         "chauffement"); // É
} // namespace

TEST_F (UserPatternNamesAcrossLocales, DeleteAndRenameFindTheSamePatternsUnderEveryLocale)
{
    using Change = std::function<juce::Result (EditSession&)>;

    struct Case
    {
        const char* name;
        juce::StringArray stored;
        Change change;
        juce::StringArray expected;
    };

    // The renamed pattern keeps its place in the list, so "Warm-up" comes second. Renaming onto a
    // name that matches only under case folding must still succeed and keep both names. The "user"
    // category and "INTRO" check that ASCII case is ignored.
    const Case cases[] = {
        { "delete a name whose first letter is lower case beyond ASCII",
          { lowerWarmUp, upperWarmUp },
          [] (EditSession& s) { return s.deleteUserPattern (lowerWarmUp, "User"); },
          { upperWarmUp } },
        { "delete its upper-case twin",
          { lowerWarmUp, upperWarmUp },
          [] (EditSession& s) { return s.deleteUserPattern (upperWarmUp, "User"); },
          { lowerWarmUp } },
        { "rename the second of two names differing only by case beyond ASCII",
          { lowerWarmUp, upperWarmUp },
          [] (EditSession& s)
          {
              // The index is an output of the rename and is not checked here.
              int index = -1;
              return s.renameUserPattern (upperWarmUp, "User", "Warm-up", "User", index);
          },
          { lowerWarmUp, "Warm-up" } },
        { "rename onto a name differing only by case beyond ASCII, which stays",
          { "Mine", upperWarmUp },
          [] (EditSession& s)
          {
              int index = -1;
              return s.renameUserPattern ("Mine", "User", lowerWarmUp, "User", index);
          },
          { lowerWarmUp, upperWarmUp } },
        { "A-Z read alike in every locale",
          { "intro", "Fill" },
          [] (EditSession& s) { return s.deleteUserPattern ("INTRO", "user"); },
          { "Fill" } },
        { "runs of white space read as one",
          { "Big  Beat", "Fill" },
          [] (EditSession& s)
          {
              int index = -1;
              return s.renameUserPattern ("big beat", "User", "Small Beat", "User", index);
          },
          { "Small Beat", "Fill" } },
    };

    // If the host cannot switch to a locale, the assertion stops the test instead of letting it
    // pass under the wrong locale.
    for (const auto* locale : { "C", "C.UTF-8" })
    {
        const ProcessLocale scope (locale);
        ASSERT_TRUE (scope.isSwitched()) << locale;

        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (c.name) + " in " + locale);
            storeUserPatterns (c.stored);
            // This checks that the save-and-reload round trip kept every name in order, so any
            // later mismatch comes from the change alone.
            ASSERT_EQ (userPatternNames().joinIntoString (" | "), c.stored.joinIntoString (" | "));

            const auto result = c.change (processor->session);
            EXPECT_TRUE (result.wasOk()) << result.getErrorMessage();
            EXPECT_EQ (userPatternNames().joinIntoString (" | "), c.expected.joinIntoString (" | "));
        }
    }
}
