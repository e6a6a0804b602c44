#include "processor/state/HostStateDocument.h"

#include "model/JsonGuard.h"
#include "model/JsonHelpers.h"
#include "model/OutsideText.h"
#include "model/PlainXml.h"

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

    /** Longest note-layer mask kept per row; no output profile offers more note options than this. */
    constexpr int maxMaskFlags = 128;

    juce::String toJsonText (const juce::var& value) { return juce::JSON::toString (value, false, 15); }

    juce::XmlElement* addPayloadChild (juce::XmlElement& root, const char* tag, const juce::String& payload)
    {
        auto* child = root.createNewChildElement (tag);
        child->setAttribute ("jsonPayload", payload);
        return child;
    }

    juce::String joinFlags (const std::vector<bool>& flags)
    {
        juce::StringArray pieces;

        for (auto flag : flags)
            pieces.add (flag ? "1" : "0");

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

    /** The first word of the framework's binary wrapper around XML text. */
    constexpr uint32_t xmlWrapperMagic = 0x21324356;

    /** The text the wrapper holds, checked as UTF-8: false when the wrapper's sizes do not allow one or the
        bytes are not valid text. */
    bool wrappedText (const void* data, int sizeInBytes, juce::String& text)
    {
        if (data == nullptr || sizeInBytes <= 8 || (size_t) sizeInBytes > maxStateBytes
            || juce::ByteOrder::littleEndianInt (data) != xmlWrapperMagic)
            return false;

        const auto stated = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));

        if (stated <= 0)
            return false;

        return Pimbra::decodeOutsideText (static_cast<const char*> (data) + 8,
                                          (size_t) juce::jmin (sizeInBytes - 8, stated),
                                          text,
                                          Pimbra::ByteOrderMarks::honour)
               && text.isNotEmpty();
    }

    std::optional<Pimbra::PatternData> readPatternPayload (const Pimbra::PlainXmlElement& root, const char* tag)
    {
        if (auto* child = root.getChildByName (tag))
        {
            const auto parsed = Pimbra::parseGuardedJson (child->getStringAttribute ("jsonPayload"));

            if (Pimbra::isJsonObject (parsed))
                return Pimbra::PatternData::fromJson (parsed);
        }

        return std::nullopt;
    }

    bool savesWithinLimits (const SongMode::SectionedProject& project)
    {
        return Pimbra::isWithinJsonLimits (project.toJson (true));
    }

    /** The sections from the start whose saves, measured one by one as the writer nests them, fit together
        within the parser's limits. Each measure counts the document around its section too (more bytes than
        the comma and line break between two sections), so sections that fit this way fit in one document. */
    size_t countSectionsThatFit (const SongMode::SectionedProject& project)
    {
        constexpr int valuesAroundSections = 3; // the root object, its active index and the section list
        size_t bytes = 0;
        int values = valuesAroundSections;
        size_t kept = 0;

        for (; kept < project.sections.size(); ++kept)
        {
            SongMode::SectionedProject single;
            single.sections = { project.sections[kept] };
            const auto usage = Pimbra::measureJsonText (single.toJson (true));

            if (! usage.has_value())
                break;

            bytes += usage->bytes;
            values += usage->values - valuesAroundSections;

            if (bytes > Pimbra::maxJsonTextBytes || values > Pimbra::maxJsonValues)
                break;
        }

        return kept;
    }

    /** A project is written with its note layers in the multi-line form, one number to a line, and its
        text escaped, so its save can be far larger than the text it was read from. Keeps the first sections
        whose save fits, at least one, and of a single section too large on its own the first patterns. */
    void keepWhatSavesWithinLimits (SongMode::SectionedProject& project)
    {
        const auto fitting = countSectionsThatFit (project);

        if (fitting == project.sections.size())
            return;

        project.sections.resize (juce::jmax ((size_t) 1, fitting));

        if (fitting == 0)
        {
            auto& sequence = project.sections.front().sequence;

            while (sequence.size() > 1 && ! savesWithinLimits (project))
                sequence.pop_back();
        }

        project.normalise();
    }

    std::optional<SongMode::SectionedProject> readProjectPayload (const Pimbra::PlainXmlElement* child)
    {
        if (child == nullptr)
            return std::nullopt;

        const auto payload = child->getStringAttribute ("jsonPayload");

        if (payload.isEmpty())
            return std::nullopt;

        SongMode::SectionedProject project;
        juce::String error;

        if (! project.parseJson (payload, error) || project.sections.empty())
            return std::nullopt;

        if ((int) project.sections.size() > maxRestoredSections)
        {
            project.sections.resize ((size_t) maxRestoredSections);
            project.normalise();
        }

        keepWhatSavesWithinLimits (project);
        return project;
    }

    /** Keeps the parameter tree's own properties and its "PARAM" children that carry a text id; a value is
        kept only when it is a finite number. A child without a usable value is kept without one, so the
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

        for (const auto& [name, value] : element.attributes)
        {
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

            if (const auto* value = child.findAttribute (parameterValueProperty.toString());
                value != nullptr && std::isfinite (value->getDoubleValue()))
                param.setProperty (parameterValueProperty, *value, nullptr);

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

std::unique_ptr<juce::XmlElement> makeDocument (const WriteValues& values)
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

    addPayloadChild (*root, "LivePattern", toJsonText (values.livePattern.toJson (true)));

    if (values.patternBufferDirty && values.stagedProjectBaseline.has_value())
        addPayloadChild (*root, "DirtyProjectBaseline", values.stagedProjectBaseline->toJson (true));

    if (values.fillBasePattern.has_value())
        addPayloadChild (*root, "FillBasePattern", toJsonText (values.fillBasePattern->toJson (true)));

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
    addPayloadChild (*root, "SectionedProject", values.project.toJson (true));

    SongMode::SongChain chain;
    chain.sequence = values.activeChain;
    addPayloadChild (*root, "SongChain", chain.toJson());

    return root;
}

juce::MemoryBlock makeChunk (const WriteValues& values)
{
    juce::MemoryBlock chunk;
    juce::AudioProcessor::copyXmlToBinary (*makeDocument (values), chunk);
    return chunk;
}

bool readChunk (const void* data, int sizeInBytes, ReadValues& values)
{
    juce::String text;

    if (! wrappedText (data, sizeInBytes, text))
        return false;

    Pimbra::PlainXmlLimits limits;
    limits.maxDepth = maxElementDepth;
    const auto document = Pimbra::readPlainXml (text, limits);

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

    read.livePattern = readPatternPayload (*root, "LivePattern");
    read.fillBasePattern = readPatternPayload (*root, "FillBasePattern");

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

    read.project = readProjectPayload (root->getChildByName ("SectionedProject"));

    if (! read.project.has_value())
    {
        if (auto* chainElement = root->getChildByName ("SongChain"))
        {
            const auto payload = chainElement->getStringAttribute ("jsonPayload");

            if (payload.isNotEmpty())
            {
                SongMode::SongChain chain;
                juce::String error;

                if (chain.parseJson (payload, error))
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
        read.stagedProjectBaseline = readProjectPayload (root->getChildByName ("DirtyProjectBaseline"));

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

SongMode::SectionedProject makeRestoredProject (const ReadValues& values,
                                                const std::vector<Pimbra::PatternData>& library,
                                                const Pimbra::PatternData& fallbackPattern,
                                                int& selectedSongSlotIndex)
{
    SongMode::SectionedProject project;

    if (values.project.has_value())
    {
        project = *values.project;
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
        // Trimmed as a project's section names are when read back, so the next save restores to itself.
        const auto name = values.selectedSection.trim();
        section.name = name.isEmpty() ? juce::String ("Section 1") : name;
        section.speed = 2;
        section.humanize = section.drift = section.chaos = 0.0f;
        section.sequence = std::move (chain);

        project.sections = { std::move (section) };
        project.activeSectionIndex = 0;
    }

    project.normalise();
    bool filledChains = false;

    for (size_t i = 0; i < project.sections.size(); ++i)
    {
        auto& section = project.sections[i];

        if (section.name.trim().isEmpty())
            section.name = "Section " + juce::String ((int) i + 1);

        if (section.sequence.empty())
        {
            section.sequence.push_back (fallbackPattern);
            filledChains = true;
        }
    }

    // A stored project was kept to what saves within the limits as it was read; the fallback's copies, or
    // a project built from the older chain, are measured here.
    if (filledChains || ! values.project.has_value())
        keepWhatSavesWithinLimits (project);

    return project;
}
} // namespace HostStateDocument
