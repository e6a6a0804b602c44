#pragma once

#include <juce_core/juce_core.h>

class PimbraAudioProcessor;

/** The project snapshot a support message may carry: the current project as a saved-project envelope on one
    line of JSON text, under a fresh random project id. */
namespace SupportSnapshot
{
/** What the window knows about the project file it last loaded or saved; all empty when none. */
struct ProjectRecord
{
    juce::String name;
    juce::File file;
    juce::String description;
};

/** The name the snapshot takes: the trimmed project name, else the existing project file's name without its
    extension, else "Pimbra Support Snapshot". */
juce::String chooseName (const ProjectRecord& record);

/** The live project in the portable form inside an envelope, as JSON text on one line with at most 15 decimal
    places; empty when the portable form does not validate. Message thread (takes the processor's modelLock). */
juce::String build (PimbraAudioProcessor& processor, const ProjectRecord& record);
} // namespace SupportSnapshot
