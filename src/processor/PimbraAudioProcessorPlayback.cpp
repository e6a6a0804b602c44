// The processor's audio thread: the audio callback and the playback helpers it uses.
#include "processor/PimbraAudioProcessor.h"

#include "processor/engine/SectionParameter.h"
#include "processor/playback/LoopPosition.h"
#include "processor/playback/NoteOutput.h"

#include <algorithm>
#include <cmath>

namespace
{
// Drift moves a plain step up to 15 ms early (a sub-hit 10 ms); a piece looks this far past its end for
// hits that drift moves into it.
constexpr double maxEarlyDriftMs = 15.0;

// Hosts report positions within a few days of music; anything beyond this is a broken play head,
// and treating it as no position keeps every bar and loop count within 32 bits.
constexpr double maxHostPositionQuarterNotes = 1.0e9;
constexpr double maxTempo = 1.0e6;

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
    countAudioBlock();
    buffer.clear();
    midiMessages.clear();
    MidiBlockWriter midi (midiMessages);
    endPlayback (midi);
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

void PimbraAudioProcessor::countAudioBlock() noexcept
{
    // Only the audio thread writes it: a plain load and store, not a locked increment.
    audioBlocksProcessed.store (audioBlocksProcessed.load (std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

void PimbraAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
    countAudioBlock();

    // Incoming MIDI is dropped.
    midiMessages.clear();
    MidiBlockWriter midi (midiMessages);
    playBlock (buffer.getNumSamples(), midi);

    // An instrument without sound: every output channel stays silent. Cleared last, as the clear's many
    // writes would otherwise hold up every write of the block's own work until they are done.
    buffer.clear();
}

void PimbraAudioProcessor::playBlock (int numSamples, MidiBlockWriter& midi)
{
    if (numSamples <= 0)
        return;

    // A locked exchange waits for every pending write to be done: it is only taken when a release was asked
    // for.
    if (releaseHeldNotesInNextBlock.load (std::memory_order_relaxed)
        && releaseHeldNotesInNextBlock.exchange (false, std::memory_order_acquire))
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
    // Display values for the editor: relaxed stores, which unlike the default order are plain writes.
    playing.store (isPlaying, std::memory_order_relaxed);
    telemetryClient.countPlaybackSamples (numSamples, isPlaying);

    const auto multiplier = (double) readSpeedMultiplier();

    if (const auto bpm = position->getBpm())
        currentTempo.store (*bpm * multiplier, std::memory_order_relaxed);

    if (! isPlaying)
    {
        endPlayback (midi);
        return;
    }

    const auto ppq = position->getPpqPosition();

    if (! ppq.hasValue())
    {
        currentPosition.store (0.0, std::memory_order_relaxed);
        endPlayback (midi);
        return;
    }

    const auto hostPosition = *ppq;
    const auto scaledPosition = hostPosition * multiplier;
    currentPosition.store (scaledPosition, std::memory_order_relaxed);

    const auto tempo = currentTempo.load (std::memory_order_relaxed);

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
    block.octaveOffset = playback->octaveOffset;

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
        // A bar of four quarter notes is a loop of 16 steps of a quarter beat.
        const auto withinBar = LoopPosition::inLoop (hostPosition, 16);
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

    // Hits that drift moves before the piece were played by the piece before, when it looked ahead: the
    // sequencer need not work them out again. A hit moved past the piece waits for the piece that holds its
    // sample.
    // At a start or a jump, a later step's hit that drift moves before it plays on its first sample, in any blocks.
    auto ownSteps = piece;
    ownSteps.playFrom = pieceStart;
    ownSteps.carryFrom = pieceEnd;

    if (earlyHitsWerePlayed)
        ownSteps.keepFirst = pieceStart;

    // The piece's last part: the whole piece, or the part after the bar line.
    auto lastPart = ownSteps;
    const auto* lastPattern = &firstPattern;

    if (splits)
    {
        const auto leadIn = piece.leadIn + (nextBarStart - piece.startPosition);
        boundarySample = juce::jlimit (pieceStart,
                                       piece.lastSample,
                                       (int) (leadIn * piece.samplesPerBeat + StepSequencer::edgeToleranceSamples));

        auto firstPart = ownSteps;
        firstPart.endPosition = nextBarStart;
        firstPart.lastSample = boundarySample;
        StepSequencer::collectEvents (firstPattern, firstPart, blockEvents, &laterEvents);

        lastPart.startPosition = nextBarStart;
        lastPart.leadIn = leadIn;
        lastPart.firstSample = boundarySample;
        lastPattern = &secondPattern;
    }

    aheadEvents.clear();

    // The steps just after the piece, whose hits drift may move into it. Each of them sounds exactly once:
    // here when its shifted sample lies in this piece, else in the piece that holds its step (which skips
    // it when it was played early here).
    if (piece.drift <= 0.001f)
    {
        StepSequencer::collectEvents (*lastPattern, lastPart, blockEvents, &laterEvents);
    }
    else
    {
        const auto lookAheadSamples = std::ceil (piece.drift * maxEarlyDriftMs * piece.sampleRate / 1000.0) + 1.0;
        const auto lookAheadEnd = piece.endPosition + lookAheadSamples / piece.samplesPerBeat;

        auto ahead = piece;
        ahead.startPosition = piece.endPosition;
        ahead.endPosition = lookAheadEnd;
        ahead.leadIn = piece.leadIn + (piece.endPosition - piece.startPosition);
        ahead.firstSample = pieceEnd;
        ahead.lastSample = pieceEnd + (int) lookAheadSamples;
        ahead.keepEnd = pieceEnd;

        // Early hits that no piece before played (at a start or a jump) sound at the first sample, as the
        // piece's own do.
        if (earlyHitsWerePlayed)
            ahead.keepFirst = pieceStart;
        else
            ahead.playFrom = pieceStart;

        const auto aheadBar = barOf (ahead.startPosition + tolerance);
        const auto aheadNextBar = (double) (aheadBar + 1) * 4.0 * bars.multiplier;
        const auto aheadSplits = bars.chainLength > 0 && aheadNextBar < ahead.endPosition - tolerance;
        const auto& aheadPattern = bars.patternOfBar (aheadBar);

        if (! aheadSplits && &aheadPattern == lastPattern)
        {
            // Most often the look-ahead plays on in the piece's own pattern: each row's walk goes on into it.
            StepSequencer::collectEventsAndAhead (*lastPattern,
                                                  lastPart,
                                                  ahead,
                                                  blockEvents,
                                                  aheadEvents,
                                                  &laterEvents);
        }
        else
        {
            StepSequencer::collectEvents (*lastPattern, lastPart, blockEvents, &laterEvents);

            if (aheadSplits)
            {
                auto before = ahead;
                before.endPosition = aheadNextBar;
                StepSequencer::collectEvents (aheadPattern, before, aheadEvents);

                auto after = ahead;
                after.startPosition = aheadNextBar;
                after.leadIn = ahead.leadIn + (aheadNextBar - ahead.startPosition);
                StepSequencer::collectEvents (bars.patternOfBar (aheadBar + 1), after, aheadEvents);
            }
            else
            {
                StepSequencer::collectEvents (aheadPattern, ahead, aheadEvents);
            }
        }
    }

    carryLaterEvents();

    for (const auto& event : aheadEvents)
        if (blockEvents.size() < blockEvents.capacity())
            blockEvents.push_back (event);

    NoteOutput::sortAndMerge (blockEvents, sortScratch);

    // Held notes that the piece's pattern no longer sounds end where the pattern begins.
    const auto* events = blockEvents.data();
    const auto* eventsEnd = events + blockEvents.size();
    // Only a piece split at a bar line has a second part to look for.
    const auto* secondPartEvents =
        ! splits ? eventsEnd
                 : std::find_if (events,
                                 eventsEnd,
                                 [boundarySample] (const NoteEvent& e) { return e.sampleOffset >= boundarySample; });

    const auto releaseStaleNotesOf =
        [&] (const CompiledPattern& pattern, int sample, const NoteOutput::SoundCheck& check)
    { NoteOutput::releaseStaleNotes (heldNotes, *pattern.routing, check, heldNotesCheckedAgainst, midi, sample); };

    // Held notes are checked where a bar begins, or where what they sound under changes: drift plays a hit
    // of the next bar early and humanize one of the last bar late, and such a note must not meet another bar's
    // pattern wherever the host's block happens to begin.
    const NoteOutput::SoundCheck firstCheck { firstPattern.routingSerial, piece.muted, piece.octaveOffset };

    if (! continues || bar != lastCheckedBar || firstCheck.routingSerial == 0
        || ! (firstCheck == heldNotesCheckedAgainst))
        releaseStaleNotesOf (firstPattern, pieceStart, firstCheck);

    lastCheckedBar = bar;
    NoteOutput::writeNoteOns (events, secondPartEvents, heldNotes, midi);

    if (splits)
    {
        releaseStaleNotesOf (secondPattern,
                             boundarySample,
                             { secondPattern.routingSerial, piece.muted, piece.octaveOffset });
        lastCheckedBar = bar + 1;
    }

    NoteOutput::writeNoteOns (secondPartEvents, eventsEnd, heldNotes, midi);
}

void PimbraAudioProcessor::carryLaterEvents()
{
    // Each waits for the piece that holds its sample (dropped only when more notes wait than the list was
    // sized for, since the audio thread never grows it). It is written in place, as one put together on the
    // stack would be read back whole before its parts are stored.
    for (const auto& event : laterEvents)
    {
        if (carriedNotes.size() == carriedNotes.capacity())
            break;

        auto& carried = carriedNotes.emplace_back();
        carried.event = event;
        carried.clockSample = playbackClock + event.sampleOffset;
    }

    laterEvents.clear();
}

void PimbraAudioProcessor::takeCarriedNotes (int pieceEnd)
{
    if (carriedNotes.empty())
        return;

    size_t kept = 0;

    for (size_t i = 0; i < carriedNotes.size(); ++i)
    {
        const auto offset = carriedNotes[i].clockSample - playbackClock;

        if (offset < pieceEnd)
        {
            if (blockEvents.size() < blockEvents.capacity())
            {
                blockEvents.push_back (carriedNotes[i].event);
                blockEvents.back().sampleOffset = (int) juce::jmax ((std::int64_t) 0, offset);
            }
        }
        else
        {
            carriedNotes[kept++] = carriedNotes[i];
        }
    }

    carriedNotes.resize (kept);
}
