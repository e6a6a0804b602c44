#pragma once

#include <juce_core/juce_core.h>

#include <vector>

/** One finding of the output-profile validator: where it lies as a JSON path ("$", "$.name",
    "$.instruments.BD.notes", ...) and its fixed message.
*/
struct ProfileValidationError
{
    juce::String path;
    juce::String message;

    bool operator== (const ProfileValidationError& other) const
    {
        return path == other.path && message == other.message;
    }
};

/** Findings in the order they were made; empty means valid. */
using ProfileValidationErrors = std::vector<ProfileValidationError>;

/** Appends one finding to the list. */
inline void addValidationError (ProfileValidationErrors& errors, const juce::String& path, const juce::String& message)
{
    errors.push_back ({ path, message });
}
