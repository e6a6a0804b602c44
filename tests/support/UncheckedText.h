#pragma once

#include <juce_core/juce_core.h>

#include <string>

/** Text holding exactly these bytes, valid UTF-8 or not, as the framework makes it from input nobody checked.
    String::fromUTF8 would stop a test here with its own assertion; the readers under test must cope instead. */
inline juce::String uncheckedText (const char* bytes, size_t numBytes)
{
    return juce::String (juce::CharPointer_UTF8 (bytes), juce::CharPointer_UTF8 (bytes + numBytes));
}

inline juce::String uncheckedText (const std::string& bytes) { return uncheckedText (bytes.data(), bytes.size()); }
