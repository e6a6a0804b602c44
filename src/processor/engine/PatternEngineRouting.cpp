// The pattern engine's routing: note layers, instrument channels and the octave offset.
#include "processor/engine/PatternEngine.h"

#include "model/InstrumentTables.h"

#include <algorithm>

namespace
{
using Pimbra::numInstrumentRows;
} // namespace

// True only when the row has a mask, the index lies inside it and that flag is set, so a negative
// or too-large index reads false rather than outside the mask.
bool PatternEngine::isNoteLayerEnabled (int row, int optionIndex) const
{
    const ScopedLock lock (engineLock);
    const auto mask = noteLayerMasks.find (row);

    return mask != noteLayerMasks.end() && optionIndex >= 0 && (size_t) optionIndex < mask->second.size()
           && mask->second[(size_t) optionIndex];
}

void PatternEngine::getNoteLayerNotesUnlocked (const ScopedLock& lock, int row, NoteLayerNoteList& out) const
{
    checkHeld (lock);

    // Cleared first so that a row without a mask leaves the list empty instead of holding the
    // notes of an earlier call.
    out.clear();

    const auto mask = noteLayerMasks.find (row);

    if (mask == noteLayerMasks.end())
        return;

    const auto& options = profileStore->getNoteOptions (row);
    // Only the part that the mask and the row's note options have in common is read. For example,
    // 5 options with 3 mask flags read options 0 to 2.
    const auto usable = std::min (options.size(), mask->second.size());

    // A note outside the MIDI range is passed on as it is: the player limits it after the octave offset.
    for (size_t i = 0; i < usable; ++i)
        if (mask->second[i])
            out.add (options[i].note);
}

void PatternEngine::getNoteLayerNotes (int row, NoteLayerNoteList& out) const
{
    const ScopedLock lock (engineLock);
    getNoteLayerNotesUnlocked (lock, row, out);
}

std::vector<int> PatternEngine::getNoteLayerNotes (int row) const
{
    // Built here rather than through the fixed list, which would cut a row with more enabled options
    // than its capacity.
    std::vector<int> notes;

    const ScopedLock lock (engineLock);
    const auto mask = noteLayerMasks.find (row);

    if (mask == noteLayerMasks.end())
        return notes;

    const auto& options = profileStore->getNoteOptions (row);
    // Same common-part rule as the list form. For example, 2 options with 4 flags read only the
    // first 2.
    const auto usable = std::min (options.size(), mask->second.size());

    for (size_t i = 0; i < usable; ++i)
        if (mask->second[i])
            notes.push_back (options[i].note);

    return notes;
}

void PatternEngine::setNoteLayerNote (int row, int note)
{
    // Copied outside the lock; a note that already is the row's only one changes and compiles nothing.
    const auto before = getNoteLayerMasks();
    bool changed = false;

    {
        const ScopedLock lock (engineLock);
        // The row's mask becomes the one from the single note. The whole map is then compared with
        // the copy taken before, and only a real difference keeps the layers under the fill and
        // marks playback.
        setNoteLayerMaskFromNotes (lock, noteLayerMasks, row, { note });
        changed = noteLayerMasks != before;

        if (changed)
            keepNoteLayersUnderFill (lock);
    }

    // Marked after the lock's scope has closed, as every setter here does.
    if (changed)
        markPlaybackChanged();
}

// Falls back to channel 1 for a row missing from the active profile and for a stored channel
// outside 1..16. For example, 0 or 17 both read as 1.
int PatternEngine::getInstrumentChannelUnlocked (const ScopedLock& lock, int row) const
{
    checkHeld (lock);

    const auto& profile = profileStore->getActiveProfile();
    const auto mapping = profile.instruments.find (row);

    if (mapping == profile.instruments.end())
        return 1;

    const int channel = mapping->second.channel;
    return (channel >= 1 && channel <= 16) ? channel : 1;
}

int PatternEngine::getInstrumentChannel (int row) const
{
    const ScopedLock lock (engineLock);
    return getInstrumentChannelUnlocked (lock, row);
}

// Every row is read under one lock, so the array comes from a single profile state, and each entry
// is already limited to 1..16.
InstrumentChannelArray PatternEngine::getChannelArray() const
{
    InstrumentChannelArray channels {};

    const ScopedLock lock (engineLock);

    for (int row = 0; row < numInstrumentRows; ++row)
        channels[(size_t) row] = getInstrumentChannelUnlocked (lock, row);

    return channels;
}

// Every row goes into the map, so setChannelMap sees all of them. Its no-change check then decides
// whether anything is written.
void PatternEngine::setChannelArray (const InstrumentChannelArray& channels)
{
    std::map<int, int> map;

    for (int row = 0; row < numInstrumentRows; ++row)
        map[row] = channels[(size_t) row];

    setChannelMap (map);
}

std::map<int, int> PatternEngine::getChannelMap() const
{
    const auto channels = getChannelArray();
    std::map<int, int> map;

    for (int row = 0; row < numInstrumentRows; ++row)
        map[row] = channels[(size_t) row];

    return map;
}

void PatternEngine::setChannelMap (const std::map<int, int>& channels)
{
    // Channels that already are as asked change, compile and copy nothing.
    const auto current = getChannelArray();
    // Only a valid row whose channel is in 1..16 and differs from the current one counts. For
    // example, {0: 10} when row 0 is already 10, or {0: 20}, leaves everything unchanged and
    // returns early.
    const auto changes = std::any_of (channels.begin(),
                                      channels.end(),
                                      [&current] (const auto& entry)
                                      {
                                          const auto [row, channel] = entry;
                                          return row >= 0 && row < numInstrumentRows && channel >= 1 && channel <= 16
                                                 && current[(size_t) row] != channel;
                                      });

    if (! changes)
        return;

    changeOutputProfiles (
        [&channels] (DeviceProfileStore& store)
        {
            // Entries whose channel is outside 1..16 are skipped, matching the check above.
            for (const auto& [row, channel] : channels)
                if (channel >= 1 && channel <= 16)
                    store.setInstrumentChannel (row, channel);

            return true;
        });

    markPlaybackChanged();
}

NoteLayerMasks PatternEngine::getNoteLayerMasks() const
{
    const ScopedLock lock (engineLock);
    return noteLayerMasks;
}

void PatternEngine::setNoteLayerMasks (const NoteLayerMasks& masks)
{
    // Copied before the lock is taken and the old masks freed after it is released.
    NoteLayerMasks current = masks;
    NoteLayerMasks reference = masks;

    {
        const ScopedLock lock (engineLock);

        // Returns only when both the live masks and the reference masks already equal the new
        // ones. If either differs, both are replaced.
        if (noteLayerMasks == masks && referenceNoteLayerMasks == masks)
            return;

        std::swap (noteLayerMasks, current);
        std::swap (referenceNoteLayerMasks, reference);
        keepNoteLayersUnderFill (lock);
    }

    markPlaybackChanged();
}

// Limited to -4..4. exchange returns the previous value, so setting 7 when the offset is already 4
// stores 4 and marks nothing.
void PatternEngine::setOctaveOffset (int offset)
{
    const auto limited = std::clamp (offset, -4, 4);

    if (octaveOffset.exchange (limited) != limited)
        markPlaybackChanged();
}
