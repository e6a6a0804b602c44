#include "processor/state/HostStateDocument.h"

#include "model/JsonGuard.h"
#include "model/JsonHelpers.h"

#include <cmath>
#include <cstring>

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
    int intAttribute (const juce::XmlElement& element, const char* name, int defaultValue)
    {
        if (! element.hasAttribute (name))
            return defaultValue;

        return Pimbra::leadingIntOfText (element.getStringAttribute (name));
    }

    /** The UTF-8 text the wrapper holds, without parsing it: empty when the wrapper's sizes do not allow one. */
    juce::String wrappedText (const void* data, int sizeInBytes)
    {
        if (data == nullptr || sizeInBytes <= 8 || (size_t) sizeInBytes > maxStateBytes)
            return {};

        const auto stated = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));

        if (stated <= 0)
            return {};

        const auto* text = static_cast<const char*> (data) + 8;
        const auto length = juce::jmin (sizeInBytes - 8, stated);

        // Text that is no UTF-8 is no state of ours, and the framework's decoder must never see it.
        if (! juce::CharPointer_UTF8::isValidString (text, length))
            return {};

        return juce::String::fromUTF8 (text, length);
    }

    /** Tag names are compared ignoring case, as the framework's own lookup does, but without its complaint
        about a name that differs in case only: such a chunk is valid input here. */
    bool hasTagNameIgnoringCase (const juce::XmlElement& element, juce::StringRef tagName)
    {
        return element.getTagName().equalsIgnoreCase (tagName);
    }

    const juce::XmlElement* findChild (const juce::XmlElement& parent, juce::StringRef tagName)
    {
        for (const auto* child : parent.getChildIterator())
            if (hasTagNameIgnoringCase (*child, tagName))
                return child;

        return nullptr;
    }

    std::vector<const juce::XmlElement*> childrenNamed (const juce::XmlElement& parent, juce::StringRef tagName)
    {
        std::vector<const juce::XmlElement*> children;

        for (const auto* child : parent.getChildIterator())
            if (hasTagNameIgnoringCase (*child, tagName))
                children.push_back (child);

        return children;
    }

    /** Checks the text before the framework's XML parser sees it. That parser recurses once per element
        level and keeps going after many of its own errors, and it skips text in ways that are easy to get
        wrong (an unknown entity runs to the next ";", a numeric one may swallow the character after it, an
        instruction runs to "?>", a closing tag to ">"). So rather than guess at its depth, this accepts only a
        plain form that it reads exactly as the parser does, and nests no deeper than maxElementDepth:
        elements with quoted attributes, the five named entities and numeric ones, and processing instructions
        before the document element (an older writer's header; inside an element the parser may loop on one for
        ever). Declarations, entity definitions, comments and CDATA ("<!") are refused, as is anything the
        parser would only get through by recovering from an error. Nothing after the document element is
        looked at, as the parser reads nothing there either.
    */
    class PlainXmlChecker
    {
    public:
        explicit PlainXmlChecker (const juce::String& text) : p (text.getCharPointer()) {}

        bool isPlainAndShallow()
        {
            for (;;)
            {
                const auto c = p.getAndAdvance();

                if (c == 0)
                    return true;

                if (c == '&')
                {
                    if (! skipEntity())
                        return false;
                }
                else if (c == '<')
                {
                    const auto next = *p;

                    if (next == '!')
                        return false;

                    if (next == '?')
                    {
                        // Inside an element the parser loops for ever on an instruction followed by text.
                        if (depth > 0)
                            return false;

                        ++p;

                        if (! skipPast ("?>"))
                            return false;
                    }
                    else if (next == '/')
                    {
                        // The document element has ended, or every open element ends here for want of a ">".
                        if (--depth <= 0 || ! skipPast (">"))
                            return true;
                    }
                    else if (! readOpeningTag())
                    {
                        return false;
                    }
                    else if (depth <= 0)
                    {
                        return true; // an empty document element
                    }
                }
            }
        }

    private:
        static bool isNameCharacter (juce::juce_wchar c)
        {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'
                   || c == ':' || c == '.';
        }

        static bool isBlank (juce::juce_wchar c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

        void skipBlanks()
        {
            while (isBlank (*p))
                ++p;
        }

        bool readName()
        {
            if (! isNameCharacter (*p))
                return false;

            while (isNameCharacter (*p))
                ++p;

            return true;
        }

        bool skipPast (const char* terminator)
        {
            const auto index = p.indexOf (juce::CharPointer_ASCII (terminator));

            if (index < 0)
                return false;

            p += index + (int) std::strlen (terminator);
            return true;
        }

        /** After the "&": one of the forms the parser reads to their ";" and no further. */
        bool skipEntity()
        {
            for (const auto* named : { "amp;", "quot;", "apos;", "lt;", "gt;" })
            {
                if (p.compareIgnoreCaseUpTo (juce::CharPointer_ASCII (named), (int) std::strlen (named)) == 0)
                {
                    p += (int) std::strlen (named);
                    return true;
                }
            }

            if (p.getAndAdvance() != '#')
                return false;

            const bool hex = (*p == 'x' || *p == 'X');
            const int maxDigits = hex ? 8 : 12;

            if (hex)
                ++p;

            int digits = 0;

            for (; *p != ';'; ++p)
            {
                const bool isDigit =
                    hex ? juce::CharacterFunctions::getHexDigitValue (*p) >= 0 : (*p >= '0' && *p <= '9');

                if (! isDigit || ++digits > maxDigits)
                    return false;
            }

            ++p;
            return digits > 0;
        }

        /** After the "<": a name, then quoted attributes, then ">" (one level deeper) or "/>". */
        bool readOpeningTag()
        {
            if (! readName())
                return false;

            for (;;)
            {
                skipBlanks();

                if (*p == '/' && p[1] == '>')
                {
                    p += 2;
                    return true;
                }

                if (*p == '>')
                {
                    ++p;
                    return ++depth <= maxElementDepth;
                }

                if (! readName())
                    return false;

                skipBlanks();

                if (p.getAndAdvance() != '=')
                    return false;

                skipBlanks();
                const auto quote = p.getAndAdvance();

                if (quote != '"' && quote != '\'')
                    return false;

                for (auto c = p.getAndAdvance(); c != quote; c = p.getAndAdvance())
                    if (c == 0 || (c == '&' && ! skipEntity()))
                        return false;
            }
        }

        juce::String::CharPointerType p;
        int depth = 0;
    };

    bool isPlainShallowXml (const juce::String& text) { return PlainXmlChecker (text).isPlainAndShallow(); }

    std::optional<Pimbra::PatternData> readPatternPayload (const juce::XmlElement& root, const char* tag)
    {
        if (auto* child = findChild (root, tag))
        {
            const auto parsed = Pimbra::parseGuardedJson (child->getStringAttribute ("jsonPayload"));

            if (Pimbra::isJsonObject (parsed))
                return Pimbra::PatternData::fromJson (parsed);
        }

        return std::nullopt;
    }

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
        const auto stored = juce::ValueTree::fromXml (element);

        if (! stored.isValid() || ! stored.getType().toString().equalsIgnoreCase (parameterTreeType.toString()))
            return {};

        juce::ValueTree clean (parameterTreeType);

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

            if (! id.isString() || id.toString().isEmpty())
                continue;

            juce::ValueTree param (parameterChildType);
            param.setProperty (parameterIdProperty, id, nullptr);

            const auto value = child.getProperty (parameterValueProperty);

            if (! value.isVoid() && ! value.isObject() && std::isfinite ((double) value))
                param.setProperty (parameterValueProperty, value, nullptr);

            clean.appendChild (param, nullptr);
        }

        return clean;
    }

    std::optional<double> readLegacyNumber (const juce::XmlElement& root, const char* name)
    {
        if (! root.hasAttribute (name))
            return std::nullopt;

        const auto number = root.getDoubleAttribute (name);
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
    const auto text = wrappedText (data, sizeInBytes);

    if (text.isEmpty() || ! isPlainShallowXml (text))
        return false;

    const auto root = juce::AudioProcessor::getXmlFromBinary (data, sizeInBytes);

    if (root == nullptr || ! hasTagNameIgnoringCase (*root, "PimbraState"))
        return false;

    ReadValues read;
    read.selectedSection = root->getStringAttribute ("selectedSection");
    read.selectedPatternIndex = intAttribute (*root, "selectedPatternIndex", -1);
    read.selectedSongSlotIndex = intAttribute (*root, "selectedSongSlotIndex", 0);
    read.patternBufferDirty = root->getBoolAttribute ("patternBufferDirty", false);
    read.octaveOffset = intAttribute (*root, "octaveOffset", 0);
    read.deviceProfileId = root->getStringAttribute ("deviceProfileId", "gm_standard");

    if (auto* parameters = findChild (*root, parameterTreeType))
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

    if (auto* noteLayers = findChild (*root, "NoteLayers"))
    {
        NoteLayerMasks masks;

        for (auto* instrument : childrenNamed (*noteLayers, "Instrument"))
        {
            const auto row = intAttribute (*instrument, "id", -1);

            if (row >= 0 && row <= 5)
                masks[row] = splitFlags (instrument->getStringAttribute ("flags"));
        }

        read.noteLayerMasks = std::move (masks);
    }
    else if (! read.livePattern.has_value())
    {
        if (auto* mappings = findChild (*root, "MidiMappings"))
        {
            for (auto* mapping : childrenNamed (*mappings, "Mapping"))
            {
                const auto row = intAttribute (*mapping, "instrument", -1);

                if (row >= 0 && row <= 5)
                    read.legacyNoteMappings[row] = intAttribute (*mapping, "note", 0);
            }
        }
    }

    if (auto* channels = findChild (*root, "MidiChannels"))
    {
        for (auto* entry : childrenNamed (*channels, "Channel"))
        {
            const auto row = intAttribute (*entry, "instrument", -1);
            const auto channel = intAttribute (*entry, "channel", 1);

            if (row >= 0 && row <= 5 && channel >= 1 && channel <= 16)
                read.channelMap[row] = channel;
        }
    }

    if (auto* divisions = findChild (*root, "ClockDivisions"))
    {
        for (auto* division : childrenNamed (*divisions, "Division"))
        {
            const auto row = intAttribute (*division, "instrument", -1);

            if (row >= 0 && row <= 5)
                read.clockDivisionsNamedRow = true;
        }
    }

    read.project = readProjectPayload (findChild (*root, "SectionedProject"));

    if (! read.project.has_value())
    {
        if (auto* chainElement = findChild (*root, "SongChain"))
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

                for (auto* step : childrenNamed (*chainElement, "Step"))
                {
                    if (looked++ >= maxStepChildren)
                        break;

                    if (step->hasAttribute ("patternIndex"))
                        read.stepPatternIndices.push_back (intAttribute (*step, "patternIndex", 0));
                }
            }
        }
    }

    if (read.patternBufferDirty)
        read.stagedProjectBaseline = readProjectPayload (findChild (*root, "DirtyProjectBaseline"));

    values = std::move (read);
    return true;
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
        section.name = values.selectedSection.isEmpty() ? juce::String ("Section 1") : values.selectedSection;
        section.speed = 2;
        section.humanize = section.drift = section.chaos = 0.0f;
        section.sequence = std::move (chain);

        project.sections = { std::move (section) };
        project.activeSectionIndex = 0;
    }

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
