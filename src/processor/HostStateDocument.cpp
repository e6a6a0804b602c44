/*
 * Turns the plugin's host state into an XML document wrapped in the framework's binary chunk,
 * reads such a chunk back, and rebuilds a project from what was read. makeDocument writes scalar
 * attributes, the parameter tree and JSON payload children; makeChunk wraps that document.
 * readChunk checks the wrapper's sizes and scans the raw text for declarations and nesting depth
 * before the framework's parser sees it, and fills the caller's ReadValues only on success. It
 * also accepts older chunks: loose number attributes, "MidiMappings", and a "SongChain" given as
 * JSON or as "Step" children. makeFallbackChainPattern and makeRestoredProject then turn the read
 * values into a project in which every section has a name and at least one pattern.
 */
#include "processor/HostStateDocument.h"

#include "model/JsonGuard.h"
#include "model/JsonHelpers.h"

#include <cmath>

namespace HostStateDocument
{
namespace
{
    // Names of the parameter tree; readParameterState rebuilds the kept tree with exactly these,
    // whatever case the chunk used.
    const juce::Identifier parameterTreeType ("PimbraAPVTS");
    const juce::Identifier parameterChildType ("PARAM");
    const juce::Identifier parameterIdProperty ("id");
    const juce::Identifier parameterValueProperty ("value");

    // Caps how many "Step" children of an old "SongChain" are looked at; steps without a
    // "patternIndex" still count toward it.
    constexpr int maxStepChildren = 16;

    /** Longest note-layer mask kept per row; no output profile offers more note options than this. */
    constexpr int maxMaskFlags = 128;

    // Multi-line JSON with up to 15 decimal places, so stored numbers keep their precision.
    juce::String toJsonText (const juce::var& value) { return juce::JSON::toString (value, false, 15); }

    // Every JSON payload goes into the "jsonPayload" attribute, the one attribute
    // readPatternPayload and readProjectPayload read back.
    juce::XmlElement* addPayloadChild (juce::XmlElement& root, const char* tag, const juce::String& payload)
    {
        auto* child = root.createNewChildElement (tag);
        child->setAttribute ("jsonPayload", payload);
        return child;
    }

    // One digit per flag, comma-separated: {true, false, true} becomes "1,0,1"; an empty mask
    // becomes an empty string.
    juce::String joinFlags (const std::vector<bool>& flags)
    {
        juce::StringArray pieces;

        for (auto flag : flags)
            pieces.add (flag ? "1" : "0");

        return pieces.joinIntoString (",");
    }

    // Inverse of joinFlags: "1,0,1" gives true, false, true; a piece is true when its leading
    // integer is nonzero. At most maxMaskFlags pieces are read, so a longer list is cut off there.
    std::vector<bool> splitFlags (const juce::String& text)
    {
        std::vector<bool> flags;

        if (text.isEmpty())
            return flags;

        int start = 0;

        while ((int) flags.size() < maxMaskFlags)
        {
            const auto comma = text.indexOfChar (start, ',');
            const auto piece = comma < 0 ? text.substring (start) : text.substring (start, comma);
            flags.push_back (Pimbra::leadingIntOfText (piece) != 0);

            if (comma < 0)
                break;

            start = comma + 1;
        }

        return flags;
    }

    /** The UTF-8 text the wrapper holds, without parsing it: empty when the wrapper's sizes do not allow one. */
    juce::String wrappedText (const void* data, int sizeInBytes)
    {
        // The framework's binary wrapper holds a 4-byte magic number, then a 4-byte little-endian
        // text length, then the text; 8 bytes or fewer hold no text, and blocks above
        // maxStateBytes are refused before anything is read.
        if (data == nullptr || sizeInBytes <= 8 || (size_t) sizeInBytes > maxStateBytes)
            return {};

        const auto stated = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));

        // A stated length of zero, or one that turns negative in the int cast, yields no text.
        if (stated <= 0)
            return {};

        // Reads the smaller of the stated length and the bytes actually present: 20 bytes stating
        // 100 give 12 bytes of text.
        return juce::String::fromUTF8 (static_cast<const char*> (data) + 8, juce::jmin (sizeInBytes - 8, stated));
    }

    /** True when the XML text has no declarations or entity definitions ("<!") and nests elements no deeper
        than maxElementDepth; the framework's parser recurses per level and expands declared entities.
    */
    bool isPlainShallowXml (const juce::String& text)
    {
        // quote holds the opening quote character while inside an attribute value; previous is the
        // last character seen, needed to spot "?>" and "/>".
        int depth = 0;
        bool inTag = false;
        bool inProcessingInstruction = false;
        juce::juce_wchar quote = 0;
        juce::juce_wchar previous = 0;

        for (auto p = text.getCharPointer(); ! p.isEmpty();)
        {
            const auto c = p.getAndAdvance();

            // Inside quotes every character is skipped until the matching quote, so '<' or '>' in
            // attribute values neither opens nor closes anything.
            if (quote != 0)
            {
                if (c == quote)
                    quote = 0;
            }
            else if (inProcessingInstruction)
            {
                // A processing instruction ends only at "?>"; what it contains is not checked.
                if (c == '>' && previous == '?')
                    inProcessingInstruction = false;
            }
            else if (inTag)
            {
                if (c == '"' || c == '\'')
                    quote = c;
                else if (c == '>')
                {
                    inTag = false;

                    // A self-closing tag was counted when its '<' opened and is uncounted at "/>":
                    // "<a><b/></a>" peaks at depth 2.
                    if (previous == '/')
                        --depth;
                }
            }
            else if (c == '<')
            {
                // Looks at the next character without consuming it.
                const auto next = *p;

                // Any "<!" is refused, so comments and CDATA sections are refused along with
                // declarations.
                if (next == '!')
                    return false;

                if (next == '?')
                    inProcessingInstruction = true;
                else if (next == '/')
                {
                    // A closing tag lowers the depth; its '/' is consumed so the scan continues
                    // inside the tag up to its '>'.
                    --depth;
                    inTag = true;
                    ++p;
                }
                else
                {
                    // Counting happens before parsing, so a document nested too deep is refused
                    // before the framework's recursive parser reaches it.
                    if (++depth > maxElementDepth)
                        return false;

                    inTag = true;
                }
            }

            previous = c;
        }

        return true;
    }

    // Yields a pattern only when the child exists and its payload parses, under the guard, to a
    // JSON object; a missing child, bad JSON or a non-object gives nullopt.
    std::optional<Pimbra::PatternData> readPatternPayload (const juce::XmlElement& root, const char* tag)
    {
        if (auto* child = root.getChildByName (tag))
        {
            const auto parsed = Pimbra::parseGuardedJson (child->getStringAttribute ("jsonPayload"));

            if (Pimbra::isJsonObject (parsed))
                return Pimbra::PatternData::fromJson (parsed);
        }

        return std::nullopt;
    }

    // Nullopt for a missing child, an empty payload, a parse failure or a project without
    // sections.
    std::optional<SongMode::SectionedProject> readProjectPayload (const juce::XmlElement* child)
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

        // Sections past maxRestoredSections are dropped, and the project is normalised again after
        // the cut.
        if ((int) project.sections.size() > maxRestoredSections)
        {
            project.sections.resize ((size_t) maxRestoredSections);
            project.normalise();
        }

        return project;
    }

    /** Keeps the parameter tree's own properties and its "PARAM" children that carry a text id; a value is
        kept only when it is a finite number. A child without a usable value is kept without one, so the
        parameter goes to its default, as for a stored parameter whose value is missing; anything else a
        chunk carries there is dropped before it reaches the parameters. Element names are compared
        ignoring case, as the rest of the document's are, and the kept tree has the canonical names.
    */
    juce::ValueTree readParameterState (const juce::XmlElement& element)
    {
        // Element names arrive as attributes turned into tree properties, so the type is compared
        // ignoring case.
        const auto stored = juce::ValueTree::fromXml (element);

        if (! stored.isValid() || ! stored.getType().toString().equalsIgnoreCase (parameterTreeType.toString()))
            return {};

        juce::ValueTree clean (parameterTreeType);

        // The tree's own properties are copied unchanged; only the children are filtered.
        for (int i = 0; i < stored.getNumProperties(); ++i)
        {
            const auto name = stored.getPropertyName (i);
            clean.setProperty (name, stored.getProperty (name), nullptr);
        }

        for (const auto& child : stored)
        {
            if (! child.getType().toString().equalsIgnoreCase (parameterChildType.toString()))
                continue;

            const auto id = child.getProperty (parameterIdProperty);

            // Children whose id is not a non-empty string are dropped entirely.
            if (! id.isString() || id.toString().isEmpty())
                continue;

            juce::ValueTree param (parameterChildType);
            param.setProperty (parameterIdProperty, id, nullptr);

            const auto value = child.getProperty (parameterValueProperty);

            // Values that are missing, objects, or that convert to a non-finite double are left
            // out, so that parameter gets its default.
            if (! value.isVoid() && ! value.isObject() && std::isfinite ((double) value))
                param.setProperty (parameterValueProperty, value, nullptr);

            clean.appendChild (param, nullptr);
        }

        return clean;
    }

    // Nullopt when the attribute is absent; present but non-finite reads as 0.0, as does text that
    // is not a number.
    std::optional<double> readLegacyNumber (const juce::XmlElement& root, const char* name)
    {
        if (! root.hasAttribute (name))
            return std::nullopt;

        const auto number = root.getDoubleAttribute (name);
        return std::isfinite (number) ? number : 0.0;
    }
} // namespace

// makeDocument is the writing side: readChunk expects these tag names, "1"/"0" for the dirty flag,
// and an empty "ClockDivisions" element, which leaves clockDivisionsNamedRow false on reading.
std::unique_ptr<juce::XmlElement> makeDocument (const WriteValues& values)
{
    auto root = std::make_unique<juce::XmlElement> ("PimbraState");
    root->setAttribute ("selectedSection", values.selectedSection);
    root->setAttribute ("selectedPatternIndex", values.selectedPatternIndex);
    root->setAttribute ("selectedSongSlotIndex", values.selectedSongSlotIndex);
    root->setAttribute ("patternBufferDirty", values.patternBufferDirty ? "1" : "0");
    root->setAttribute ("octaveOffset", values.octaveOffset);
    root->setAttribute ("deviceProfileId", values.deviceProfileId);

    // Without a valid tree no parameter child is written; readChunk then looks for the loose
    // number attributes, which this document never writes, so they read as absent.
    if (values.parameterState.isValid())
        if (auto parameters = values.parameterState.createXml())
            root->addChildElement (parameters.release());

    addPayloadChild (*root, "LivePattern", toJsonText (values.livePattern.toJson (true)));

    // The baseline is written only when the buffer is dirty, matching readChunk, which reads it
    // only then.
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

    // The active chain is also written as a "SongChain"; readChunk uses it only when the
    // "SectionedProject" payload is unusable.
    SongMode::SongChain chain;
    chain.sequence = values.activeChain;
    addPayloadChild (*root, "SongChain", chain.toJson());

    return root;
}

// copyXmlToBinary adds the magic number and length header that wrappedText checks when reading.
juce::MemoryBlock makeChunk (const WriteValues& values)
{
    juce::MemoryBlock chunk;
    juce::AudioProcessor::copyXmlToBinary (*makeDocument (values), chunk);
    return chunk;
}

// Fills a local ReadValues and moves it into values only at the end, so a refused chunk leaves the
// caller's values as they were.
bool readChunk (const void* data, int sizeInBytes, ReadValues& values)
{
    const auto text = wrappedText (data, sizeInBytes);

    if (text.isEmpty() || ! isPlainShallowXml (text))
        return false;

    // The framework parses the same bytes again; the plain-text scan above has already gated them.
    const auto root = juce::AudioProcessor::getXmlFromBinary (data, sizeInBytes);

    if (root == nullptr || ! root->hasTagName ("PimbraState"))
        return false;

    ReadValues read;
    read.selectedSection = root->getStringAttribute ("selectedSection");
    read.selectedPatternIndex = root->getIntAttribute ("selectedPatternIndex", -1);
    read.selectedSongSlotIndex = root->getIntAttribute ("selectedSongSlotIndex", 0);
    read.patternBufferDirty = root->getBoolAttribute ("patternBufferDirty", false);
    read.octaveOffset = root->getIntAttribute ("octaveOffset", 0);
    // A chunk without a profile id falls back to "gm_standard".
    read.deviceProfileId = root->getStringAttribute ("deviceProfileId", "gm_standard");

    // The loose humanize, drift and chaos attributes are read only from chunks without a parameter
    // tree.
    if (auto* parameters = root->getChildByName (parameterTreeType))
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

    // Only rows 0..5 are kept; a later "Instrument" for the same row replaces the earlier one.
    if (auto* noteLayers = root->getChildByName ("NoteLayers"))
    {
        NoteLayerMasks masks;

        for (auto* instrument : noteLayers->getChildWithTagNameIterator ("Instrument"))
        {
            const auto row = instrument->getIntAttribute ("id", -1);

            if (row >= 0 && row <= 5)
                masks[row] = splitFlags (instrument->getStringAttribute ("flags"));
        }

        read.noteLayerMasks = std::move (masks);
    }
    else if (! read.livePattern.has_value())
    {
        // The old note mappings are read only when the chunk has neither note layers nor a live
        // pattern.
        if (auto* mappings = root->getChildByName ("MidiMappings"))
        {
            for (auto* mapping : mappings->getChildWithTagNameIterator ("Mapping"))
            {
                const auto row = mapping->getIntAttribute ("instrument", -1);

                if (row >= 0 && row <= 5)
                    read.legacyNoteMappings[row] = mapping->getIntAttribute ("note", 0);
            }
        }
    }

    if (auto* channels = root->getChildByName ("MidiChannels"))
    {
        for (auto* entry : channels->getChildWithTagNameIterator ("Channel"))
        {
            const auto row = entry->getIntAttribute ("instrument", -1);
            // A channel attribute that is missing defaults to 1; channels outside 1..16 and rows
            // outside 0..5 are dropped.
            const auto channel = entry->getIntAttribute ("channel", 1);

            if (row >= 0 && row <= 5 && channel >= 1 && channel <= 16)
                read.channelMap[row] = channel;
        }
    }

    if (auto* divisions = root->getChildByName ("ClockDivisions"))
    {
        for (auto* division : divisions->getChildWithTagNameIterator ("Division"))
        {
            const auto row = division->getIntAttribute ("instrument", -1);

            // Only the presence of a division naming row 0..5 is recorded; the division's contents
            // are not kept.
            if (row >= 0 && row <= 5)
                read.clockDivisionsNamedRow = true;
        }
    }

    read.project = readProjectPayload (root->getChildByName ("SectionedProject"));

    // Chain sources in order: a usable project, else a JSON "SongChain" payload, else its "Step"
    // children. A non-empty payload that fails to parse leaves both chain and chainFromSteps
    // unset.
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

                for (auto* step : chainElement->getChildWithTagNameIterator ("Step"))
                {
                    if (looked++ >= maxStepChildren)
                        break;

                    if (step->hasAttribute ("patternIndex"))
                        read.stepPatternIndices.push_back (step->getIntAttribute ("patternIndex"));
                }
            }
        }
    }

    // The baseline is read only for a dirty buffer, as makeDocument writes it.
    if (read.patternBufferDirty)
        read.stagedProjectBaseline = readProjectPayload (root->getChildByName ("DirtyProjectBaseline"));

    values = std::move (read);
    return true;
}

// Picks the restored live pattern, else the library entry at a valid selected index, else the
// current pattern; an empty name becomes "Init" and an empty section "Basic Patterns".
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

    // A restored project is used as it is; otherwise one section is built from the chain sources.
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
            // Out-of-range indices are skipped, the chain stops growing at maxPatternsPerChain,
            // and a pattern equal to the previous one is not repeated: indices 2, 2, 5, 2 give
            // patterns 2, 5, 2 when patterns 2 and 5 differ.
            for (auto index : values.stepPatternIndices)
            {
                if (index < 0 || index >= (int) library.size() || (int) chain.size() >= SongMode::maxPatternsPerChain)
                    continue;

                const auto& pattern = library[(size_t) index];

                if (chain.empty() || ! (pattern == chain.back()))
                    chain.push_back (pattern);
            }
        }

        // An empty chain gets the fallback pattern, and the caller's slot index is reset to 0;
        // this is the only place it is changed.
        if (chain.empty())
        {
            chain.push_back (fallbackPattern);
            selectedSongSlotIndex = 0;
        }

        SongMode::Section section;
        section.name = values.selectedSection.isEmpty() ? juce::String ("Section 1") : values.selectedSection;
        section.speed = 2;
        section.humanize = section.drift = section.chaos = 0.0f;
        section.sequence = std::move (chain);

        project.sections = { std::move (section) };
        project.activeSectionIndex = 0;
    }

    // After normalising, each section is given a name and a pattern if it lacks one: an unnamed
    // third section becomes "Section 3".
    project.normalise();

    for (size_t i = 0; i < project.sections.size(); ++i)
    {
        auto& section = project.sections[i];

        if (section.name.trim().isEmpty())
            section.name = "Section " + juce::String ((int) i + 1);

        if (section.sequence.empty())
            section.sequence.push_back (fallbackPattern);
    }

    return project;
}
} // namespace HostStateDocument
