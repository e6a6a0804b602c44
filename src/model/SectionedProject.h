#pragma once

#include "model/Section.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace SongMode
{
/** The list of sections with one of them active. Plain value. */
struct SectionedProject
{
    std::vector<Section> sections; // tab order
    int activeSectionIndex = 0; // after normalise: 0..sections.size() - 1

    /** Multi-line JSON {"activeSectionIndex", "sections"}; groove amounts as percent, patterns
        with note layers only when asked. Does not normalise. */
    juce::String toJson (bool includeNoteLayers) const;

    /** What toJson writes of a project holding only the section at index (below the number of sections), as
        the active one: lets a writer measure a project's sections one by one without copying them. */
    juce::String sectionAloneToJson (size_t index, bool includeNoteLayers) const;

    /** The same text, written into `text` (what it held is replaced, its room kept): a measure of every section
        in turn writes them all into one room instead of a new text of its own for each. */
    void writeSectionAloneJson (size_t index, bool includeNoteLayers, std::string& text) const;

    /** Replaces the project from the project text, normalises it and returns true; on failure
        sets error to the first failing check's message, leaves the project unchanged and returns
        false. */
    bool parseJson (const juce::String& text, juce::String& error);

    /** Repairs in place: at least one section, active index in range, a first section named
        "Init" renamed "Section 1", speeds clamped to 0..4 and groove amounts to 0..1. Returns true when
        anything changed. */
    bool normalise();

    /** -1 without sections; otherwise activeSectionIndex limited to 0..last index. */
    int getActiveSectionIndex() const;

    /** The section at getActiveSectionIndex(), or nullptr without sections. Valid until the
        section list changes. */
    Section* getActiveSection();
    const Section* getActiveSection() const;

    /** Where the section with that identity stands, or -1 when the project does not hold it. */
    int indexOfSection (std::uint64_t identity) const;

    /** Clears the routing of every pattern of every section. */
    void clearRouting();

    bool operator== (const SectionedProject& other) const
    {
        return sections == other.sections && activeSectionIndex == other.activeSectionIndex;
    }
    bool operator!= (const SectionedProject& other) const { return ! operator== (other); }
};
} // namespace SongMode
