/*
 * Checks and reads the strict portable project form from a parsed JSON value. readPortableProject
 * runs the steps in a fixed order: object check, a deep search for routing keys, the strict schema
 * (root, then each section and its patterns in turn), and finally the ordinary project reader from
 * SongMode::ChainJsonReading. Each step stops at its first fault, so the caller sees only that
 * fault's message. validatePortableProject runs the same path and drops the project it reads. The
 * helpers keep no state between calls.
 */
#include "model/PortableProject.h"

#include "model/ChainJsonReading.h"
#include "model/JsonHelpers.h"
#include "model/SectionedProject.h"
#include "model/WhiteSpace.h"

#include <unordered_set>
#include <vector>

namespace PortableProject
{
namespace
{
    // Fixed failure messages, so the same fault always yields the same text.
    const char* const notAnObjectMessage = "Portable Pimbra project must be an object";
    const char* const routingMessage = "Portable Pimbra projects cannot change output routing";
    const char* const rootFieldsMessage = "Portable Pimbra project contains unsupported fields";
    const char* const sectionCountMessage = "Portable Pimbra projects require 1 to 32 sections";
    const char* const activeIndexMessage = "Portable Pimbra activeSectionIndex is invalid";
    const char* const sectionNameMessage =
        "Each Pimbra section requires a canonical name without surrounding whitespace; "
        "the first section cannot be named Init";
    const char* const patternCountMessage = "Each Pimbra section requires 1 to 16 patterns";
    const char* const patternFieldsMessage = "Pimbra pattern contains unsupported fields";
    const char* const patternNameMessage = "Each Pimbra pattern requires a valid name";
    const char* const instrumentRowsMessage = "Each Pimbra pattern requires instrument rows";
    const char* const instrumentNameMessage = "Pimbra instrument must be BD, SN, D1, D2, CH, or OH";
    const char* const rowStepsMessage = "Each Pimbra instrument row must contain exactly 16 valid steps";

    // Takes the 1-based section number: validateSection passes sectionIndex + 1, so the first
    // section reports as "Pimbra section 1".
    juce::String sectionFieldsMessage (int sectionNumber)
    {
        return "Pimbra section " + juce::String (sectionNumber) + " contains unsupported fields";
    }

    // The complete set of member names allowed at each level; any other member fails that level's
    // check.
    const juce::StringArray rootKeys { "activeSectionIndex", "sections" };
    const juce::StringArray sectionKeys { "name", "speed", "humanize", "drift", "chaos", "sequence" };
    const juce::StringArray patternKeys { "name", "instruments" };

    // Only the six row codes: the aliases that the lenient pattern reader maps are refused here.
    const juce::StringArray rowCodes { "BD", "SN", "D1", "D2", "CH", "OH" };

    // Only values held as integers pass; a value held as a double (for example 2.5) or as a
    // boolean is refused, even when it is otherwise in range.
    bool isJsonInteger (const juce::var& value) { return value.isInt() || value.isInt64(); }

    // Step characters allowed both inside and outside brackets; digits are left out so that they
    // cannot appear inside a group.
    bool isStrictStepCharacter (char c)
    {
        return c == '.' || c == 'x' || c == 'X' || c == 'g' || c == 'G' || c == 'a' || c == 'A';
    }

    // Outside a group, a single digit from 2 to 9 is accepted and counts as one step; 0 and 1 are
    // refused.
    bool isRatchetDigit (char c) { return c >= '2' && c <= '9'; }

    // The name must equal its own trimmed form, so " Verse" fails while "Verse" passes. Only the
    // first section is barred from the exact, case-sensitive name "Init". The byte limit is
    // measured in UTF-8.
    bool isValidSectionName (const juce::var& value, bool isFirstSection)
    {
        if (! value.isString())
            return false;

        const auto name = value.toString();
        const auto trimmed = Pimbra::trimWhiteSpace (name);

        return trimmed.isNotEmpty() && name == trimmed && ! (isFirstSection && name == "Init")
               && name.getNumBytesAsUTF8() <= (size_t) maxNameBytes;
    }

    // Unlike section names, surrounding blanks are allowed here; only an all-blank name, a
    // non-string, or a name over the byte limit fails.
    bool isValidPatternName (const juce::var& value)
    {
        if (! value.isString())
            return false;

        const auto name = value.toString();
        return Pimbra::trimWhiteSpace (name).isNotEmpty() && name.getNumBytesAsUTF8() <= (size_t) maxNameBytes;
    }

    bool isStrictRow (const juce::var& value)
    {
        return value.isString() && countStrictSteps (value.toString().toStdString()) == stepsPerRow;
    }

    // Rows are checked in the object's member order, and the first bad row decides the message. A
    // row code is matched case-sensitively, so "bd" fails as an instrument name.
    juce::Result validatePattern (const juce::var& pattern)
    {
        if (! hasOnlyAllowedKeys (pattern, patternKeys))
            return juce::Result::fail (patternFieldsMessage);

        if (! isValidPatternName (Pimbra::getMember (pattern, "name")))
            return juce::Result::fail (patternNameMessage);

        const auto instruments = Pimbra::getMember (pattern, "instruments");
        auto* rows = instruments.getDynamicObject();

        if (rows == nullptr || rows->getProperties().isEmpty())
            return juce::Result::fail (instrumentRowsMessage);

        for (const auto& row : rows->getProperties())
        {
            if (! rowCodes.contains (row.name.toString(), false))
                return juce::Result::fail (instrumentNameMessage);

            if (! isStrictRow (row.value))
                return juce::Result::fail (rowStepsMessage);
        }

        return juce::Result::ok();
    }

    juce::Result validateSection (const juce::var& section, int sectionIndex)
    {
        if (! hasOnlyAllowedKeys (section, sectionKeys))
            return juce::Result::fail (sectionFieldsMessage (sectionIndex + 1));

        if (! isValidSectionName (Pimbra::getMember (section, "name"), sectionIndex == 0))
            return juce::Result::fail (sectionNameMessage);

        // Checked in this order, so when several fields are bad, the first one listed is the one
        // reported. Speed allows 0 to 4; the three groove fields allow 0 to 100.
        for (const auto& [field, maximum] : { std::pair<const char*, int64_t> { "speed", 4 },
                                              std::pair<const char*, int64_t> { "humanize", 100 },
                                              std::pair<const char*, int64_t> { "drift", 100 },
                                              std::pair<const char*, int64_t> { "chaos", 100 } })
        {
            const auto fieldResult = checkIntegerField (section, field, maximum);

            if (fieldResult.failed())
                return fieldResult;
        }

        const auto sequence = Pimbra::getMember (section, "sequence");
        auto* patterns = sequence.getArray();

        if (patterns == nullptr || patterns->isEmpty() || patterns->size() > maxPatternsPerSection)
            return juce::Result::fail (patternCountMessage);

        for (const auto& pattern : *patterns)
        {
            const auto patternResult = validatePattern (pattern);

            if (patternResult.failed())
                return patternResult;
        }

        return juce::Result::ok();
    }
} // namespace

const juce::StringArray& getRoutingKeys()
{
    static const juce::StringArray keys { "clock_divisions", "note_layers",     "note_mappings", "midi_channels",
                                          "deviceProfile",   "deviceProfileId", "octaveOffset" };
    return keys;
}

bool hasOnlyAllowedKeys (const juce::var& value, const juce::StringArray& allowedNames)
{
    return Pimbra::hasOnlyAllowedKeys (value, allowedNames);
}

// A missing member, a wrong type and an out-of-range value all produce the same message. For
// example, speed 5 gives "speed must be an integer from 0 to 4.".
juce::Result checkIntegerField (const juce::var& object, const char* memberName, int64_t maximum)
{
    const auto value = Pimbra::getMember (object, memberName);

    if (isJsonInteger (value))
    {
        const auto number = static_cast<juce::int64> (value);

        if (number >= 0 && number <= maximum)
            return juce::Result::ok();
    }

    return juce::Result::fail (juce::String (memberName) + " must be an integer from 0 to "
                               + juce::String ((juce::int64) maximum) + ".");
}

// One pass over the bytes; each bracketed group or single character adds one step. For example,
// "x.[xa]2" gives x=1, .=2, [xa]=3, 2=4, a count of 4. A '[' inside a group, or a stray ']', is
// not a strict character and gives -1.
int countStrictSteps (const std::string& rowText)
{
    if (rowText.size() > (size_t) maxRowBytes)
        return -1;

    int count = 0;
    size_t position = 0;

    while (position < rowText.size())
    {
        if (rowText[position] == '[')
        {
            // The first ']' after the opening bracket ends the group, so a nested '[' falls inside
            // it and is refused by the character check below.
            const auto close = rowText.find (']', position + 1);

            if (close == std::string::npos)
                return -1;

            // The length counts only the characters between the brackets: "[]" gives 0 and is
            // refused.
            const auto groupLength = close - position - 1;

            if (groupLength == 0 || groupLength > (size_t) maxGroupCharacters)
                return -1;

            for (auto i = position + 1; i < close; ++i)
                if (! isStrictStepCharacter (rowText[i]))
                    return -1;

            position = close + 1;
        }
        else
        {
            const auto c = rowText[position];

            if (! isStrictStepCharacter (c) && ! isRatchetDigit (c))
                return -1;

            ++position;
        }

        ++count;
    }

    return count;
}

bool containsRoutingKeys (const juce::var& value)
{
    const auto& routingKeys = getRoutingKeys();

    // An explicit work list instead of recursion: a value built in memory can nest far deeper than
    // any parsed text, and the search must not run out of stack on it.
    std::vector<const juce::var*> pending { &value };
    // Keyed by the array or object storage, so a shared or self-referencing container is searched
    // once and the loop ends. Strings and numbers are neither followed nor recorded.
    std::unordered_set<const void*> visited;

    while (! pending.empty())
    {
        // The pointers stay valid because nothing changes the value during the search.
        const auto* current = pending.back();
        pending.pop_back();

        if (auto* array = current->getArray())
        {
            if (! visited.insert (array).second)
                continue;

            for (const auto& element : *array)
                pending.push_back (&element);
        }
        else if (auto* object = current->getDynamicObject())
        {
            if (! visited.insert (object).second)
                continue;

            for (const auto& member : object->getProperties())
            {
                // The member name is tested before its value is queued, so a routing key is found
                // even when its value is empty or void.
                if (routingKeys.contains (member.name.toString(), false))
                    return true;

                pending.push_back (&member.value);
            }
        }
    }

    return false;
}

juce::Result validateStrict (const juce::var& project)
{
    if (! hasOnlyAllowedKeys (project, rootKeys))
        return juce::Result::fail (rootFieldsMessage);

    const auto sectionsValue = Pimbra::getMember (project, "sections");
    auto* sections = sectionsValue.getArray();

    if (sections == nullptr || sections->isEmpty() || sections->size() > maxSections)
        return juce::Result::fail (sectionCountMessage);

    const auto activeIndex = Pimbra::getMember (project, "activeSectionIndex");

    // The active index is checked against the section count before any section is checked, so a
    // bad index is reported ahead of a bad section.
    if (! isJsonInteger (activeIndex) || static_cast<juce::int64> (activeIndex) < 0
        || static_cast<juce::int64> (activeIndex) >= (int64_t) sections->size())
        return juce::Result::fail (activeIndexMessage);

    for (int i = 0; i < sections->size(); ++i)
    {
        const auto sectionResult = validateSection (sections->getReference (i), i);

        if (sectionResult.failed())
            return sectionResult;
    }

    return juce::Result::ok();
}

juce::Result validatePortableProject (const juce::var& project)
{
    // The project that was read is discarded; only the result is kept.
    SongMode::SectionedProject read;
    return readPortableProject (project, read);
}

juce::Result readPortableProject (const juce::var& project, SongMode::SectionedProject& read)
{
    // Cleared first, so every early failure below leaves the output empty.
    read = {};

    if (! Pimbra::isJsonObject (project))
        return juce::Result::fail (notAnObjectMessage);

    // Before any schema check, so that a routing key anywhere wins over every other fault.
    if (containsRoutingKeys (project))
        return juce::Result::fail (routingMessage);

    const auto strictResult = validateStrict (project);

    if (strictResult.failed())
        return strictResult;

    // The strict form must also be an ordinary project. It is read from the value itself: the strict checks
    // above leave only integers and text, which a written and parsed copy would give back unchanged.
    juce::String error;

    if (! SongMode::ChainJsonReading::readProject (project, read, error))
    {
        // Cleared again, because the ordinary reader may have filled part of the project before it
        // failed.
        read = {};
        return juce::Result::fail (error);
    }

    return juce::Result::ok();
}
} // namespace PortableProject
