#include "processor/engine/PatternLibrary.h"

PatternLibrary::PatternLibrary() : entries (std::make_shared<const std::vector<Pimbra::PatternData>>()) {}

PatternLibrary::PatternLibrary (std::shared_ptr<const std::vector<Pimbra::PatternData>> sharedPatterns)
    : entries (std::move (sharedPatterns))
{
    jassert (entries != nullptr);
}

void PatternLibrary::push_back (Pimbra::PatternData pattern)
{
    auto own = std::make_shared<std::vector<Pimbra::PatternData>> (*entries);
    own->push_back (std::move (pattern));
    entries = std::move (own);
}
