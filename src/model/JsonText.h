#pragma once

#include <juce_core/juce_core.h>

namespace Pimbra
{
/** The value as juce::JSON::toString (value, false, 15) writes it, byte for byte: the same layout (two spaces
    a level, CRLF line ends) and escapes. The framework's formatter takes every character of a string through a
    virtual call on a growing memory stream, which made writing a song of megabytes most of a host state
    restore's time; this copies each run of characters that need no escape at once, and leaves numbers, other
    scalars and objects of other kinds than juce::DynamicObject itself to the framework's formatter. Any
    thread. */
juce::String multiLineJsonText (const juce::var& value);
} // namespace Pimbra
