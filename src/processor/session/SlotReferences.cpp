#include "processor/session/SlotReferences.h"

#include <limits>

namespace SlotReferences
{
void followChainEdit (SlotReferenceMap& references, int section, const std::vector<int>& origins)
{
    SlotReferenceMap followed;

    for (auto& [key, pattern] : references)
        if (key.first != section)
            followed.emplace (key, std::move (pattern));

    for (int slot = 0; slot < (int) origins.size(); ++slot)
        if (const auto found = references.find ({ section, origins[(size_t) slot] }); found != references.end())
            followed[{ section, slot }] = found->second;

    references = std::move (followed);
}

void followSectionEdit (SlotReferenceMap& references, const std::vector<int>& sectionOrigins)
{
    SlotReferenceMap followed;

    for (int section = 0; section < (int) sectionOrigins.size(); ++section)
    {
        const auto origin = sectionOrigins[(size_t) section];

        if (origin < 0)
            continue;

        for (auto entry = references.lower_bound ({ origin, std::numeric_limits<int>::min() });
             entry != references.end() && entry->first.first == origin;
             ++entry)
            followed[{ section, entry->first.second }] = entry->second;
    }

    references = std::move (followed);
}

void moveReference (SlotReferenceMap& references, std::pair<int, int> from, std::pair<int, int> to)
{
    const auto found = references.find (from);

    if (found == references.end())
        return;

    auto pattern = std::move (found->second);
    references.erase (found);
    references[to] = std::move (pattern);
}

std::vector<int> originsOfMove (int count, int from, int to)
{
    std::vector<int> origins;

    for (int index = 0; index < count; ++index)
        origins.push_back (index);

    if (juce::isPositiveAndBelow (from, count) && juce::isPositiveAndBelow (to, count) && from != to)
    {
        origins.erase (origins.begin() + from);
        origins.insert (origins.begin() + to, from);
    }

    return origins;
}

std::vector<int> originsOfRemoval (int count, int index)
{
    std::vector<int> origins;

    for (int old = 0; old < count; ++old)
        if (old != index)
            origins.push_back (old);

    return origins;
}

std::vector<int> originsOfCopy (int count, int index)
{
    std::vector<int> origins;

    for (int old = 0; old < count; ++old)
    {
        origins.push_back (old);

        if (old == index)
            origins.push_back (old);
    }

    return origins;
}
} // namespace SlotReferences
