/*
 * Keeps the reference pattern of each slot of a staged edit. The origin lists from originsOfMove,
 * originsOfRemoval and originsOfCopy describe a rearrangement, followChainEdit and
 * followSectionEdit rebuild the map from them, and moveReference carries one entry to another
 * place. ofProject starts the map from a project, originsInBaseline turns it into SlotOrigin
 * records for the host state, and restored or fromOrigins turns those back into patterns using the
 * baseline and the library.
 */
#include "processor/session/SlotReferences.h"

#include "model/Sha256.h"
#include "processor/session/PatternFunctions.h"

#include <limits>

namespace SlotReferences
{
void followChainEdit (SlotReferenceMap& references, int section, const std::vector<int>& origins)
{
    SlotReferenceMap followed;

    // Entries of the edited section stay in references so the loop below can read them, even
    // several times for a copied slot. Example: origins {0, 0, 2} give slots 0 and 1 old slot 0's
    // reference and slot 2 old slot 2's; old slot 1's is dropped, and a -1 origin finds no entry.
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

        // The map orders keys by section first, so one section's entries are adjacent and start at
        // the lower bound with the smallest slot. They are copied rather than moved because a
        // copied section reads the same origin twice.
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

    // The pattern is taken out before the erase, and any entry already at to is overwritten.
    auto pattern = std::move (found->second);
    references.erase (found);
    references[to] = std::move (pattern);
}

SlotReferenceMap ofProject (const SongMode::SectionedProject& project)
{
    SlotReferenceMap references;

    for (int section = 0; section < (int) project.sections.size(); ++section)
    {
        const auto& chain = project.sections[(size_t) section].sequence;

        for (int slot = 0; slot < (int) chain.size(); ++slot)
            references.emplace (std::make_pair (section, slot), chain[(size_t) slot]);
    }

    return references;
}

std::vector<SlotOrigin> originsInBaseline (const SlotReferenceMap& references,
                                           const SongMode::SectionedProject& baseline)
{
    const auto patternAt = [&baseline] (int section, int slot) -> const Pimbra::PatternData*
    {
        if (! juce::isPositiveAndBelow (section, (int) baseline.sections.size()))
            return nullptr;

        const auto& chain = baseline.sections[(size_t) section].sequence;
        return juce::isPositiveAndBelow (slot, (int) chain.size()) ? &chain[(size_t) slot] : nullptr;
    };

    std::vector<SlotOrigin> origins;

    for (const auto& [key, pattern] : references)
    {
        // Keys run in order, so the slots left out beyond maxSavedOrigins are those of the last
        // sections.
        if ((int) origins.size() >= maxSavedOrigins)
            break;

        // The slot's own baseline position is preferred, so an unchanged slot is saved as itself
        // even when an equal pattern sits earlier.
        if (const auto* own = patternAt (key.first, key.second); own != nullptr && *own == pattern)
        {
            origins.push_back ({ key.first, key.second, key.first, key.second, {} });
            continue;
        }

        bool found = false;

        // Otherwise the first equal pattern in section, then slot, order is taken; this scans the
        // whole baseline for each such reference.
        for (int section = 0; section < (int) baseline.sections.size() && ! found; ++section)
        {
            const auto& chain = baseline.sections[(size_t) section].sequence;

            for (int slot = 0; slot < (int) chain.size() && ! found; ++slot)
            {
                if (chain[(size_t) slot] == pattern)
                {
                    origins.push_back ({ key.first, key.second, section, slot, {} });
                    found = true;
                }
            }
        }

        if (! found)
        {
            // No baseline slot matched, so the pattern is named by its key; the baseline indices
            // are set to 0 and ignored on restore.
            origins.push_back ({ key.first, key.second, 0, 0, patternKey (pattern) });
        }
    }

    return origins;
}

juce::String patternKey (const Pimbra::PatternData& pattern)
{
    // The key hashes the pattern's JSON text, so equal records give equal keys; only the first 12
    // hexadecimal digits are kept.
    const auto text = juce::JSON::toString (pattern.toJson (true), true).toStdString();
    return Pimbra::sha256Hex (text.data(), text.size()).substring (0, 12);
}

SlotReferenceMap fromOrigins (const std::vector<SlotOrigin>& origins,
                              const SongMode::SectionedProject& baseline,
                              const std::vector<Pimbra::PatternData>& library)
{
    SlotReferenceMap references;
    const auto init = makeInitPattern();
    std::map<juce::String, const Pimbra::PatternData*> candidateKeys; // made at the first origin that needs it

    for (const auto& origin : origins)
    {
        if (origin.libraryPattern.isNotEmpty())
        {
            // The table is built at most once, at the first library origin. It always holds the
            // Init pattern afterwards, so it is never empty again.
            if (candidateKeys.empty())
            {
                // emplace keeps the first entry for a key, so the Init pattern wins over a library
                // pattern with the same key, and an earlier library pattern wins over a later one.
                // The pointers into init and library stay valid because neither changes in this
                // function.
                candidateKeys.emplace (patternKey (init), &init);

                for (const auto& candidate : library)
                    candidateKeys.emplace (patternKey (candidate), &candidate);
            }

            if (const auto found = candidateKeys.find (origin.libraryPattern); found != candidateKeys.end())
                references[{ origin.section, origin.slot }] = *found->second;

            continue;
        }

        // An origin naming a baseline section or slot that does not exist gives no reference.
        if (! juce::isPositiveAndBelow (origin.baselineSection, (int) baseline.sections.size()))
            continue;

        const auto& chain = baseline.sections[(size_t) origin.baselineSection].sequence;

        if (juce::isPositiveAndBelow (origin.baselineSlot, (int) chain.size()))
            references[{ origin.section, origin.slot }] = chain[(size_t) origin.baselineSlot];
    }

    return references;
}

SlotReferenceMap restored (const std::optional<std::vector<SlotOrigin>>& savedOrigins,
                           const SongMode::SectionedProject& baseline,
                           const std::vector<Pimbra::PatternData>& library)
{
    return savedOrigins.has_value() ? fromOrigins (*savedOrigins, baseline, library) : ofProject (baseline);
}

std::vector<int> originsOfMove (int count, int from, int to)
{
    std::vector<int> origins;

    // Example: count 4, from 0, to 2 gives {1, 2, 0, 3}. An out-of-range index, or from equal to
    // to, leaves the identity order.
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

    // Example: count 4, index 1 gives {0, 2, 3}. An index outside 0..count - 1 removes nothing.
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

        // Example: count 3, index 1 gives {0, 1, 1, 2}, which the follow functions turn into a
        // duplicated reference.
        if (old == index)
            origins.push_back (old);
    }

    return origins;
}
} // namespace SlotReferences
