#pragma once

#include "model/DeviceProfileStore.h"
#include "model/PatternData.h"
#include "processor/session/SlotReferences.h"

#include <map>
#include <utility>
#include <vector>

class PatternEngine;

/** The empty "Init" pattern of the "Basic Patterns" section: no rows, no routing, no tags. */
Pimbra::PatternData makeInitPattern();

/** True when no row of the pattern has a hit within its step count (a pattern without rows is empty). */
bool isPatternEmpty (const Pimbra::PatternData& pattern);

/** True for an empty pattern whose trimmed name is "Init" and trimmed section "Basic Patterns" (both
    case-sensitive). */
bool isInitPattern (const Pimbra::PatternData& pattern);

/** True when the pattern's trimmed section, or one of its trimmed tags, equals category ignoring case. The
    category is used as given. */
bool patternInCategory (const Pimbra::PatternData& pattern, const juce::String& category);

/** The notes the row sounds with, sorted and without repeats: the pattern's note layers for the row, else its
    note mapping, else the default options of the store's active profile (or the row's built-in choices). */
std::vector<int> effectiveRowNotes (const Pimbra::PatternData& pattern, int row, const DeviceProfileStore& store);

/** True when the two patterns play the same: equal records, or equal trimmed names and sections with rows
    that parse to the same steps, the same clock divisions and the same effective notes. Tags count only
    through record equality. */
bool patternsEqual (const Pimbra::PatternData& a, const Pimbra::PatternData& b, const DeviceProfileStore& store);

/** The library index of the first entry with the pattern's trimmed name and section (case-sensitive); -2 for
    the Init pattern; -1 when the name or section is empty or nothing matches. Message thread (reads the
    engine's library without its lock). */
int findLibraryIndex (const PatternEngine& engine, const Pimbra::PatternData& pattern);

/** Removes every slot reference of that section; other sections keep theirs. */
void eraseSlotReferencesOfSection (SlotReferenceMap& references, int sectionIndex);

/** Two step rows play the same steps: velocities up to the longer step count (steps beyond a row's own count
    are rests) and, for hits, the same sub-hits, where a single sub-hit equal to the step's velocity counts as
    none. */
bool stepRowsEqual (const Pimbra::StepRow& a, const Pimbra::StepRow& b);
