/*
 * Builds MIDI export events for the live engine's active chain. It copies the live engine's
 * selected output profile, channel map and octave offset into a separate PatternEngine, then loads
 * each chain pattern into it in turn. Each instrument row of that pattern is read out through
 * makeRowExportEvents, which resolves the row's channel from the active profile and hands the row
 * to appendRowExportEvents. Each pattern advances the start by one bar, and the total tick count
 * is returned.
 */
#include "processor/export/ChainMidiExport.h"

#include "processor/engine/PatternEngine.h"

namespace ChainMidiExport
{
int makeChainExportEvents (const PatternEngine& liveEngine, int row, std::vector<ExportNoteEvent>& events)
{
    // The octave offset is held to -4..4 before it reaches the export engine.
    const auto octave = juce::jlimit (-4, 4, liveEngine.octaveOffset.load());
    const auto channels = liveEngine.getChannelMap();
    const auto masks = liveEngine.getNoteLayerMasks();
    const auto chain = liveEngine.getActiveChain();
    const auto profileId = liveEngine.getActiveOutputProfileId();

    // An empty chain adds no events and has a length of 0 ticks.
    if (chain.empty())
        return 0;

    // A private engine compiles the patterns exactly as playback does, without touching the live one.
    PatternEngine exportEngine (liveEngine.copySelectedOutputProfile());
    exportEngine.setActiveOutputProfile (profileId, false, false);
    exportEngine.setChannelMap (channels);
    exportEngine.setOctaveOffset (octave);

    int barStart = 0;

    for (const auto& pattern : chain)
    {
        exportEngine.loadPattern (pattern);

        // A pattern without its own routing sounds the note choices made in the editor.
        if (pattern.note_layers.empty() && pattern.note_mappings.empty())
            exportEngine.setNoteLayerMasks (masks);

        for (int r = 0; r < Pimbra::numInstrumentRows; ++r)
        {
            // A negative row exports every instrument row; otherwise only that one row is
            // exported.
            if (row >= 0 && r != row)
                continue;

            // Rows the loaded pattern does not have are skipped, so they add no events.
            if (exportEngine.hasInstrumentRow (r))
                makeRowExportEvents (exportEngine, r, barStart, events);
        }

        barStart += MidiExportTiming::ticksPerBar;
    }

    return barStart;
}

void makeRowExportEvents (PatternEngine& engine, int row, int barStartTick, std::vector<ExportNoteEvent>& events)
{
    ExportRowSource source;
    source.row = row;
    source.steps = engine.getStepRow (row);
    source.notes = engine.getNoteLayerNotes (row);
    // With no mapping this is channel 1; the line below replaces it when the active profile maps
    // the row.
    source.channel = exportChannelForMapping (nullptr);

    if (const auto profile = engine.findOutputProfile (engine.getActiveOutputProfileId()))
    {
        const auto* mapping = profile->findMapping (row);
        source.channel = exportChannelForMapping (mapping != nullptr ? &mapping->channel : nullptr);
    }

    // The octave offset read here is the one set on the export engine, so it is the clamped value.
    appendRowExportEvents (source, engine.octaveOffset.load(), barStartTick, events);
}
} // namespace ChainMidiExport
