/*
 * Turns the pattern engine's library into the pattern browser's lists: the categorised browser,
 * the recent picks and the category choices offered for a user pattern. Each builder reads the
 * library from the engine once and indexes into that one library, so every entry's libraryIndex
 * points into it. The category builder first gathers a sorted, duplicate-free set of names from
 * sections and tags. It then fills each name with the patterns that belong to it, in library
 * order. Names stay UTF-8 std::string while they are sorted and become juce::String only when
 * stored.
 */
#include "editor/PatternBrowserData.h"

#include "model/WhiteSpace.h"
#include "processor/engine/PatternEngine.h"
#include "processor/session/EditSession.h"
#include "processor/session/PatternFunctions.h"

#include <set>
#include <string>

namespace
{
// Seeded into the name set; it alone gets the "Init / Empty" entry, so it is never dropped as
// empty, even with an empty library.
const char* const basicCategory = "Basic Patterns";
// Kept out of the sorted names and appended last, built from the library's user indices rather
// than from sections or tags.
const char* const userCategory = "User";

// Converts by the string's byte count rather than reading up to a terminator.
juce::String fromUtf8 (const std::string& text) { return juce::String::fromUTF8 (text.data(), (int) text.size()); }
} // namespace

std::vector<PatternBrowserCategory> buildBrowserCategories (const PatternEngine& engine)
{
    // std::string compares unsigned bytes: capitals before small letters, "Drum Rolls" before "Drum and Bass".
    std::set<std::string> names { basicCategory };
    // One read of the library serves every loop below, so all indices and sizes refer to the same
    // library.
    const auto library = engine.getLibrary();

    // Only an exact "User" is left out; a section spelt "user" becomes a separate sorted category.
    for (const auto& section : library->getSections())
        if (section != userCategory)
            names.insert (section);

    for (const auto& pattern : *library)
        for (const auto& tag : pattern.tags)
            if (tag != userCategory)
                names.insert (tag);

    std::vector<PatternBrowserCategory> categories;

    // Each category scans the whole library, so the cost grows with categories times patterns, and
    // one pattern can be listed under several categories.
    for (const auto& utf8Name : names)
    {
        PatternBrowserCategory category;
        category.name = fromUtf8 (utf8Name);

        if (utf8Name == basicCategory)
            category.entries.push_back ({ EditSession::placeInitPattern, "Init / Empty", basicCategory, false });

        // Membership is decided by patternInCategory against the converted name, which covers both
        // section and tag categories.
        for (size_t index = 0; index < library->size(); ++index)
            if (patternInCategory ((*library)[index], category.name))
                category.entries.push_back ({ (int) index,
                                              fromUtf8 ((*library)[index].name),
                                              category.name,
                                              library->isUserPattern ((int) index) });

        // A name can end up with no patterns, for example a section the library lists but no
        // pattern matches; such a category is not shown.
        if (! category.entries.empty())
            categories.push_back (std::move (category));
    }

    if (! library->getUserIndices().empty())
    {
        PatternBrowserCategory users;
        users.name = userCategory;

        // User indices are used in the order the library gives them; any outside 0..size-1 are
        // skipped rather than read.
        for (const auto index : library->getUserIndices())
            if (index >= 0 && index < (int) library->size())
                users.entries.push_back ({ index, fromUtf8 ((*library)[(size_t) index].name), userCategory, true });

        categories.push_back (std::move (users));
    }

    return categories;
}

std::vector<PatternBrowserEntry> buildRecentEntries (const PatternEngine& engine, const std::deque<int>& recent)
{
    std::vector<PatternBrowserEntry> entries;
    std::set<int> taken;
    const auto library = engine.getLibrary();

    for (const auto index : recent)
    {
        // A repeat fails the set insert and is skipped, so the newest occurrence wins: recent {3,
        // 7, 3, -1} gives entries for 3 and 7 only.
        if (index < 0 || index >= (int) library->size() || ! taken.insert (index).second)
            continue;

        const auto& pattern = (*library)[(size_t) index];
        entries.push_back (
            { index, fromUtf8 (pattern.name), fromUtf8 (pattern.section), library->isUserPattern (index) });
    }

    return entries;
}

void appendUniqueCategoryName (std::vector<juce::String>& names, const juce::String& name)
{
    // Trimming first means " Drums " and "Drums" count as the same name.
    const auto trimmed = Pimbra::trimWhiteSpace (name);

    if (trimmed.isEmpty())
        return;

    // Case is ignored, so "user" after "User" is skipped and the first spelling listed is the one
    // kept.
    for (const auto& existing : names)
        if (existing.equalsIgnoreCase (trimmed))
            return;

    names.push_back (trimmed);
}

std::vector<juce::String> userPatternCategories (const PatternEngine& engine, const juce::String& currentCategory)
{
    std::vector<juce::String> names;
    // The current category goes first so it is the first choice; if it is empty after trimming,
    // "User" comes first instead.
    appendUniqueCategoryName (names, currentCategory);
    appendUniqueCategoryName (names, userCategory);

    for (const auto& section : engine.getLibrarySections())
        appendUniqueCategoryName (names, fromUtf8 (section));

    return names;
}
