#include "model/ProjectFileList.h"
#include "model/WhiteSpace.h"
#include "processor/PimbraAudioProcessor.h"
#include "processor/engine/SectionParameter.h"
#include "support/ProcessLocale.h"
#include "support/TemporaryUserFolders.h"
#include "support/TestPatterns.h"

#include <gtest/gtest.h>

#include <optional>

// A project's Save finds the project of the typed name, and the host's Section parameter finds the section of a
// typed name. Which names are one must not depend on the host's locale: under UTF-8 locales the framework's case
// folding makes "é" and "É" one letter, under C two, and under Turkish ones "i" and "I" are two.

namespace
{
const juce::String lowerStudy = juce::String::fromUTF8 ("\xc3\xa9"
                                                        "tude"); // é
const juce::String upperStudy = juce::String::fromUTF8 ("\xc3\x89"
                                                        "tude"); // É

struct Locale
{
    const char* name;
    bool required; // installed wherever the tests run; the others are tried where the system has them
};
const Locale locales[] = { { "C", true }, { "C.UTF-8", true }, { "tr_TR.UTF-8", false } };

class NameLookUpsAcrossLocales : public ::testing::Test
{
protected:
    /** Runs the check under each locale the system has (failing for a required one it lacks). */
    template <typename Check>
    void underEveryLocale (Check&& check)
    {
        for (const auto& locale : locales)
        {
            const ProcessLocale scope (locale.name);

            if (! scope.isSwitched())
            {
                EXPECT_FALSE (locale.required) << locale.name;
                continue;
            }

            SCOPED_TRACE (locale.name);
            check();
        }
    }
};
} // namespace

TEST_F (NameLookUpsAcrossLocales, ASaveAsksAboutTheProjectWhoseNameReadsAlikeUnderEveryLocale)
{
    struct Case
    {
        juce::String saved; // the project already in the folder, saved under this name
        juce::String typed;
        bool asks;
        juce::String target; // the file the save writes
    };
    const Case cases[] = {
        { upperStudy, lowerStudy, false, lowerStudy + ".json" }, // a second project beside the first
        { lowerStudy, upperStudy, false, upperStudy + ".json" },
        { upperStudy, upperStudy, true, upperStudy + ".json" },
        { "Intro", "intro", true, "Intro.json" }, // A-Z read alike, Turkish hosts included
        { "INTRO", "intro", true, "INTRO.json" },
        { "Big  Beat", " big beat", true, "Big  Beat.json" }, // a run of blanks reads as one
    };

    underEveryLocale (
        [&]
        {
            for (const auto& c : cases)
            {
                SCOPED_TRACE ((c.saved + " then " + c.typed).toStdString());
                const TemporaryUserFolders userFolders;
                PimbraAudioProcessor processor;
                const auto folder = ProjectFileList::getProjectsFolder();
                processor.session.openProject (
                    TestPatterns::project ({ { TestPatterns::make ("One", { { 0, "x...x...x...x..." } }) } }));

                ProjectFileSession::SaveRequest first;
                first.name = c.saved;
                first.target = ProjectFileList::projectFileForName (folder, c.saved);
                const auto saved = processor.projectFiles.save (first);
                ASSERT_TRUE (saved.done) << saved.message;
                processor.session.openProject (
                    TestPatterns::project ({ { TestPatterns::make ("Two", { { 0, "x.x.x.x.x.x.x.x." } }) } }));

                const auto question = processor.projectFiles.prepareSave (c.typed);
                EXPECT_FALSE (question.refused.has_value());
                EXPECT_EQ (question.asksToOverwrite, c.asks);
                EXPECT_EQ (question.target.getFullPathName(), folder.getChildFile (c.target).getFullPathName());
                EXPECT_EQ (question.replacedName, c.asks ? Pimbra::trimWhiteSpace (c.typed) : juce::String());
            }
        });
}

TEST_F (NameLookUpsAcrossLocales, TheSectionParameterFindsTheSectionWhoseNameReadsAlikeUnderEveryLocale)
{
    PimbraAudioProcessor processor;
    auto song = TestPatterns::project ({ { TestPatterns::make ("One", { { 0, "x...x...x...x..." } }) },
                                         { TestPatterns::make ("Two", { { 0, "x...x...x...x..." } }) },
                                         { TestPatterns::make ("Three", { { 0, "x...x...x...x..." } }) },
                                         { TestPatterns::make ("Four", { { 0, "x...x...x...x..." } }) } });
    song.sections[0].name = "Start";
    song.sections[1].name = "Intro";
    song.sections[2].name = upperStudy;
    song.sections[3].name = "Big Beat";
    processor.session.openProject (song);
    auto& parameter = *processor.sectionParameter;
    ASSERT_EQ (parameter.getNumSteps(), 4);

    const std::pair<juce::String, int> cases[] = {
        { "intro", 1 },       { "INTRO", 1 },
        { upperStudy, 2 },    { lowerStudy, 0 }, // no section of that name, and no number: the first
        { "big   beat ", 3 }, { "3rd", 2 }, // a number names the section where no name does
    };

    underEveryLocale (
        [&]
        {
            for (const auto& [text, index] : cases)
                EXPECT_EQ (parameter.valueToIndex (parameter.getValueForText (text)), index) << text;
        });
}
