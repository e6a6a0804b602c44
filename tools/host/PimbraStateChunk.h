#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** A saved Pimbra state, as a host stores it with a song, that carries the given project JSON (the
    "activeSectionIndex" and "sections" form), the active section's first pattern as the pattern the editor
    shows, and defaults for everything else. Lets a host, a test or
    the command-line tool hand the plug-in a project without its editor. */
juce::MemoryBlock makePimbraStateChunk (const juce::String& projectJson);
