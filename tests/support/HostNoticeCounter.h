#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** Counts what a processor tells its host while this lives: parameter moves, song changes (non-parameter state)
    and every other display update. Message thread. */
class HostNoticeCounter final : private juce::AudioProcessorListener
{
public:
    explicit HostNoticeCounter (juce::AudioProcessor& processorToWatch) : processor (processorToWatch)
    {
        processor.addListener (this);
    }

    ~HostNoticeCounter() override { processor.removeListener (this); }

    int total() const { return parameterChanges + songChanges + otherDisplayChanges; }

    int parameterChanges = 0;
    int songChanges = 0;
    int otherDisplayChanges = 0;

private:
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override { ++parameterChanges; }

    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        (details.nonParameterStateChanged ? songChanges : otherDisplayChanges) += 1;
    }

    juce::AudioProcessor& processor;
};
