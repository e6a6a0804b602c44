#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <utility>
#include <vector>

namespace Pimbra
{
/** Bounds of a plain XML document; no document this system writes comes near them. */
struct PlainXmlLimits
{
    int maxDepth = 16; ///< deepest element level (the document element is level 1)
    int maxChildren = 4096; ///< child elements of one element
    int maxAttributes = 64; ///< attributes of one element
    int maxElements = 65536; ///< elements in the whole document
    int maxDocumentAttributes = 16384; ///< attributes of all elements together
    int maxNameBytes = 256; ///< longest element or attribute name, in bytes
};

/** One element of a plain XML document: its name, its attributes in document order and its child elements.
    Text between elements is checked but not kept. Plain value. */
struct PlainXmlElement
{
    juce::String tagName;
    std::vector<std::pair<juce::String, juce::String>> attributes; // name, value (entities decoded)
    std::vector<PlainXmlElement> children;

    /** Compares ignoring case, as the framework's XmlElement does. */
    bool hasTagName (juce::StringRef name) const;

    /** The value of the first attribute with exactly this name (case included), or nullptr. */
    const juce::String* findAttribute (juce::StringRef name) const;

    bool hasAttribute (juce::StringRef name) const { return findAttribute (name) != nullptr; }

    juce::String getStringAttribute (juce::StringRef name, const juce::String& defaultValue = {}) const;

    /** As the framework reads a boolean attribute: true when its first non-blank character is one of
        "1tTyY". */
    bool getBoolAttribute (juce::StringRef name, bool defaultValue) const;

    /** The first child with this name (ignoring case), or nullptr. */
    const PlainXmlElement* getChildByName (juce::StringRef name) const;
};

/** Reads a document of the plain form that the framework's XML writer produces, in one pass over the text,
    or gives nothing. The plain form is: processing instructions and blanks before the document element
    (an older writer's header), then elements with quoted attributes, the five named entities (any letter
    case) and numeric ones, and text. Declarations, entity definitions, comments and CDATA ("<!"),
    instructions inside elements, closing tags that do not match, anything unterminated, invalid UTF-8 and
    documents beyond the limits are refused. What follows the document element is not looked at. A numeric
    entity that names no character reads as U+FFFD. Any thread. */
std::optional<PlainXmlElement> readPlainXml (const juce::String& text, const PlainXmlLimits& limits = {});

/** As above, for the numBytes bytes at utf8, which must be followed by a zero byte: reads them where they lie,
    without making a string of them first. */
std::optional<PlainXmlElement> readPlainXml (const char* utf8, size_t numBytes, const PlainXmlLimits& limits = {});

/** True when readPlainXml would read the text. */
bool isPlainXml (const juce::String& text, const PlainXmlLimits& limits = {});
} // namespace Pimbra
