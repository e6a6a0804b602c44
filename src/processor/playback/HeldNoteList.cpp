#include "processor/playback/HeldNoteList.h"

HeldNoteList::HeldNoteList() noexcept
{
    for (std::int16_t slot = 0; slot <= ends; ++slot)
        resetSlot (slot);
}

int HeldNoteList::slotOf (int channel, int note) noexcept
{
    const auto limitedChannel = channel < 1 ? 1 : (channel > numChannels ? numChannels : channel);
    return (limitedChannel - 1) * numNotes + (note & (numNotes - 1));
}

HeldNote HeldNoteList::noteAt (std::int16_t slot) const noexcept
{
    return { slots[(size_t) slot].instrument, slot % numNotes, slot / numNotes + 1 };
}

void HeldNoteList::resetSlot (std::int16_t slot) noexcept { slots[(size_t) slot] = { slot, slot, 0, false }; }

bool HeldNoteList::add (const HeldNote& note) noexcept
{
    const auto slot = (std::int16_t) slotOf (note.channel, note.note);
    auto& entry = slots[(size_t) slot];
    const auto wasHeld = entry.newer != slot;

    // Struck again by the same row, it sounds under the last check exactly as before (only a held note is
    // ever checked).
    const auto staysChecked = entry.checked && entry.instrument == note.instrument;
    uncheckedCount += (size_t) ! staysChecked;
    uncheckedCount -= (size_t) (wasHeld && ! entry.checked);
    count += (size_t) ! wasHeld;

    // Out of its place (nothing changes for a slot not held, which links to itself), then in as the newest.
    slots[(size_t) entry.older].newer = entry.newer;
    slots[(size_t) entry.newer].older = entry.older;

    auto& ring = slots[(size_t) ends];
    entry.older = ring.older;
    entry.newer = ends;
    slots[(size_t) ring.older].newer = slot;
    ring.older = slot;

    entry.instrument = note.instrument;
    entry.checked = staysChecked;
    return wasHeld;
}

void HeldNoteList::unlink (std::int16_t slot) noexcept
{
    const auto& entry = slots[(size_t) slot];
    slots[(size_t) entry.older].newer = entry.newer;
    slots[(size_t) entry.newer].older = entry.older;

    if (! entry.checked)
        --uncheckedCount;

    resetSlot (slot);
    --count;
}

void HeldNoteList::clear() noexcept
{
    for (auto slot = slots[(size_t) ends].newer; slot != ends;)
    {
        const auto newer = slots[(size_t) slot].newer;
        resetSlot (slot);
        slot = newer;
    }

    resetSlot (ends);
    count = 0;
    uncheckedCount = 0;
}

void HeldNoteList::forgetChecks() noexcept
{
    for (auto slot = slots[(size_t) ends].newer; slot != ends; slot = slots[(size_t) slot].newer)
        slots[(size_t) slot].checked = false;

    uncheckedCount = count;
}
