/*
 * Feeds every control character from U+0001 to U+001F, set between "A" and "B", through each JSON
 * writer the plug-in has. Each resulting text is collected under a label naming the writer and
 * code point and judged by StandardJsonReader. One test covers the model's writers and stored
 * files, one the bridge's answers and presence file, and one saved project files and the JSON
 * carried in the host state. The last test reads escapes outside the standard and checks they are
 * written back as standard escapes.
 */
#include "editor/ProjectFileWorkflow.h"
#include "kit/bridge/McpBridgeFixture.h"
#include "kit/dialogs/SupportRequestClient.h"
#include "kit/services/SettingsStore.h"
#include "model/DeviceProfileStore.h"
#include "model/JsonGuard.h"
#include "model/JsonTextWriter.h"
#include "model/ProjectFileList.h"
#include "model/SongChain.h"
#include "model/UserPatternFile.h"
#include "processor/PimbraAudioProcessor.h"
#include "support/StandardJsonReader.h"
#include "support/TemporaryUserFolders.h"
#include "support/TestPatterns.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

// Every control character a text can hold (U+0000 ends a framework string and cannot be in one), each inside a name
// or text of every JSON the plug-in writes; a reader other than the plug-in's own must take all of it.

namespace
{
using NamedTexts = std::vector<std::pair<std::string, std::string>>;

/** "A", the character, "B": white space among them stays inside a name that must be trimmed. */
juce::String textWith (juce::juce_wchar control)
{
    return juce::String ("A") + juce::String::charToString (control) + "B";
}

std::string hexOf (juce::juce_wchar control)
{
    // Labels a case by its code point padded to four hex digits, so control 7 gives "U+0007".
    return "U+" + juce::String::toHexString ((int) control).paddedLeft ('0', 4).toStdString();
}

// Loads the whole written file and passes its text on as UTF-8 bytes, so the reader judges what
// the writer stored.
std::string bytesOf (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return block.toString().toStdString();
}

std::string bytesOf (const juce::String& text) { return text.toStdString(); }

// The loops cover the 31 code points from 1 to 0x1f inclusive.
constexpr juce::juce_wchar firstControl = 1, lastControl = 0x1f;

void expectStandardJson (const NamedTexts& texts)
{
    // Stops on an empty list, so a loop that collected nothing cannot pass by having no refusals.
    ASSERT_FALSE (texts.empty());

    // Each refusal becomes its own failure, so one run lists every writer and code point that went
    // wrong instead of stopping at the first.
    for (const auto& refusal : StandardJsonReader::refusals (texts))
        ADD_FAILURE() << refusal;
}

// A one-section project whose section and only pattern both carry the name, so one project text
// holds it twice.
SongMode::SectionedProject projectNamed (const juce::String& name)
{
    auto pattern = TestPatterns::make (name.toStdString(), { { 0, "x...x...x...x..." } });
    auto project = TestPatterns::project ({ { pattern } });
    project.sections[0].name = name;
    return project;
}

class StandardJsonOutput : public ::testing::Test
{
protected:
    // Made afresh for each test; the settings store below is rooted in its folder.
    TemporaryUserFolders userFolders;
};

using StandardJsonBridgeOutput = McpBridgeFixture;
} // namespace

TEST_F (StandardJsonOutput, TheModelsWritersWriteEveryControlCharacterAsStandardJson)
{
    NamedTexts texts;

    for (auto control = firstControl; control <= lastControl; ++control)
    {
        const auto name = textWith (control);
        const auto project = projectNamed (name);
        // One value holding the bare name and a pattern's JSON, so each text writer must also
        // escape the name inside a nested object.
        const auto value = juce::var (juce::Array<juce::var> { name, project.sections[0].sequence[0].toJson (true) });

        texts.emplace_back ("multi-line text " + hexOf (control), bytesOf (Pimbra::multiLineJsonText (value)));
        texts.emplace_back ("one-line text " + hexOf (control), bytesOf (Pimbra::oneLineJsonText (value)));
        texts.emplace_back ("project text " + hexOf (control), bytesOf (project.toJson (true)));

        SongMode::SongChain chain;
        chain.sequence = project.sections[0].sequence;
        texts.emplace_back ("chain text " + hexOf (control), bytesOf (chain.toJson()));

        // The support request is checked as the body built for sending, with the control character
        // in its message.
        ambrel::SupportRequest request;
        request.message = name;
        request.replyEmail = "user@example.com";
        texts.emplace_back ("support request " + hexOf (control),
                            bytesOf (ambrel::SupportRequestClient::buildRequestBody (request)));

        auto pattern = project.sections[0].sequence[0];
        // The pattern's section takes the name as well, so the saved user pattern file carries it
        // in two fields.
        pattern.section = name.toStdString();
        ASSERT_TRUE (Pimbra::UserPatternFile::save ({ pattern }));
        texts.emplace_back ("user_patterns.json " + hexOf (control), bytesOf (Pimbra::UserPatternFile::getFile()));

        DeviceProfile profile;
        profile.id = "mine";
        profile.name = name;
        profile.vendor = name;
        profile.description = name;

        for (int row = 0; row < 6; ++row)
            profile.instruments[row] = { { { 36 + row, name.toStdString(), true } }, 0, row + 1 };

        // The profile is saved through a freshly loaded store, which fills failure with the reason
        // if saving fails. The written file is then read from the profiles folder as mine.json,
        // after the profile's id.
        auto store = DeviceProfileStore::loadAll();
        juce::String failure;
        ASSERT_TRUE (store.saveUserProfile (profile, {}, nullptr, &failure)) << failure;
        texts.emplace_back ("profile file " + hexOf (control),
                            bytesOf (DeviceProfileStore::getProfilesFolder().getChildFile ("mine.json")));

        // The store is rooted in the fixture's temporary folder; its file is read after the value
        // probe under ui is set to the name.
        const ambrel::SettingsStore settings (userFolders.getRoot().getChildFile ("settings").getFullPathName());
        ASSERT_TRUE (settings.setValue ("ui", "probe", name));
        texts.emplace_back ("settings.json " + hexOf (control), bytesOf (settings.getSettingsFile()));
    }

    expectStandardJson (texts);
}

TEST_F (StandardJsonBridgeOutput, TheBridgesAnswersAndPresenceAreStandardJson)
{
    NamedTexts texts;

    for (auto control = firstControl; control <= lastControl; ++control)
    {
        const auto name = textWith (control);

        // One set_json with such a name, then every answer and the presence that shows it.
        auto set = makeRequest ("set_json");
        // Each round sends the revision current at that moment and a change id built from the
        // request number, so no two rounds carry the same id.
        set->setProperty ("project", makeProject (name, "x..."));
        set->setProperty ("expectedRevision", currentRevision());
        set->setProperty ("changeId", "change-" + juce::String (requestNumber));
        // The answer must report ok before its file is collected; the code point is added to the
        // message of a failed assertion.
        ASSERT_TRUE ((bool) send (set)["ok"]) << hexOf (control);
        texts.emplace_back ("set_json answer " + hexOf (control),
                            bytesOf (responseFile (set->getProperty ("requestId"))));

        const auto get = makeRequest ("get_json");
        ASSERT_TRUE ((bool) send (get)["ok"]) << hexOf (control);
        texts.emplace_back ("get_json answer " + hexOf (control),
                            bytesOf (responseFile (get->getProperty ("requestId"))));

        // The active section name is set and the fixture's clock moved on by one presence period
        // before tick, so the presence file read next is meant to show the name.
        description.activeSectionName = name;
        clockMs += ambrel::McpPluginBridge::presencePeriodMs;
        bridge->tick();
        texts.emplace_back ("presence " + hexOf (control), bytesOf (bridge->getPresenceFile()));
    }

    expectStandardJson (texts);
}

TEST_F (StandardJsonOutput, ProjectFilesAndTheHostStatesJsonAreStandardJson)
{
    PimbraAudioProcessor processor;
    ProjectFileWorkflow files (processor, nullptr, nullptr, {});
    const auto folder = ProjectFileList::getProjectsFolder();
    // The projects folder is created first, since every save below targets a file inside it.
    ASSERT_TRUE (folder.createDirectory().wasOk());
    NamedTexts texts;

    for (auto control = firstControl; control <= lastControl; ++control)
    {
        const auto name = textWith (control);
        processor.session.openProject (projectNamed (name));

        // Each code point gets its own file, such as song7.json for U+0007.
        const auto target = folder.getChildFile ("song" + juce::String ((int) control) + ".json");
        // saveProject answers with an error text, empty on success, which is printed with the code
        // point when it is not.
        const auto error = files.saveProject (name, name, target, false);
        ASSERT_TRUE (error.isEmpty()) << hexOf (control) << ": " << error;
        texts.emplace_back ("project file " + hexOf (control), bytesOf (target));

        // The host state is XML; each JSON it carries is read back by whatever reads the song.
        juce::MemoryBlock state;
        processor.getStateInformation (state);
        // The state block is parsed back into XML. Each child element with a jsonPayload attribute
        // holds a JSON text, and every one found is collected.
        const auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
        ASSERT_NE (xml, nullptr);
        int payloads = 0;

        for (auto* element : xml->getChildIterator())
        {
            if (element->hasAttribute ("jsonPayload"))
            {
                texts.emplace_back ("state " + element->getTagName().toStdString() + " " + hexOf (control),
                                    bytesOf (element->getStringAttribute ("jsonPayload")));
                ++payloads;
            }
        }

        // At least one payload per round, so the state check cannot pass by finding no JSON to
        // test.
        EXPECT_GT (payloads, 0);
    }

    expectStandardJson (texts);
}

TEST (StandardJsonOutputReading, WhatOlderVersionsWroteStillReadsAndIsWrittenAsStandardJson)
{
    // Older versions wrote U+0007 as the framework does: "\a", which only the plug-in's own reader takes.
    juce::var read;
    // The guarded reader takes \a as U+0007 and \/ as a plain slash, alongside the standard short
    // escapes.
    ASSERT_TRUE (Pimbra::parseGuardedJson (R"({"name": "A\aB", "other": "\b\f\n\r\t\"\\\/"})", read).wasOk());
    EXPECT_EQ (read["name"].toString(), textWith (7));
    EXPECT_EQ (read["other"].toString(), juce::String ("\b\f\n\r\t\"\\/"));

    const auto written = Pimbra::oneLineJsonText (read);
    EXPECT_EQ (written, R"({"name": "A\u0007B", "other": "\b\f\n\r\t\"\\/"})");

    juce::var reread;
    // The standard form reads back to the same name, so the text survives read and write without
    // loss.
    ASSERT_TRUE (Pimbra::parseGuardedJson (written, reread).wasOk());
    EXPECT_EQ (reread["name"].toString(), textWith (7));
}
