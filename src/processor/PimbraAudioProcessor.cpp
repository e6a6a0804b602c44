#include "processor/PimbraAudioProcessor.h"

#include "editor/PimbraAudioProcessorEditor.h"

#include "kit/services/ServiceEndpoints.h"
#include "model/PortableProject.h"
#include "model/PortableProjectExport.h"
#include "processor/engine/SectionParameter.h"
#include "processor/export/ChainMidiExport.h"
#include "processor/export/MidiFileExport.h"
#include "processor/playback/NoteOutput.h"
#include "processor/playback/SpeedDivisions.h"
#include "processor/state/HostStateDocument.h"

#include <cmath>

namespace
{
// Room for a busy block (six rows, ratchets, several note layers) and for every channel and note
// held at once, so that blocks that load no new slot never grow these lists.
constexpr size_t reservedBlockEvents = 8192;
constexpr size_t reservedHeldNotes = 16 * 128 + 64;

// Hosts report positions within a few days of music; anything beyond this is a broken play head,
// and treating it as no position keeps every bar and loop count within 32 bits.
constexpr double maxHostPositionQuarterNotes = 1.0e9;
constexpr double maxTempo = 1.0e6;

const char* const muteParameterIds[] = { "muteBD", "muteSN", "muteD1", "muteD2", "muteCH", "muteOH" };

bool isUsableTiming (const juce::AudioPlayHead::PositionInfo& position, double sampleRate)
{
    if (! (std::isfinite (sampleRate) && sampleRate > 0.0))
        return false;

    if (const auto bpm = position.getBpm())
        if (! (std::isfinite (*bpm) && *bpm > 0.0 && *bpm <= maxTempo))
            return false;

    if (const auto ppq = position.getPpqPosition())
        if (! (std::isfinite (*ppq) && std::abs (*ppq) <= maxHostPositionQuarterNotes))
            return false;

    return true;
}
} // namespace

PimbraAudioProcessor::PimbraAudioProcessor()
    : AudioProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true))
    , parameters (*this, nullptr, "PimbraAPVTS", createParameterLayout())
    , updateChecker (makeUpdateCheckerConfig())
    , telemetryClient (makeTelemetryConfig (wrapperType))
{
    auto sectionSelector = std::make_unique<SectionParameter> (liveEngine);
    sectionParameter = sectionSelector.get();
    addParameter (sectionSelector.release());

    liveEngine.setActiveChain ({ liveEngine.getCurrentPattern() });

    selectedPatternIndex = -1;
    activeSectionName = liveEngine.getSectionName (0);
    selectedSongSlotIndex = 0;

    sectionParameter->setValue (sectionParameter->indexToValue (0));

    humanizeParam = parameters.getRawParameterValue ("humanize");
    driftParam = parameters.getRawParameterValue ("drift");
    chaosParam = parameters.getRawParameterValue ("chaos");
    speedParam = parameters.getRawParameterValue ("speed");
    fillModeParam = parameters.getRawParameterValue ("fillMode");

    for (size_t row = 0; row < muteParams.size(); ++row)
        muteParams[row] = parameters.getRawParameterValue (muteParameterIds[row]);

    reserveAudioThreadLists();

    mcpBridge = std::make_unique<ambrel::McpPluginBridge> (makeMcpCallbacks());

    updateChecker.checkIfDue();
}

PimbraAudioProcessor::~PimbraAudioProcessor()
{
    // The bridge goes first: its timer must not reach the engines, the parameters or the model lock while
    // the rest of the processor is being taken apart. Its destructor removes the instance folder.
    mcpBridge.reset();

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
    config.currentVersion = "1.1.0";
    config.endpointUrl = ambrel::ServiceEndpoints::makeUrl (ambrel::ServiceEndpoints::updateDocumentPath);
    config.settingsFolder = "AMBREL/Pimbra";
    return config;
}

ambrel::TelemetryClient::Config PimbraAudioProcessor::makeTelemetryConfig (juce::AudioProcessor::WrapperType wrapper)
{
    ambrel::TelemetryClient::Config config;
    config.productId = "pimbra";
    config.productName = "Pimbra";
    config.version = "1.1.0";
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
    releaseHeldNotesInNextBlock.store (! heldNotes.empty());
}

void PimbraAudioProcessor::releaseResources() { releaseHeldNotesInNextBlock.store (! heldNotes.empty()); }

void PimbraAudioProcessor::reserveAudioThreadLists()
{
    blockEvents.reserve (reservedBlockEvents);
    heldNotes.reserve (reservedHeldNotes);
}

bool PimbraAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto output = layouts.getMainOutputChannelSet();
    return output == juce::AudioChannelSet::mono() || output == juce::AudioChannelSet::stereo();
}

//==============================================================================
void PimbraAudioProcessor::addRecentPattern (int libraryIndex)
{
    recentPatterns.erase (std::remove (recentPatterns.begin(), recentPatterns.end(), libraryIndex),
                          recentPatterns.end());
    recentPatterns.push_front (libraryIndex);

    while (recentPatterns.size() > (size_t) maxRecentPatterns)
        recentPatterns.pop_back();
}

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
void PimbraAudioProcessor::sendHeldNoteOffs (juce::MidiBuffer& midiMessages)
{
    NoteOutput::sendNoteOffs (heldNotes, midiMessages);
}

void PimbraAudioProcessor::endPlayback (juce::MidiBuffer& midiMessages)
{
    playingSectionIndex.store (-1, std::memory_order_relaxed);
    playingChainSlot.store (-1, std::memory_order_relaxed);
    barProgress.store (0.0f, std::memory_order_relaxed);
    sendHeldNoteOffs (midiMessages);
}

void PimbraAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
    buffer.clear();
    midiMessages.clear();
    endPlayback (midiMessages);
}

int PimbraAudioProcessor::readSelectedChainLength (int& sectionIndex)
{
    sectionIndex = 0;

    if (sectionParameter == nullptr)
        return 0;

    const auto value = sectionParameter->getValue();

    // Reads the two numbers it needs under one hold instead of copying the project: a normalised copy
    // differs only by a default section with an empty chain when there is none.
    const PatternEngine::ScopedLock lock (liveEngine.engineLock);
    const auto& sections = liveEngine.project.sections;
    sectionIndex = SectionParameter::valueToIndex (value, juce::jmax (1, (int) sections.size()));

    if (! juce::isPositiveAndBelow (sectionIndex, (int) sections.size()))
        return 0;

    return (int) sections[(size_t) sectionIndex].sequence.size();
}

bool PimbraAudioProcessor::loadPlayingSlot (int sectionIndex, int slot)
{
    // The pair is recorded before the pattern is copied. The editor stores an edited pattern and then writes
    // -1 to ask for a reload; recorded afterwards, the pair would overwrite a request that arrived during
    // this load, and the old copy would keep playing. Recorded first, such a request survives and the next
    // block loads again. (Sequentially consistent stores: they must not move past the lock taken below.)
    playingSectionIndex.store (sectionIndex);
    playingChainSlot.store (slot);

    std::optional<Pimbra::PatternData> pattern;

    {
        const PatternEngine::ScopedLock lock (liveEngine.engineLock);
        const auto& sections = liveEngine.project.sections;

        if (juce::isPositiveAndBelow (sectionIndex, (int) sections.size()))
        {
            const auto& chain = sections[(size_t) sectionIndex].sequence;

            if (juce::isPositiveAndBelow (slot, (int) chain.size()))
                pattern = chain[(size_t) slot];
        }
    }

    // The project changed between the two reads: nothing is recorded, the live engine plays and the next
    // block tries again.
    if (! pattern.has_value())
    {
        playingSectionIndex.store (-1);
        playingChainSlot.store (-1);
        return false;
    }

    // Selecting the profile the playing engine already has would only rebuild masks that loading the
    // pattern rebuilds again, so the reload skips it.
    if (const auto profileId = liveEngine.getActiveOutputProfileId();
        profileId != playingEngine.getActiveOutputProfileId())
        playingEngine.setActiveOutputProfile (profileId, false, false);
    playingEngine.octaveOffset.store (juce::jlimit (-4, 4, liveEngine.octaveOffset.load()));
    playingEngine.setChannelArray (liveEngine.getChannelArray());
    playingEngine.loadPattern (*pattern);

    // A pattern without routing of its own sounds with the layers chosen in the live engine.
    if (pattern->note_layers.empty() && pattern->note_mappings.empty())
        playingEngine.setNoteLayerMasks (liveEngine.getNoteLayerMasks());

    if (pattern->clock_divisions.empty())
        playingEngine.clearClockDivisions();

    return true;
}

void PimbraAudioProcessor::syncPlayingRouting()
{
    playingEngine.octaveOffset.store (juce::jlimit (-4, 4, liveEngine.octaveOffset.load()));
    playingEngine.setChannelArray (liveEngine.getChannelArray());
}

void PimbraAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
    juce::ScopedNoDenormals noDenormals;

    // An instrument without sound: every output channel stays silent and incoming MIDI is dropped.
    buffer.clear();
    midiMessages.clear();

    const auto numSamples = buffer.getNumSamples();

    if (numSamples <= 0)
        return;

    if (releaseHeldNotesInNextBlock.exchange (false))
        sendHeldNoteOffs (midiMessages);

    auto* hostPlayHead = getPlayHead();
    const auto position =
        hostPlayHead != nullptr ? hostPlayHead->getPosition() : juce::Optional<juce::AudioPlayHead::PositionInfo>();
    const auto sampleRate = getSampleRate();

    if (! position.hasValue() || ! isUsableTiming (*position, sampleRate))
    {
        endPlayback (midiMessages);
        return;
    }

    const auto isPlaying = position->getIsPlaying();
    playing.store (isPlaying);
    telemetryClient.countPlaybackSamples (numSamples, isPlaying);

    const auto multiplier = (double) readSpeedMultiplier();

    if (const auto bpm = position->getBpm())
        currentTempo.store (*bpm * multiplier);

    if (! isPlaying)
    {
        endPlayback (midiMessages);
        return;
    }

    const auto ppq = position->getPpqPosition();

    if (! ppq.hasValue())
    {
        currentPosition.store (0.0);
        endPlayback (midiMessages);
        return;
    }

    const auto hostPosition = *ppq;
    const auto scaledPosition = hostPosition * multiplier;
    currentPosition.store (scaledPosition);

    const auto tempo = currentTempo.load();

    SequencerBlock block;
    block.startPosition = scaledPosition;
    block.endPosition = scaledPosition + tempo * numSamples / (sampleRate * 60.0);
    block.blockEndPosition = block.endPosition;
    block.samplesPerBeat = sampleRate * 60.0 / tempo;
    block.sampleRate = sampleRate;
    block.numSamples = numSamples;
    block.firstSample = 0;
    block.lastSample = numSamples - 1;
    block.humanize = readParameter (humanizeParam);
    block.drift = readParameter (driftParam);
    block.chaos = readParameter (chaosParam);

    for (size_t row = 0; row < muteParams.size(); ++row)
        block.muted[row] = readParameter (muteParams[row]) > 0.5f;

    // Each host bar of four quarter notes plays one slot of the selected section's chain.
    int sectionIndex = 0;
    const auto chainLength = readSelectedChainLength (sectionIndex);

    if (chainLength <= 0)
    {
        playingSectionIndex.store (-1, std::memory_order_relaxed);
        playingChainSlot.store (-1, std::memory_order_relaxed);
        barProgress.store (0.0f, std::memory_order_relaxed);
    }
    else
    {
        auto withinBar = std::fmod (hostPosition, 4.0);

        if (withinBar < 0.0)
            withinBar += 4.0;

        barProgress.store (juce::jlimit (0.0f, 1.0f, (float) (withinBar * 0.25)), std::memory_order_relaxed);
    }

    // A row's window is built from positions within its loop, so a block longer than the shortest loop
    // (16 steps) would lose whole passes, and one longer than a bar would skip a chain slot. Such a block
    // (a large offline block at a fast tempo) is played as consecutive blocks of at most one host quarter
    // note each, exactly as if the host had sent those; any shorter block is one piece.
    const auto samplesPerHostQuarter = block.samplesPerBeat * multiplier;
    const auto pieceLength = (int) juce::jlimit (1.0, (double) numSamples, std::floor (samplesPerHostQuarter));
    const auto positionAtSample = [&] (int sample) { return scaledPosition + tempo * sample / (sampleRate * 60.0); };

    for (int first = 0; first < numSamples; first += pieceLength)
    {
        const auto end = juce::jmin (numSamples, first + pieceLength);

        auto piece = block;
        piece.startPosition = positionAtSample (first);
        piece.endPosition = positionAtSample (end);
        piece.blockEndPosition = piece.endPosition;
        piece.leadIn = piece.startPosition - scaledPosition;
        piece.firstSample = first;
        piece.lastSample = end - 1;

        if (chainLength <= 0)
            playSegment (liveEngine, piece, midiMessages);
        else
            playChainPiece (piece,
                            hostPosition + piece.leadIn / multiplier,
                            sectionIndex,
                            chainLength,
                            multiplier,
                            midiMessages);
    }
}

void PimbraAudioProcessor::playChainPiece (const SequencerBlock& piece,
                                           double hostPosition,
                                           int sectionIndex,
                                           int chainLength,
                                           double multiplier,
                                           juce::MidiBuffer& midiMessages)
{
    const auto bar = (std::int64_t) std::floor (hostPosition / 4.0);
    const auto slotOfBar = [chainLength] (std::int64_t barIndex)
    { return (int) ((chainLength + barIndex % chainLength) % chainLength); };

    // A piece that crosses into the next bar plays the rest of it with the next slot, so that the new
    // bar's first steps never come from the old pattern.
    const auto nextBarStart = (double) (bar + 1) * 4.0 * multiplier;
    const auto tolerance = StepSequencer::edgeToleranceSamples / piece.samplesPerBeat;

    if (nextBarStart >= piece.endPosition - tolerance)
    {
        playSegment (engineForSlot (sectionIndex, slotOfBar (bar)), piece, midiMessages);
        return;
    }

    const auto leadIn = piece.leadIn + (nextBarStart - piece.startPosition);
    const auto boundarySample =
        juce::jlimit (piece.firstSample,
                      piece.lastSample,
                      (int) (leadIn * piece.samplesPerBeat + StepSequencer::edgeToleranceSamples));

    auto firstPart = piece;
    firstPart.endPosition = nextBarStart;
    firstPart.lastSample = boundarySample;
    playSegment (engineForSlot (sectionIndex, slotOfBar (bar)), firstPart, midiMessages);

    auto secondPart = piece;
    secondPart.startPosition = nextBarStart;
    secondPart.leadIn = leadIn;
    secondPart.firstSample = boundarySample;
    playSegment (engineForSlot (sectionIndex, slotOfBar (bar + 1)), secondPart, midiMessages);
}

PatternEngine& PimbraAudioProcessor::engineForSlot (int sectionIndex, int slot)
{
    const auto isLoaded = [&]
    {
        return sectionIndex == playingSectionIndex.load (std::memory_order_relaxed)
               && slot == playingChainSlot.load (std::memory_order_relaxed);
    };

    // A reload request may arrive during the load; the slot loaded still plays this block.
    if (! isLoaded() && ! loadPlayingSlot (sectionIndex, slot))
        return liveEngine;

    syncPlayingRouting();
    return playingEngine;
}

void PimbraAudioProcessor::playSegment (PatternEngine& engine, SequencerBlock segment, juce::MidiBuffer& midiMessages)
{
    segment.octaveOffset = juce::jlimit (-4, 4, engine.octaveOffset.load());
    blockEvents.clear();

    {
        const PatternEngine::ScopedLock lock (engine.engineLock);
        StepSequencer::readRouting (engine, blockRouting);
        StepSequencer::collectEvents (engine, blockRouting, segment, blockEvents);
    }

    NoteOutput::releaseStaleNotes (heldNotes,
                                   blockRouting,
                                   segment.muted,
                                   segment.octaveOffset,
                                   midiMessages,
                                   segment.firstSample);
    NoteOutput::sortAndMerge (blockEvents);
    NoteOutput::writeNoteOns (blockEvents, heldNotes, midiMessages);
}

//==============================================================================
void PimbraAudioProcessor::requestPlayingReload() noexcept
{
    playingSectionIndex.store (-1);
    playingChainSlot.store (-1);
    playingReloadRequests.fetch_add (1);
}

void PimbraAudioProcessor::markLiveStateChanged (bool notifyHost)
{
    liveChangeCounter.fetch_add (1);
    lastMcpEditMs.store (juce::Time::getMillisecondCounter());

    if (notifyHost)
        updateHostDisplay (juce::AudioProcessorListener::ChangeDetails().withNonParameterStateChanged (true));
}

//==============================================================================
void PimbraAudioProcessor::getStateInformation (juce::MemoryBlock& destData) { writeState (destData); }

void PimbraAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    edits.restoreState (data, sizeInBytes);
}

void PimbraAudioProcessor::writeState (juce::MemoryBlock& destData)
{
    const juce::ScopedLock modelScope (modelLock);

    HostStateDocument::WriteValues values;
    values.selectedSection = liveEngine.getSectionName (liveEngine.getActiveSectionIndex());
    values.selectedPatternIndex = selectedPatternIndex;
    values.selectedSongSlotIndex = selectedSongSlotIndex;
    values.patternBufferDirty = patternBufferDirty;
    values.octaveOffset = liveEngine.octaveOffset.load();
    values.deviceProfileId = liveEngine.getActiveOutputProfileId();
    values.parameterState = parameters.copyState();
    values.livePattern = liveEngine.getCurrentPattern();

    if (patternBufferDirty)
        values.stagedProjectBaseline = stagedProjectBaseline;

    values.fillBasePattern = liveEngine.getFillBasePattern();
    values.noteLayerMasks = liveEngine.getNoteLayerMasks();
    values.channelMap = liveEngine.getChannelMap();
    values.project = liveEngine.getSectionedProject();
    values.activeChain = liveEngine.getActiveChain();

    destData = HostStateDocument::makeChunk (values);
}

Pimbra::PatternData
    PimbraAudioProcessor::makeFallbackChainPattern (const std::optional<Pimbra::PatternData>& restoredLivePattern)
{
    return HostStateDocument::makeFallbackChainPattern (restoredLivePattern,
                                                        liveEngine.library,
                                                        selectedPatternIndex,
                                                        liveEngine.getCurrentPattern());
}

//==============================================================================
juce::Result PimbraAudioProcessor::validatePortableProject (const juce::var& portableProject)
{
    return PortableProject::validatePortableProject (portableProject);
}

juce::var PimbraAudioProcessor::exportPortableProject()
{
    const juce::ScopedLock modelScope (modelLock);
    return PortableProjectExport::makePortableProject (liveEngine.getSectionedProject());
}

juce::Result PimbraAudioProcessor::applyPortableProject (const juce::var& portableProject)
{
    return edits.applyPortableProject (portableProject);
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

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new PimbraAudioProcessor(); }

//==============================================================================
juce::AudioProcessorEditor* PimbraAudioProcessor::createEditor()
{
    return new PimbraAudioProcessorEditor (*this);
}
