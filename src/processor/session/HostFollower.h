#pragma once

#include "processor/session/GrooveValues.h"

#include <optional>

/** What the editing session knows of the host's groove moves: the groove parameters as it last saw them (a host
    move is a value that differs from them). What the host set stays the host's through undo, redo and Revert by
    HostOwnedValues' rule, not by anything kept here. Plain value, guarded by `modelLock`. */
class HostFollower
{
public:
    /** The groove parameters as the session last saw them. */
    const GrooveValues& seenGroove() const noexcept { return seen; }
    bool grooveMoved (const GrooveValues& now) const { return now != seen; }
    void see (const GrooveValues& now) { seen = now; }

private:
    GrooveValues seen;
};
