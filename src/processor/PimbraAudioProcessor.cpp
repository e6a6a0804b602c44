#include "processor/PimbraAudioProcessor.h"

PimbraAudioProcessor::PimbraAudioProcessor()
    : AudioProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new PimbraAudioProcessor();
}
