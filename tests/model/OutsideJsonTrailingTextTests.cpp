/*
 * Checks that every reader of JSON from outside the program refuses a document followed by
 * anything but blanks. Each Reader pairs a document that reader is known to take with a callback
 * that feeds it text and reports whether it was taken. The test appends six endings to each
 * document and expects acceptance only for the empty and the all-blank ones. Readers that work on
 * files write the text to disk first and judge by what loads back, so the temporary user folders
 * are held for the whole loop.
 */
#include "editor/components/SongJsonOverlay.h"
#include "kit/services/SettingsStore.h"
#include "model/DeviceProfileStore.h"
#include "model/PatternData.h"
#include "model/ProjectFile.h"
#include "model/ProjectFileList.h"
#include "model/SectionedProject.h"
#include "model/SongChain.h"
#include "processor/engine/PatternEngine.h"
#include "processor/state/HostStateDocument.h"
#include "support/TemporaryUserFolders.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
// A seed file that cannot be loaded gives an empty string, which the test stops on before using
// it.
juce::String seedText (const char* path)
{
    return juce::File (PIMBRA_FUZZ_SEEDS_DIR).getChildFile (path).loadFileAsString();
}

// The parent folder is created first so a fresh folder can take the file. The text is written with
// no byte order mark and with "\n" line endings. A failure in either step returns false, and the
// callers count that as refusal.
bool writeText (const juce::File& file, const juce::String& text)
{
    return file.getParentDirectory().createDirectory().wasOk() && file.replaceWithText (text, false, false, "\n");
}

const juce::String patternText = R"({"name": "Beat", "instruments": {"BD": "x...x...x...x..."}})";
const juce::String projectText =
    R"({"activeSectionIndex": 0, "sections": [{"name": "A", "sequence": [)" + patternText + "]}]}";

/** One reader of outside JSON: a document it takes, and whether it took a text. */
struct Reader
{
    const char* name;
    juce::String document;
    std::function<bool (const juce::String&)> accepts;
};

std::vector<Reader> readersOfOutsideJson()
{
    return {
        { "pattern text",
          patternText,
          [] (const juce::String& text) { return Pimbra::PatternData::fromJsonText (text).name == "Beat"; } },
        { "chain",
          "{\"sequence\": [" + patternText + "]}",
          [] (const juce::String& text)
          {
              SongMode::SongChain chain;
              juce::String error;
              return chain.parseJson (text, error);
          } },
        { "sectioned project",
          projectText,
          [] (const juce::String& text)
          {
              SongMode::SectionedProject project;
              juce::String error;
              return project.parseJson (text, error);
          } },
        { "JSON panel",
          projectText,
          [] (const juce::String& text) { return SongJsonOverlay::isRecognisedJson (text); } },
        { "state payload",
          patternText,
          [] (const juce::String& text)
          {
              // The text travels as an attribute inside a binary state chunk. Acceptance needs the
              // live pattern to be read out, not only the chunk.
              juce::XmlElement root ("PimbraState");
              root.createNewChildElement ("LivePattern")->setAttribute ("jsonPayload", text);
              juce::MemoryBlock chunk;
              juce::AudioProcessor::copyXmlToBinary (root, chunk);
              HostStateDocument::ReadValues values;
              return HostStateDocument::readChunk (chunk.getData(), (int) chunk.getSize(), values)
                     && values.livePattern.has_value();
          } },
        { "project file",
          seedText ("project-file/project.json"),
          [] (const juce::String& text)
          {
              // Each call overwrites the same temporary file, so one ending's text never lingers
              // into the next case.
              const auto file = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("song.json");
              return writeText (file, text) && ProjectFile::readProjectId (file).isNotEmpty();
          } },
        { "project file listing",
          seedText ("project-file/project.json"),
          [] (const juce::String& text)
          {
              return ProjectFileList::parseProjectBytes (juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8()))
                  .isObject();
          } },
        { "output profile file",
          seedText ("output-profile/profile.json"),
          [] (const juce::String& text)
          {
              if (! writeText (DeviceProfileStore::getProfilesFolder().getChildFile ("fuzz.json"), text))
                  return false;

              // Acceptance is judged by the profile loaded back from the folder, so a file the
              // store skips counts as refused even though writing it succeeded.
              const auto store = DeviceProfileStore::loadAll();
              return std::any_of (store.profiles.begin(),
                                  store.profiles.end(),
                                  [] (const auto& profile) { return profile.id == "fuzz_user"; });
          } },
        { "user pattern file",
          seedText ("user-patterns/user_patterns.json"),
          [] (const juce::String& text) {
              return writeText (PatternEngine::getUserPatternsFile(), text)
                     && ! PatternEngine::loadUserPatterns().empty();
          } },
        { "settings",
          R"({"window": {"scale": 1.5}})",
          [] (const juce::String& text)
          {
              // A refused file leaves the default 0.0, which cannot equal the 1.5 the document
              // sets.
              const ambrel::SettingsStore store ("AMBREL/Pimbra");
              return writeText (store.getSettingsFile(), text) && store.getDouble ("window", "scale", 0.0) == 1.5;
          } },
    };
}

TEST (OutsideJsonReaders, TextAfterTheDocumentIsRefusedByEveryReader)
{
    const TemporaryUserFolders userFolders;
    // Only the empty and the all-blank endings may be taken; a stray word, a second document, an
    // unmatched bracket and a second value must each be refused.
    const std::vector<std::pair<juce::String, bool>> endings {
        { "", true }, { " \r\n\t ", true }, { "garbage", false }, { "\n{}", false }, { "]", false }, { " 0", false },
    };

    for (const auto& reader : readersOfOutsideJson())
    {
        // A document that failed to load would leave the expectations below testing nothing, so
        // the whole test stops here.
        ASSERT_TRUE (reader.document.isNotEmpty()) << reader.name;

        for (const auto& [ending, accepted] : endings)
            EXPECT_EQ (reader.accepts (reader.document + ending), accepted) << reader.name << " + \"" << ending << "\"";
    }
}
} // namespace
