/*
 * Rebuilds one row's note-layer mask from a list of notes: one flag per note option, set where the
 * option's note appears in the list.
 */
#include "processor/playback/NoteLayerMaskRules.h"

#include <algorithm>

namespace NoteLayerMaskRules
{
void setMaskFromNotes (NoteLayerMasks& masks,
                       int row,
                       const std::vector<NoteOption>& options,
                       const std::vector<int>& notes)
{
    const auto existing = masks.find (row);

    if (options.empty() || existing == masks.end())
        return;

    std::vector<bool> flags (options.size(), false);
    bool anyMatch = false;

    for (size_t i = 0; i < options.size(); ++i)
    {
        if (std::find (notes.begin(), notes.end(), options[i].note) != notes.end())
        {
            flags[i] = true;
            anyMatch = true;
        }
    }

    // Without any match, the existing mask is kept rather than replaced by all-false flags.
    if (anyMatch)
        existing->second = std::move (flags);
}
} // namespace NoteLayerMaskRules
