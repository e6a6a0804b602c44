#pragma once

#include "processor/session/EditSnapshot.h"

#include <functional>

/** A state of the undo history made to show the section the host switched to, from its first slot, as the switch
    shows it: the section's chain and every other part of the state stay as recorded. The host owns the "Section"
    parameter, so undo and redo bring back the user's steps without moving it. A state without that section (or
    with an empty chain there) stays as it was. libraryIndexOf gives a pattern's library index (-1 none). */
void showHostSection (EditSnapshot& state,
                      int section,
                      const std::function<int (const Pimbra::PatternData&)>& libraryIndexOf);
