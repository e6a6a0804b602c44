#pragma once

#include <juce_core/juce_core.h>

/** One saved project as the project library lists it. */
struct ProjectLibraryEntry
{
    juce::File file;
    juce::String name; // the project name stored in the file, else the file's name without extension
    juce::String description;
};
