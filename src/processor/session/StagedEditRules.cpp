/*
 * Decides whether the live sections play as the Revert baseline again, and which slots of the
 * active chain differ from their reference patterns. Both compare patterns through patternsEqual
 * with the device profile store, so patterns count as equal when they play the same under that
 * store.
 */
#include "processor/session/StagedEditRules.h"

#include "processor/session/PatternFunctions.h"

#include <algorithm>
#include <cmath>

namespace StagedEditRules
{
namespace
{
    // Negative amounts are raised to 0 first, so -0.2 matches 0.0. Otherwise the tolerance is
    // 0.001: 0.5 matches 0.5009 but not 0.502.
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

        // Speeds are limited to 0..4 before comparing, so 7 and 4 count as equal. The active
        // section index is never compared.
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
                              const SlotReferenceMap& references,
                              bool staged,
                              int stripPatternCount,
                              const DeviceProfileStore& store)
{
    std::vector<int> slots;

    if (! staged || live.sections.empty())
        return slots;

    // An active index outside the section range is limited to it: index 5 with three sections
    // reads section 2.
    const auto active = juce::jlimit (0, (int) live.sections.size() - 1, live.activeSectionIndex);
    const auto& chain = live.sections[(size_t) active].sequence;

    // The scan stops at the shorter of the chain and stripPatternCount, so slots come out in
    // ascending order. A slot with no entry in references is never listed.
    for (int slot = 0; slot < (int) chain.size() && slot < stripPatternCount; ++slot)
        if (const auto found = references.find ({ active, slot }); found != references.end())
            if (! patternsEqual (chain[(size_t) slot], found->second, store))
                slots.push_back (slot);

    return slots;
}
} // namespace StagedEditRules
