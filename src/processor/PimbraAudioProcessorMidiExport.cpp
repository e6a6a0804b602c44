#include "processor/PimbraAudioProcessor.h"
#include "processor/export/MidiFileExport.h"

// The parameter keeps the public name of the call although a member carries the same name; the member
// (the notes held during playback) is never read here.
JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wshadow")

juce::File PimbraAudioProcessor::writeMidiFile (const juce::File& folder, int row, bool heldNotes)
{
    // Rows below -2 and above 5 have no file name; nothing is made or written for them.
    if (MidiFileExport::getBaseFileNameForRow (row).isEmpty())
        return {};

    std::vector<ExportNoteEvent> events;
    int lengthTicks = 0;

    {
        const juce::ScopedLock modelScope (modelLock);
        lengthTicks = makeChainExportEvents (row, events);
    }

    return MidiFileExport::writeExport (folder, row, heldNotes, std::move (events), lengthTicks);
}

JUCE_END_IGNORE_WARNINGS_GCC_LIKE

int PimbraAudioProcessor::makeChainExportEvents (int row, std::vector<ExportNoteEvent>& events)
{
    const auto octave = juce::jlimit (-4, 4, liveEngine.octaveOffset.load());
    const auto channels = liveEngine.getChannelMap();
    const auto masks = liveEngine.getNoteLayerMasks();
    const auto chain = liveEngine.getActiveChain();
    const auto profileId = liveEngine.getActiveOutputProfileId();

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
        {
            const PatternEngine::ScopedLock lock (exportEngine.engineLock);
            exportEngine.loadPatternUnlocked (lock, pattern, std::nullopt, -1, true);
        }

        // A pattern without its own routing sounds the note choices made in the editor.
        if (pattern.note_layers.empty() && pattern.note_mappings.empty())
            exportEngine.setNoteLayerMasks (masks);

        for (int r = 0; r < Pimbra::numInstrumentRows; ++r)
        {
            if (row >= 0 && r != row)
                continue;

            if (exportEngine.hasInstrumentRow (r))
                makeRowExportEvents (exportEngine, r, barStart, events);
        }

        barStart += MidiExportTiming::ticksPerBar;
    }

    return barStart;
}

void PimbraAudioProcessor::makeRowExportEvents (PatternEngine& engine,
                                                int row,
                                                int barStartTick,
                                                std::vector<ExportNoteEvent>& events)
{
    ExportRowSource source;
    source.row = row;
    source.steps = engine.getStepRow (row);
    source.notes = engine.getNoteLayerNotes (row);

    {
        const PatternEngine::ScopedLock lock (engine.engineLock);
        const auto* mapping = engine.profileStore.getActiveProfile().findMapping (row);
        source.channel = exportChannelForMapping (mapping != nullptr ? &mapping->channel : nullptr);
    }

    appendRowExportEvents (source, engine.octaveOffset.load(), barStartTick, events);
}
