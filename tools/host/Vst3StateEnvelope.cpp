/*
 * Converts between a plug-in's raw state chunk and the binary-packed XML that JUCE's VST3 hosting
 * reads and writes. Wrapping base64-encodes the chunk as text under an IComponent child;
 * unwrapping decodes it back.
 */
#include "Vst3StateEnvelope.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace Vst3StateEnvelope
{
juce::MemoryBlock wrapComponentState (const juce::MemoryBlock& pluginChunk)
{
    juce::XmlElement envelope ("VST3PluginState");
    envelope.createNewChildElement ("IComponent")->addTextElement (pluginChunk.toBase64Encoding());

    juce::MemoryBlock hostState;
    juce::AudioProcessor::copyXmlToBinary (envelope, hostState);
    return hostState;
}

juce::MemoryBlock unwrapComponentState (const juce::MemoryBlock& hostState)
{
    // Anything not packed by copyXmlToBinary, or with another root tag, gives an empty block
    // rather than an error.
    const auto envelope = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());

    if (envelope == nullptr || ! envelope->hasTagName ("VST3PluginState"))
        return {};

    juce::MemoryBlock pluginChunk;

    if (auto* component = envelope->getChildByName ("IComponent"))
        if (pluginChunk.fromBase64Encoding (component->getAllSubText()))
            return pluginChunk;

    return {};
}
} // namespace Vst3StateEnvelope
