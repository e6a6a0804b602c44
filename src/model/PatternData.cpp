#include "model/PatternData.h"

#include "model/JsonGuard.h"
#include "model/JsonHelpers.h"
#include "model/JsonTextWriter.h"
#include "model/WhiteSpace.h"

#include <algorithm>
#include <unordered_set>

namespace Pimbra
{
bool PatternData::operator== (const PatternData& other) const
{
    return name == other.name && section == other.section && tags == other.tags && instruments == other.instruments
           && clock_divisions == other.clock_divisions && note_layers == other.note_layers
           && note_mappings == other.note_mappings;
}

bool PatternData::matchesNameAndSection (const juce::String& givenName, const juce::String& givenSection) const
{
    // The framework's case folding follows the host's locale ("é" and "É" alike under UTF-8 locales, not under C;
    // "i" and "I" apart under Turkish ones): names are compared as profile names are, by one rule everywhere.
    return namesReadAlike (juce::String::fromUTF8 (name.data(), (int) name.size()), givenName)
           && namesReadAlike (juce::String::fromUTF8 (section.data(), (int) section.size()), givenSection);
}

void PatternData::clearRouting()
{
    clock_divisions.clear();
    note_layers.clear();
    note_mappings.clear();
}
} // namespace Pimbra

//==============================================================================
namespace Pimbra
{
namespace
{
    /** The same bytes as fromUTF8 makes of them, made from the two ends: fromUTF8 checks them as UTF-8 again
        where the framework's assertions are kept, a pass over every row of a song that only logs. */
    juce::String toJuceString (const std::string& utf8)
    {
        return juce::String (juce::CharPointer_UTF8 (utf8.data()), juce::CharPointer_UTF8 (utf8.data() + utf8.size()));
    }

    std::string textOf (const juce::var& value) { return textOfValue (value).toStdString(); }

    std::string withoutBlanks (std::string text)
    {
        text.erase (std::remove (text.begin(), text.end(), ' '), text.end());
        return text;
    }

    std::string nameOf (const juce::var& value)
    {
        return limitUtf8Bytes (textOfValue (value), PatternLimits::maxNameBytes).toStdString();
    }

    /** Blanks are dropped from a row's text; an overlong one keeps only what it plays. */
    std::string rowTextOf (const juce::var& value)
    {
        auto text = withoutBlanks (textOf (value));

        if ((int) text.size() > PatternLimits::maxRowTextBytes)
            text = stepRowToText (stepRowFromText (text));

        return text;
    }

    /** Row of a member name (any of the seventeen codes, exact case), or -1. */
    int rowOfCode (const juce::Identifier& code)
    {
        const auto found = instrumentCodeToIndex.find (code.toString().toStdString());
        return found != instrumentCodeToIndex.end() ? found->second : -1;
    }

    /** Per step the louder of the two rows wins with its sub-hits; ties keep the stored step. */
    std::string mergeRows (const std::string& storedText, const std::string& newText)
    {
        auto merged = stepRowFromText (storedText);
        const auto incoming = stepRowFromText (newText);
        merged.stepCount = std::max (merged.stepCount, incoming.stepCount);

        for (int step = 0; step < merged.stepCount; ++step)
        {
            if (incoming.velocities[step] > merged.velocities[step])
            {
                merged.velocities[step] = incoming.velocities[step];
                merged.ratchets[step] = incoming.ratchets[step];
            }
        }

        return stepRowToText (merged);
    }

    void readTags (const juce::var& value, PatternData& pattern)
    {
        if (auto* array = value.getArray())
        {
            // A set, not a search of the list: a file may hold hundreds of thousands of tags.
            std::unordered_set<std::string> seen (pattern.tags.begin(), pattern.tags.end());

            for (const auto& element : *array)
            {
                if ((int) pattern.tags.size() >= PatternLimits::maxTags)
                    break;

                // Trimmed again after the cut, so that the kept tag reads back as itself.
                auto tag =
                    trimWhiteSpace (limitUtf8Bytes (trimWhiteSpace (textOfValue (element)), PatternLimits::maxTagBytes))
                        .toStdString();

                if (! tag.empty() && seen.insert (tag).second)
                    pattern.tags.push_back (std::move (tag));
            }
        }
    }

    /** Calls read (row, code, value) for every member of a JSON object whose name is an instrument code,
        in the object's order; nothing when the value is no object. */
    template <typename Read>
    void forEachRowMember (const juce::var& value, Read&& read)
    {
        auto* object = value.getDynamicObject();

        if (object == nullptr)
            return;

        for (const auto& member : object->getProperties())
        {
            const int row = rowOfCode (member.name);

            if (row >= 0)
                read (row, member.name, member.value);
        }
    }

    void readInstruments (const juce::var& value, PatternData& pattern)
    {
        forEachRowMember (value,
                          [&] (int row, const juce::Identifier& code, const juce::var& rowValue)
                          {
                              const auto text = rowTextOf (rowValue);
                              const auto alias = aliasCodeToNote.find (code.toString().toStdString());

                              if (alias != aliasCodeToNote.end())
                                  pattern.note_mappings[row] = alias->second;

                              const auto existing = pattern.instruments.find (row);

                              if (existing == pattern.instruments.end())
                                  pattern.instruments[row] = text;
                              else
                                  existing->second = mergeRows (existing->second, text);
                          });
    }

    void readClockDivisions (const juce::var& value, PatternData& pattern)
    {
        forEachRowMember (value,
                          [&] (int row, const juce::Identifier&, const juce::var& rowValue)
                          {
                              const auto division = clockDivisionIndexByName.find (textOf (rowValue));

                              if (division != clockDivisionIndexByName.end())
                                  pattern.clock_divisions[row] = division->second;
                          });
    }

    void readNoteLayers (const juce::var& value, PatternData& pattern)
    {
        forEachRowMember (value,
                          [&] (int row, const juce::Identifier&, const juce::var& rowValue)
                          {
                              auto* notes = rowValue.getArray();

                              if (notes == nullptr)
                                  return;

                              std::vector<int> layers;

                              for (const auto& element : *notes)
                              {
                                  if ((int) layers.size() >= PatternLimits::maxNoteLayersPerRow)
                                      break;

                                  const int note = varToIntSaturated (element);

                                  if (note >= 0 && note <= 127)
                                      layers.push_back (note);
                              }

                              if (! layers.empty())
                              {
                                  pattern.note_mappings[row] = layers.front();
                                  pattern.note_layers[row] = std::move (layers);
                              }
                          });
    }

    void readNoteMappings (const juce::var& value, PatternData& pattern)
    {
        forEachRowMember (value,
                          [&] (int row, const juce::Identifier&, const juce::var& rowValue)
                          {
                              const int note = varToIntSaturated (rowValue);

                              if (note < 0 || note > 127)
                                  return;

                              if (pattern.note_layers.find (row) == pattern.note_layers.end())
                                  pattern.note_layers[row] = { note };

                              pattern.note_mappings[row] = note;
                          });
    }

    juce::String clockDivisionName (int index)
    {
        for (const auto& [divisionIndex, name] : clockDivisionNames)
            if (divisionIndex == index)
                return juce::String (name);

        return "1/16";
    }

    /** The member names a pattern is read and written with, made once: a name made from text is looked up in the
        framework's process-wide pool under its lock each time, which a library of thousands of patterns would do
        tens of thousands of times. */
    struct MemberNames
    {
        const juce::Identifier name { "name" }, section { "section" }, tags { "tags" }, instruments { "instruments" },
            noteLayers { "note_layers" }, noteMappings { "note_mappings" }, clockDivisions { "clock_divisions" };
        std::map<int, juce::Identifier> rowCodes;

        MemberNames()
        {
            for (int row = 0; row < numInstrumentRows; ++row)
                if (const auto code = instrumentCode (row); ! code.empty())
                    rowCodes.emplace (row, juce::Identifier (code.c_str()));
        }
    };

    const MemberNames& memberNames()
    {
        static const MemberNames names;
        return names;
    }

    /** A row-keyed object under the six row codes, in row order; rows without a code are left out. */
    template <typename Map, typename ValueWriter>
    juce::var rowKeyedObject (const Map& rows, ValueWriter&& writeValue)
    {
        auto* object = new juce::DynamicObject();
        juce::var result (object);
        const auto& codes = memberNames().rowCodes;

        for (const auto& [row, value] : rows)
            if (const auto code = codes.find (row); code != codes.end())
                object->setProperty (code->second, writeValue (value));

        return result;
    }

    /** rowKeyedObject's text, written straight from the map: members in row order, rows without a code left out. */
    template <typename Map, typename ValueWriter>
    void writeRowKeyed (JsonTextBuilder& json, const Map& rows, ValueWriter&& writeValue)
    {
        const auto& codes = memberNames().rowCodes;
        json.beginObject();

        for (const auto& [row, value] : rows)
        {
            if (const auto code = codes.find (row); code != codes.end())
            {
                json.name (code->second);
                writeValue (value);
            }
        }

        json.endObject();
    }
} // namespace

PatternData PatternData::fromJson (const juce::var& json)
{
    PatternData pattern;

    if (! isJsonObject (json))
        return pattern;

    const auto& names = memberNames();
    pattern.name = nameOf (getMember (json, names.name));
    pattern.section = nameOf (getMember (json, names.section));
    readTags (getMember (json, names.tags), pattern);
    readInstruments (getMember (json, names.instruments), pattern);
    readClockDivisions (getMember (json, names.clockDivisions), pattern);
    readNoteLayers (getMember (json, names.noteLayers), pattern);
    readNoteMappings (getMember (json, names.noteMappings), pattern);

    // A row routed only by an alias's note gets that note as its one layer, as a "note_mappings" member
    // would give it: the writer puts the mapping into "note_mappings", so without this the pattern would
    // gain the layer on its next read and not read back as itself.
    for (const auto& [row, note] : pattern.note_mappings)
        if (pattern.note_layers.find (row) == pattern.note_layers.end())
            pattern.note_layers[row] = { note };
    return pattern;
}

PatternData PatternData::fromJsonText (const juce::String& text) { return fromJson (parseGuardedJson (text)); }

juce::var PatternData::toJson (bool includeNoteLayers) const
{
    auto* object = new juce::DynamicObject();
    juce::var result (object);
    const auto& names = memberNames();

    object->setProperty (names.name, toJuceString (name));

    if (! section.empty())
        object->setProperty (names.section, toJuceString (section));

    if (! tags.empty())
    {
        juce::Array<juce::var> tagArray;

        for (const auto& tag : tags)
            tagArray.add (toJuceString (tag));

        object->setProperty (names.tags, tagArray);
    }

    object->setProperty (
        names.instruments,
        rowKeyedObject (instruments, [] (const std::string& text) { return juce::var (toJuceString (text)); }));

    if (includeNoteLayers && ! note_layers.empty())
        object->setProperty (names.noteLayers,
                             rowKeyedObject (note_layers,
                                             [] (const std::vector<int>& notes)
                                             {
                                                 juce::Array<juce::var> noteArray;

                                                 for (int note : notes)
                                                     noteArray.add (note);

                                                 return juce::var (noteArray);
                                             }));

    if (! note_mappings.empty())
        object->setProperty (names.noteMappings,
                             rowKeyedObject (note_mappings, [] (int note) { return juce::var (note); }));

    if (! clock_divisions.empty())
        object->setProperty (
            names.clockDivisions,
            rowKeyedObject (clock_divisions, [] (int index) { return juce::var (clockDivisionName (index)); }));

    return result;
}

void PatternData::writeJson (JsonTextBuilder& json, bool includeNoteLayers) const
{
    const auto& names = memberNames();
    json.beginObject();
    json.name (names.name);
    json.string (name.c_str());

    if (! section.empty())
    {
        json.name (names.section);
        json.string (section.c_str());
    }

    if (! tags.empty())
    {
        json.name (names.tags);
        json.beginArray();

        for (const auto& tag : tags)
            json.string (tag.c_str());

        json.endArray();
    }

    json.name (names.instruments);
    writeRowKeyed (json, instruments, [&] (const std::string& steps) { json.string (steps.c_str()); });

    if (includeNoteLayers && ! note_layers.empty())
    {
        json.name (names.noteLayers);
        writeRowKeyed (json,
                       note_layers,
                       [&] (const std::vector<int>& notes)
                       {
                           json.beginArray();

                           for (auto note : notes)
                               json.integer (note);

                           json.endArray();
                       });
    }

    if (! note_mappings.empty())
    {
        json.name (names.noteMappings);
        writeRowKeyed (json, note_mappings, [&] (int note) { json.integer (note); });
    }

    if (! clock_divisions.empty())
    {
        json.name (names.clockDivisions);
        writeRowKeyed (json, clock_divisions, [&] (int index) { json.string (clockDivisionName (index)); });
    }

    json.endObject();
}

size_t PatternData::estimatedJsonTextBytes (bool includeNoteLayers) const
{
    // The multi-line layout's share: member names, quotes, line ends and indentation.
    constexpr size_t perPattern = 320, perMember = 32, perNote = 20;
    auto bytes = perPattern + name.size() + section.size();

    for (const auto& tag : tags)
        bytes += perMember + tag.size();

    for (const auto& [row, steps] : instruments)
        bytes += perMember + steps.size();

    if (includeNoteLayers)
        for (const auto& [row, notes] : note_layers)
            bytes += perMember + perNote * notes.size();

    return bytes;
}
} // namespace Pimbra
