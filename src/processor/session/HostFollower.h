#pragma once

#include "processor/session/EditSnapshot.h"

#include <map>
#include <optional>

/** The groove parameters as one value: the speed index (0-4) and the three amounts (0-1). */
struct GrooveValues
{
    int speed = 2;
    float humanize = 0.0f, drift = 0.0f, chaos = 0.0f;

    bool operator== (const GrooveValues& other) const
    {
        return speed == other.speed && humanize == other.humanize && drift == other.drift && chaos == other.chaos;
    }

    bool operator!= (const GrooveValues& other) const { return ! operator== (other); }
};

/** What the editing session knows of the host's own moves: the groove parameters as it last saw them (a host move
    is a value that differs from them), and which groove values of which section the host set itself.

    A host move is staged into its section but is no step of the user's. Its values stay the host's through undo
    and redo (written over the state the history brings back), so that an undo restores the user's edits without
    rolling back what the host automates: the automation would only set it again, and the two would fight. A value
    is the user's again once the user turns its knob. Plain value, guarded by `modelLock`. */
class HostFollower
{
public:
    /** The groove parameters as the session last saw them. */
    const GrooveValues& seenGroove() const noexcept { return seen; }
    bool grooveMoved (const GrooveValues& now) const { return now != seen; }
    void see (const GrooveValues& now) { seen = now; }

    /** The host moved the groove from what was seen to `now` while `section` was active: the values that moved
        are the host's in that section, and `now` is seen. */
    void takeHostMove (int section, const GrooveValues& now);

    /** The user turned a knob to `now` while `section` was active: the values that moved are the user's again,
        and `now` is seen. */
    void takeUserMove (int section, const GrooveValues& now);

    /** Section indices name other sections (sections rearranged) or the song was replaced: no value is the host's
        any more. */
    void forgetHostValues() { hostValues.clear(); }

    /** Writes the host's own values over a state that undo or redo brings back. */
    void keepHostValues (SnapshotProject& project) const;

private:
    struct HostValues
    {
        std::optional<int> speed;
        std::optional<float> humanize, drift, chaos;
    };

    GrooveValues seen;
    std::map<int, HostValues> hostValues; // by section index
};
