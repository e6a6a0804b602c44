#pragma once

#include "HostTransport.h"
#include "processor/PimbraAudioProcessor.h"
#include "processor/engine/SectionParameter.h"
#include "support/MidiEventQueries.h"
#include "support/TestPatterns.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

/** One MIDI event of a run, with its sample position counted from the run's first block. */
struct RunMidiEvent
{
    int64_t samplePosition = 0;
    juce::MidiMessage message;
};

/** Plays a PimbraAudioProcessor in-process against a HostTransport, as the VST3 wrapper would, and
    keeps what it emits. Single thread: the caller is both message and audio thread. */
class ProcessorTestRunner
{
public:
    explicit ProcessorTestRunner (PimbraAudioProcessor& processorToRun, double rate = 48000.0, int size = 512)
        : processor (processorToRun), sampleRate (rate), blockSize (size)
    {
        processor.setPlayConfigDetails (0, 2, sampleRate, blockSize);
        processor.prepareToPlay (sampleRate, blockSize);
        processor.setPlayHead (&transport);
        audio.setSize (2, blockSize);
        midi.ensureSize (64 * 1024);
    }

    ~ProcessorTestRunner() { processor.setPlayHead (nullptr); }

    /** Runs one block (optionally bypassed) and appends what it emitted to `events`. */
    void runBlock (bool bypassed = false)
    {
        processWithoutCollecting (bypassed);

        for (const auto metadata : midi)
            events.push_back ({ samplesRun + metadata.samplePosition, metadata.getMessage() });

        samplesRun += blockSize;
        transport.advance (blockSize, sampleRate);
    }

    /** Runs one block of another size than the prepared one, as a host that breaks its promise does. */
    void runBlockOfSize (int numSamples)
    {
        audio.setSize (2, numSamples, false, false, true);
        midi.clear();
        processor.processBlock (audio, midi);

        for (const auto metadata : midi)
            events.push_back ({ samplesRun + metadata.samplePosition, metadata.getMessage() });

        samplesRun += numSamples;
        transport.advance (numSamples, sampleRate);
    }

    void runBlocks (int count)
    {
        for (int i = 0; i < count; ++i)
            runBlock();
    }

    /** Runs enough blocks to cover the given number of host quarter notes at the current tempo. */
    void runQuarterNotes (double quarterNotes)
    {
        const auto samples = quarterNotes * 60.0 / transport.tempo * sampleRate;
        runBlocks ((int) std::ceil (samples / blockSize));
    }

    /** The processor call alone, leaving the MIDI in `midi`; the transport is not advanced. */
    void processWithoutCollecting (bool bypassed = false)
    {
        audio.clear();
        midi.clear();

        if (bypassed)
            processor.processBlockBypassed (audio, midi);
        else
            processor.processBlock (audio, midi);
    }

    std::vector<RunMidiEvent> noteOns() const { return ::noteOns (events); }
    std::vector<RunMidiEvent> noteOffs() const { return ::noteOffs (events); }

    /** Sets a layout parameter by id to a plain value, as the host would. */
    void setParameter (const juce::String& id, float plainValue)
    {
        auto* parameter = processor.parameters.getParameter (id);
        jassert (parameter != nullptr);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
    }

    /** Replaces the live project with one of its sections active. */
    void setProject (SongMode::SectionedProject project, int sectionIndex = 0)
    {
        project.activeSectionIndex = sectionIndex;
        processor.session.openProject (project);
    }

    PimbraAudioProcessor& processor;
    HostTransport transport;
    double sampleRate;
    int blockSize;
    juce::AudioBuffer<float> audio;
    juce::MidiBuffer midi;
    std::vector<RunMidiEvent> events;
    int64_t samplesRun = 0;
};
