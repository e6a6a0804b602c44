#pragma once

#include "model/JsonGuard.h"
#include "model/PatternData.h"

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

/** The user's saved patterns: user_patterns.json in the per-user folder "AMBREL/Pimbra", a JSON array of
    pattern objects. Message thread only; touches no engine.
*/
namespace Pimbra::UserPatternFile
{
/** The file's place; an empty File when the system names no absolute per-user folder. */
juce::File getFile();

/** Most patterns the file holds, for its reader and its writer alike. The writer writes at least four values
    for each pattern (its object, name, section and rows) beside the array, and the reader must never take
    a list that the writer could not write back: every later save would fail. */
constexpr int maxPatterns = (maxJsonValues - 1) / 4;

/** The file's text for the list, as save writes it (one line of JSON, every character outside printable ASCII
    escaped), or a failure that says why the file cannot hold the list: more than maxPatterns patterns, or a
    text that the reader would refuse (over its size or value limits). The one check of the file's room, for
    the writer and the reader alike. */
juce::Result writeText (const std::vector<PatternData>& patterns, std::string& text);

/** The patterns of the file, or a failure that says why the file is refused: it cannot be read as a list
    of patterns, or it holds more than the file can hold when saved again (writeText refuses what it read:
    every later save would fail). A missing or empty file is no patterns. A pattern without a name is
    skipped, one without a section is put in "User". */
juce::Result read (std::vector<PatternData>& patterns);

/** The patterns of the file; an empty list when it is missing or refused (see read). */
std::vector<PatternData> load();

/** Replaces the file with the list; true when written. False, leaving the file as it is, when writeText
    refuses the list. A file that the reader refuses is moved aside first (to a ".bak" sibling) so that its
    patterns can still be recovered. */
bool save (const std::vector<PatternData>& patterns);

/** Removes the patterns matching the trimmed name and section from the file; true when something was
    removed and the file saved. False for a blank name or section. */
bool removePattern (const juce::String& name, const juce::String& section);
} // namespace Pimbra::UserPatternFile
