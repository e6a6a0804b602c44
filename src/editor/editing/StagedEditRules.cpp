/*
 * Compares a sectioned project with its staged baseline. sectionsMatchBaseline says whether every
 * section agrees, after normalising speed and groove amounts, and editedSlots lists the slots of
 * the active section's chain that differ from the baseline, limited to the strip's slots. Both
 * leave pattern equality to patternsEqual with the profile store.
 */
#include "editor/editing/StagedEditRules.h"

#include "editor/EditorPatternFunctions.h"

#include <algorithm>
#include <cmath>

namespace StagedEditRules
{
namespace
{
    // Negative amounts count as zero and differences under 0.001 are ignored, so -0.2 matches 0.0.
    bool amountsMatch (float a, float b) { return std::abs (std::max (0.0f, a) - std::max (0.0f, b)) < 0.001f; }
} // namespace

bool sectionsMatchBaseline (const SongMode::SectionedProject& current,
                            const SongMode::SectionedProject& baseline,
                            const DeviceProfileStore& store)
{
    if (current.sections.size() != baseline.sections.size())
        return false;

    for (size_t i = 0; i < current.sections.size(); ++i)
    {
        const auto& a = current.sections[i];
        const auto& b = baseline.sections[i];

        // Speeds are clamped to 0..4 first, so 6 and 4 count as equal; a differing chain length
        // fails before any slot is compared.
        if (a.name != b.name || juce::jlimit (0, 4, a.speed) != juce::jlimit (0, 4, b.speed)
            || ! amountsMatch (a.humanize, b.humanize) || ! amountsMatch (a.drift, b.drift)
            || ! amountsMatch (a.chaos, b.chaos) || a.sequence.size() != b.sequence.size())
            return false;

        for (size_t slot = 0; slot < a.sequence.size(); ++slot)
            if (! patternsEqual (a.sequence[slot], b.sequence[slot], store))
                return false;
    }

    return true;
}

std::vector<int> editedSlots (const SongMode::SectionedProject& live,
                              const std::optional<SongMode::SectionedProject>& baseline,
                              bool staged,
                              int selectedSlot,
                              int stripPatternCount,
                              const DeviceProfileStore& store)
{
    std::vector<int> slots;

    if (! staged || ! baseline.has_value() || live.sections.empty())
        return slots;

    const auto active = juce::jlimit (0, (int) live.sections.size() - 1, live.activeSectionIndex);
    const auto& chain = live.sections[(size_t) active].sequence;

    if (active < (int) baseline->sections.size())
    {
        const auto& before = baseline->sections[(size_t) active].sequence;

        for (size_t i = 0; i < chain.size(); ++i)
            if (i >= before.size() || ! patternsEqual (chain[i], before[i], store))
                slots.push_back ((int) i);

        // When every shared slot matches but the chain is shorter, the selected slot stands for
        // the change if it is still in the chain: 4 baseline slots, 3 equal live slots and slot 1
        // selected give {1}.
        if (slots.empty() && chain.size() != before.size()
            && juce::isPositiveAndBelow (selectedSlot, (int) chain.size()))
            slots.push_back (selectedSlot);
    }
    else
    {
        // A section with no counterpart in the baseline marks all its slots.
        for (size_t i = 0; i < chain.size(); ++i)
            slots.push_back ((int) i);
    }

    // Keeps only slots the strip can show, then sorts and removes duplicates: {5, 2, 2} with 4
    // strip patterns becomes {2}.
    slots.erase (std::remove_if (slots.begin(),
                                 slots.end(),
                                 [stripPatternCount] (int slot) { return slot < 0 || slot >= stripPatternCount; }),
                 slots.end());
    std::sort (slots.begin(), slots.end());
    slots.erase (std::unique (slots.begin(), slots.end()), slots.end());
    return slots;
}
} // namespace StagedEditRules
