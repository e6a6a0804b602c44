#pragma once

#include "model/PatternData.h"

#include <juce_core/juce_core.h>

#include <vector>

/** The user's saved patterns: user_patterns.json in the per-user folder "AMBREL/Pimbra", a JSON array of
    pattern objects. Message thread only; touches no engine.
*/
namespace Pimbra::UserPatternFile
{
/** The file's place; an empty File when the system names no absolute per-user folder. */
juce::File getFile();

/** The patterns of the file; an empty list when it is missing or unreadable. A pattern without a name is
    skipped, one without a section is put in "User". */
std::vector<PatternData> load();

/** Replaces the file with the list; true when written. A file that holds something unreadable is moved
    aside first (to a ".bak" sibling) so that its patterns can still be recovered. */
bool save (const std::vector<PatternData>& patterns);

/** Removes the patterns matching the trimmed name and section from the file; true when something was
    removed and the file saved. False for a blank name or section. */
bool removePattern (const juce::String& name, const juce::String& section);
} // namespace Pimbra::UserPatternFile
