#include "PimbraStateChunk.h"

#include "model/JsonTextWriter.h"
#include "model/SectionedProject.h"

juce::MemoryBlock makePimbraStateChunk (const juce::String& projectJson)
{
    juce::XmlElement state ("PimbraState");
    state.setAttribute ("selectedSection", "");
    state.setAttribute ("selectedPatternIndex", -1);
    state.setAttribute ("selectedSongSlotIndex", 0);
    state.setAttribute ("patternBufferDirty", "0");
    state.setAttribute ("octaveOffset", 0);
    state.setAttribute ("deviceProfileId", "gm_standard");

    // A state the plug-in saves always carries the pattern its editor shows (the selected slot's); without
    // it the plug-in would keep whatever pattern it showed before, and the next grid edit would be written
    // over the restored slot.
    SongMode::SectionedProject project;
    juce::String error;

    if (project.parseJson (projectJson, error) && ! project.sections.empty())
    {
        const auto active = juce::jlimit (0, (int) project.sections.size() - 1, project.activeSectionIndex);
        const auto& sequence = project.sections[(size_t) active].sequence;

        if (! sequence.empty())
            state.createNewChildElement ("LivePattern")
                ->setAttribute ("jsonPayload", Pimbra::multiLineJsonText (sequence.front().toJson (true)));
    }

    state.createNewChildElement ("SectionedProject")->setAttribute ("jsonPayload", projectJson);

    juce::MemoryBlock chunk;
    juce::AudioProcessor::copyXmlToBinary (state, chunk);
    return chunk;
}
