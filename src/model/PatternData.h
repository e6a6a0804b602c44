#pragma once

#include "model/InstrumentTables.h"
#include "model/JsonTextWriter.h"
#include "model/StepRow.h"

#include <juce_core/juce_core.h>

#include <map>
#include <string>
#include <vector>

namespace Pimbra
{
/** Bounds the pattern reader keeps to, so that whatever it reads is written back within the limits of the
    guarded parser, however often a song repeats it. No real pattern comes near them. */
struct PatternLimits
{
    static constexpr int maxNameBytes = 256; ///< name and library section, in UTF-8 bytes
    static constexpr int maxTags = 16;
    static constexpr int maxTagBytes = 64;
    static constexpr int maxNoteLayersPerRow = 128; ///< one per MIDI note
    static constexpr int maxRowTextBytes = 4096; ///< a longer row is kept in its canonical form
};

/** One pattern: one bar for up to six instrument rows, with its name, library section, tags and
    per-row routing. Plain value: member-wise copy, move, assignment and comparison. */
struct PatternData
{
    PatternData() = default;

    std::string name; // UTF-8 display name
    std::string section; // UTF-8 library section (category); may be empty
    std::vector<std::string> tags; // in their given order
    std::map<int, std::string> instruments; // row -> step-row text, stored as given
    std::map<int, int> clock_divisions; // row -> clock-division index 0..6
    std::map<int, std::vector<int>> note_layers; // row -> MIDI notes 0..127 sounded on each hit
    std::map<int, int> note_mappings; // row -> one MIDI note 0..127

    /** True when all seven fields are equal (tags and note lists in order). */
    bool operator== (const PatternData& other) const;
    bool operator!= (const PatternData& other) const { return ! operator== (other); }

    /** True when this pattern's name and section read alike with the given ones (Pimbra::namesReadAlike: runs of
        white space one space, the ends and the case of A-Z aside), the same in every locale. */
    bool matchesNameAndSection (const juce::String& name, const juce::String& section) const;

    /** Empties clock_divisions, note_layers and note_mappings; the rest stays. */
    void clearRouting();

    /** Reads a pattern object leniently; never fails. A value that is not a JSON object gives an
        empty pattern; unknown keys and malformed members are skipped. Kept within PatternLimits: name and
        section are cut at a character boundary, tags past the first maxTags are dropped and longer ones
        cut (then trimmed again), notes past the first maxNoteLayersPerRow of a row are dropped, and a row
        text longer than maxRowTextBytes is replaced by its canonical text, which plays the same. */
    static PatternData fromJson (const juce::var& json);

    /** Parses outside JSON text through the guarded parser and reads it with fromJson; a text that
        does not parse (or is too deep or too large) gives an empty pattern. */
    static PatternData fromJsonText (const juce::String& text);

    /** A new JSON object in the canonical key order "name", "section", "tags", "instruments",
        "note_layers" (only when includeNoteLayers), "note_mappings", "clock_divisions". */
    juce::var toJson (bool includeNoteLayers) const;

    /** Writes what toJson (includeNoteLayers) holds, byte for byte as the builder would write that tree, straight
        from the fields: a song or a library of thousands of patterns is written, and checked when read, without
        a tree of values for each. */
    void writeJson (JsonTextBuilder& json, bool includeNoteLayers) const;

    /** About the bytes writeJson writes, at least in either layout for text that needs no escapes: room that a
        writer of thousands of patterns makes at once rather than growing a text of megabytes into it. */
    size_t estimatedJsonTextBytes (bool includeNoteLayers) const;
};
} // namespace Pimbra
