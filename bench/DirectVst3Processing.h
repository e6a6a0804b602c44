#pragma once

#include "HostTransport.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

/** Calls a hosted VST3 plug-in's own IAudioProcessor::process, as a DAW's audio engine does, on an instance
    that JUCE's VST3 hosting has loaded and prepared.

    The plug-in's output events go into a list made once, at constant cost each, so the time measured is the
    plug-in's alone: the work inside its process call, JUCE's VST3 wrapper included. JUCE 7's own hosting
    turns a plug-in's output events back into a juce::MidiBuffer through MidiBuffer::addEvent, which searches
    from the buffer's start for every event; that host-side step grows with the square of a block's events
    and is the host's cost, not the plug-in's.

    Runs on the calling thread only, and never while JUCE's hosting processes the same instance.
*/
class DirectVst3Processing
{
public:
    /** nullptr when the instance is not a VST3 plug-in, or its audio processor cannot be reached. */
    static std::unique_ptr<DirectVst3Processing>
        attach (juce::AudioPluginInstance& plugin, double sampleRate, int blockSize);

    ~DirectVst3Processing();

    /** One block at the transport's position; returns the seconds the process call took. The transport
        moves on afterwards. */
    double timedBlock (HostTransport& transport);

    /** The events the plug-in emitted in the last block. */
    int getNumOutputEvents() const noexcept;

private:
    struct Buffers;

    DirectVst3Processing() = default;

    std::unique_ptr<Buffers> buffers;
};
