/*
 * Reads and writes a project of sections as JSON text. Writing runs a range of sections (the whole
 * list, or one section alone) through writeProjectInto, which reserves an estimated size and emits
 * the active index and each section via writeSection. Reading goes parseJson, then readProject,
 * then readSections, which reads every element with readSection and replaces the project's
 * sections only when all succeed, then calls normalise. normalise keeps the rules the rest of the
 * code relies on: at least one section, an active index in range, and speed and groove values in
 * range.
 */
#include "model/SectionedProject.h"

#include "model/ChainJsonReading.h"
#include "model/JsonHelpers.h"
#include "model/JsonTextWriter.h"
#include "model/PercentConversion.h"
#include "model/WhiteSpace.h"

#include <algorithm>
#include <cmath>

namespace SongMode
{
namespace
{
    // The speed range a section is held to on read, write and normalise; a missing "speed" reads
    // as 2, the same default a new Section has.
    constexpr int minSpeed = 0;
    constexpr int maxSpeed = 4;
    constexpr int defaultSpeed = 2;

    // The NaN test is needed because std::clamp returns a NaN unchanged (both comparisons are
    // false), so NaN would survive without it.
    float clampGroove (float amount) { return std::isnan (amount) ? 0.0f : std::clamp (amount, 0.0f, 1.0f); }

    // Not clamped here: readSections calls normalise afterwards, and normalise clamps every groove
    // amount into 0..1.
    float readGroove (const juce::var& section, const juce::Identifier& key)
    {
        if (! section.hasProperty (key))
            return 0.0f;

        return Pimbra::fromPercent ((double) section.getProperty (key, {}));
    }

    /** Reads one section object at 1-based position; false with the message on failure. */
    bool readSection (const juce::var& element, int position, Section& section, juce::String& error)
    {
        // Arrays are refused before the object test, so an array element gets the "must contain
        // objects" message.
        if (element.isArray() || ! element.isObject())
        {
            error = "Sections array must contain objects.";
            return false;
        }

        // An element that passes isObject but not Pimbra::isJsonObject gets a message of its own.
        if (! Pimbra::isJsonObject (element))
        {
            error = "Failed to parse section object.";
            return false;
        }

        // Filled in a local, so the caller's section stays untouched whenever a later check fails.
        Section read;
        // Cut like a pattern's name, and trimmed again so that the kept name reads back as itself.
        read.name = Pimbra::trimWhiteSpace (
            Pimbra::limitUtf8Bytes (Pimbra::trimWhiteSpace (Pimbra::textOfValue (element.getProperty ("name", {}))),
                                    Pimbra::PatternLimits::maxNameBytes));

        // Position is 1-based: a blank or missing name on the third element becomes "Section 3".
        if (read.name.isEmpty())
            read.name = "Section " + juce::String (position);

        // A present value is rounded and clamped to 0..4; an absent one gives 2.
        read.speed = element.hasProperty ("speed")
                         ? Pimbra::roundToIntClamped ((double) element.getProperty ("speed", {}), minSpeed, maxSpeed)
                         : defaultSpeed;
        read.humanize = readGroove (element, "humanize");
        read.drift = readGroove (element, "drift");
        read.chaos = readGroove (element, "chaos");

        // Unlike name, speed and grooves, the sequence has no default: a missing or non-array
        // value fails the whole read.
        auto* array = element.getProperty ("sequence", {}).getArray();

        if (array == nullptr)
        {
            error = "Section sequence must be an array.";
            return false;
        }

        if (! ChainJsonReading::readPatternSequence (*array,
                                                     "Section sequence must contain pattern objects.",
                                                     read.sequence,
                                                     error))
            return false;

        // Reached only after every field is read.
        section = std::move (read);
        return true;
    }

    void writeSection (Pimbra::JsonTextBuilder& json, const Section& section, bool includeNoteLayers)
    {
        json.beginObject();
        json.name ("name");
        json.string (section.name);
        json.name ("speed");
        // Clamped on write as well, so an out-of-range value held in memory still writes text that
        // readSection accepts.
        json.integer (std::clamp (section.speed, minSpeed, maxSpeed));
        json.name ("humanize");
        // Grooves are stored as integer percentages, which readGroove converts back.
        json.integer (Pimbra::toPercent (section.humanize));
        json.name ("drift");
        json.integer (Pimbra::toPercent (section.drift));
        json.name ("chaos");
        json.integer (Pimbra::toPercent (section.chaos));
        json.name ("sequence");
        ChainJsonReading::writePatternSequence (json, section.sequence, includeNoteLayers);
        json.endObject();
    }

    /** About the room a project's text takes, so that a text of megabytes is not copied each time it outgrows its
        room. */
    size_t estimatedTextBytes (const Section* firstSection, const Section* endOfSections, bool includeNoteLayers)
    {
        // A worked example: two sections named "Intro" with empty sequences give 256 + 2 × (320 +
        // 5) = 906 bytes.
        constexpr size_t perSection = 320;
        size_t bytes = 256;

        for (const auto* section = firstSection; section != endOfSections; ++section)
        {
            bytes += perSection + (size_t) section->name.getNumBytesAsUTF8();

            for (const auto& pattern : section->sequence)
                bytes += pattern.estimatedJsonTextBytes (includeNoteLayers);
        }

        return bytes;
    }

    void writeProjectInto (std::string& text,
                           const Section* firstSection,
                           const Section* endOfSections,
                           int activeSectionIndex,
                           bool includeNoteLayers)
    {
        // Cleared first, so a reused string starts empty but keeps its earlier capacity.
        text.clear();
        text.reserve (estimatedTextBytes (firstSection, endOfSections, includeNoteLayers));
        Pimbra::JsonTextBuilder json (text, false);
        json.beginObject();
        json.name ("activeSectionIndex");
        // Written as stored, not clamped; readers clamp it through normalise.
        json.integer (activeSectionIndex);
        json.name ("sections");
        json.beginArray();

        for (const auto* section = firstSection; section != endOfSections; ++section)
            writeSection (json, *section, includeNoteLayers);

        json.endArray();
        json.endObject();
    }

    juce::String writeProject (const Section* firstSection,
                               const Section* endOfSections,
                               int activeSectionIndex,
                               bool includeNoteLayers)
    {
        std::string text;
        writeProjectInto (text, firstSection, endOfSections, activeSectionIndex, includeNoteLayers);
        return Pimbra::toJuceText (text);
    }
} // namespace

juce::String SectionedProject::toJson (bool includeNoteLayers) const
{
    return writeProject (sections.data(), sections.data() + sections.size(), activeSectionIndex, includeNoteLayers);
}

juce::String SectionedProject::sectionAloneToJson (size_t index, bool includeNoteLayers) const
{
    // Precondition: index names an existing section. It is written as a one-section project with
    // active index 0, so the text reads back as a whole project.
    jassert (index < sections.size());
    const auto* section = sections.data() + index;
    return writeProject (section, section + 1, 0, includeNoteLayers);
}

// Same text as sectionAloneToJson, but written into the caller's string so its buffer can be
// reused.
void SectionedProject::writeSectionAloneJson (size_t index, bool includeNoteLayers, std::string& text) const
{
    jassert (index < sections.size());
    const auto* section = sections.data() + index;
    writeProjectInto (text, section, section + 1, 0, includeNoteLayers);
}

bool SectionedProject::parseJson (const juce::String& text, juce::String& error)
{
    juce::var root;
    // The root is moved into the rvalue readProject overload, so each section's values are freed
    // as soon as that section is read.
    return ChainJsonReading::parseRootObject (text, root, error)
           && ChainJsonReading::readProject (std::move (root), *this, error);
}

namespace
{
    /** Reads the project's sections in order; with releaseRead, each section's values are let go as soon as it
        is read, so that the patterns read from a song of megabytes take the memory its values held. */
    bool readSections (const juce::var& root, bool releaseRead, SectionedProject& project, juce::String& error)
    {
        auto* array = root.getProperty ("sections", {}).getArray();

        if (array == nullptr)
        {
            error = "Missing or invalid 'sections' array.";
            return false;
        }

        // Sections collect here, so a failure on any element leaves the project's sections as they
        // were.
        std::vector<Section> read;
        read.reserve ((size_t) array->size());

        for (int i = 0; i < array->size(); ++i)
        {
            Section section;

            if (! readSection (array->getReference (i), i + 1, section, error))
                return false;

            read.push_back (std::move (section));

            if (releaseRead)
                array->getReference (i) = juce::var();
        }

        project.sections = std::move (read);
        // Saturated here, then brought into range by normalise: for example, 7 with three sections
        // becomes 2.
        project.activeSectionIndex = root.hasProperty ("activeSectionIndex")
                                         ? Pimbra::varToIntSaturated (root.getProperty ("activeSectionIndex", {}))
                                         : 0;
        // normalise also turns an empty "sections" array into one default section.
        project.normalise();
        return true;
    }
} // namespace

bool ChainJsonReading::readProject (const juce::var& root, SectionedProject& project, juce::String& error)
{
    // The const overload leaves the caller's values intact.
    return readSections (root, false, project, error);
}

bool ChainJsonReading::readProject (juce::var&& root, SectionedProject& project, juce::String& error)
{
    // Taken from the caller, who holds the values no longer: no one else sees them emptied.
    const auto owned = std::move (root);
    return readSections (owned, true, project, error);
}

// Returns true when any field had to change, so a caller can tell whether the project was already
// in its normal form.
bool SectionedProject::normalise()
{
    bool changed = false;
    const auto update = [&changed] (auto& field, auto value)
    {
        // Compared as written: a NaN groove amount becomes 0, which differs from it.
        if (! (field == value))
        {
            field = value;
            changed = true;
        }
    };

    if (sections.empty())
    {
        // A project always has at least one section, so getActiveSection finds one after a
        // normalise.
        sections.push_back (Section {});
        changed = true;
    }

    const int lastIndex = (int) sections.size() - 1;
    // For example, -3 becomes 0, and 5 with two sections becomes 1.
    update (activeSectionIndex, activeSectionIndex < 0 ? 0 : std::min (activeSectionIndex, lastIndex));

    // Only the first section is checked, and the match ignores surrounding white space.
    if (Pimbra::trimWhiteSpace (sections.front().name) == "Init")
        update (sections.front().name, juce::String ("Section 1"));

    for (auto& section : sections)
    {
        update (section.speed, std::clamp (section.speed, minSpeed, maxSpeed));
        update (section.humanize, clampGroove (section.humanize));
        update (section.drift, clampGroove (section.drift));
        update (section.chaos, clampGroove (section.chaos));
    }

    return changed;
}

// Clamps on read without changing the stored index; -1 only when there are no sections.
int SectionedProject::getActiveSectionIndex() const
{
    if (sections.empty())
        return -1;

    if (activeSectionIndex < 0)
        return 0;

    return std::min (activeSectionIndex, (int) sections.size() - 1);
}

Section* SectionedProject::getActiveSection()
{
    const int index = getActiveSectionIndex();
    // Null only when the project has no sections.
    return index < 0 ? nullptr : &sections[(size_t) index];
}

const Section* SectionedProject::getActiveSection() const
{
    const int index = getActiveSectionIndex();
    return index < 0 ? nullptr : &sections[(size_t) index];
}

void SectionedProject::clearRouting()
{
    for (auto& section : sections)
        for (auto& pattern : section.sequence)
            pattern.clearRouting();
}
int SectionedProject::indexOfSection (std::uint64_t identity) const
{
    // A linear search by identity, which stays stable when sections move or are renamed; -1 when
    // no section has that identity.
    for (size_t index = 0; index < sections.size(); ++index)
        if (sections[index].identity == identity)
            return (int) index;

    return -1;
}
} // namespace SongMode
