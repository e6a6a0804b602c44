#pragma once

#include "model/SectionedProject.h"

#include <juce_core/juce_core.h>

/** Builds the portable project form of a sectioned project: the sections with their names, speeds, groove
    percentages and chains of patterns with their row texts, and nothing else (no library sections, tags,
    clock divisions, note layers or note mappings, no instance or profile setting).
*/
namespace PortableProjectExport
{
/** The portable project of an already normalised project, members in the fixed order "activeSectionIndex",
        "sections"; section "name", "speed", "humanize", "drift", "chaos", "sequence"; pattern "name",
        "instruments" with rows "BD" .. "OH" as stored. A pattern without rows gets "BD" of 16 rests. The same
        project always gives the same value. Any thread.
    */
juce::var makePortableProject (const SongMode::SectionedProject& normalisedProject);
} // namespace PortableProjectExport
