#pragma once

#include <juce_core/juce_core.h>

#include <deque>
#include <vector>

class PatternEngine;

/** One pattern button of the pattern browser. */
struct PatternBrowserEntry
{
    int libraryIndex = -1; // index into the live engine's library; EditSession::placeInitPattern for "Init / Empty"
    juce::String name;
    juce::String section; // the category it is listed under (in the recent list: the pattern's own section)
    bool isUser = false;
};

/** A named list of browser entries, in library order ("Init / Empty" first where present). */
struct PatternBrowserCategory
{
    juce::String name;
    std::vector<PatternBrowserEntry> entries;
};

/** The browser's categories: "Basic Patterns", every library section and every tag (each but exactly "User"),
    sorted byte-wise and without empty categories, then "User" when the library holds user patterns. Reads
    the engine's library without its lock: message thread only. */
std::vector<PatternBrowserCategory> buildBrowserCategories (const PatternEngine& engine);

/** The recent picks, newest first, skipping indices outside the library and repeats (at most 10). Message
    thread only. */
std::vector<PatternBrowserEntry> buildRecentEntries (const PatternEngine& engine, const std::deque<int>& recent);

/** Appends the trimmed name unless it is empty or already listed (ignoring case). */
void appendUniqueCategoryName (std::vector<juce::String>& names, const juce::String& name);

/** The category choices of the user-pattern dialog: the current category, "User", then the library's
    sections, each once (ignoring case). Message thread only. */
std::vector<juce::String> userPatternCategories (const PatternEngine& engine, const juce::String& currentCategory);
