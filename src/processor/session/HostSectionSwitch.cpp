/*
 * Makes a history state show the section at that index from slot 0, with the fill ended and its
 * bases dropped, leaving every chain as recorded. A state already on that section, or with no
 * first pattern there, keeps its slot and fill.
 */
#include "processor/session/HostSectionSwitch.h"

void showHostSection (EditSnapshot& state,
                      int section,
                      const std::function<int (const Pimbra::PatternData&)>& libraryIndexOf)
{
    if (state.project.activeSectionIndex == section)
        return;

    const auto* first = state.project.find (section, 0);

    if (first == nullptr || *first == nullptr)
        return;

    // The grid shows the slot's pattern against what the state compares that slot with (itself when unstaged).
    const auto reference = state.slotReferences.find ({ section, 0 });
    const auto& referencePattern =
        reference != state.slotReferences.end() && reference->second != nullptr ? *reference->second : **first;

    state.project.activeSectionIndex = section;
    state.slotIndex = 0;
    state.currentPattern = **first;
    state.referencePattern = referencePattern;
    // The library index is looked up from the reference, not the shown pattern.
    state.libraryIndex = libraryIndexOf (referencePattern);
    state.fillActive = false;
    state.fillBasePattern.reset();
    state.fillBaseReference.reset();
}
