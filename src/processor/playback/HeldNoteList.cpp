#include "processor/playback/HeldNoteList.h"

HeldNoteList::HeldNoteList() noexcept = default;

int HeldNoteList::slotOf (int channel, int note) noexcept
{
    const auto limitedChannel = channel < 1 ? 1 : (channel > numChannels ? numChannels : channel);
    return (limitedChannel - 1) * numNotes + (note & (numNotes - 1));
}

HeldNote HeldNoteList::noteAt (std::int16_t slot) const noexcept
{
    return { slots[(size_t) slot].instrument, slot % numNotes, slot / numNotes + 1 };
}

bool HeldNoteList::add (const HeldNote& note) noexcept
{
    const auto slot = (std::int16_t) slotOf (note.channel, note.note);
    auto& entry = slots[(size_t) slot];
    const auto wasHeld = entry.held;

    // Struck again by the same row, it sounds under the last check exactly as before.
    const auto staysChecked = wasHeld && entry.checked && entry.instrument == note.instrument;

    if (wasHeld)
        unlink (slot);

    if (! staysChecked)
        ++uncheckedCount;

    entry.instrument = note.instrument;
    entry.held = true;
    entry.checked = staysChecked;
    entry.older = newest;
    entry.newer = none;

    if (newest != none)
        slots[(size_t) newest].newer = slot;
    else
        oldest = slot;

    newest = slot;
    ++count;
    return wasHeld;
}

void HeldNoteList::unlink (std::int16_t slot) noexcept
{
    auto& entry = slots[(size_t) slot];

    if (entry.older != none)
        slots[(size_t) entry.older].newer = entry.newer;
    else
        oldest = entry.newer;

    if (entry.newer != none)
        slots[(size_t) entry.newer].older = entry.older;
    else
        newest = entry.older;

    if (! entry.checked)
        --uncheckedCount;

    entry.held = false;
    entry.checked = false;
    entry.older = entry.newer = none;
    --count;
}

void HeldNoteList::clear() noexcept
{
    for (auto slot = oldest; slot != none;)
    {
        auto& entry = slots[(size_t) slot];
        slot = entry.newer;
        entry = {};
    }

    oldest = newest = none;
    count = 0;
    uncheckedCount = 0;
}

void HeldNoteList::forgetChecks() noexcept
{
    for (auto slot = oldest; slot != none; slot = slots[(size_t) slot].newer)
        slots[(size_t) slot].checked = false;

    uncheckedCount = count;
}
