#include "processor/playback/CompiledPlayback.h"

#include "processor/playback/NoteLayerMaskRules.h"

#include <algorithm>
#include <array>
#include <functional>
#include <string_view>
#include <unordered_map>

void CompiledRows::add (int row, CompiledSteps steps)
{
    const auto length = steps.getStepCount();
    const auto* const lengths = loopLengths.data();
    const auto loop = (size_t) (std::find (lengths, lengths + numLoopLengths, length) - lengths);

    // Lengths are 1..32 steps, so a new one always finds room.
    if (loop == numLoopLengths && numLoopLengths < loopLengths.size())
        loopLengths[numLoopLengths++] = length;

    jassert (loop < numLoopLengths);
    rows.push_back ({ row, std::move (steps), loop });
}

namespace PlaybackCompiler
{
namespace
{
    constexpr int numInstrumentRows = 6;

    /** A routing with its serial. */
    struct SerialRouting
    {
        std::shared_ptr<const BlockRouting> routing;
        std::uint64_t serial = 0;
    };

    /** The serial of a routing, from what it sounds: a compile that changes nothing a row sounds with (a rename,
        a groove move) gives the same serial, so held notes are not checked again in the middle of a bar (a hit
        that drift played early from the next bar must sound on). A collision of two different routings (one in
        2^64) would only put their check off until the next bar line, where held notes are always checked. */
    std::uint64_t serialOf (const BlockRouting& routing)
    {
        std::uint64_t hash = 14695981039346656037ull; // FNV-1a
        const auto add = [&hash] (std::int64_t value)
        {
            for (int byte = 0; byte < 8; ++byte)
            {
                hash ^= (std::uint64_t) ((value >> (8 * byte)) & 0xff);
                hash *= 1099511628211ull;
            }
        };

        for (const auto& row : routing)
        {
            add (row.present ? 1 : 0);
            add (row.channel);
            add (row.notes.count);

            for (int note = 0; note < row.notes.count; ++note)
                add (row.notes.notes[(size_t) note]);
        }

        return hash != 0 ? hash : 1; // 0 names no routing
    }

    void assignRouting (CompiledPattern& compiled, const SerialRouting& routing)
    {
        compiled.routing = routing.routing;
        compiled.routingSerial = routing.serial;
    }

    SerialRouting
        makeRouting (const NoteLayerMasks& masks, const PatternEngine::PlaybackSource& source, unsigned int presentRows)
    {
        auto routing = std::make_shared<BlockRouting>();

        for (int row = 0; row < numInstrumentRows; ++row)
        {
            auto& entry = (*routing)[(size_t) row];
            entry.present = (presentRows & (1u << row)) != 0;
            entry.channel = source.channels[(size_t) row];
            entry.notes.clear();

            const auto mask = masks.find (row);

            if (mask == masks.end())
                continue;

            const auto& options = source.noteOptions[(size_t) row];
            const auto usable = std::min (options.size(), mask->second.size());

            // A note outside the MIDI range is passed on as it is: the player limits it after the octave
            // offset (NoteOutput::playedNote).
            for (size_t i = 0; i < usable; ++i)
                if (mask->second[i])
                    entry.notes.add (options[i].note);

            // In pitch order, which the octave offset and the limits keep: a hit's notes then come in the
            // order a block plays them, which its sort relies on to order hits instead of notes.
            std::sort (entry.notes.notes.begin(), entry.notes.notes.begin() + entry.notes.count);
        }

        const auto serial = serialOf (*routing);
        return { std::move (routing), serial };
    }

    unsigned int presentRowsOf (const CompiledPattern& compiled)
    {
        unsigned int present = 0;

        for (const auto& row : compiled.rows)
            if (row.row >= 0 && row.row < numInstrumentRows)
                present |= 1u << row.row;

        return present;
    }

    /** The routings of patterns that sound with the live masks, one per set of present rows. */
    using SharedRoutings = std::array<SerialRouting, 64>;

    /** Rows compiled so far, by their text (held by the project that is being compiled): a copy shares the
        hits. */
    using CompiledRowTexts = std::unordered_map<std::string_view, CompiledSteps>;

    CompiledSteps compileRow (const std::string& text, CompiledRowTexts* compiledTexts)
    {
        if (compiledTexts == nullptr)
            return CompiledSteps::fromText (text);

        if (const auto found = compiledTexts->find (text); found != compiledTexts->end())
            return found->second;

        return compiledTexts->emplace (text, CompiledSteps::fromText (text)).first->second;
    }

    CompiledPattern compileWith (const Pimbra::PatternData& pattern,
                                 const PatternEngine::PlaybackSource& source,
                                 SharedRoutings* shared,
                                 CompiledRowTexts* compiledTexts)
    {
        CompiledPattern compiled;

        for (const auto& [row, text] : pattern.instruments)
            compiled.rows.add (row, compileRow (text, compiledTexts));

        const auto present = presentRowsOf (compiled);

        // A pattern without routing of its own sounds with the layers chosen in the live engine.
        if (pattern.note_layers.empty() && pattern.note_mappings.empty())
        {
            if (shared == nullptr)
                assignRouting (compiled, makeRouting (source.masks, source, present));
            else if (auto& routing = (*shared)[present]; routing.routing != nullptr)
                assignRouting (compiled, routing);
            else
                assignRouting (compiled, routing = makeRouting (source.masks, source, present));

            return compiled;
        }

        const auto optionsOf = [&source] (int row) -> const std::vector<NoteOption>&
        {
            static const std::vector<NoteOption> none;
            return (row >= 0 && row < numInstrumentRows) ? source.noteOptions[(size_t) row] : none;
        };

        assignRouting (compiled, makeRouting (NoteLayerMaskRules::compileMasks (pattern, optionsOf), source, present));
        return compiled;
    }

    /** Patterns that compile alike: the same rows and the same routing of their own. */
    bool compilesAlike (const Pimbra::PatternData& a, const Pimbra::PatternData& b)
    {
        return a.instruments == b.instruments && a.note_layers == b.note_layers && a.note_mappings == b.note_mappings;
    }

    /** A hash of all that compilesAlike compares: patterns that share their rows and differ in their routing
        only fall apart here, instead of each being compared with all the others. */
    size_t hashOfRows (const Pimbra::PatternData& pattern)
    {
        size_t hash = pattern.note_layers.size() * 31 + pattern.note_mappings.size();

        for (const auto& [row, text] : pattern.instruments)
            hash = hash * 1000003u ^ (std::hash<std::string>() (text) + (size_t) row);

        for (const auto& [row, notes] : pattern.note_layers)
        {
            hash = hash * 1000003u ^ (size_t) row;

            for (const auto note : notes)
                hash = hash * 31u + (size_t) note;
        }

        for (const auto& [row, note] : pattern.note_mappings)
            hash = (hash * 1000003u ^ (size_t) row) * 31u + (size_t) note;

        return hash;
    }
} // namespace

CompiledPattern compilePattern (const Pimbra::PatternData& pattern, const PatternEngine::PlaybackSource& source)
{
    return compileWith (pattern, source, nullptr, nullptr);
}

std::shared_ptr<const CompiledSong> compileSong (const SongMode::SectionedProject& project,
                                                 const PatternEngine::PlaybackSource& source)
{
    auto song = std::make_shared<CompiledSong>();
    song->sections.resize (project.sections.size());

    // Songs repeat their patterns and rows; each distinct pattern and row is compiled once, and patterns that
    // sound with the live masks share their routing.
    SharedRoutings sharedRoutings;
    CompiledRowTexts compiledTexts;
    std::unordered_map<size_t,
                       std::vector<std::pair<const Pimbra::PatternData*, std::shared_ptr<const CompiledPattern>>>>
        compiledByRows;

    for (size_t sectionIndex = 0; sectionIndex < project.sections.size(); ++sectionIndex)
    {
        const auto& chain = project.sections[sectionIndex].sequence;
        auto& slots = song->sections[sectionIndex];
        slots.reserve (chain.size());

        for (const auto& pattern : chain)
        {
            auto& candidates = compiledByRows[hashOfRows (pattern)];
            std::shared_ptr<const CompiledPattern> compiled;

            for (const auto& [candidate, existing] : candidates)
                if (compilesAlike (*candidate, pattern))
                    compiled = existing;

            if (compiled == nullptr)
            {
                compiled = std::make_shared<const CompiledPattern> (
                    compileWith (pattern, source, &sharedRoutings, &compiledTexts));
                candidates.emplace_back (&pattern, compiled);
            }

            slots.push_back (std::move (compiled));
        }
    }

    return song;
}

std::shared_ptr<const CompiledPattern> compileCurrentPattern (const PatternEngine::PlaybackSource& source)
{
    auto compiled = std::make_shared<CompiledPattern>();

    for (const auto& [row, steps] : source.rows)
        compiled->rows.add (row, CompiledSteps (steps));

    assignRouting (*compiled, makeRouting (source.masks, source, presentRowsOf (*compiled)));
    return compiled;
}

bool routesAlike (const PatternEngine::PlaybackSource& a, const PatternEngine::PlaybackSource& b)
{
    return a.noteOptions == b.noteOptions && a.channels == b.channels && a.masks == b.masks;
}
} // namespace PlaybackCompiler
