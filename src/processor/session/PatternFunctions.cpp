/*
 * Compares, classifies and looks up patterns by how they play rather than by their exact records.
 * patternsEqual falls back from record equality to trimmed name and section, then to per-row
 * checks: steps through stepRowsEqual, which uses distinctSubHits, then clock divisions and
 * effective notes. isInitPattern relies on isPatternEmpty, and findLibraryIndex relies on
 * isInitPattern. Every text comparison goes through trimmedText, so surrounding white space never
 * matters.
 */
#include "processor/session/PatternFunctions.h"

#include "model/WhiteSpace.h"
#include "processor/engine/PatternEngine.h"

#include <algorithm>

namespace
{
// Decodes the std::string's bytes as UTF-8 using their explicit length, then trims.
juce::String trimmedText (const std::string& text)
{
    return Pimbra::trimWhiteSpace (juce::String::fromUTF8 (text.c_str(), (int) text.size()));
}

bool sameTrimmedText (const std::string& a, const std::string& b) { return trimmedText (a) == trimmedText (b); }

// A row missing from instruments compares as a default StepRow, so a pattern without the row can
// equal one whose row holds no hits.
Pimbra::StepRow patternRowOrEmpty (const Pimbra::PatternData& pattern, int row)
{
    const auto entry = pattern.instruments.find (row);
    return entry != pattern.instruments.end() ? Pimbra::stepRowFromText (entry->second) : Pimbra::StepRow();
}

// std::unique only drops adjacent repeats, so the sort must come first. For example, {60, 36, 60}
// becomes {36, 60}, and neither layer order nor repeats can make two rows differ.
std::vector<int> sortedUniqueNotes (std::vector<int> notes)
{
    std::sort (notes.begin(), notes.end());
    notes.erase (std::unique (notes.begin(), notes.end()), notes.end());
    return notes;
}

/** The sub-hits that distinguish a hit from a plain one; none for a rest or a single equal sub-hit. */
const std::vector<int>* distinctSubHits (const Pimbra::StepRow& row, int step, int velocity)
{
    // A rest never counts its leftover sub-hits.
    if (velocity < 1)
        return nullptr;

    const auto& subHits = row.ratchets[step];
    // With velocity 100, {100} reads as a plain hit, while {100, 80} is distinct.
    if (subHits.empty() || (subHits.size() == 1 && subHits[0] == velocity))
        return nullptr;

    return &subHits;
}

// An unlisted row counts as division 2, so storing 2 explicitly equals leaving it out.
int clockDivisionOf (const Pimbra::PatternData& pattern, int row)
{
    constexpr int sixteenthDivision = 2;
    const auto entry = pattern.clock_divisions.find (row);
    return entry != pattern.clock_divisions.end() ? entry->second : sixteenthDivision;
}
} // namespace

Pimbra::PatternData makeInitPattern()
{
    Pimbra::PatternData pattern;
    pattern.name = "Init";
    pattern.section = "Basic Patterns";
    return pattern;
}

bool isPatternEmpty (const Pimbra::PatternData& pattern)
{
    for (const auto& [row, text] : pattern.instruments)
    {
        juce::ignoreUnused (row);
        const auto steps = Pimbra::stepRowFromText (text);

        // Hits stored beyond the row's own step count, or beyond maxSteps, are ignored.
        for (int step = 0; step < std::min (steps.stepCount, Pimbra::StepRow::maxSteps); ++step)
            if (steps.velocities[step] > 0)
                return false;
    }

    return true;
}

bool isInitPattern (const Pimbra::PatternData& pattern)
{
    return trimmedText (pattern.name) == "Init" && trimmedText (pattern.section) == "Basic Patterns"
           && isPatternEmpty (pattern);
}

bool patternInCategory (const Pimbra::PatternData& pattern, const juce::String& category)
{
    if (trimmedText (pattern.section).compareIgnoreCase (category) == 0)
        return true;

    return std::any_of (pattern.tags.begin(),
                        pattern.tags.end(),
                        [&] (const std::string& tag) { return trimmedText (tag).compareIgnoreCase (category) == 0; });
}

bool stepRowsEqual (const Pimbra::StepRow& a, const Pimbra::StepRow& b)
{
    // For example, with step counts 16 and 32, all 32 steps are compared and the shorter row reads
    // steps 16 to 31 as rests. A 32-step row with hits only in its first 16 steps therefore equals
    // the 16-step row.
    const auto count = std::min (std::max (a.stepCount, b.stepCount), Pimbra::StepRow::maxSteps);

    for (int step = 0; step < count; ++step)
    {
        const auto velocityA = step < a.stepCount ? a.velocities[step] : 0;
        const auto velocityB = step < b.stepCount ? b.velocities[step] : 0;

        if (velocityA != velocityB)
            return false;

        const auto* subHitsA = distinctSubHits (a, step, velocityA);
        const auto* subHitsB = distinctSubHits (b, step, velocityB);

        // A hit with sub-hits on one side and a plain hit on the other makes the rows differ.
        if ((subHitsA == nullptr) != (subHitsB == nullptr))
            return false;
        if (subHitsA != nullptr && *subHitsA != *subHitsB)
            return false;
    }

    return true;
}

std::vector<int> effectiveRowNotes (const Pimbra::PatternData& pattern, int row, const DeviceProfileStore& store)
{
    // An empty layer list falls through to the note mapping instead of meaning no notes.
    if (const auto layers = pattern.note_layers.find (row);
        layers != pattern.note_layers.end() && ! layers->second.empty())
        return sortedUniqueNotes (layers->second);

    if (const auto mapping = pattern.note_mappings.find (row); mapping != pattern.note_mappings.end())
        return { mapping->second };

    std::vector<int> defaults;
    for (const auto& option : store.getNoteOptions (row))
        if (option.isDefault)
            defaults.push_back (option.note);

    return sortedUniqueNotes (std::move (defaults));
}

bool patternsEqual (const Pimbra::PatternData& a, const Pimbra::PatternData& b, const DeviceProfileStore& store)
{
    // This is the only place where tags and any other record fields can make patterns equal.
    if (a == b)
        return true;

    if (! sameTrimmedText (a.name, b.name) || ! sameTrimmedText (a.section, b.section))
        return false;

    // Only rows 0 to 5 are compared; rows outside that range never make patterns differ past this
    // point.
    constexpr int rowCount = 6;

    for (int row = 0; row < rowCount; ++row)
        if (! stepRowsEqual (patternRowOrEmpty (a, row), patternRowOrEmpty (b, row)))
            return false;

    for (int row = 0; row < rowCount; ++row)
        if (clockDivisionOf (a, row) != clockDivisionOf (b, row))
            return false;

    for (int row = 0; row < rowCount; ++row)
        if (effectiveRowNotes (a, row, store) != effectiveRowNotes (b, row, store))
            return false;

    return true;
}

int findLibraryIndex (const PatternEngine& engine, const Pimbra::PatternData& pattern)
{
    // Checked before the name test, so the Init pattern never resolves to a library entry, even
    // one with the same name.
    if (isInitPattern (pattern))
        return -2;

    const auto name = trimmedText (pattern.name);
    const auto section = trimmedText (pattern.section);

    if (name.isEmpty() || section.isEmpty())
        return -1;

    const auto library = engine.getLibrary();

    // The first matching entry wins when names and sections repeat.
    for (size_t index = 0; index < library->size(); ++index)
    {
        const auto& entry = (*library)[index];
        if (trimmedText (entry.name) == name && trimmedText (entry.section) == section)
            return (int) index;
    }

    return -1;
}

void eraseSlotReferencesOfSection (SlotReferenceMap& references, int sectionIndex)
{
    // erase returns the following iterator, which keeps the loop valid while entries are removed.
    // A key's first member is the section index.
    for (auto entry = references.begin(); entry != references.end();)
    {
        if (entry->first.first == sectionIndex)
            entry = references.erase (entry);
        else
            ++entry;
    }
}
