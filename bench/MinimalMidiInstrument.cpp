/*
 * Gives a host twelve float parameters and one switch in a value tree, a silent stereo output, and
 * drum notes on MIDI channel 10 at each sixteenth of the host's transport. processBlock works out
 * the sixteenth boundaries inside each block from the playhead's quarter-note position and tempo.
 * heldNote carries the sounding note from one block to the next. The state is the value tree,
 * saved and restored as binary XML.
 */
#include "MinimalMidiInstrument.h"

#include <cmath>

namespace
{
juce::AudioProcessorValueTreeState::ParameterLayout makeLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    for (int i = 0; i < 12; ++i)
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "amount" + juce::String (i), 1 },
                                                                 "Amount " + juce::String (i),
                                                                 0.0f,
                                                                 1.0f,
                                                                 0.0f));

    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "switch", 1 }, "Switch", false));
    return layout;
}
} // namespace

MinimalMidiInstrument::MinimalMidiInstrument()
    : AudioProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true))
    , parameters (*this, nullptr, "Minimal", makeLayout())
{
}

void MinimalMidiInstrument::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
    buffer.clear();
    midiMessages.clear();

    auto* hostPlayHead = getPlayHead();
    const auto position =
        hostPlayHead != nullptr ? hostPlayHead->getPosition() : juce::Optional<juce::AudioPlayHead::PositionInfo>();

    // No playhead, a stopped transport or a missing position all give an empty block.
    if (! position.hasValue() || ! position->getIsPlaying() || ! position->getPpqPosition().hasValue())
        return;

    const auto tempo = position->getBpm().orFallback (120.0);
    // For example, 48000 Hz at 120 bpm gives 24000 samples per quarter.
    const auto samplesPerQuarter = getSampleRate() * 60.0 / tempo;
    const auto start = *position->getPpqPosition();
    const auto end = start + buffer.getNumSamples() / samplesPerQuarter;

    // Counts in sixteenths; ceil finds the first boundary at or after start. For example, start
    // 1.24 gives boundary 5, at sample (1.25 - 1.24) * 24000 = 240.
    for (auto sixteenth = std::ceil (start * 4.0); sixteenth < end * 4.0; sixteenth += 1.0)
    {
        const auto sample =
            juce::jlimit (0, buffer.getNumSamples() - 1, (int) ((sixteenth * 0.25 - start) * samplesPerQuarter));

        // A value of -1 means no note is held; otherwise the previous note ends here, even when it
        // began in an earlier block.
        if (heldNote >= 0)
            midiMessages.addEvent (juce::MidiMessage::noteOff (10, heldNote), sample);

        // The low three bits of the sixteenth pick notes 36 to 43.
        heldNote = 36 + ((int) sixteenth & 7);
        midiMessages.addEvent (juce::MidiMessage::noteOn (10, heldNote, (juce::uint8) 100), sample);
    }
}

void MinimalMidiInstrument::getStateInformation (juce::MemoryBlock& destData)
{
    if (auto xml = parameters.copyState().createXml())
        copyXmlToBinary (*xml, destData);
}

void MinimalMidiInstrument::setStateInformation (const void* data, int sizeInBytes)
{
    // Data that does not decode as XML leaves the current state unchanged.
    if (auto xml = getXmlFromBinary (data, sizeInBytes))
        parameters.replaceState (juce::ValueTree::fromXml (*xml));
}
