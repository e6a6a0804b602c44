#pragma once

#include "processor/session/EditSnapshot.h"
#include "processor/session/GrooveValues.h"

#include <cstdint>

/** The values the host owns in an editing state: each section's groove (speed, humanize, drift, chaos), the active
    section (the host's "Section") and the Chaotic Fill. An undo or redo brings back the user's own change and
    leaves every value the host set since as the host set it; where the user's step itself changed a value the host
    also moves, the state brought back gives what the control showed on the other side of the step. Sections are
    matched by their identity, never by their place: a step that moved, added or deleted sections leaves each
    section's own values with it. */
namespace HostOwnedValues
{
/** The state an undo or redo makes live: `target` (the step's side brought back) with each host-owned value that
    the step left alone (equal in `target` and `other`, the step's other side) taken from `current`. */
EditSnapshot resolve (const EditSnapshot& target, const EditSnapshot& other, const EditSnapshot& current);

/** The host moved the groove of the section with that identity to `groove`: a state kept as the start of a step
    still to be recorded takes the move, so that the step does not count it as its own. Nothing for a state without
    that section. */
void takeHostGroove (EditSnapshot& state, std::uint64_t section, const GrooveValues& groove);

/** The host switched to the section with that identity (its first slot shown, the fill ended, as a switch shows
    it): a state kept as the start of a step takes the switch. Nothing for a state without that section. */
void takeHostSection (EditSnapshot& state, std::uint64_t section);

/** The host switched the Chaotic Fill: a state kept as the start of a step still to be recorded takes the switch. */
void takeHostFill (EditSnapshot& state, bool fillActive);
} // namespace HostOwnedValues
