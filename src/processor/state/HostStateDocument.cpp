#include "processor/state/HostStateDocument.h"

#include "model/JsonGuard.h"
#include "model/JsonHelpers.h"
#include "model/JsonTextWriter.h"
#include "model/OutsideText.h"
#include "model/PlainXml.h"
#include "model/WhiteSpace.h"
#include "model/XmlChunkWriter.h"
#include "processor/state/PayloadBudget.h"

#include <algorithm>
#include <cmath>

namespace HostStateDocument
{
namespace
{
    const juce::Identifier parameterTreeType ("PimbraAPVTS");
    const juce::Identifier parameterChildType ("PARAM");
    const juce::Identifier parameterIdProperty ("id");
    const juce::Identifier parameterValueProperty ("value");

    constexpr int maxStepChildren = 16;

    /** Longest note-layer mask written and kept per row: no output profile offers more note options, and the
        document's room for everything beside its payloads counts six rows of this many flags. */
    constexpr int maxMaskFlags = InstrumentMapping::maxNoteOptions;

    juce::String toJsonText (const juce::var& value) { return Pimbra::multiLineJsonText (value); }

    juce::XmlElement* addPayloadChild (juce::XmlElement& root, const char* tag, const juce::String& payload)
    {
        auto* child = root.createNewChildElement (tag);
        child->setAttribute ("jsonPayload", payload);
        return child;
    }

    juce::String joinFlags (const std::vector<bool>& flags)
    {
        juce::StringArray pieces;

        // A mask made for an earlier, longer profile row is written as far as it is read back.
        for (size_t i = 0; i < flags.size() && (int) i < maxMaskFlags; ++i)
            pieces.add (flags[i] ? "1" : "0");

        return pieces.joinIntoString (",");
    }

    std::vector<bool> splitFlags (const juce::String& text)
    {
        std::vector<bool> flags;

        if (text.isEmpty())
            return flags;

        // One pass over the text: a flags value may be megabytes long, and only its first pieces matter.
        auto p = text.getCharPointer();

        while ((int) flags.size() < maxMaskFlags)
        {
            const auto pieceStart = p;
            const auto comma = p.indexOf ((juce::juce_wchar) ',');

            if (comma < 0)
            {
                flags.push_back (Pimbra::leadingIntOfText (juce::String (pieceStart)) != 0);
                break;
            }

            p += comma;
            flags.push_back (Pimbra::leadingIntOfText (juce::String (pieceStart, p)) != 0);
            ++p;
        }

        return flags;
    }

    /** An integer attribute, read from its leading digits as the framework reads it, but saturated: a value
        beyond the int range must not wrap round into a valid row, channel or library index.
    */
    int intAttribute (const Pimbra::PlainXmlElement& element, const char* name, int defaultValue)
    {
        if (! element.hasAttribute (name))
            return defaultValue;

        return Pimbra::leadingIntOfText (element.getStringAttribute (name));
    }

    /** Slot origins as one attribute: "section.slot=baselineSection.baselineSlot" entries separated by spaces. */
    juce::String originsText (const std::vector<SlotOrigin>& origins)
    {
        juce::StringArray entries;

        // A library pick's entry names its pattern's key after "#": readers from before it skip such an entry.
        for (const auto& origin : origins)
            entries.add (juce::String (origin.section) + "." + juce::String (origin.slot) + "="
                         + (origin.libraryPattern.isNotEmpty()
                                ? "#" + origin.libraryPattern
                                : juce::String (origin.baselineSection) + "." + juce::String (origin.baselineSlot)));

        return entries.joinIntoString (" ");
    }

    std::vector<SlotOrigin> readOrigins (const juce::String& text)
    {
        std::vector<SlotOrigin> origins;
        const auto entries = juce::StringArray::fromTokens (text, " ", {});
        const auto isIndex = [] (const juce::String& part)
        { return part.isNotEmpty() && part.length() <= 4 && part.containsOnly ("0123456789"); };

        for (const auto& entry : entries)
        {
            if ((int) origins.size() >= SlotReferences::maxSavedOrigins)
                break;

            const auto at = entry.upToFirstOccurrenceOf ("=", false, false);
            const auto from = entry.fromFirstOccurrenceOf ("=", false, false);

            if (from.startsWithChar ('#'))
            {
                const auto key = from.substring (1);
                const juce::String place[] = { at.upToFirstOccurrenceOf (".", false, false),
                                               at.fromFirstOccurrenceOf (".", false, false) };

                if (key.length() == 12 && key.containsOnly ("0123456789abcdef")
                    && std::all_of (std::begin (place), std::end (place), isIndex))
                {
                    origins.push_back ({ place[0].getIntValue(), place[1].getIntValue(), 0, 0, key });
                }

                continue;
            }

            const juce::String parts[] = { at.upToFirstOccurrenceOf (".", false, false),
                                           at.fromFirstOccurrenceOf (".", false, false),
                                           from.upToFirstOccurrenceOf (".", false, false),
                                           from.fromFirstOccurrenceOf (".", false, false) };

            if (std::all_of (std::begin (parts), std::end (parts), isIndex))
                origins.push_back ({ parts[0].getIntValue(),
                                     parts[1].getIntValue(),
                                     parts[2].getIntValue(),
                                     parts[3].getIntValue(),
                                     {} });
        }

        return origins;
    }

    /** The first word of the framework's binary wrapper around XML text. */
    constexpr uint32_t xmlWrapperMagic = 0x21324356;

    /** The document of the text the wrapper holds, checked as UTF-8: nothing when the wrapper's sizes do not
        allow one, the bytes are not valid text or the text is not a plain document within the limits. */
    std::optional<Pimbra::PlainXmlElement>
        readWrappedDocument (const void* data, int sizeInBytes, const Pimbra::PlainXmlLimits& limits)
    {
        if (data == nullptr || sizeInBytes <= 8 || (size_t) sizeInBytes > maxStateBytes
            || juce::ByteOrder::littleEndianInt (data) != xmlWrapperMagic)
            return std::nullopt;

        const auto stated = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));

        if (stated <= 0)
            return std::nullopt;

        const auto* bytes = static_cast<const char*> (data) + 8;
        const auto numBytes = (size_t) juce::jmin (sizeInBytes - 8, stated);
        const auto* unsignedBytes = reinterpret_cast<const unsigned char*> (bytes);
        const auto startsWithMark =
            (numBytes >= 3 && unsignedBytes[0] == 0xef && unsignedBytes[1] == 0xbb && unsignedBytes[2] == 0xbf)
            || (numBytes >= 2
                && ((unsignedBytes[0] == 0xff && unsignedBytes[1] == 0xfe)
                    || (unsignedBytes[0] == 0xfe && unsignedBytes[1] == 0xff)));

        // The framework's wrapper ends its text with a zero byte inside the chunk: text without a byte-order mark
        // is then read where it lies, without a copy of megabytes touching fresh memory. (Valid UTF-8 holds no
        // zero byte, so the text read is the text a copy would hold.)
        if (! startsWithMark && numBytes < (size_t) sizeInBytes - 8 && bytes[numBytes] == 0)
            return Pimbra::readPlainXml (bytes, numBytes, limits);

        juce::String text;

        if (! Pimbra::decodeOutsideText (bytes, numBytes, text, Pimbra::ByteOrderMarks::honour) || text.isEmpty())
            return std::nullopt;

        return Pimbra::readPlainXml (text, limits);
    }

    std::optional<Pimbra::PatternData>
        readPatternPayload (const Pimbra::PlainXmlElement& root, const char* tag, PayloadBudget& budget)
    {
        if (auto* child = root.getChildByName (tag))
        {
            const auto payload = child->getStringAttribute ("jsonPayload");

            if (! budget.take (payload))
                return std::nullopt;

            const auto parsed = Pimbra::parseGuardedJson (payload);

            if (Pimbra::isJsonObject (parsed))
                return Pimbra::PatternData::fromJson (parsed);
        }

        return std::nullopt;
    }

    bool savesWithinLimits (const SongMode::SectionedProject& project)
    {
        return Pimbra::isWithinJsonLimits (project.toJson (true));
    }

    constexpr int valuesAroundSections = 3; // the root object, its active index and the section list

    /** Each section's save, measured alone as the writer nests it. Each measure counts the document around
        its section too (more bytes than the comma and line break between two sections), so sections whose
        measures add up to a room fit in it as one document. A section that breaks the parser's rules gets
        nothing. */
    std::vector<std::optional<Pimbra::JsonTextUsage>> measureSections (const SongMode::SectionedProject& project)
    {
        std::vector<std::optional<Pimbra::JsonTextUsage>> usages;
        // One room for every section's text: a song's sections are not each written into new memory.
        std::string text;

        for (size_t i = 0; i < project.sections.size(); ++i)
        {
            project.writeSectionAloneJson (i, true, text);
            usages.push_back (PayloadBudget::measure (text.data(), text.size()));
        }

        return usages;
    }

    /** A section's save measured alone, as the parser's limits count it (its text's bytes) and as the payload
        budget does (its bytes as the state's XML writes them), from one writing of it. */
    struct SectionSaveMeasure
    {
        Pimbra::JsonTextUsage text;
        size_t writtenBytes = 0;
    };

    std::vector<std::optional<SectionSaveMeasure>> measureSectionSaves (const SongMode::SectionedProject& project)
    {
        std::vector<std::optional<SectionSaveMeasure>> measures;
        // One room for every section's text: a song's sections are not each written into new memory.
        std::string text;

        for (size_t i = 0; i < project.sections.size(); ++i)
        {
            project.writeSectionAloneJson (i, true, text);

            if (const auto usage = Pimbra::measureJsonText (text.data(), text.size()))
                measures.push_back (SectionSaveMeasure { *usage, writtenXmlAttributeBytes (text.data(), text.size()) });
            else
                measures.push_back (std::nullopt);
        }

        return measures;
    }

    /** Sections from the start whose saves, measured one by one, fit together within the parser's limits, and
        what their saves take by the payload budget's count: an upper bound of their project's save, as the
        one-by-one measures add up. */
    struct SectionsWithinLimits
    {
        size_t count = 0;
        ProjectSaveMeasures saves;
    };

    SectionsWithinLimits countSectionsThatFit (const SongMode::SectionedProject& project)
    {
        Pimbra::JsonTextUsage text { 0, valuesAroundSections };
        SectionsWithinLimits kept;
        kept.saves.bound = text;

        for (const auto& measure : measureSectionSaves (project))
        {
            if (! measure.has_value())
                break;

            text.bytes += measure->text.bytes;
            text.values += measure->text.values - valuesAroundSections;

            if (text.bytes > Pimbra::maxJsonTextBytes || text.values > Pimbra::maxJsonValues)
                break;

            ++kept.count;
            kept.saves.sections.push_back ({ measure->writtenBytes, measure->text.values });
            kept.saves.bound.bytes += measure->writtenBytes;
            kept.saves.bound.values += measure->text.values - valuesAroundSections;
        }

        return kept;
    }

    /** A project is written with its note layers in the multi-line form, one number to a line, and its
        text escaped, so its save can be far larger than the text it was read from. Keeps the first sections
        whose save fits, at least one, and of a single section too large on its own the first patterns.
        Returns what the kept project's save takes by the payload budget's count (nothing when it cut patterns:
        that project was measured whole). */
    std::optional<ProjectSaveMeasures> keepWhatSavesWithinLimits (SongMode::SectionedProject& project)
    {
        auto fitting = countSectionsThatFit (project);

        if (fitting.count == project.sections.size())
            return std::move (fitting.saves);

        project.sections.resize (juce::jmax ((size_t) 1, fitting.count));

        if (fitting.count == 0)
        {
            auto& sequence = project.sections.front().sequence;

            while (sequence.size() > 1 && ! savesWithinLimits (project))
                sequence.pop_back();

            project.normalise();
            return std::nullopt;
        }

        project.normalise();
        return std::move (fitting.saves);
    }

    /** A project payload, kept to what saves within the parser's limits, with its save's measures. */
    struct ReadProject
    {
        std::optional<SongMode::SectionedProject> project;
        std::optional<ProjectSaveMeasures> saves;
    };

    ReadProject readProjectPayload (const Pimbra::PlainXmlElement* child, PayloadBudget& budget)
    {
        if (child == nullptr)
            return {};

        const auto payload = child->getStringAttribute ("jsonPayload");

        if (payload.isEmpty() || ! budget.take (payload))
            return {};

        SongMode::SectionedProject project;
        juce::String error;

        if (! project.parseJson (payload, error) || project.sections.empty())
            return {};

        if ((int) project.sections.size() > maxRestoredSections)
        {
            project.sections.resize ((size_t) maxRestoredSections);
            project.normalise();
        }

        auto saves = keepWhatSavesWithinLimits (project);
        return { std::move (project), std::move (saves) };
    }

    /** Keeps the parameter tree's own properties, the first ones whose names and written values fit in
        maxParameterTreePropertyBytes, and its "PARAM" children that carry a text id; a value is kept only
        when it is a finite number. A child without a usable value is kept without one, so the
        parameter goes to its default, as for a stored parameter whose value is missing; anything else a
        chunk carries there is dropped before it reaches the parameters. Element names are compared
        ignoring case, as the rest of the document's are, and the kept tree has the canonical names. Only
        the names kept become identifiers: the framework pools every identifier for the life of the process.
    */
    juce::ValueTree readParameterState (const Pimbra::PlainXmlElement& element)
    {
        if (! element.hasTagName (parameterTreeType.toString()))
            return {};

        juce::ValueTree clean (parameterTreeType);
        size_t propertyBytes = 0;

        for (const auto& [name, value] : element.attributes)
        {
            // Written back with every save, so they keep to a room of their own that the chunk's cap allows for.
            propertyBytes += name.getNumBytesAsUTF8() + writtenXmlAttributeBytes (value, maxParameterTreePropertyBytes);

            if (propertyBytes > maxParameterTreePropertyBytes)
                break;

            const juce::Identifier property (name);

            if (! clean.hasProperty (property))
                clean.setProperty (property, value, nullptr);
        }

        for (const auto& child : element.children)
        {
            if (! child.hasTagName (parameterChildType.toString()))
                continue;

            const auto id = child.getStringAttribute (parameterIdProperty.toString());

            if (id.isEmpty())
                continue;

            juce::ValueTree param (parameterChildType);
            param.setProperty (parameterIdProperty, id, nullptr);

            // Kept as the number it reads as: its text may be any length of blanks around the digits.
            if (const auto* value = child.findAttribute (parameterValueProperty.toString());
                value != nullptr && std::isfinite (value->getDoubleValue()))
                param.setProperty (parameterValueProperty, value->getDoubleValue(), nullptr);

            clean.appendChild (param, nullptr);
        }

        return clean;
    }

    std::optional<double> readLegacyNumber (const Pimbra::PlainXmlElement& root, const char* name)
    {
        const auto* text = root.findAttribute (name);

        if (text == nullptr)
            return std::nullopt;

        const auto number = text->getDoubleValue();
        return std::isfinite (number) ? number : 0.0;
    }
} // namespace

namespace
{
    Pimbra::JsonTextUsage operator+ (Pimbra::JsonTextUsage a, const Pimbra::JsonTextUsage& b)
    {
        a.bytes += b.bytes;
        a.values += b.values;
        return a;
    }

    bool fitsBudget (const Pimbra::JsonTextUsage& usage)
    {
        return usage.bytes <= maxPayloadBytes && usage.values <= maxPayloadValues;
    }

    Pimbra::JsonTextUsage usageOf (const juce::String& text)
    {
        return PayloadBudget::measure (text).value_or (Pimbra::JsonTextUsage { writtenXmlAttributeBytes (text), 0 });
    }

    /** The JSON texts of a state's payloads, each written once; the optional ones are empty when left out. */
    struct PayloadTexts
    {
        juce::String livePattern, baseline, fillBase, project, chain;

        static PayloadTexts of (const WriteValues& values)
        {
            PayloadTexts texts;
            texts.livePattern = toJsonText (values.livePattern.toJson (true));

            if (values.patternBufferDirty && values.stagedProjectBaseline.has_value())
                texts.baseline = values.stagedProjectBaseline->toJson (true);

            if (values.fillBasePattern.has_value())
                texts.fillBase = toJsonText (values.fillBasePattern->toJson (true));

            texts.project = values.project.toJson (true);
            texts.chain = chainText (values.activeChain);
            return texts;
        }

        static juce::String chainText (const std::vector<Pimbra::PatternData>& sequence)
        {
            SongMode::SongChain chain;
            chain.sequence = sequence;
            return chain.toJson();
        }

        /** All five together, as the reader's budget counts them (it parses fewer: the chain only without a
            project, the baseline only while dirty). */
        bool fitTogether() const;
    };

    /** What each payload of a state's save takes, each text written and measured once; a text that breaks one
        of the parser's other rules counts its bytes only, and makes the save not fit. */
    struct PayloadUsages
    {
        Pimbra::JsonTextUsage livePattern, baseline, fillBase, project, chain;
        bool allMeasured = true;

        static PayloadUsages of (const PayloadTexts& texts)
        {
            PayloadUsages usages;

            for (auto [text, usage] : { std::pair (&texts.livePattern, &usages.livePattern),
                                        std::pair (&texts.baseline, &usages.baseline),
                                        std::pair (&texts.fillBase, &usages.fillBase),
                                        std::pair (&texts.project, &usages.project),
                                        std::pair (&texts.chain, &usages.chain) })
            {
                const auto measured = PayloadBudget::measure (*text);
                usages.allMeasured = usages.allMeasured && measured.has_value();
                *usage = measured.value_or (Pimbra::JsonTextUsage { writtenXmlAttributeBytes (*text), 0 });
            }

            return usages;
        }

        bool fitTogether() const
        {
            return allMeasured && fitsBudget (project + livePattern + fillBase + chain + baseline);
        }
    };

    bool PayloadTexts::fitTogether() const { return PayloadUsages::of (*this).fitTogether(); }

    /** True when the measures are those of this project's sections, one for each. */
    bool measuresOf (const ProjectSaveMeasures* saves, const SongMode::SectionedProject& project)
    {
        return saves != nullptr && saves->sections.size() == project.sections.size() && ! project.sections.empty();
    }

    /** The usages of a state's payloads, as PayloadUsages::of (PayloadTexts::of (values)) gives them, but the
        project and the baseline taken from their measures where those are given: a song's text is not written
        only to be measured. */
    PayloadUsages usagesOf (const WriteValues& values,
                            const ProjectSaveMeasures* projectSaves,
                            const ProjectSaveMeasures* baselineSaves)
    {
        const auto withBaseline = values.patternBufferDirty && values.stagedProjectBaseline.has_value();
        const auto projectMeasured = measuresOf (projectSaves, values.project);
        const auto baselineMeasured = withBaseline && measuresOf (baselineSaves, *values.stagedProjectBaseline);

        PayloadTexts texts;
        texts.livePattern = toJsonText (values.livePattern.toJson (true));

        if (withBaseline && ! baselineMeasured)
            texts.baseline = values.stagedProjectBaseline->toJson (true);

        if (values.fillBasePattern.has_value())
            texts.fillBase = toJsonText (values.fillBasePattern->toJson (true));

        if (! projectMeasured)
            texts.project = values.project.toJson (true);

        texts.chain = PayloadTexts::chainText (values.activeChain);

        auto usages = PayloadUsages::of (texts);

        if (projectMeasured)
            usages.project = projectSaveOf (*projectSaves, values.project.activeSectionIndex);

        if (baselineMeasured)
            usages.baseline = projectSaveOf (*baselineSaves, values.stagedProjectBaseline->activeSectionIndex);

        return usages;
    }

    /** How many leading sections a cut keeps, and what they take with the active one's chain: an upper bound
        of the kept project's and chain's measure, as the one-by-one measures of its sections add up. Without a
        bound, not even the first section fitted by its measure. */
    struct SectionsThatFit
    {
        size_t count = 1;
        std::optional<Pimbra::JsonTextUsage> projectAndChainBound;
    };

    /** The most leading sections (at least one) whose saves, with the chain of the section that is then
        active and the fixed payloads, fit within the budget by their one-by-one measures. Only the chains
        of sections that can be the active one are written. */
    SectionsThatFit countSectionsThatFitBeside (const SongMode::SectionedProject& project,
                                                const Pimbra::JsonTextUsage& fixed,
                                                const ProjectSaveMeasures* measured)
    {
        // Measures a read took of this project are its sections' measures: they are not taken again.
        const auto sections = measured != nullptr && measured->sections.size() == project.sections.size()
                                  ? std::vector<std::optional<Pimbra::JsonTextUsage>> (measured->sections.begin(),
                                                                                       measured->sections.end())
                                  : measureSections (project);
        std::map<size_t, Pimbra::JsonTextUsage> chains;

        const auto chainOf = [&] (size_t index) -> const Pimbra::JsonTextUsage&
        {
            auto found = chains.find (index);

            if (found == chains.end())
                found =
                    chains.emplace (index, usageOf (PayloadTexts::chainText (project.sections[index].sequence))).first;

            return found->second;
        };

        Pimbra::JsonTextUsage prefix { 0, valuesAroundSections };
        SectionsThatFit best;

        for (size_t kept = 0; kept < sections.size(); ++kept)
        {
            if (! sections[kept].has_value())
                break;

            prefix =
                prefix + Pimbra::JsonTextUsage { sections[kept]->bytes, sections[kept]->values - valuesAroundSections };
            const auto active = (size_t) juce::jlimit (0, (int) kept, project.activeSectionIndex);
            const auto withChain = prefix + chainOf (active);

            if (! fitsBudget (withChain + fixed))
                break;

            best = { kept + 1, withChain };
        }

        return best;
    }

    std::unique_ptr<juce::XmlElement> writeDocument (const WriteValues& values, const PayloadTexts& payloads)
    {
        auto root = std::make_unique<juce::XmlElement> ("PimbraState");
        root->setAttribute ("selectedSection", values.selectedSection);
        root->setAttribute ("selectedPatternIndex", values.selectedPatternIndex);
        root->setAttribute ("selectedSongSlotIndex", values.selectedSongSlotIndex);
        root->setAttribute ("patternBufferDirty", values.patternBufferDirty ? "1" : "0");
        root->setAttribute ("octaveOffset", values.octaveOffset);
        root->setAttribute ("deviceProfileId", values.deviceProfileId);

        if (values.parameterState.isValid())
            if (auto parameters = values.parameterState.createXml())
                root->addChildElement (parameters.release());

        addPayloadChild (*root, "LivePattern", payloads.livePattern);

        if (values.patternBufferDirty && values.stagedProjectBaseline.has_value())
        {
            addPayloadChild (*root, "DirtyProjectBaseline", payloads.baseline);
            const auto origins =
                values.slotOrigins.size() > (size_t) SlotReferences::maxSavedOrigins
                    ? std::vector<SlotOrigin> (values.slotOrigins.begin(),
                                               values.slotOrigins.begin() + SlotReferences::maxSavedOrigins)
                    : values.slotOrigins;
            root->createNewChildElement ("SlotOrigins")->setAttribute ("slots", originsText (origins));
        }

        if (values.fillBasePattern.has_value())
            addPayloadChild (*root, "FillBasePattern", payloads.fillBase);

        auto* noteLayers = root->createNewChildElement ("NoteLayers");

        for (const auto& [row, flags] : values.noteLayerMasks)
        {
            auto* instrument = noteLayers->createNewChildElement ("Instrument");
            instrument->setAttribute ("id", row);
            instrument->setAttribute ("flags", joinFlags (flags));
        }

        auto* channels = root->createNewChildElement ("MidiChannels");

        for (const auto& [row, channel] : values.channelMap)
        {
            auto* entry = channels->createNewChildElement ("Channel");
            entry->setAttribute ("instrument", row);
            entry->setAttribute ("channel", channel);
        }

        root->createNewChildElement ("ClockDivisions");
        addPayloadChild (*root, "SectionedProject", payloads.project);
        addPayloadChild (*root, "SongChain", payloads.chain);

        return root;
    }
} // namespace

bool savesWithinBudget (const WriteValues& values) { return PayloadTexts::of (values).fitTogether(); }

bool restoredSaveFitsByReadBounds (const ReadValues& read, const RestoredSaveParts& parts)
{
    if (! read.projectSaves.has_value() || (parts.withBaseline && ! read.baselineSaves.has_value()))
        return false;

    // The small payloads are written and measured as a save does; the song's bounds take the place of its
    // measures, which they are not below.
    PayloadTexts texts;
    texts.livePattern = toJsonText (parts.livePattern.toJson (true));

    if (parts.fillBasePattern.has_value())
        texts.fillBase = toJsonText (parts.fillBasePattern->toJson (true));

    texts.chain = PayloadTexts::chainText (parts.activeChain);

    auto usages = PayloadUsages::of (texts);
    usages.project = read.projectSaves->bound;
    usages.baseline = parts.withBaseline ? read.baselineSaves->bound : Pimbra::JsonTextUsage {};
    return usages.fitTogether();
}

Pimbra::JsonTextUsage projectSaveOf (const ProjectSaveMeasures& saves, int activeSectionIndex)
{
    // Each section's save alone is the text around one section (with active index 0) and the section; the whole
    // is that text around all of them, with a separator between two. What one more section adds beside its own
    // text is measured once, from a project of one and of two plain sections.
    static const auto betweenTwo = []
    {
        SongMode::SectionedProject project;
        project.sections.resize (2);
        const auto one = PayloadBudget::measure (project.sectionAloneToJson (0, true));
        const auto two = PayloadBudget::measure (project.toJson (true));
        jassert (one.has_value() && two.has_value());
        return std::pair { (long long) two->bytes - 2 * (long long) one->bytes,
                           (long long) two->values - 2 * (long long) one->values };
    }();

    long long bytes = 0, values = 0;

    for (const auto& section : saves.sections)
    {
        bytes += (long long) section.bytes;
        values += section.values;
    }

    const auto between = (long long) saves.sections.size() - 1;
    bytes += between * betweenTwo.first;
    values += between * betweenTwo.second;

    // The sections' saves alone write the active index as "0".
    bytes += (long long) writtenXmlAttributeBytes (juce::String (activeSectionIndex)) - 1;
    return { (size_t) juce::jmax (0ll, bytes), (int) juce::jmax (0ll, values) };
}

bool keepWithinBudget (WriteValues& values,
                       const ProjectSaveMeasures* projectSaves,
                       const ProjectSaveMeasures* baselineSaves)
{
    // Written once and measured, or taken from the song's measures; a song's texts are let go before the cut is
    // worked out.
    const auto usages = usagesOf (values, projectSaves, baselineSaves);

    if (usages.fitTogether())
        return false;

    const auto fixed = usages.livePattern + usages.fillBase;

    // The reader takes the project first and keeps the patterns; the Revert target is the first to go.
    const auto sectionsBefore = values.project.sections.size();
    auto& project = values.project;
    const auto fitting = countSectionsThatFitBeside (project, fixed, projectSaves);
    const auto sectionsKept = juce::jmin (sectionsBefore, fitting.count);

    project.sections.resize (sectionsKept);

    // A project kept as it was measured, beside the chain that was measured with it, keeps their measures.
    const auto keptWhole = ! project.normalise() && sectionsKept == sectionsBefore
                           && project.getActiveSection()->sequence == values.activeChain;

    const auto projectAndChain = [&] {
        return usageOf (project.toJson (true))
               + usageOf (PayloadTexts::chainText (project.getActiveSection()->sequence));
    };

    // The one-by-one measures of the kept sections add up to more than their save takes, so the cut fits by
    // them without writing it again. One section always fits: its chain holds at most 16 patterns, each within
    // PatternLimits, far below the budget even with its copy as the chain.
    Pimbra::JsonTextUsage kept;
    auto keptIsExact = true;

    const auto measureKept = [&]
    {
        kept = projectAndChain() + fixed;
        keptIsExact = true;
    };

    if (keptWhole)
    {
        kept = usages.project + usages.chain + fixed;
    }
    else if (fitting.projectAndChainBound.has_value())
    {
        kept = *fitting.projectAndChainBound + fixed;
        keptIsExact = false;
    }
    else
    {
        measureKept();
    }

    while (project.sections.size() > 1 && ! fitsBudget (kept))
    {
        if (keptIsExact)
        {
            project.sections.pop_back();
            project.normalise();
        }

        measureKept();
    }

    if (project.sections.size() != sectionsBefore || project.getActiveSection()->sequence != values.activeChain)
    {
        // What a restore of this save makes of the selection: the active section's chain and name, and a slot
        // inside that chain.
        const auto& active = *project.getActiveSection();
        values.activeChain = active.sequence;
        values.selectedSection = active.name;
        const auto chainLength = (int) values.activeChain.size();

        if (values.selectedSongSlotIndex < 0 || values.selectedSongSlotIndex >= chainLength)
            values.selectedSongSlotIndex = chainLength > 0 ? 0 : -1;
    }

    // The Revert target stays when it fits beside what is kept by its exact measure, not only by the bound.
    const auto baselineFits = [&] { return fitsBudget (kept + usages.baseline); };

    if (values.patternBufferDirty && values.stagedProjectBaseline.has_value() && ! baselineFits())
    {
        if (! keptIsExact)
            measureKept();

        if (! baselineFits())
            values.stagedProjectBaseline.reset();
    }

    return true;
}

std::unique_ptr<juce::XmlElement> makeDocument (const WriteValues& values)
{
    auto payloads = PayloadTexts::of (values);

    if (payloads.fitTogether())
        return writeDocument (values, payloads);

    auto kept = values;
    keepWithinBudget (kept);
    return writeDocument (kept, PayloadTexts::of (kept));
}

juce::MemoryBlock makeChunk (const WriteValues& values) { return Pimbra::xmlChunkOf (*makeDocument (values)); }

bool readChunk (const void* data, int sizeInBytes, ReadValues& values)
{
    Pimbra::PlainXmlLimits limits;
    limits.maxDepth = maxElementDepth;
    const auto document = readWrappedDocument (data, sizeInBytes, limits);

    if (! document.has_value() || ! document->hasTagName ("PimbraState"))
        return false;

    const auto* root = &*document;

    ReadValues read;
    read.selectedSection = root->getStringAttribute ("selectedSection");
    read.selectedPatternIndex = intAttribute (*root, "selectedPatternIndex", -1);
    read.selectedSongSlotIndex = intAttribute (*root, "selectedSongSlotIndex", 0);
    read.patternBufferDirty = root->getBoolAttribute ("patternBufferDirty", false);
    read.octaveOffset = intAttribute (*root, "octaveOffset", 0);
    read.deviceProfileId = root->getStringAttribute ("deviceProfileId", "gm_standard");

    if (auto* parameters = root->getChildByName (parameterTreeType.toString()))
    {
        read.parameterState = readParameterState (*parameters);
    }
    else
    {
        read.legacyHumanize = readLegacyNumber (*root, "humanize");
        read.legacyDrift = readLegacyNumber (*root, "analogueDrift");
        read.legacyChaos = readLegacyNumber (*root, "chaos");
    }

    // All the JSON payloads share one budget, each taken before it is parsed; one that does not fit in what
    // the ones before it left counts as missing, as one that does not parse. The project goes first: the
    // rest has fallbacks.
    PayloadBudget budget;
    auto project = readProjectPayload (root->getChildByName ("SectionedProject"), budget);
    read.project = std::move (project.project);
    read.projectSaves = std::move (project.saves);
    read.livePattern = readPatternPayload (*root, "LivePattern", budget);
    read.fillBasePattern = readPatternPayload (*root, "FillBasePattern", budget);

    if (auto* noteLayers = root->getChildByName ("NoteLayers"))
    {
        NoteLayerMasks masks;

        for (const auto& instrument : noteLayers->children)
        {
            if (! instrument.hasTagName ("Instrument"))
                continue;

            const auto row = intAttribute (instrument, "id", -1);

            if (row >= 0 && row <= 5)
                masks[row] = splitFlags (instrument.getStringAttribute ("flags"));
        }

        read.noteLayerMasks = std::move (masks);
    }
    else if (! read.livePattern.has_value())
    {
        if (auto* mappings = root->getChildByName ("MidiMappings"))
        {
            for (const auto& mapping : mappings->children)
            {
                const auto row = mapping.hasTagName ("Mapping") ? intAttribute (mapping, "instrument", -1) : -1;

                if (row >= 0 && row <= 5)
                    read.legacyNoteMappings[row] = intAttribute (mapping, "note", 0);
            }
        }
    }

    if (auto* channels = root->getChildByName ("MidiChannels"))
    {
        for (const auto& entry : channels->children)
        {
            if (! entry.hasTagName ("Channel"))
                continue;

            const auto row = intAttribute (entry, "instrument", -1);
            const auto channel = intAttribute (entry, "channel", 1);

            if (row >= 0 && row <= 5 && channel >= 1 && channel <= 16)
                read.channelMap[row] = channel;
        }
    }

    if (auto* divisions = root->getChildByName ("ClockDivisions"))
    {
        for (const auto& division : divisions->children)
        {
            const auto row = division.hasTagName ("Division") ? intAttribute (division, "instrument", -1) : -1;

            if (row >= 0 && row <= 5)
                read.clockDivisionsNamedRow = true;
        }
    }

    if (! read.project.has_value())
    {
        if (auto* chainElement = root->getChildByName ("SongChain"))
        {
            const auto payload = chainElement->getStringAttribute ("jsonPayload");

            if (payload.isNotEmpty())
            {
                SongMode::SongChain chain;
                juce::String error;

                if (budget.take (payload) && chain.parseJson (payload, error))
                    read.chain = std::move (chain);
            }
            else
            {
                read.chainFromSteps = true;
                int looked = 0;

                for (const auto& step : chainElement->children)
                {
                    if (! step.hasTagName ("Step"))
                        continue;

                    if (looked++ >= maxStepChildren)
                        break;

                    if (step.hasAttribute ("patternIndex"))
                        read.stepPatternIndices.push_back (intAttribute (step, "patternIndex", 0));
                }
            }
        }
    }

    if (read.patternBufferDirty)
    {
        auto baseline = readProjectPayload (root->getChildByName ("DirtyProjectBaseline"), budget);
        read.stagedProjectBaseline = std::move (baseline.project);
        read.baselineSaves = std::move (baseline.saves);
    }

    if (read.stagedProjectBaseline.has_value())
        if (const auto* origins = root->getChildByName ("SlotOrigins"))
            read.slotOrigins = readOrigins (origins->getStringAttribute ("slots"));

    values = std::move (read);
    return true;
}

juce::ValueTree keepKnownParameters (const juce::ValueTree& tree, const juce::AudioProcessorValueTreeState& parameters)
{
    if (! tree.isValid())
        return tree;

    juce::ValueTree kept (tree.getType());
    kept.copyPropertiesFrom (tree, nullptr);
    juce::StringArray seen;

    for (const auto& child : tree)
    {
        const auto id = child.getProperty (parameterIdProperty).toString();

        if (parameters.getParameter (id) != nullptr && ! seen.contains (id))
        {
            seen.add (id);
            kept.appendChild (child.createCopy(), nullptr);
        }
    }

    return kept;
}

Pimbra::PatternData makeFallbackChainPattern (const std::optional<Pimbra::PatternData>& restoredLivePattern,
                                              const std::vector<Pimbra::PatternData>& library,
                                              int selectedPatternIndex,
                                              const Pimbra::PatternData& currentPattern)
{
    Pimbra::PatternData pattern;

    if (restoredLivePattern.has_value())
        pattern = *restoredLivePattern;
    else if (selectedPatternIndex >= 0 && selectedPatternIndex < (int) library.size())
        pattern = library[(size_t) selectedPatternIndex];
    else
        pattern = currentPattern;

    if (pattern.name.empty())
        pattern.name = "Init";

    if (pattern.section.empty())
        pattern.section = "Basic Patterns";

    return pattern;
}

SongMode::SectionedProject makeRestoredProject (ReadValues& values,
                                                const std::vector<Pimbra::PatternData>& library,
                                                const Pimbra::PatternData& fallbackPattern,
                                                int& selectedSongSlotIndex)
{
    SongMode::SectionedProject project;
    const auto readProject = values.project.has_value();

    if (readProject)
    {
        // Taken, not copied: a song's texts are held once.
        project = std::move (*values.project);
        values.project.reset();
    }
    else
    {
        std::vector<Pimbra::PatternData> chain;

        if (values.chain.has_value())
        {
            chain = values.chain->sequence;
        }
        else if (values.chainFromSteps)
        {
            for (auto index : values.stepPatternIndices)
            {
                if (index < 0 || index >= (int) library.size() || (int) chain.size() >= SongMode::maxPatternsPerChain)
                    continue;

                const auto& pattern = library[(size_t) index];

                if (chain.empty() || ! (pattern == chain.back()))
                    chain.push_back (pattern);
            }
        }

        if (chain.empty())
        {
            chain.push_back (fallbackPattern);
            selectedSongSlotIndex = 0;
        }

        SongMode::Section section;
        // Cut and trimmed as a project's section names are when read back, so the next save restores to itself
        // (and a section name cannot fill the payloads' budget).
        const auto name =
            Pimbra::trimWhiteSpace (Pimbra::limitUtf8Bytes (Pimbra::trimWhiteSpace (values.selectedSection),
                                                            Pimbra::PatternLimits::maxNameBytes));
        section.name = name.isEmpty() ? juce::String ("Section 1") : name;
        section.speed = 2;
        section.humanize = section.drift = section.chaos = 0.0f;
        section.sequence = std::move (chain);

        project.sections = { std::move (section) };
        project.activeSectionIndex = 0;
    }

    auto changed = project.normalise();
    bool filledChains = false;

    for (size_t i = 0; i < project.sections.size(); ++i)
    {
        auto& section = project.sections[i];

        if (Pimbra::trimWhiteSpace (section.name).isEmpty())
        {
            section.name = "Section " + juce::String ((int) i + 1);
            changed = true;
        }

        if (section.sequence.empty())
        {
            section.sequence.push_back (fallbackPattern);
            filledChains = true;
        }
    }

    // A stored project was kept to what saves within the limits as it was read, and its save's bound holds
    // while it stays as read; the fallback's copies, or a project built from the older chain, are measured here.
    if (filledChains || ! readProject)
        values.projectSaves = keepWhatSavesWithinLimits (project);
    else if (changed)
        values.projectSaves.reset();

    return project;
}
} // namespace HostStateDocument
