#pragma once

#include <deque>
#include <functional>

/** What the user has selected: the chain slot the grid shows, the library pattern last picked into it, and the
    library patterns picked recently (the browser's recent list). A plain value: the session holds it under the
    processor's `modelLock`. */
class Selection
{
public:
    static constexpr int maxRecentPatterns = 10;

    /** The chain slot the grid shows; -1 none. */
    int getSlot() const noexcept { return slot; }

    /** The library index last picked into the selected slot; -1 none. */
    int getLibraryIndex() const noexcept { return libraryIndex; }

    /** Selects a slot and the library index picked into it; true when either changed. */
    bool select (int newSlot, int newLibraryIndex) noexcept;

    /** Library indices, newest first, at most maxRecentPatterns, none twice. */
    const std::deque<int>& getRecentPatterns() const noexcept { return recentPatterns; }

    /** pickedIndex goes to the front of the recent patterns (from wherever it was); the oldest beyond
        maxRecentPatterns drops out. */
    void addRecentPattern (int pickedIndex);

    /** The library moved (a user pattern renamed or deleted): remap takes an old index to the index of the same
        pattern now (-1 when it is gone). The selected index follows it; the recent patterns are forgotten (their
        indices into the old library would name other patterns, or none). True when the selected index changed. */
    bool followLibraryIndices (const std::function<int (int)>& remap);

private:
    int slot = 0;
    int libraryIndex = -1;
    std::deque<int> recentPatterns;
};
