/*
 * Builds a MIDI file for one export. getBaseFileNameForRow picks the name, makeSequence turns the
 * note events into a single track, makeFileData serialises that track, and writeExport chains
 * these steps before handing the bytes to ExportFileWriter. An empty result at any stage (no name,
 * no bytes, no private folder) stops the chain, and the export then returns an empty File.
 */
#include "processor/export/MidiFileExport.h"

#include "model/InstrumentTables.h"
#include "model/WhiteSpace.h"
#include "processor/export/ExportFileWriter.h"

namespace MidiFileExport
{
juce::String getBaseFileNameForRow (int row)
{
    if (row == allRowsPatternFile)
        return "DrumPattern";

    if (row == allRowsSongFile)
        return "SongSequence";

    const auto found = Pimbra::instrumentDisplayNames.find (row);

    if (found == Pimbra::instrumentDisplayNames.end())
        return {};

    const auto displayName = juce::String::fromUTF8 (found->second.c_str());
    const auto bracket = displayName.indexOf (" (");
    // Cuts the name at its first " (" and trims the rest, so "Kick (x)" gives "Kick". A name
    // without " (" is kept whole, only trimmed.
    return Pimbra::trimWhiteSpace (bracket >= 0 ? displayName.substring (0, bracket) : displayName);
}

juce::MidiMessageSequence makeSequence (std::vector<ExportNoteEvent> events, int lengthTicks, bool heldNotes)
{
    juce::MidiMessageSequence sequence;

    if (heldNotes)
        addHeldStyleExportNotes (sequence, std::move (events), lengthTicks);
    else
        addPairedStyleExportNotes (sequence, std::move (events));

    // Links each note-on in the sequence to its matching note-off after both styles have added
    // their events.
    sequence.updateMatchedPairs();
    return sequence;
}

juce::MemoryBlock makeFileData (const juce::MidiMessageSequence& sequence)
{
    juce::MidiFile file;
    file.setTicksPerQuarterNote (MidiExportTiming::ticksPerQuarterNote);
    file.addTrack (sequence);

    juce::MemoryOutputStream out;

    // Format 1. A failed write gives an empty block, which writeExport treats as failure.
    if (! file.writeTo (out, 1))
        return {};

    return out.getMemoryBlock();
}

juce::File writeExport (const juce::File& folder,
                        int row,
                        bool heldNotes,
                        std::vector<ExportNoteEvent> events,
                        int lengthTicks)
{
    const auto baseName = getBaseFileNameForRow (row);

    if (baseName.isEmpty())
        return {};

    const auto data = makeFileData (makeSequence (std::move (events), lengthTicks, heldNotes));

    if (data.isEmpty())
        return {};

    const auto privateFolder = ExportFileWriter::getPrivateFolder (folder);

    // An empty File from getPrivateFolder means there is no folder to write into, so nothing is
    // written.
    if (privateFolder == juce::File())
        return {};

    return ExportFileWriter::writeNewFile (privateFolder, baseName, ".mid", data);
}
} // namespace MidiFileExport
