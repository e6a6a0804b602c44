#include "processor/playback/HeldNoteList.h"

HeldNoteList::HeldNoteList() noexcept
{
    for (std::int16_t slot = 0; slot <= ends; ++slot)
        resetSlot (slot);
}

HeldNote HeldNoteList::noteAt (std::int16_t slot) const noexcept
{
    return { slots[(size_t) slot].instrument, slot % numNotes, slot / numNotes + 1 };
}

void HeldNoteList::resetSlot (std::int16_t slot) noexcept { slots[(size_t) slot] = { slot, slot, 0, false }; }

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
