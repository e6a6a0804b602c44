#include "processor/PimbraAudioProcessor.h"

#include "editor/PimbraAudioProcessorEditor.h"

#include "kit/services/ServiceEndpoints.h"
#include "model/PortableProject.h"
#include "model/PortableProjectExport.h"
#include "processor/engine/SectionParameter.h"
#include "processor/export/ChainMidiExport.h"
#include "processor/export/MidiFileExport.h"
#include "processor/playback/SpeedDivisions.h"
#include "processor/state/HostStateDocument.h"

#include <optional>
#include <vector>

namespace
{
// Room for a busy block (six rows, ratchets, several note layers), so that blocks that load no new slot
// never grow these lists.
constexpr size_t reservedBlockEvents = 8192;
constexpr size_t reservedCarriedNotes = 8192;

const char* const muteParameterIds[] = { "muteBD", "muteSN", "muteD1", "muteD2", "muteCH", "muteOH" };

} // namespace

PimbraAudioProcessor::PimbraAudioProcessor()
    : AudioProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true))
    , parameters (*this, nullptr, "PimbraAPVTS", createParameterLayout())
    , updateChecker (makeUpdateCheckerConfig())
    , telemetryClient (makeTelemetryConfig (wrapperType))
{
    const ScopedPlaybackBatch batch (*this);
    engine.onPlaybackChanged = [this] { publishPlayback(); };

    auto sectionSelector = std::make_unique<SectionParameter> (liveEngine);
    sectionParameter = sectionSelector.get();
    addParameter (sectionSelector.release());

    engine.setActiveChain ({ engine.getCurrentPattern() });

    sectionParameter->setValue (sectionParameter->indexToValue (0));

    humanizeParam = parameters.getRawParameterValue ("humanize");
    driftParam = parameters.getRawParameterValue ("drift");
    chaosParam = parameters.getRawParameterValue ("chaos");
    speedParam = parameters.getRawParameterValue ("speed");
    fillModeParam = parameters.getRawParameterValue ("fillMode");

    for (size_t row = 0; row < muteParams.size(); ++row)
        muteParams[row] = parameters.getRawParameterValue (muteParameterIds[row]);

    reserveAudioThreadLists();

    // Undo starts from the new instance's state, window or not (a restore or an apply starts it afresh).
    session.instanceStarted();
    projectFiles.markSaved();

    mcpBridge = std::make_unique<ambrel::McpPluginBridge> (makeMcpCallbacks());
    sectionAutomationFollower.start (sectionFollowIntervalMs);
    goneProfileFileLooks.start (goneProfileLookIntervalMs);

    updateChecker.checkIfDue();
}

PimbraAudioProcessor::~PimbraAudioProcessor()
{
    // The timers go first: no tick may reach the engines, the parameters or the model lock while the rest of
    // the processor is being taken apart. The bridge's destructor removes the instance folder.
    sectionAutomationFollower.stop();
    goneProfileFileLooks.stop();
    mcpBridge.reset();

    engine.onPlaybackChanged = nullptr;

    // The parameter list outlives the engines; the section selector must stop asking the live engine
    // before it goes (the host may still query parameter texts on its own threads).
    if (sectionParameter != nullptr)
        sectionParameter->detachEngine();
}

juce::AudioProcessorValueTreeState::ParameterLayout PimbraAudioProcessor::createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    const auto addAmount = [&layout] (const char* id, const char* name)
    {
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, 1 },
                                                                 name,
                                                                 juce::NormalisableRange<float> (0.0f, 1.0f, 0.01f),
                                                                 0.0f));
    };

    const auto addSwitch = [&layout] (const char* id, const char* name) {
        layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { id, 1 }, name, false));
    };

    addAmount ("humanize", "Humanize");
    addAmount ("drift", "Drift");
    addAmount ("chaos", "Chaos");
    layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "speed", 1 },
                                                             "Speed",
                                                             juce::NormalisableRange<float> (0.0f, 4.0f, 1.0f),
                                                             2.0f));
    addSwitch ("fillMode", "Chaotic Fill");
    addSwitch ("muteBD", "Mute Kick");
    addSwitch ("muteSN", "Mute Snare");
    addSwitch ("muteD1", "Mute Drum 1");
    addSwitch ("muteD2", "Mute Drum 2");
    addSwitch ("muteCH", "Mute Cl. Hat");
    addSwitch ("muteOH", "Mute Op. Hat");
    return layout;
}

ambrel::UpdateChecker::Config PimbraAudioProcessor::makeUpdateCheckerConfig()
{
    ambrel::UpdateChecker::Config config;
    config.productId = "pimbra";
    config.productName = "Pimbra";
    config.currentVersion = JucePlugin_VersionString;
    config.endpointUrl = ambrel::ServiceEndpoints::makeUrl (ambrel::ServiceEndpoints::updateDocumentPath);
    config.settingsFolder = "AMBREL/Pimbra";
    return config;
}

ambrel::TelemetryClient::Config PimbraAudioProcessor::makeTelemetryConfig (juce::AudioProcessor::WrapperType wrapper)
{
    ambrel::TelemetryClient::Config config;
    config.productId = "pimbra";
    config.productName = "Pimbra";
    config.version = JucePlugin_VersionString;
    config.endpointUrl = ambrel::ServiceEndpoints::makeUrl (ambrel::ServiceEndpoints::heartbeatPath);
    config.settingsFolder = "AMBREL/Pimbra";
    config.format = getFormatName (wrapper);
    config.consentVersion = "2026-07-10";
    config.welcomeVersion = "2026-07-10";
    config.internalBuild = false;
    config.startDelayMs = 15000;
    config.timeoutMs = 10000;
    return config;
}

juce::String PimbraAudioProcessor::getFormatName (juce::AudioProcessor::WrapperType wrapper)
{
    switch (wrapper)
    {
        case wrapperType_VST:
            return "vst";
        case wrapperType_VST3:
            return "vst3";
        case wrapperType_AudioUnit:
            return "au";
        case wrapperType_AudioUnitv3:
            return "auv3";
        case wrapperType_AAX:
            return "aax";
        case wrapperType_Standalone:
            return "standalone";
        case wrapperType_Unity:
            return "unity";
        case wrapperType_LV2:
            return "lv2";
        case wrapperType_Undefined:
        default:
            return "unknown";
    }
}

//==============================================================================
void PimbraAudioProcessor::prepareToPlay (double sampleRate, int)
{
    telemetryClient.prepareToPlay (sampleRate);

    requestPlayingReload();
    barProgress.store (0.0f, std::memory_order_relaxed);

    // Notes still held were already sent to the instrument behind us: forgetting them would leave them
    // sounding, so the next block switches them off first.
    reserveAudioThreadLists();
    forgetCarriedNotes();
    releaseHeldNotesInNextBlock.store (! heldNotes.empty());
    playbackHandover.releaseRetired();
}

void PimbraAudioProcessor::releaseResources()
{
    forgetCarriedNotes();
    releaseHeldNotesInNextBlock.store (! heldNotes.empty());
}

void PimbraAudioProcessor::reserveAudioThreadLists()
{
    blockEvents.reserve (reservedBlockEvents);
    aheadEvents.reserve (reservedBlockEvents);
    laterEvents.reserve (reservedCarriedNotes);
    sortScratch.reserve (reservedBlockEvents);
    carriedNotes.reserve (reservedCarriedNotes);
}

void PimbraAudioProcessor::forgetCarriedNotes() noexcept
{
    carriedNotes.clear();
    playedLastBlock = false;
    lastPieceLookedAhead = false;
}

bool PimbraAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto output = layouts.getMainOutputChannelSet();
    return output == juce::AudioChannelSet::mono() || output == juce::AudioChannelSet::stereo();
}

//==============================================================================
float PimbraAudioProcessor::getDrift() const { return readParameter (driftParam); }

float PimbraAudioProcessor::readParameter (const std::atomic<float>* parameter) noexcept
{
    return parameter != nullptr ? parameter->load (std::memory_order_relaxed) : 0.0f;
}

float PimbraAudioProcessor::readSpeedMultiplier() const noexcept
{
    if (speedParam == nullptr)
        return 1.0f;

    const auto index = Pimbra::speedDivisionIndexForValue (speedParam->load (std::memory_order_relaxed));
    return Pimbra::speedDivisions[(size_t) index].multiplier;
}

//==============================================================================
bool PimbraAudioProcessor::endPlaybackBatch (bool announce)
{
    // A batch in which nothing asked for a publish (an edit that changed nothing, a hold that only read) compiles
    // nothing and tells no view.
    if (playbackBatchDepth.fetch_sub (1) == 1 && playbackPublishPending.exchange (false))
    {
        compileAndPublish();

        if (announce)
            modelChanges.announce (ModelChange::livePattern);

        return true;
    }

    return false;
}

PimbraAudioProcessor::ScopedPlaybackBatch::ScopedPlaybackBatch (PimbraAudioProcessor& ownerToHold) : owner (ownerToHold)
{
    owner.beginPlaybackBatch();
}

PimbraAudioProcessor::ScopedPlaybackBatch::~ScopedPlaybackBatch() { owner.endPlaybackBatch(); }

void PimbraAudioProcessor::publishPlayback()
{
    if (playbackBatchDepth.load() > 0)
    {
        playbackPublishPending.store (true);

        // Looked at again after the mark: a batch that ended in between may not have seen it.
        if (playbackBatchDepth.load() > 0)
            return;

        playbackPublishPending.store (false);
    }

    compileAndPublish();
    modelChanges.announce (ModelChange::livePattern);
}

void PimbraAudioProcessor::compileAndPublish()
{
    playbackCompiles.fetch_add (1);

    const juce::ScopedLock compileScope (compileLock);

    // The revision is read before the project: a change that lands in between publishes again by itself.
    const auto projectRevision = liveEngine.projectRevision.load();
    const auto project = liveEngine.getProjectSnapshot();
    auto source = liveEngine.getPlaybackSource();

    auto playback = std::make_shared<CompiledPlayback>();

    if (lastCompiled != nullptr && projectRevision == lastCompiledProjectRevision
        && PlaybackCompiler::routesAlike (source, lastCompiledSource))
        playback->song = lastCompiled->song;
    else
        playback->song = PlaybackCompiler::compileSong (*project, source);

    playback->livePattern = PlaybackCompiler::compileCurrentPattern (source);
    playback->octaveOffset = juce::jlimit (-4, 4, source.octaveOffset);

    lastCompiledSource = std::move (source);
    lastCompiledProjectRevision = projectRevision;
    lastCompiled = playback;
    playbackHandover.publish (std::move (playback));
}

//==============================================================================
void PimbraAudioProcessor::requestPlayingReload()
{
    playingSectionIndex.store (-1);
    playingChainSlot.store (-1);
    playingReloadRequests.fetch_add (1);
    publishPlayback();
}

void PimbraAudioProcessor::markLiveStateChanged (bool notifyHost)
{
    liveChangeCounter.fetch_add (1);
    lastMcpEditMs.store (juce::Time::getMillisecondCounter());
    modelChanges.announce (ModelChange::outputRouting);

    // Through a transaction, so that inside an action's transaction the host hears once, when the action ends.
    if (notifyHost)
    {
        EditTransaction transaction (*this);
        transaction.markSongChanged();
    }
}

//==============================================================================
void PimbraAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    // The host's groove moves may not have reached the session's follower yet: the song saves them all.
    session.takePendingHostMovesForSave();
    writeState (destData);
}

void PimbraAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    session.restoreHostState (data, sizeInBytes);
    projectFiles.hostRestored();
}

HostStateDocument::WriteValues PimbraAudioProcessor::gatherStateValues() { return gatherValues (std::nullopt); }

HostStateDocument::WriteValues PimbraAudioProcessor::gatherStateValuesWith (SongMode::SectionedProject&& project)
{
    return gatherValues (std::move (project));
}

HostStateDocument::WriteValues PimbraAudioProcessor::gatherValues (std::optional<SongMode::SectionedProject> project)
{
    const juce::ScopedLock modelScope (modelLock);
    HostStateDocument::WriteValues values;
    values.selectedSection = liveEngine.getSectionName (liveEngine.getActiveSectionIndex());
    // The session's fields as a save writes them: the slot references are not copied only to be turned into
    // their origins.
    auto sessionFields = session.getSavedFields();
    values.selectedPatternIndex = sessionFields.selectedPatternIndex;
    values.selectedSongSlotIndex = sessionFields.selectedSongSlotIndex;
    values.patternBufferDirty = sessionFields.patternBufferDirty;
    values.octaveOffset = liveEngine.octaveOffset.load();
    values.deviceProfileId = liveEngine.getActiveOutputProfileId();
    values.parameterState = parameters.copyState();
    values.livePattern = liveEngine.getCurrentPattern();
    values.stagedProjectBaseline = std::move (sessionFields.stagedProjectBaseline);
    values.slotOrigins = std::move (sessionFields.slotOrigins);

    values.fillBasePattern = liveEngine.getFillBasePattern();
    values.noteLayerMasks = liveEngine.getNoteLayerMasks();
    values.channelMap = liveEngine.getChannelMap();
    values.activeChain = liveEngine.getActiveChain();
    values.project = project.has_value() ? std::move (*project) : liveEngine.getSectionedProject();
    return values;
}

void PimbraAudioProcessor::writeState (juce::MemoryBlock& destData)
{
    const juce::ScopedLock modelScope (modelLock);
    destData = HostStateDocument::makeChunk (gatherStateValues());
}

//==============================================================================
juce::Result PimbraAudioProcessor::validatePortableProject (const juce::var& portableProject)
{
    return PortableProject::validatePortableProject (portableProject);
}

juce::var PimbraAudioProcessor::exportPortableProject()
{
    const juce::ScopedLock modelScope (modelLock);
    return PortableProjectExport::makePortableProject (session.getUsersSong());
}

namespace
{
/** A portable project read as the song it opens. The check and the read are one: the project opened is the one that
    was checked. A portable project carries no routing: the instance keeps its own. */
juce::Result readOpenableProject (const juce::var& portableProject, SongMode::SectionedProject& project)
{
    auto validation = PortableProject::readPortableProject (portableProject, project);

    if (validation.wasOk())
        project.clearRouting();

    return validation;
}
} // namespace

juce::Result PimbraAudioProcessor::applyPortableProject (const juce::var& portableProject)
{
    SongMode::SectionedProject project;

    if (auto validation = readOpenableProject (portableProject, project); validation.failed())
        return validation;

    session.openProject (project);
    return juce::Result::ok();
}

//==============================================================================
// The parameter keeps the public name of the call although a member carries the same name; the member
// (the notes held during playback) is never read here.
JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wshadow")

juce::File PimbraAudioProcessor::writeMidiFile (const juce::File& folder, int row, bool heldNotes)
{
    // Rows below -2 and above 5 have no file name; nothing is made or written for them.
    if (MidiFileExport::getBaseFileNameForRow (row).isEmpty())
        return {};

    std::vector<ExportNoteEvent> events;
    const auto lengthTicks = makeChainExportEvents (row, events);
    return MidiFileExport::writeExport (folder, row, heldNotes, std::move (events), lengthTicks);
}

JUCE_END_IGNORE_WARNINGS_GCC_LIKE

int PimbraAudioProcessor::makeChainExportEvents (int row, std::vector<ExportNoteEvent>& events)
{
    const juce::ScopedLock modelScope (modelLock);
    return ChainMidiExport::makeChainExportEvents (liveEngine, row, events);
}

//==============================================================================
// Output profiles for the assistant bridge

juce::Result PimbraAudioProcessor::handleProductResource (const juce::String& operation,
                                                          const juce::var& payload,
                                                          juce::var& payloadOut,
                                                          juce::String& errorCodeOut,
                                                          bool& contentChangedOut)
{
    return session.runOutputProfileOperation (operation, payload, payloadOut, errorCodeOut, contentChangedOut);
}

void PimbraAudioProcessor::reloadOutputProfilesIfChanged() { session.reloadOutputProfilesIfChanged(); }

//==============================================================================
// The assistant bridge's callbacks

juce::var PimbraAudioProcessor::mcpExportJson() { return exportPortableProject(); }

juce::Result PimbraAudioProcessor::mcpValidateJson (const juce::var& project)
{
    return validatePortableProject (project);
}

ambrel::McpApplyOutcome PimbraAudioProcessor::mcpApplyJson (const juce::var& project)
{
    // The apply fails only when its own check refuses the project, and then it has changed nothing.
    SongMode::SectionedProject read;

    if (auto validation = readOpenableProject (project, read); validation.failed())
        return ambrel::McpApplyOutcome::refusedBecause (validation.getErrorMessage());

    session.openProjectFromBridge (read);
    return juce::Result::ok();
}

ambrel::McpApplyOutcome PimbraAudioProcessor::mcpPutBackJson (const juce::var& project)
{
    // The song the bridge replaced was the user's, made in the window with rows the portable form does not take:
    // it comes back from what the session kept, never from a reading of its export.
    if (session.putBackSongBeforeBridge (project))
        return juce::Result::ok();

    return mcpApplyJson (project);
}

ambrel::McpPluginBridge::Description PimbraAudioProcessor::mcpDescribe()
{
    // Presence asks every five seconds: this is how profile changes made by other instances arrive here.
    reloadOutputProfilesIfChanged();

    const auto project = liveEngine.getSectionedProject();
    const auto sectionCount = (int) project.sections.size();

    ambrel::McpPluginBridge::Description description;
    description.product = "Pimbra";
    description.pluginVersion = JucePlugin_VersionString;
    description.sectionCount = sectionCount;
    description.writable = true;

    if (sectionCount > 0)
    {
        const auto index = juce::jlimit (0, sectionCount - 1, project.activeSectionIndex);
        description.activeSectionName = project.sections[(size_t) index].name;
    }

    return description;
}

void PimbraAudioProcessor::mcpNoteEdit (const juce::String&)
{
    lastMcpEditMs.store (juce::Time::getMillisecondCounter());
}

juce::Result PimbraAudioProcessor::mcpProductResource (const juce::String& operation,
                                                       const juce::var& payload,
                                                       ambrel::McpPluginBridge::ProductResourceResponse& response)
{
    return handleProductResource (operation, payload, response.payload, response.errorCode, response.contentChanged);
}

juce::String PimbraAudioProcessor::getMcpInstanceId() const
{
    return mcpBridge != nullptr ? mcpBridge->getInstanceId() : juce::String();
}

ambrel::McpPluginBridge::Callbacks PimbraAudioProcessor::makeMcpCallbacks()
{
    ambrel::McpPluginBridge::Callbacks callbacks;
    callbacks.exportJson = [this] { return mcpExportJson(); };
    callbacks.validateJson = [this] (const juce::var& project) { return mcpValidateJson (project); };
    callbacks.applyJson = [this] (const juce::var& project) { return mcpApplyJson (project); };
    callbacks.putBackJson = [this] (const juce::var& project) { return mcpPutBackJson (project); };
    callbacks.describe = [this] { return mcpDescribe(); };
    callbacks.onProjectChanged = [this] (const juce::String& changeId) { mcpNoteEdit (changeId); };
    callbacks.holdProject = [this] (const std::function<void()>& step)
    {
        const EditTransaction transaction (*this);
        step();
    };
    callbacks.productResource = [this] (const juce::String& operation,
                                        const juce::var& payload,
                                        ambrel::McpPluginBridge::ProductResourceResponse& response)
    { return mcpProductResource (operation, payload, response); };
    return callbacks;
}

//==============================================================================

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new PimbraAudioProcessor(); }

//==============================================================================
juce::AudioProcessorEditor* PimbraAudioProcessor::createEditor() { return new PimbraAudioProcessorEditor (*this); }
