/*
 * Holds a pattern list behind a shared pointer to a const vector, so copies of a library share one
 * list. Appending copies the list first and swaps the copy in. withUserPatterns puts the user's
 * patterns after the factory ones and records their indices.
 */
#include "processor/engine/PatternLibrary.h"

#include "model/FactoryPatterns.h"

#include <algorithm>

PatternLibrary::PatternLibrary() : entries (std::make_shared<const std::vector<Pimbra::PatternData>>()) {}

PatternLibrary::PatternLibrary (std::shared_ptr<const std::vector<Pimbra::PatternData>> sharedPatterns)
    : entries (std::move (sharedPatterns))
{
    jassert (entries != nullptr);
}

void PatternLibrary::push_back (Pimbra::PatternData pattern)
{
    // Copy on write: other libraries that share the old list keep it unchanged.
    auto own = std::make_shared<std::vector<Pimbra::PatternData>> (*entries);
    own->push_back (std::move (pattern));
    entries = std::move (own);
}

PatternLibrary PatternLibrary::withUserPatterns (std::vector<Pimbra::PatternData> userPatterns)
{
    auto factory = Pimbra::getSharedFactoryPatterns();

    // With no user patterns the factory list itself is shared and no index is recorded.
    if (userPatterns.empty())
        return PatternLibrary (std::move (factory));

    auto combined = std::make_shared<std::vector<Pimbra::PatternData>>();
    combined->reserve (factory->size() + userPatterns.size());
    combined->insert (combined->end(), factory->begin(), factory->end());

    for (auto& pattern : userPatterns)
        combined->push_back (std::move (pattern));

    PatternLibrary library (std::move (combined));

    // User indices start at the factory count. For example, 40 factory and 2 user patterns give 40
    // and 41.
    for (auto index = factory->size(); index < library.size(); ++index)
        library.userIndices.insert ((int) index);

    return library;
}

std::vector<std::string> PatternLibrary::getSections() const
{
    // std::string orders by unsigned bytes, which is the order the browser lists sections in.
    std::vector<std::string> sections;

    for (const auto& pattern : *entries)
        sections.push_back (pattern.section);

    std::sort (sections.begin(), sections.end());
    // unique only drops adjacent repeats, which the sort before it makes sure of.
    sections.erase (std::unique (sections.begin(), sections.end()), sections.end());
    return sections;
}
