#pragma once

#include "HostTransport.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <vector>

/** One MIDI event a hosted plug-in emitted, with where it fell in the host's timeline. */
struct HostedMidiEvent
{
    int64_t samplePosition = 0; // from the first block the host ran
    int blockIndex = 0;
    int offsetInBlock = 0;
    juce::MidiMessage message;
    double quarterNotes = 0.0; // the transport's position at the event (held while stopped)
    bool transportPlaying = false; // the transport played during the event's block
};

/** One bus the plug-in's component declares, as a VST3 host sees it. */
struct HostedBusInfo
{
    bool isInput = false;
    bool isEventBus = false;
    juce::String name;
    int numChannels = 0;
    bool activeByDefault = false;
};

/** One host parameter as a VST3 host sees it: normalised values, texts from the plug-in. */
struct HostedParameterInfo
{
    int index = 0;
    juce::String id;
    juce::String name;
    float defaultValue = 0.0f; // normalised
    int numSteps = 0;
    bool isDiscrete = false;
    bool isBoolean = false;
    bool isAutomatable = false;
    juce::String textAtMinimum; // the plug-in's text for normalised 0
    juce::String textAtMaximum; // the plug-in's text for normalised 1
    juce::String textAtDefault;
};

/** Loads a .vst3 bundle through JUCE's own VST3 hosting and runs it the way a DAW does: with a
    play head, blocks of a fixed size and parameter changes delivered with the next block.

    Everything runs on the calling thread, which acts as both message and audio thread.
*/
class Vst3PluginHost
{
public:
    /** Loads the first plug-in class in the bundle and prepares it; nullptr with an error text on failure. */
    static std::unique_ptr<Vst3PluginHost>
        load (const juce::File& bundle, double sampleRate, int blockSize, juce::String& error);

    ~Vst3PluginHost();

    juce::AudioPluginInstance& getPlugin() noexcept { return *plugin; }
    const juce::PluginDescription& getDescription() const noexcept { return description; }
    double getSampleRate() const noexcept { return sampleRate; }
    int getBlockSize() const noexcept { return blockSize; }

    /** Audio and event buses of the plug-in's component, inputs first. */
    std::vector<HostedBusInfo> getBuses() const;

    std::vector<HostedParameterInfo> getParameters() const;

    /** The names of the programs in the component's first program list, as a VST3 host reads them; empty
        when the component has no program list. */
    std::vector<juce::String> getProgramNames() const;

    /** Index of the parameter with this exact name, or -1. */
    int findParameter (const juce::String& name) const;

    /** Sets a parameter the way a host's automation does; the plug-in sees it with the next block. */
    bool setParameter (int index, float normalisedValue);
    bool setParameter (const juce::String& name, float normalisedValue);

    /** Sets the named parameter to the value the plug-in gives for this text (e.g. a section's name). */
    bool setParameterFromText (const juce::String& name, const juce::String& text);

    /** Runs numBlocks blocks against the transport (advancing it) and returns the MIDI emitted. */
    std::vector<HostedMidiEvent> play (HostTransport& transport, int numBlocks);

    /** Runs one block, appending what it emitted; bypassed runs it through the host's bypass path. */
    void processBlock (HostTransport& transport, std::vector<HostedMidiEvent>& events, bool bypassed = false);

    /** Largest absolute sample of the output audio in every block run so far. */
    float getPeakOutputLevel() const noexcept { return peakOutputLevel; }

    /** Samples run since loading. */
    int64_t getSamplesProcessed() const noexcept { return samplesProcessed; }

    juce::MemoryBlock getState();
    void setState (const juce::MemoryBlock& state);

private:
    Vst3PluginHost() = default;

    juce::AudioPluginFormatManager formatManager;
    juce::PluginDescription description;
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    juce::AudioBuffer<float> audio;
    juce::MidiBuffer midi;
    double sampleRate = 48000.0;
    int blockSize = 512;
    int blocksProcessed = 0;
    int64_t samplesProcessed = 0;
    float peakOutputLevel = 0.0f;
};
