#pragma once

#include <juce_core/juce_core.h>

/** JUCE's VST3 hosting stores a plug-in's state as its own document ("VST3PluginState" with the component's
    bytes in base64 under "IComponent"), not as the plug-in's chunk itself. These convert between the two, so
    that a host tool or test can hand a plug-in a chunk as a DAW would store it and read its chunk back.
*/
namespace Vst3StateEnvelope
{
/** The host-side document carrying the plug-in's own chunk as its component state. */
juce::MemoryBlock wrapComponentState (const juce::MemoryBlock& pluginChunk);

/** The plug-in's own chunk inside a host-side document; an empty block when the document has none. */
juce::MemoryBlock unwrapComponentState (const juce::MemoryBlock& hostState);
} // namespace Vst3StateEnvelope
