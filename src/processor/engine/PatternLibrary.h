#pragma once

#include "model/PatternData.h"

#include <memory>
#include <set>
#include <string>
#include <vector>

/** The pattern library of an engine: the factory patterns, then the user's, with the indices of the user's.
    The list is shared, never copied: every engine of the process starts from the one parsed factory list, and
    a change (a user pattern added) makes a list of its own first. Reads as a const std::vector of patterns.
    The engine holds its library as an immutable snapshot that it replaces whole, so a copy in hand stays
    valid on any thread.
*/
class PatternLibrary
{
public:
    /** An empty library. */
    PatternLibrary();

    /** A library that shares the given list (never null). */
    explicit PatternLibrary (std::shared_ptr<const std::vector<Pimbra::PatternData>> sharedPatterns);

    const std::vector<Pimbra::PatternData>& patterns() const noexcept { return *entries; }
    operator const std::vector<Pimbra::PatternData>&() const noexcept { return *entries; }

    size_t size() const noexcept { return entries->size(); }
    bool empty() const noexcept { return entries->empty(); }
    const Pimbra::PatternData& operator[] (size_t index) const noexcept { return (*entries)[index]; }
    auto begin() const noexcept { return entries->begin(); }
    auto end() const noexcept { return entries->end(); }

    /** The shared factory patterns followed by the user's patterns, whose library indices it records. Without
        user patterns the factory list itself is shared. */
    static PatternLibrary withUserPatterns (std::vector<Pimbra::PatternData> userPatterns);

    /** The library indices of the patterns that came from the user pattern file. */
    const std::set<int>& getUserIndices() const noexcept { return userIndices; }
    bool isUserPattern (int index) const { return userIndices.count (index) > 0; }

    /** The distinct sections of the library in byte order (the order the browser lists them in). */
    std::vector<std::string> getSections() const;

    /** Appends a pattern to this library alone (the shared list is copied first). */
    void push_back (Pimbra::PatternData pattern);

private:
    std::shared_ptr<const std::vector<Pimbra::PatternData>> entries;
    std::set<int> userIndices;
};
