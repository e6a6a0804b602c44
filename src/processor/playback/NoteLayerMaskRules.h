#pragma once

#include "model/NoteOption.h"
#include "model/PatternData.h"
#include "processor/playback/NoteLayerMasks.h"

#include <set>
#include <vector>

/** How a pattern's note layers and note mappings become note-layer masks over a profile's note options.
    The engine compiles its current pattern with these rules and the playback compiler its chain slots, so
    both sound the same. optionsOf (row) gives the row's note options (a const std::vector<NoteOption>&).
*/
namespace NoteLayerMaskRules
{
/** Per row 0-5 one flag per note option, true where the option is the default. */
template <typename OptionsOfRow>
NoteLayerMasks makeDefaultMasks (OptionsOfRow&& optionsOf)
{
    NoteLayerMasks masks;

    for (int row = 0; row < 6; ++row)
    {
        const std::vector<NoteOption>& options = optionsOf (row);
        auto& flags = masks[row];
        flags.reserve (options.size());

        for (const auto& option : options)
            flags.push_back (option.isDefault);
    }

    return masks;
}

/** Sets the row's mask to the options whose note is in the list, when the row has options, the mask set has
    an entry for the row and at least one option matches; otherwise leaves it. */
void setMaskFromNotes (NoteLayerMasks& masks,
                       int row,
                       const std::vector<NoteOption>& options,
                       const std::vector<int>& notes);

/** The default masks, then the pattern's note layers, then its note mappings for rows without layers. */
template <typename OptionsOfRow>
NoteLayerMasks compileMasks (const Pimbra::PatternData& pattern, OptionsOfRow&& optionsOf)
{
    auto masks = makeDefaultMasks (optionsOf);
    std::set<int> rowsWithLayers;

    for (const auto& [row, notes] : pattern.note_layers)
    {
        setMaskFromNotes (masks, row, optionsOf (row), notes);
        rowsWithLayers.insert (row);
    }

    for (const auto& [row, note] : pattern.note_mappings)
        if (rowsWithLayers.count (row) == 0)
            setMaskFromNotes (masks, row, optionsOf (row), { note });

    return masks;
}
} // namespace NoteLayerMaskRules
