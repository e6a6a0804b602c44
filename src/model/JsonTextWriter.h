#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

namespace Pimbra
{
/* JSON text written byte for byte as juce::JSON::toString (value, allOnOneLine, 15) writes it: the same layout
   and the same escapes (every character beyond printable ASCII as \u escapes), but standard JSON: U+0007 is
   written "\u0007", where the framework writes "\a", which no standard reader takes. Every JSON text the plug-in
   writes goes through here, never through the framework's formatter. The framework's formatter takes
   every character through a virtual call on a growing memory stream, and a record written through it is first
   built as a tree of values; a song or a pattern library of megabytes then took a large part of a second. These
   copy each run of characters that needs no escape at once, and let a record write itself straight from its
   fields. Any thread. */

/** Writes one JSON value into a text, item by item, in the framework formatter's layout: multi-line (two spaces a
    level, the platform's line ends) or on one line (", " between items, ": " after a name). The caller opens and
    closes the containers in order and names each member of an object before its value. Plain value. */
class JsonTextBuilder
{
public:
    JsonTextBuilder (std::string& text, bool allOnOneLine) noexcept : out (text), oneLine (allOnOneLine) {}

    void beginObject();
    void endObject();
    void beginArray();
    void endArray();

    /** Starts a member of the object being written; its value comes next. */
    void name (const char* utf8);
    void name (const juce::Identifier& identifier) { name (identifier.getCharPointer().getAddress()); }

    /** A string value from its UTF-8 bytes up to the first zero byte. */
    void string (const char* utf8);
    void string (const juce::String& text) { string (text.toRawUTF8()); }

    void integer (juce::int64 number);

    /** Any value, and what it holds, as the framework would write it here. */
    void value (const juce::var& value);

private:
    struct Level
    {
        bool isObject = false;
        bool hasItems = false;
    };

    std::string& out;
    const bool oneLine;
    std::vector<Level> levels;
    bool valueNamed = false;

    void beforeValue();
    void nextItem();
    void newLineAndIndent (size_t depth);
    void endContainer (char closing);
    void quoted (const char* utf8);
};

/** The multi-line form of a value. */
juce::String multiLineJsonText (const juce::var& value);

/** The one-line form of a value. */
juce::String oneLineJsonText (const juce::var& value);

/** Appends the one-line form of a value. */
void appendJsonOnOneLine (std::string& text, const juce::var& value);

/** Appends a string value's form, quoted and escaped, from its UTF-8 bytes up to the first zero byte: what the
    others write for a juce::String holding those bytes. */
void appendJsonString (std::string& text, const char* utf8);

/** A written text as a juce::String, copied once into room of its size. */
juce::String toJuceText (const std::string& text);
} // namespace Pimbra
