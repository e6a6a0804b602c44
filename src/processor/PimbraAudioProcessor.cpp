#include "processor/PimbraAudioProcessor.h"

#include "editor/PimbraAudioProcessorEditor.h"

#include "kit/services/ServiceEndpoints.h"
#include "model/PortableProject.h"
#include "model/PortableProjectExport.h"
#include "processor/OutputProfileOperations.h"
#include "processor/engine/SectionParameter.h"
#include "processor/export/ChainMidiExport.h"
#include "processor/export/MidiFileExport.h"
#include "processor/playback/NoteOutput.h"
#include "processor/playback/SpeedDivisions.h"
#include "processor/state/HostStateDocument.h"

#include <cmath>
#include <optional>
#include <vector>

namespace
{
// Room for a busy block (six rows, ratchets, several note layers) and for every channel and note
// held at once, so that blocks that load no new slot never grow these lists.
constexpr size_t reservedBlockEvents = 8192;
constexpr size_t reservedHeldNotes = 16 * 128 + 64;
constexpr size_t reservedCarriedNotes = 8192;

// Drift moves a plain step up to 15 ms early (a sub-hit 10 ms); a piece looks this far past its end for
// hits that drift moves into it.
constexpr double maxEarlyDriftMs = 15.0;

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

/** Re-reads changed profile files into both engines; when the selected profile's routing changed, the next
    block reloads the playing slot so that the current pattern is compiled against it. Returns whether the host
    should hear of the change, or nothing when the folder was unchanged. The caller holds modelLock.
*/
std::optional<bool> reloadChangedProfiles (PimbraAudioProcessor& processor)
{
    bool routingChanged = false;

    if (! OutputProfileOperations::reloadBothEnginesIfChanged (processor.liveEngine,
                                                               processor.playingEngine,
                                                               routingChanged))
        return std::nullopt;

    if (routingChanged)
        processor.requestPlayingReload();

    return routingChanged;
}
} // namespace

PimbraAudioProcessor::PimbraAudioProcessor()
    : AudioProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true))
    , parameters (*this, nullptr, "PimbraAPVTS", createParameterLayout())
    , playingEngine (liveEngine.copySelectedOutputProfile())
    , updateChecker (makeUpdateCheckerConfig())
    , telemetryClient (makeTelemetryConfig (wrapperType))
{
    const ScopedPlaybackBatch batch (*this);
    liveEngine.onPlaybackChanged = [this] { publishPlayback(); };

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

    liveEngine.onPlaybackChanged = nullptr;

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
    partEvents.reserve (reservedBlockEvents);
    sortScratch.reserve (reservedBlockEvents);
    carriedNotes.reserve (reservedCarriedNotes);
    heldNotes.reserve (reservedHeldNotes);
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
    MidiBlockWriter midi (midiMessages);
    sendHeldNoteOffs (midi);
}

void PimbraAudioProcessor::sendHeldNoteOffs (MidiBlockWriter& midi) { NoteOutput::sendNoteOffs (heldNotes, midi); }

void PimbraAudioProcessor::endPlayback (MidiBlockWriter& midi)
{
    forgetCarriedNotes();
    playingSectionIndex.store (-1, std::memory_order_relaxed);
    playingChainSlot.store (-1, std::memory_order_relaxed);
    barProgress.store (0.0f, std::memory_order_relaxed);
    sendHeldNoteOffs (midi);
}

void PimbraAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
    buffer.clear();
    midiMessages.clear();
    MidiBlockWriter midi (midiMessages);
    endPlayback (midi);
}

//==============================================================================
PimbraAudioProcessor::ScopedPlaybackBatch::ScopedPlaybackBatch (PimbraAudioProcessor& ownerToHold) : owner (ownerToHold)
{
    owner.playbackBatchDepth.fetch_add (1);
}

PimbraAudioProcessor::ScopedPlaybackBatch::~ScopedPlaybackBatch()
{
    if (owner.playbackBatchDepth.fetch_sub (1) == 1)
        owner.publishPlayback();
}

void PimbraAudioProcessor::publishPlayback()
{
    if (playbackBatchDepth.load() > 0)
        return;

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

    lastCompiledSource = std::move (source);
    lastCompiledProjectRevision = projectRevision;
    lastCompiled = playback;
    playbackHandover.publish (std::move (playback));
}

//==============================================================================
int PimbraAudioProcessor::readSelectedChainLength (const CompiledPlayback& playback, int& sectionIndex) const
{
    sectionIndex = 0;

    if (sectionParameter == nullptr)
        return 0;

    const auto& sections = playback.song->sections;
    sectionIndex = SectionParameter::valueToIndex (sectionParameter->getValue(), juce::jmax (1, (int) sections.size()));

    if (! juce::isPositiveAndBelow (sectionIndex, (int) sections.size()))
        return 0;

    return (int) sections[(size_t) sectionIndex].size();
}

void PimbraAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
    juce::ScopedNoDenormals noDenormals;

    // An instrument without sound: every output channel stays silent and incoming MIDI is dropped.
    buffer.clear();
    midiMessages.clear();
    MidiBlockWriter midi (midiMessages);

    const auto numSamples = buffer.getNumSamples();

    if (numSamples <= 0)
        return;

    if (releaseHeldNotesInNextBlock.exchange (false))
        sendHeldNoteOffs (midi);

    const auto* playback = playbackHandover.acquire();
    auto* hostPlayHead = getPlayHead();
    const auto position =
        hostPlayHead != nullptr ? hostPlayHead->getPosition() : juce::Optional<juce::AudioPlayHead::PositionInfo>();
    const auto sampleRate = getSampleRate();

    if (playback == nullptr || ! position.hasValue() || ! isUsableTiming (*position, sampleRate))
    {
        endPlayback (midi);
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
        endPlayback (midi);
        return;
    }

    const auto ppq = position->getPpqPosition();

    if (! ppq.hasValue())
    {
        currentPosition.store (0.0);
        endPlayback (midi);
        return;
    }

    const auto hostPosition = *ppq;
    const auto scaledPosition = hostPosition * multiplier;
    currentPosition.store (scaledPosition);

    const auto tempo = currentTempo.load();

    SequencerBlock block;
    block.startPosition = scaledPosition;
    block.endPosition = scaledPosition + tempo * numSamples / (sampleRate * 60.0);
    block.samplesPerBeat = sampleRate * 60.0 / tempo;
    block.sampleRate = sampleRate;
    block.numSamples = numSamples;
    block.firstSample = 0;
    block.lastSample = numSamples - 1;
    block.humanize = readParameter (humanizeParam);
    block.drift = readParameter (driftParam);
    block.chaos = readParameter (chaosParam);
    block.octaveOffset = juce::jlimit (-4, 4, liveEngine.octaveOffset.load());

    for (size_t row = 0; row < muteParams.size(); ++row)
        block.muted[row] = readParameter (muteParams[row]) > 0.5f;

    // Each host bar of four quarter notes plays one slot of the selected section's chain.
    int sectionIndex = 0;
    const auto chainLength = readSelectedChainLength (*playback, sectionIndex);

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

    // A hit carried from an earlier block, or played early by it, belongs to the music that led here; after
    // a jump (locate, loop, a new start) that music is gone and so are its hits.
    const auto hostTempo = tempo / multiplier;
    const auto halfSample = 0.5 * hostTempo / (sampleRate * 60.0);
    const auto continues = playedLastBlock && std::abs (hostPosition - expectedHostPosition) <= halfSample + 1.0e-9;

    if (! continues)
    {
        carriedNotes.clear();
        playbackClock = 0;
    }

    BarPatterns bars;
    bars.playback = playback;
    bars.sectionIndex = sectionIndex;
    bars.chainLength = chainLength;
    bars.multiplier = multiplier;

    // A row's window is built from positions within its loop, so a block longer than the shortest loop
    // (16 steps) would lose whole passes, and one longer than a bar would skip a chain slot. Such a block
    // (a large offline block at a fast tempo) is played as consecutive pieces of at most one host quarter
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
        piece.leadIn = piece.startPosition - scaledPosition;
        piece.firstSample = first;
        piece.lastSample = end - 1;

        playPiece (bars, piece, continues || first > 0, midi);
    }

    playbackClock += numSamples;
    expectedHostPosition = hostPosition + numSamples * hostTempo / (sampleRate * 60.0);
    playedLastBlock = true;
}

int PimbraAudioProcessor::BarPatterns::slotOfBar (std::int64_t bar) const noexcept
{
    return (int) ((chainLength + bar % chainLength) % chainLength);
}

const CompiledPattern& PimbraAudioProcessor::BarPatterns::patternOfBar (std::int64_t bar) const noexcept
{
    if (chainLength <= 0)
        return *playback->livePattern;

    // Taking a slot is a look-up in the compiled song: nothing is copied, compiled or freed here.
    const auto& sections = playback->song->sections;
    const auto slot = slotOfBar (bar);

    if (! juce::isPositiveAndBelow (sectionIndex, (int) sections.size())
        || ! juce::isPositiveAndBelow (slot, (int) sections[(size_t) sectionIndex].size()))
        return *playback->livePattern;

    return *sections[(size_t) sectionIndex][(size_t) slot];
}

void PimbraAudioProcessor::playPiece (const BarPatterns& bars,
                                      const SequencerBlock& piece,
                                      bool continues,
                                      MidiBlockWriter& midi)
{
    const auto pieceStart = piece.firstSample;
    const auto pieceEnd = piece.lastSample + 1;
    const auto tolerance = StepSequencer::edgeToleranceSamples / piece.samplesPerBeat;
    const auto barOf = [&bars] (double scaledPosition)
    { return (std::int64_t) std::floor (scaledPosition / bars.multiplier / 4.0); };

    const auto earlyHitsWerePlayed = continues && lastPieceLookedAhead;
    lastPieceLookedAhead = piece.drift > 0.001f;

    blockEvents.clear();
    takeCarriedNotes (pieceEnd);

    // The piece's own steps, with the chain slot of their bar; a piece that crosses into the next bar plays
    // the rest of it with the next slot, so that the new bar's first steps never come from the old pattern.
    const auto bar = barOf (piece.startPosition + tolerance);
    const auto nextBarStart = (double) (bar + 1) * 4.0 * bars.multiplier;
    const auto splits = bars.chainLength > 0 && nextBarStart < piece.endPosition - tolerance;
    const auto& firstPattern = bars.patternOfBar (bar);
    const auto& secondPattern = splits ? bars.patternOfBar (bar + 1) : firstPattern;
    auto boundarySample = pieceEnd;

    if (bars.chainLength > 0)
    {
        playingSectionIndex.store (bars.sectionIndex, std::memory_order_relaxed);
        playingChainSlot.store (bars.slotOfBar (splits ? bar + 1 : bar), std::memory_order_relaxed);
    }

    if (splits)
    {
        const auto leadIn = piece.leadIn + (nextBarStart - piece.startPosition);
        boundarySample = juce::jlimit (pieceStart,
                                       piece.lastSample,
                                       (int) (leadIn * piece.samplesPerBeat + StepSequencer::edgeToleranceSamples));

        auto firstPart = piece;
        firstPart.endPosition = nextBarStart;
        firstPart.lastSample = boundarySample;
        partEvents.clear();
        StepSequencer::collectEvents (firstPattern, firstPart, partEvents);
        placeOwnHits (pieceStart, pieceEnd, earlyHitsWerePlayed);

        auto secondPart = piece;
        secondPart.startPosition = nextBarStart;
        secondPart.leadIn = leadIn;
        secondPart.firstSample = boundarySample;
        partEvents.clear();
        StepSequencer::collectEvents (secondPattern, secondPart, partEvents);
        placeOwnHits (pieceStart, pieceEnd, earlyHitsWerePlayed);
    }
    else
    {
        partEvents.clear();
        StepSequencer::collectEvents (firstPattern, piece, partEvents);
        placeOwnHits (pieceStart, pieceEnd, earlyHitsWerePlayed);
    }

    // The steps just after the piece, whose hits drift may move into it. Each of them sounds exactly once:
    // here when its shifted sample lies in this piece, else in the piece that holds its step (which skips
    // it when it was played early here).
    if (piece.drift > 0.001f)
    {
        const auto lookAheadSamples = std::ceil (piece.drift * maxEarlyDriftMs * piece.sampleRate / 1000.0) + 1.0;
        const auto lookAheadEnd = piece.endPosition + lookAheadSamples / piece.samplesPerBeat;

        auto ahead = piece;
        ahead.startPosition = piece.endPosition;
        ahead.endPosition = lookAheadEnd;
        ahead.leadIn = piece.leadIn + (piece.endPosition - piece.startPosition);
        ahead.firstSample = pieceEnd;
        ahead.lastSample = pieceEnd + (int) lookAheadSamples;

        const auto aheadBar = barOf (ahead.startPosition + tolerance);
        const auto aheadNextBar = (double) (aheadBar + 1) * 4.0 * bars.multiplier;
        partEvents.clear();

        if (bars.chainLength > 0 && aheadNextBar < ahead.endPosition - tolerance)
        {
            auto before = ahead;
            before.endPosition = aheadNextBar;
            StepSequencer::collectEvents (bars.patternOfBar (aheadBar), before, partEvents);

            auto after = ahead;
            after.startPosition = aheadNextBar;
            after.leadIn = ahead.leadIn + (aheadNextBar - ahead.startPosition);
            StepSequencer::collectEvents (bars.patternOfBar (aheadBar + 1), after, partEvents);
        }
        else
        {
            StepSequencer::collectEvents (bars.patternOfBar (aheadBar), ahead, partEvents);
        }

        for (const auto& event : partEvents)
            if (event.sampleOffset >= pieceStart && event.sampleOffset < pieceEnd
                && blockEvents.size() < blockEvents.capacity())
                blockEvents.push_back (event);
    }

    NoteOutput::sortAndMerge (blockEvents, sortScratch);

    // Held notes that the piece's pattern no longer sounds end where the pattern begins.
    const auto* events = blockEvents.data();
    const auto* eventsEnd = events + blockEvents.size();
    const auto* secondPartEvents =
        std::find_if (events,
                      eventsEnd,
                      [boundarySample] (const NoteEvent& e) { return e.sampleOffset >= boundarySample; });

    NoteOutput::releaseStaleNotes (heldNotes, *firstPattern.routing, piece.muted, piece.octaveOffset, midi, pieceStart);
    NoteOutput::writeNoteOns (events, secondPartEvents, heldNotes, midi);

    if (splits)
        NoteOutput::releaseStaleNotes (heldNotes,
                                       *secondPattern.routing,
                                       piece.muted,
                                       piece.octaveOffset,
                                       midi,
                                       boundarySample);

    NoteOutput::writeNoteOns (secondPartEvents, eventsEnd, heldNotes, midi);
}

void PimbraAudioProcessor::placeOwnHits (int pieceStart, int pieceEnd, bool earlyHitsWerePlayed)
{
    for (auto event : partEvents)
    {
        if (event.sampleOffset < pieceStart)
        {
            // Played early by the piece before, which looked ahead. At a start or after a jump there is no
            // piece before, and the hit plays at the first sample.
            if (earlyHitsWerePlayed)
                continue;

            event.sampleOffset = pieceStart;
        }
        else if (event.sampleOffset >= pieceEnd)
        {
            // Moved past the piece: it waits for the piece that holds its sample (dropped only when more
            // notes wait than the list was sized for, since the audio thread never grows it).
            if (carriedNotes.size() < carriedNotes.capacity())
                carriedNotes.push_back ({ event, playbackClock + event.sampleOffset });

            continue;
        }

        if (blockEvents.size() < blockEvents.capacity())
            blockEvents.push_back (event);
    }
}

void PimbraAudioProcessor::takeCarriedNotes (int pieceEnd)
{
    size_t kept = 0;

    for (size_t i = 0; i < carriedNotes.size(); ++i)
    {
        const auto offset = carriedNotes[i].clockSample - playbackClock;

        if (offset < pieceEnd)
        {
            auto event = carriedNotes[i].event;
            event.sampleOffset = (int) juce::jmax ((std::int64_t) 0, offset);

            if (blockEvents.size() < blockEvents.capacity())
                blockEvents.push_back (event);
        }
        else
        {
            carriedNotes[kept++] = carriedNotes[i];
        }
    }

    carriedNotes.resize (kept);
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
// Output profiles for the assistant bridge

juce::Result PimbraAudioProcessor::handleProductResource (const juce::String& operation,
                                                          const juce::var& payload,
                                                          juce::var& payloadOut,
                                                          juce::String& errorCodeOut,
                                                          bool& contentChangedOut)
{
    // Changes are announced after the model lock is released, since the host may call back when told.
    std::vector<bool> liveChanges; // notifyHost of each
    auto result = juce::Result::ok();

    {
        // Held across the whole operation, so that a state restore on a host thread cannot fall between a
        // switch to a replacement profile and the switch back after a failed delete.
        const juce::ScopedLock modelScope (modelLock);

        OutputProfileOperations operations (liveEngine, playingEngine);

        operations.setActiveOutputProfile = [this] (const juce::String& profileId, bool preserve, bool restore)
        { return setActiveOutputProfile (profileId, preserve, restore); };
        operations.markLiveStateChanged = [&liveChanges] (bool notifyHost) { liveChanges.push_back (notifyHost); };
        operations.requestPlayingReload = [this] { requestPlayingReload(); };
        operations.reloadOutputProfilesIfChanged = [this, &liveChanges]
        {
            if (const auto notifyHost = reloadChangedProfiles (*this))
                liveChanges.push_back (*notifyHost);
        };

        result = operations.handle (operation, payload, payloadOut, errorCodeOut, contentChangedOut);

        // A created, changed or deleted profile may be the one that plays.
        if (contentChangedOut)
            requestPlayingReload();
    }

    for (const auto notifyHost : liveChanges)
        markLiveStateChanged (notifyHost);

    return result;
}

bool PimbraAudioProcessor::setActiveOutputProfile (const juce::String& profileId,
                                                   bool preserveForRollback,
                                                   bool restoreSavedNoteLayers)
{
    const juce::ScopedLock modelScope (modelLock);

    const bool switched = OutputProfileOperations::switchBothEngines (liveEngine,
                                                                      playingEngine,
                                                                      profileId,
                                                                      preserveForRollback,
                                                                      restoreSavedNoteLayers);
    requestPlayingReload();
    return switched;
}

void PimbraAudioProcessor::reloadOutputProfilesIfChanged()
{
    std::optional<bool> notifyHost;

    {
        const juce::ScopedLock modelScope (modelLock);
        notifyHost = reloadChangedProfiles (*this);
    }

    if (notifyHost.has_value())
        markLiveStateChanged (*notifyHost);
}

//==============================================================================
// The assistant bridge's callbacks

juce::var PimbraAudioProcessor::mcpExportJson() { return exportPortableProject(); }

juce::Result PimbraAudioProcessor::mcpValidateJson (const juce::var& project)
{
    return validatePortableProject (project);
}

juce::Result PimbraAudioProcessor::mcpApplyJson (const juce::var& project) { return applyPortableProject (project); }

ambrel::McpPluginBridge::Description PimbraAudioProcessor::mcpDescribe()
{
    // Presence asks every five seconds: this is how profile changes made by other instances arrive here.
    reloadOutputProfilesIfChanged();

    const auto project = liveEngine.getSectionedProject();
    const auto sectionCount = (int) project.sections.size();

    ambrel::McpPluginBridge::Description description;
    description.product = "Pimbra";
    description.pluginVersion = "1.1.0";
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
    callbacks.describe = [this] { return mcpDescribe(); };
    callbacks.onProjectChanged = [this] (const juce::String& changeId) { mcpNoteEdit (changeId); };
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
