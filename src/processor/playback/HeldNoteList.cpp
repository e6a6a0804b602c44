#include "processor/playback/HeldNoteList.h"

#include <algorithm>

HeldNoteList::HeldNoteList (std::uint32_t lastStampGiven) noexcept : lastStamp (lastStampGiven)
{
    slots.fill ({ 0, 0, 0, false });
}

HeldNote HeldNoteList::noteAt (std::int16_t slot) const noexcept
{
    return { slots[(size_t) slot].instrument, slot % numNotes, slot / numNotes + 1 };
}

void HeldNoteList::remove (std::int16_t slot) noexcept
{
    auto& entry = slots[(size_t) slot];

    // The last of the packed list takes the removed note's place.
    const auto last = held[--count];
    held[(size_t) entry.place] = last;
    slots[(size_t) last].place = entry.place;

    if (! entry.checked)
        --uncheckedCount;

    entry = { 0, 0, 0, false };
}

size_t HeldNoteList::orderHeld (bool uncheckedOnly) const noexcept
{
    size_t numOrdered = 0;

    // Every note is written and only the wanted ones are counted: which notes are checked follows no
    // pattern a branch could learn.
    for (size_t i = 0; i < count; ++i)
    {
        const auto slot = held[i];
        const auto& entry = slots[(size_t) slot];
        order[numOrdered] = { entry.stamp, slot };
        numOrdered += (! uncheckedOnly || ! entry.checked) ? 1 : 0;
    }

    // Stamps are distinct, so the order is the order the notes were switched on. std::sort allocates nothing.
    std::sort (order.begin(),
               order.begin() + (std::ptrdiff_t) numOrdered,
               [] (const Ordered& a, const Ordered& b) { return a.stamp < b.stamp; });
    return numOrdered;
}

void HeldNoteList::renumberStamps() noexcept
{
    const auto numOrdered = orderHeld (false);

    for (size_t i = 0; i < numOrdered; ++i)
        slots[(size_t) order[i].slot].stamp = (std::uint32_t) (i + 1);

    lastStamp = (std::uint32_t) numOrdered;
}

void HeldNoteList::clear() noexcept
{
    for (size_t i = 0; i < count; ++i)
        slots[(size_t) held[i]] = { 0, 0, 0, false };

    count = 0;
    uncheckedCount = 0;
}

void HeldNoteList::forgetChecks() noexcept
{
    for (size_t i = 0; i < count; ++i)
        slots[(size_t) held[i]].checked = false;

    uncheckedCount = count;
}
