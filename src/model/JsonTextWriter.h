#pragma once

#include <juce_core/juce_core.h>

#include <string>

namespace Pimbra
{
/** Appends the value's JSON text on one line, byte for byte as juce::JSON::toString (value, true, 15) writes it:
    members in their order, ", " between items and ": " after a name, every character outside printable ASCII
    escaped as the framework escapes it. The framework writes through a stream byte by byte, which makes a
    file of megabytes take a large part of a second; this writes runs of plain text at once. Any thread. */
void appendJsonOnOneLine (std::string& text, const juce::var& value);
} // namespace Pimbra
