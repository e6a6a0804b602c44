/*
 * Holds the grid's selected slot and library pick, and a newest-first list of recently picked
 * library indices in which no index appears twice.
 */
#include "processor/session/Selection.h"

#include <algorithm>

bool Selection::select (int newSlot, int newLibraryIndex) noexcept
{
    const auto changed = slot != newSlot || libraryIndex != newLibraryIndex;
    slot = newSlot;
    libraryIndex = newLibraryIndex;
    return changed;
}

void Selection::addRecentPattern (int pickedIndex)
{
    // Example: picking 5 with {3, 5, 7} gives {5, 3, 7}. With ten entries and a new index, the
    // oldest one drops out.
    recentPatterns.erase (std::remove (recentPatterns.begin(), recentPatterns.end(), pickedIndex),
                          recentPatterns.end());
    recentPatterns.push_front (pickedIndex);

    while (recentPatterns.size() > (size_t) maxRecentPatterns)
        recentPatterns.pop_back();
}

bool Selection::followLibraryIndices (const std::function<int (int)>& remap)
{
    recentPatterns.clear();
    return select (slot, remap (libraryIndex));
}
