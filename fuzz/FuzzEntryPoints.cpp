#include "FuzzEntryPoints.h"

#include "kit/bridge/McpPluginBridge.h"
#include "model/DeviceProfile.h"
#include "model/DeviceProfileStore.h"
#include "model/JsonGuard.h"
#include "model/OutsideText.h"
#include "model/PatternData.h"
#include "model/PortableProject.h"
#include "model/ProjectFile.h"
#include "model/SectionedProject.h"
#include "model/SongChain.h"
#include "model/StepRow.h"
#include "processor/PimbraAudioProcessor.h"
#include "processor/engine/PatternEngine.h"
#include "processor/state/HostStateDocument.h"

#include <juce_events/juce_events.h>

#include <algorithm>

namespace PimbraFuzz
{
namespace
{
    juce::String textOf (const uint8_t* data, size_t size, bool& valid)
    {
        juce::String text;
        valid = Pimbra::decodeOutsideText (data, size, text, Pimbra::ByteOrderMarks::honour);
        return text;
    }

    /** True when every string and member name in the value is valid UTF-8: an input is valid text when it is
        read at all, so what is read from it must be too (a character beyond U+FFFF escaped as a surrogate pair is
        one character, never two halves). */
    bool holdsOnlyValidText (const juce::var& value)
    {
        if (value.isString())
            return Pimbra::isValidUtf8 (value.toString());

        if (const auto* array = value.getArray())
            return std::all_of (array->begin(),
                                array->end(),
                                [] (const juce::var& item) { return holdsOnlyValidText (item); });

        if (auto* object = value.getDynamicObject())
            for (const auto& member : object->getProperties())
                if (! Pimbra::isValidUtf8 (member.name.toString()) || ! holdsOnlyValidText (member.value))
                    return false;

        return true;
    }

    bool isValidText (const std::string& text) { return Pimbra::isValidUtf8 (text.data(), text.size()); }

    bool patternHoldsOnlyValidText (const Pimbra::PatternData& pattern)
    {
        return isValidText (pattern.name) && isValidText (pattern.section)
               && std::all_of (pattern.tags.begin(), pattern.tags.end(), isValidText);
    }

    bool writeInput (const juce::File& file, const uint8_t* data, size_t size)
    {
        // The framework deletes the file when asked to write no bytes; an empty file is an input too.
        if (size == 0)
            return file.getParentDirectory().createDirectory().wasOk() && file.deleteFile() && file.create().wasOk();

        return file.getParentDirectory().createDirectory().wasOk() && file.replaceWithData (data, size);
    }

    /** One processor for the whole run (building one per input would spend the run on construction), set
        back to the state it started with before each input so that an input's outcome does not depend on
        the inputs before it. It is never destroyed: the framework may already be shut down at exit. */
    PimbraAudioProcessor& freshProcessor()
    {
        static auto* const processor = new PimbraAudioProcessor();
        static const juce::MemoryBlock initialState = []
        {
            juce::MemoryBlock state;
            processor->getStateInformation (state);
            return state;
        }();

        processor->setStateInformation (initialState.getData(), (int) initialState.getSize());
        return *processor;
    }

    /** The processor's side of the bridge reduced to a plain value: export hands out a copy, apply takes
        one, validation refuses only what is no object with a "sections" list, and the output-profile
        operations echo their payload. */
    struct BridgeStubProject
    {
        juce::var project;

        static juce::var copyOf (const juce::var& value) { return value.clone(); }

        ambrel::McpPluginBridge::Callbacks makeCallbacks()
        {
            ambrel::McpPluginBridge::Callbacks callbacks;
            callbacks.exportJson = [this] { return copyOf (project); };
            callbacks.validateJson = [] (const juce::var& candidate) {
                return candidate["sections"].isArray() ? juce::Result::ok()
                                                       : juce::Result::fail ("The project has no sections");
            };
            callbacks.applyJson = [this] (const juce::var& candidate)
            {
                project = copyOf (candidate);
                return juce::Result::ok();
            };
            callbacks.describe = []
            {
                ambrel::McpPluginBridge::Description description;
                description.product = "Pimbra";
                description.pluginVersion = "1.1.0";
                description.activeSectionName = "Intro";
                description.sectionCount = 1;
                return description;
            };
            callbacks.productResource = [] (const juce::String& operation,
                                            const juce::var& payload,
                                            ambrel::McpPluginBridge::ProductResourceResponse& response)
            {
                juce::DynamicObject::Ptr echo (new juce::DynamicObject());
                echo->setProperty ("operation", operation);
                echo->setProperty ("received", payload);
                response.payload = juce::var (echo.get());
                response.contentChanged = ! operation.contains ("_get_") && ! operation.contains ("_list_");
                return juce::Result::ok();
            };
            return callbacks;
        }

        static juce::var initialProject()
        {
            juce::DynamicObject::Ptr section (new juce::DynamicObject());
            section->setProperty ("name", "Intro");
            section->setProperty ("kick", "x...x...x...x...");
            juce::DynamicObject::Ptr root (new juce::DynamicObject());
            root->setProperty ("sections", juce::Array<juce::var> { juce::var (section.get()) });
            root->setProperty ("activeSectionIndex", 0);
            return juce::var (root.get());
        }
    };

    /** A new bridge for each input (its undo, transactions and change ids would otherwise make an input's
        answer depend on the inputs before it), on a new copy of the same project. */
    struct FreshBridge
    {
        BridgeStubProject stub { BridgeStubProject::initialProject() };
        ambrel::McpPluginBridge bridge { stub.makeCallbacks(), makeOptions() };

        static ambrel::McpPluginBridge::Options makeOptions()
        {
            ambrel::McpPluginBridge::Options options;
            options.instanceId = bridgeInstanceId;
            options.clock = [] { return (juce::int64) bridgeClockMs; };
            options.steadyClock = [] { return (juce::int64) bridgeClockMs; };
            return options;
        }
    };
} // namespace

void initialiseFramework()
{
    // Kept to the end of the process and never shut down: the framework's own statics may be gone before
    // a static of ours would be destroyed.
    static auto* const framework = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused (framework);
}

bool restoreStateChunk (const uint8_t* data, size_t size)
{
    HostStateDocument::ReadValues values;

    if (HostStateDocument::readChunk (data, (int) size, values))
    {
        int slot = values.selectedSongSlotIndex;
        const auto project = HostStateDocument::makeRestoredProject (values, {}, {}, slot);

        if (project.sections.empty())
            return false;
    }

    auto& processor = freshProcessor();
    processor.setStateInformation (data, (int) size);

    if (! holdsOnlyValidText (processor.exportPortableProject())
        || ! patternHoldsOnlyValidText (processor.liveEngine.getCurrentPattern()))
        return false;

    juce::MemoryBlock first, second;
    processor.getStateInformation (first);
    processor.setStateInformation (first.getData(), (int) first.getSize());
    processor.getStateInformation (second);
    return first == second;
}

bool readJsonText (const uint8_t* data, size_t size)
{
    bool valid = false;
    const auto text = textOf (data, size, valid);

    if (! valid)
        return true;

    const auto json = Pimbra::parseGuardedJson (text);

    if (! holdsOnlyValidText (json))
        return false;

    const auto pattern = Pimbra::PatternData::fromJson (json);
    const auto written = Pimbra::PatternData::fromJson (pattern.toJson (true));

    if (! patternHoldsOnlyValidText (pattern) || Pimbra::PatternData::fromJson (written.toJson (true)) != written)
        return false;

    juce::String error;
    SongMode::SongChain chain;
    chain.parseJson (text, error);

    SongMode::SectionedProject project;

    if (project.parseJson (text, error))
    {
        SongMode::SectionedProject reread;

        if (! reread.parseJson (project.toJson (true), error))
            return false;
    }

    PortableProject::validatePortableProject (json);
    DeviceProfile::validateJson (json);
    DeviceProfile::fromJson (json).computeRevision();
    return true;
}

bool readProjectFile (const uint8_t* data, size_t size)
{
    const auto file = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("fuzz-project.json");

    if (! writeInput (file, data, size))
        return false;

    const auto id = ProjectFile::readProjectId (file);
    const auto hash = ProjectFile::computeFileSha256 (file);

    if (hash.length() != 64 || (id.isNotEmpty() && ! ProjectFile::isValidUuid (id)))
        return false;

    bool valid = false;
    const auto text = textOf (data, size, valid);

    if (valid)
    {
        const auto envelope = Pimbra::parseGuardedJson (text);

        if (! holdsOnlyValidText (envelope))
            return false;

        ProjectFile::validateEnvelope (envelope);
    }

    return true;
}

bool readOutputProfileFile (const uint8_t* data, size_t size)
{
    const auto file = DeviceProfileStore::getProfilesFolder().getChildFile ("fuzz.json");

    if (! writeInput (file, data, size))
        return false;

    const auto store = DeviceProfileStore::loadAll();

    for (const auto& profile : store.profiles)
        if (! profile.builtIn && DeviceProfileStore::fileMatchesRevision (profile.id, profile.computeRevision()))
            if (profile.fileName != "fuzz.json")
                return false;

    DeviceProfileStore::fileMatchesRevision ("fuzz", juce::String::repeatedString ("0", 64));
    return true;
}

bool readUserPatternFile (const uint8_t* data, size_t size)
{
    if (! writeInput (PatternEngine::getUserPatternsFile(), data, size))
        return false;

    for (const auto& pattern : PatternEngine::loadUserPatterns())
        if (pattern.name.empty() || pattern.section.empty() || ! patternHoldsOnlyValidText (pattern))
            return false;

    return true;
}

bool readStepRowText (const uint8_t* data, size_t size)
{
    const std::string text (reinterpret_cast<const char*> (data), size);
    const auto row = Pimbra::stepRowFromText (text);
    const auto written = Pimbra::stepRowToText (row);
    return Pimbra::stepRowToText (Pimbra::stepRowFromText (written)) == written;
}

bool answerBridgeRequest (const uint8_t* data, size_t size)
{
    FreshBridge fresh;
    auto& bridge = fresh.bridge;
    bridge.stopTicking(); // every answer comes from the call below

    if (bridge.getInstanceId() != bridgeInstanceId)
        return false;

    juce::String responseId;
    const auto response = bridge.answerRequestBytes ("fuzz-request", juce::MemoryBlock (data, size), responseId);

    if (responseId != "fuzz-request" || ! response.isObject()
        || response["format"] != juce::var ("ambrel-mcp-response"))
        return false;

    const auto text = ambrel::makeMcpJsonText (response);
    const auto reread = Pimbra::parseGuardedJson (text);
    return reread.isObject() && reread["format"] == juce::var ("ambrel-mcp-response") && holdsOnlyValidText (reread)
           && holdsOnlyValidText (fresh.stub.project);
}
} // namespace PimbraFuzz
