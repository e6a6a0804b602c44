#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** The yardstick of the benchmarks: about the least a JUCE MIDI instrument does. Thirteen parameters in a
    value tree, a silent stereo output, and one note pair per sixteenth of the host's transport (a note-off
    of the previous note, then a note-on), added with MidiBuffer::addEvent. Not a product. */
class MinimalMidiInstrument : public juce::AudioProcessor
{
public:
    MinimalMidiInstrument();

    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) override;
    using juce::AudioProcessor::processBlock;

    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    const juce::String getName() const override { return "Minimal"; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return true; }
    double getTailLengthSeconds() const override { return 0.0; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return "Default"; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    juce::AudioProcessorValueTreeState parameters;

private:
    int heldNote = -1;

    JUCE_DECLARE_NON_COPYABLE (MinimalMidiInstrument)
};
