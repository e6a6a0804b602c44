#include "PimbraStateChunk.h"

juce::MemoryBlock makePimbraStateChunk (const juce::String& projectJson)
{
    juce::XmlElement state ("PimbraState");
    state.setAttribute ("selectedSection", "");
    state.setAttribute ("selectedPatternIndex", -1);
    state.setAttribute ("selectedSongSlotIndex", 0);
    state.setAttribute ("patternBufferDirty", "0");
    state.setAttribute ("octaveOffset", 0);
    state.setAttribute ("deviceProfileId", "gm_standard");
    state.createNewChildElement ("SectionedProject")->setAttribute ("jsonPayload", projectJson);

    juce::MemoryBlock chunk;
    juce::AudioProcessor::copyXmlToBinary (state, chunk);
    return chunk;
}
