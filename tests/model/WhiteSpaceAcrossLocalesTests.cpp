/*
 * Checks that trimming section names, comparing names and skipping white space in JSON give the
 * same results under the "C" and "C.UTF-8" process locales, for every character in a table of
 * blanks and near-blanks. The first test restores a host state into one processor under each
 * locale, then saves that processor's host state and a project file. It then reads every saved
 * copy under every locale in a second processor, checking both the names and the bytes. The other
 * tests call the JSON reader, the trimming and name-comparing helpers, and the project loader
 * directly, once per locale. A ProcessLocale object sets the locale for the scope it lives in.
 */
#include "editor/ProjectFileWorkflow.h"
#include "model/JsonGuard.h"
#include "model/JsonTextWriter.h"
#include "model/PortableProject.h"
#include "model/ProjectFileList.h"
#include "model/WhiteSpace.h"
#include "processor/PimbraAudioProcessor.h"
#include "support/ProcessLocale.h"
#include "support/TemporaryUserFolders.h"

#include <gtest/gtest.h>

#include <clocale>
#include <map>
#include <string>

// Which locale the plug-in runs in is the host's choice; what the plug-in trims, and what its JSON reader takes as
// white space, must not follow it. Each case is written under one locale and read under each.

namespace
{
// One test character with three expected answers: whether names are trimmed of it, whether the
// JSON reader skips it between tokens, and whether name comparison counts it as a blank.
// isBlankAsSeen defaults to isWhiteSpace, so only rows that give a fifth value differ. For
// example, no-break space is not trimmed but still reads as a blank.
struct SpaceCase
{
    const char* name;
    juce::juce_wchar character;
    bool isWhiteSpace; // trimmed from names
    bool isJsonWhiteSpace; // RFC 8259's four
    bool isBlankAsSeen = isWhiteSpace; // Unicode's White_Space: a blank when names are compared
};

// Four groups of rows: both kinds of white space (the four JSON ones), trimmed-only characters,
// blank-only characters with a fifth value, and the last four rows, which are none of these.
const SpaceCase spaceCases[] = {
    { "character tabulation", 0x0009, true, true },
    { "line feed", 0x000a, true, true },
    { "line tabulation", 0x000b, true, false },
    { "form feed", 0x000c, true, false },
    { "carriage return", 0x000d, true, true },
    { "space", 0x0020, true, true },
    { "next line", 0x0085, false, false, true },
    { "no-break space", 0x00a0, false, false, true },
    { "ogham space mark", 0x1680, true, false },
    { "en quad", 0x2000, true, false },
    { "em quad", 0x2001, true, false },
    { "en space", 0x2002, true, false },
    { "em space", 0x2003, true, false },
    { "three-per-em space", 0x2004, true, false },
    { "four-per-em space", 0x2005, true, false },
    { "six-per-em space", 0x2006, true, false },
    { "figure space", 0x2007, false, false, true },
    { "punctuation space", 0x2008, true, false },
    { "thin space", 0x2009, true, false },
    { "hair space", 0x200a, true, false },
    { "line separator", 0x2028, true, false },
    { "paragraph separator", 0x2029, true, false },
    { "narrow no-break space", 0x202f, false, false, true },
    { "medium mathematical space", 0x205f, true, false },
    { "ideographic space", 0x3000, true, false },
    // Look like blanks, or were taken for them somewhere, but are not white space at all.
    { "zero width space", 0x200b, false, false },
    { "mongolian vowel separator", 0x180e, false, false },
    { "zero width no-break space", 0xfeff, false, false },
    { "information separator one", 0x001f, false, false },
};

// The tests assert that each switch takes effect, so a system without one of these locales fails
// the test instead of quietly testing under a single locale.
const char* const locales[] = { "C", "C.UTF-8" };

// Makes a one-character string, so each case can be joined around or inside other text.
juce::String spaceOf (const SpaceCase& c) { return juce::String::charToString (c.character); }

// Failure context, for example "en space, written in C, read in C.UTF-8".
juce::String where (const SpaceCase& c, const char* writtenIn, const char* readIn)
{
    return juce::String (c.name) + ", written in " + writtenIn + ", read in " + readIn;
}

/** A host state whose song's one section has this name: what a host, the JSON panel or the assistant hands in. */
juce::MemoryBlock stateWithSectionNamed (const juce::String& name)
{
    // Builds a project with one section holding one pattern. Each DynamicObject is handed to a
    // juce::var, whose reference count then owns it.
    auto* pattern = new juce::DynamicObject();
    pattern->setProperty ("name", "Beat");
    pattern->setProperty ("instruments", juce::JSON::parse (R"({"BD": "x...x...x...x..."})"));
    auto* section = new juce::DynamicObject();
    section->setProperty ("name", name);
    section->setProperty ("sequence", juce::Array<juce::var> { juce::var (pattern) });
    auto* project = new juce::DynamicObject();
    project->setProperty ("activeSectionIndex", 0);
    project->setProperty ("sections", juce::Array<juce::var> { juce::var (section) });

    // The project JSON goes into the jsonPayload attribute of a SectionedProject child under a
    // PimbraState root. It is then packed with the framework's XML-to-binary form, which
    // setStateInformation takes back.
    juce::XmlElement state ("PimbraState");
    state.createNewChildElement ("SectionedProject")
        ->setAttribute ("jsonPayload", Pimbra::multiLineJsonText (juce::var (project)));
    juce::MemoryBlock chunk;
    juce::AudioProcessor::copyXmlToBinary (state, chunk);
    return chunk;
}

juce::MemoryBlock stateOf (PimbraAudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

void restore (PimbraAudioProcessor& processor, const juce::MemoryBlock& block)
{
    // The block size is narrowed to int, as setStateInformation requires.
    processor.setStateInformation (block.getData(), (int) block.getSize());
}

/** What one locale wrote of one case: the host state saved after the restore, and the project file saved then. */
struct Written
{
    juce::MemoryBlock state;
    juce::MemoryBlock projectFile;
};

// Each test gets a TemporaryUserFolders member, which is set up before the test body runs and torn
// down after it.
class WhiteSpaceAcrossLocales : public ::testing::Test
{
protected:
    TemporaryUserFolders userFolders;
};
} // namespace

// For each case, the writer restores a name with the character at both ends under each locale and
// saves both forms. The reader then opens each locale's copies under every locale.
TEST_F (WhiteSpaceAcrossLocales, ASectionNameSavedUnderOneLocaleReadsTheSameUnderEvery)
{
    PimbraAudioProcessor writer, reader;
    ProjectFileWorkflow files (writer, nullptr, nullptr, {});
    const auto folder = ProjectFileList::getProjectsFolder();
    ASSERT_TRUE (folder.createDirectory().wasOk());

    for (const auto& c : spaceCases)
    {
        const auto given = spaceOf (c) + "Verse" + spaceOf (c);
        const auto expected = c.isWhiteSpace ? juce::String ("Verse") : given;
        // Keyed by locale name, so the read loop can find what each locale wrote.
        std::map<std::string, Written> written;

        for (const auto* locale : locales)
        {
            const ProcessLocale scope (locale);
            ASSERT_TRUE (scope.isSwitched()) << locale;

            restore (writer, stateWithSectionNamed (given));
            EXPECT_EQ (writer.liveEngine.getSectionName (0), expected) << where (c, locale, locale);

            // operator[] creates the entry for this locale on first use.
            auto& out = written[locale];
            out.state = stateOf (writer);

            // Every locale saves to the same file path, so its bytes are copied into
            // out.projectFile straight after each save.
            const auto target = folder.getChildFile ("song.json");
            const auto error = files.saveProject ("Song", {}, target, true);
            ASSERT_TRUE (error.isEmpty()) << where (c, locale, locale) << ": " << error;
            ASSERT_TRUE (target.loadFileAsData (out.projectFile));
        }

        // Each locale's copies are read under every locale, including the one that wrote them.
        for (const auto* readIn : locales)
        {
            const ProcessLocale scope (readIn);

            for (const auto* writtenIn : locales)
            {
                const auto& in = written[writtenIn];
                const auto context = where (c, writtenIn, readIn);

                // The host state restores to the same song and saves to the same bytes wherever it is read.
                restore (reader, in.state);
                EXPECT_EQ (reader.liveEngine.getSectionName (0), expected) << context;
                // The restored state must save back to the exact bytes it came from.
                EXPECT_EQ (stateOf (reader), in.state) << context;
                // Comparing with what "C" wrote proves that both locales wrote identical host
                // states.
                EXPECT_EQ (in.state, written[locales[0]].state) << context;

                juce::var envelope;
                // The project file is opened in two stages: first the envelope, then its "project"
                // member, which is turned into a SectionedProject.
                const auto opened = ProjectFileList::readProjectEnvelope (in.projectFile, envelope);
                ASSERT_TRUE (opened.wasOk()) << context << ": " << opened.getErrorMessage();
                SongMode::SectionedProject project;
                ASSERT_TRUE (PortableProject::readPortableProject (envelope["project"], project).wasOk()) << context;
                EXPECT_EQ (project.sections[0].name, expected) << context;
            }
        }
    }
}

// Puts each character at five places between JSON tokens: after a colon, before the value, around
// a key and colon, after a comma before a negative number, and after the value. Only the four JSON
// white space characters may parse; every other case must fail.
TEST_F (WhiteSpaceAcrossLocales, JsonTakesItsOwnFourWhiteSpaceCharactersUnderEveryLocale)
{
    for (const auto* locale : locales)
    {
        const ProcessLocale scope (locale);
        ASSERT_TRUE (scope.isSwitched()) << locale;

        for (const auto& c : spaceCases)
        {
            const auto space = spaceOf (c);
            const auto context = juce::String (c.name) + " in " + locale;

            for (const auto& text : { "{\"a\":" + space + "1}",
                                      space + "{\"a\": 1}",
                                      "{" + space + "\"a\"" + space + ":1" + space + "}",
                                      "[1," + space + "-1]",
                                      "{\"a\": 1}" + space })
            {
                juce::var parsed;
                const auto result = Pimbra::parseGuardedJson (text, parsed);
                EXPECT_EQ (result.wasOk(), c.isJsonWhiteSpace) << context << ": " << text.toStdString();

                // On success the result is the object or array itself. On failure, parsed must
                // stay void rather than half filled.
                if (c.isJsonWhiteSpace)
                    EXPECT_TRUE (parsed.isObject() || parsed.isArray()) << context;
                else
                    EXPECT_TRUE (parsed.isVoid()) << context;
            }

            // Inside a string every character is text, the same in every locale.
            juce::var inString;
            // Within a string the character must come back as the array's only element, unchanged,
            // whatever the locale.
            ASSERT_TRUE (Pimbra::parseGuardedJson ("[\"" + space + "\"]", inString).wasOk()) << context;
            EXPECT_EQ (inString[0].toString(), space) << context;
        }
    }
}

// Checks the character test, trimming and name comparison directly against the table under each
// locale.
TEST_F (WhiteSpaceAcrossLocales, NamesAreTrimmedAndComparedTheSameUnderEveryLocale)
{
    for (const auto* locale : locales)
    {
        const ProcessLocale scope (locale);
        ASSERT_TRUE (scope.isSwitched()) << locale;

        for (const auto& c : spaceCases)
        {
            const auto space = spaceOf (c);
            const auto context = juce::String (c.name) + " in " + locale;

            EXPECT_EQ (Pimbra::isWhiteSpace (c.character), c.isWhiteSpace) << context;
            // The name has two copies of the character in front and one behind. A trimmed
            // character is removed at both ends. Any other character leaves the whole string
            // untouched.
            EXPECT_EQ (Pimbra::trimWhiteSpace (space + space + "Verse 1" + space),
                       c.isWhiteSpace ? juce::String ("Verse 1") : space + space + "Verse 1" + space)
                << context;
            EXPECT_EQ (Pimbra::namesReadAlike ("Verse" + space + " " + space + "1", "verse 1"), c.isBlankAsSeen)
                << context;
        }
    }
}

// A project file whose second section name carries trimmed characters at its ends must open with
// that name trimmed. A name made only of such a character falls back to a default.
TEST_F (WhiteSpaceAcrossLocales, AProjectFileAnOlderVersionWroteWithASectionNameEndingInWhiteSpaceOpensTrimmed)
{
    // Older versions trimmed with the locale's white space: under C a section name kept an ideographic space (or
    // another character trimmed today) at its ends, and the file held it so.
    PimbraAudioProcessor processor;
    ProjectFileWorkflow files (processor, nullptr, nullptr, {});
    const auto folder = ProjectFileList::getProjectsFolder();
    ASSERT_TRUE (folder.createDirectory().wasOk());
    const auto file = folder.getChildFile ("older.json");

    for (const auto* locale : locales)
    {
        const ProcessLocale scope (locale);
        ASSERT_TRUE (scope.isSwitched()) << locale;

        for (const auto& c : spaceCases)
        {
            // Only characters that are trimmed apply here.
            if (! c.isWhiteSpace)
                continue;

            const auto context = juce::String (c.name) + " in " + locale;

            // Three stored names: one with a trailing character, one with the character at both
            // ends, and one that is nothing but the character. The last trims to empty and is
            // expected to open as "Section 2", the default for index 1 counted from one.
            for (const auto& [stored, expected] :
                 { std::pair { "Verse" + spaceOf (c), juce::String ("Verse") },
                   std::pair { spaceOf (c) + "Intro" + spaceOf (c), juce::String ("Intro") },
                   std::pair { spaceOf (c), juce::String ("Section 2") } })
            {
                // Written as the older version wrote it: one line, every character outside ASCII escaped.
                const auto text = R"({"format":"ambrel-plugin-project","version":2,)"
                                  R"("projectId":"0f8fad5b-d9cb-469f-a165-70867728950e","plugin":"Pimbra",)"
                                  R"("name":"Older","description":"","savedAt":"2026-01-02T03:04:05.000Z",)"
                                  R"("project":{"activeSectionIndex":1,"sections":[)"
                                  R"({"name":"Main","speed":2,"humanize":0,"drift":0,"chaos":0,)"
                                  R"("sequence":[{"name":"Beat","instruments":{"BD":"x...x...x...x..."}}]},)"
                                  R"({"name":")"
                                  + Pimbra::oneLineJsonText (stored).unquoted()
                                  + R"(","speed":2,"humanize":0,"drift":0,"chaos":0,)"
                                    R"("sequence":[{"name":"Fill","instruments":{"SN":"....x.......x..."}}]}]}})";
                // The same file is rewritten for every case and then loaded into the same
                // processor.
                ASSERT_TRUE (file.replaceWithText (text));

                ASSERT_TRUE (files.loadProjectFile (file)) << context << ": " << text;
                // Only the second section's name is trimmed; the first section keeps "Main" as
                // stored.
                EXPECT_EQ (processor.liveEngine.getSectionName (1), expected) << context;
                EXPECT_EQ (processor.liveEngine.getSectionName (0), "Main") << context;
            }
        }
    }
}
