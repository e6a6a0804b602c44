/*
 * Edits the section list of a sectioned project: appending, moving, duplicating and deleting
 * sections, and moving one slot of the active chain onto another section or into a new section
 * between sections. Each operation that changes the project also sets activeSectionIndex, working
 * from the active index limited to the existing sections. The two drop operations build their
 * result in a copy and assign it back only when they report moved, so a full target chain or a
 * full project leaves the project as it was. rearrangeChain filters a reordered slot list so that
 * the chain and its origins stay parallel.
 */
#include "processor/session/SectionOperations.h"

#include "processor/session/PatternFunctions.h"

namespace SectionOperations
{
namespace
{
    // The active index limited to the existing sections, or -1 when there are none, so callers may
    // index sections with it whenever it is not negative.
    int clampedActive (const SongMode::SectionedProject& project)
    {
        return project.sections.empty()
                   ? -1
                   : juce::jlimit (0, (int) project.sections.size() - 1, project.activeSectionIndex);
    }

    /** A new section with the groove of the active one (speed 2 and none without sections). */
    SongMode::Section sectionWithActiveGroove (const SongMode::SectionedProject& project)
    {
        SongMode::Section section;

        // Only the groove fields are copied; the name and chain are left for the caller to set.
        if (const auto active = clampedActive (project); active >= 0)
        {
            const auto& source = project.sections[(size_t) active];
            section.speed = source.speed;
            section.humanize = source.humanize;
            section.drift = source.drift;
            section.chaos = source.chaos;
        }

        return section;
    }

    juce::String numberedName (int number) { return "Section " + juce::String (number); }

    bool isSlotOfActiveChain (const SongMode::SectionedProject& project, int slot)
    {
        const auto active = clampedActive (project);
        return active >= 0 && juce::isPositiveAndBelow (slot, (int) project.sections[(size_t) active].sequence.size());
    }
} // namespace

bool appendSection (SongMode::SectionedProject& project)
{
    const auto count = (int) project.sections.size();

    if (count >= maxSections)
        return false;

    auto section = sectionWithActiveGroove (project);
    // Example: with three sections, the new one is named "Section 4" and becomes active at index
    // 3.
    section.name = numberedName (count + 1);
    section.sequence = { makeInitPattern() };
    project.sections.push_back (std::move (section));
    project.activeSectionIndex = count;
    return true;
}

int moveDestination (int from, int to, int count)
{
    // to is an insertion index in the order before the move, and once the section leaves from,
    // every later index falls by one. Example: count 5, from 1, to 4 gives 3; from 3, to 1 gives
    // 1; from 2, to 3 gives 2, its own place.
    auto target = juce::jlimit (0, count, to);

    if (target > from)
        --target;

    return juce::jlimit (0, juce::jmax (0, count - 1), target);
}

int activeIndexAfterMove (int active, int from, int destination)
{
    if (active == from)
        return destination;

    // Sections between the old and new place shift toward the gap. Example: active 2, from 1,
    // destination 3 gives 1; active 2, from 4, destination 1 gives 3.
    if (destination > from && active > from && active <= destination)
        return active - 1;

    if (destination < from && active >= destination && active < from)
        return active + 1;

    return active;
}

bool moveSection (SongMode::SectionedProject& project, int from, int to)
{
    const auto count = (int) project.sections.size();

    if (count < 2 || ! juce::isPositiveAndBelow (from, count))
        return false;

    const auto destination = moveDestination (from, to, count);

    if (destination == from)
        return false;

    // The new active index is worked out from the order before the erase and insert, which is the
    // order activeIndexAfterMove expects.
    const auto active = activeIndexAfterMove (clampedActive (project), from, destination);
    auto moving = project.sections[(size_t) from];
    project.sections.erase (project.sections.begin() + from);
    project.sections.insert (project.sections.begin() + destination, std::move (moving));
    project.activeSectionIndex = active;
    return true;
}

bool duplicateSection (SongMode::SectionedProject& project, int section)
{
    const auto count = (int) project.sections.size();

    if (! juce::isPositiveAndBelow (section, count) || count >= maxSections)
        return false;

    auto copy = project.sections[(size_t) section].asNewSection();

    if (copy.sequence.empty())
        copy.sequence = { makeInitPattern() };

    project.sections.insert (project.sections.begin() + section + 1, std::move (copy));
    project.activeSectionIndex = section + 1;
    return true;
}

bool deleteSection (SongMode::SectionedProject& project, int section)
{
    const auto count = (int) project.sections.size();

    if (count < 2 || ! juce::isPositiveAndBelow (section, count))
        return false;

    project.sections.erase (project.sections.begin() + section);
    // The section that followed the removed one takes its index, and removing the last one makes
    // the new last active. Example: with count 4, deleting 1 gives 1 and deleting 3 gives 2.
    project.activeSectionIndex = juce::jmin (section, count - 2);
    return true;
}

DropResult dropOntoSection (SongMode::SectionedProject& project, int slot, int targetSection)
{
    DropResult result;
    const auto active = clampedActive (project);

    if (! isSlotOfActiveChain (project, slot)
        || ! juce::isPositiveAndBelow (targetSection, (int) project.sections.size()))
        return result;

    if (targetSection == active)
    {
        result.kind = DropResult::ontoActiveSection;
        return result;
    }

    // Working on a copy lets the early return for a full chain leave the project unchanged.
    auto changed = project;
    auto& target = changed.sections[(size_t) targetSection].sequence;
    result.pattern = changed.sections[(size_t) active].sequence[(size_t) slot];

    // A target chain that is only the Init pattern has it replaced at slot 0 instead of growing to
    // two slots.
    if (target.size() == 1 && isInitPattern (target.front()))
    {
        target.front() = result.pattern;
        result.newSlot = 0;
    }
    else if ((int) target.size() >= maxChainLength)
    {
        result.kind = DropResult::targetChainFull;
        return result;
    }
    else
    {
        target.push_back (result.pattern);
        result.newSlot = (int) target.size() - 1;
    }

    auto& source = changed.sections[(size_t) active].sequence;
    source.erase (source.begin() + slot);

    auto newActive = targetSection;

    // Removing the emptied active section moves later sections down by one. Example: active 1,
    // target 3 makes the target 2. The target differs from the active section, so at least two
    // sections exist here.
    if (source.empty() && changed.sections.size() > 1)
    {
        changed.sections.erase (changed.sections.begin() + active);

        if (active < newActive)
            --newActive;
    }

    changed.activeSectionIndex = juce::jlimit (0, (int) changed.sections.size() - 1, newActive);
    project = std::move (changed);
    result.kind = DropResult::moved;
    return result;
}

DropResult dropIntoGap (SongMode::SectionedProject& project, int slot, int insertIndex)
{
    DropResult result;
    const auto active = clampedActive (project);

    if (! isSlotOfActiveChain (project, slot))
        return result;

    auto changed = project;
    auto position = juce::jlimit (0, (int) changed.sections.size(), insertIndex);
    // The groove is taken before the active section may be removed below, so the new section still
    // inherits it.
    auto section = sectionWithActiveGroove (changed);
    auto& source = changed.sections[(size_t) active].sequence;
    result.pattern = source[(size_t) slot];
    section.sequence = { result.pattern };
    source.erase (source.begin() + slot);

    // Unlike dropOntoSection, the emptied active section is removed even when it is the only one,
    // because the new section takes its place. Example: 4 sections, active 1 with one slot,
    // insertIndex 3: the removal makes position 2, which is the same gap.
    if (source.empty())
    {
        changed.sections.erase (changed.sections.begin() + active);

        if (active < position)
            --position;
    }

    const auto remaining = (int) changed.sections.size();

    // The limit is checked after the removal. With 32 sections, a drop from a one-slot chain fits,
    // while a drop from a longer chain reports projectFull and leaves the project unchanged.
    if (remaining >= maxSections)
    {
        result.kind = DropResult::projectFull;
        return result;
    }

    position = juce::jlimit (0, remaining, position);
    // Example: when 3 sections remain, the new one is named "Section 4".
    section.name = numberedName (remaining + 1);
    changed.sections.insert (changed.sections.begin() + position, std::move (section));
    changed.activeSectionIndex = position;
    project = std::move (changed);
    result.kind = DropResult::moved;
    result.newSlot = 0;
    return result;
}
RearrangedChain rearrangeChain (const std::vector<Pimbra::PatternData>& before, const std::vector<int>& origins)
{
    RearrangedChain rearranged;

    // Origins outside before, such as -1, are skipped, and an origin listed twice gives two
    // copies, so chain and origins keep equal length and matching order.
    for (const auto origin : origins)
    {
        if (juce::isPositiveAndBelow (origin, (int) before.size()))
        {
            rearranged.chain.push_back (before[(size_t) origin]);
            rearranged.origins.push_back (origin);
        }
    }

    return rearranged;
}
} // namespace SectionOperations
