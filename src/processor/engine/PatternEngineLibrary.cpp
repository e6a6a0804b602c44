// The pattern engine's pattern library and the user pattern file.
#include "processor/engine/PatternEngine.h"

#include "model/UserPatternFile.h"

// The pattern library and the user pattern file. The file work runs outside engineLock; the library is an
// immutable snapshot that is swapped whole under it.

juce::File PatternEngine::getUserPatternsFile() { return Pimbra::UserPatternFile::getFile(); }

std::vector<Pimbra::PatternData> PatternEngine::loadUserPatterns() { return Pimbra::UserPatternFile::load(); }

bool PatternEngine::saveUserPatterns (const std::vector<Pimbra::PatternData>& patterns)
{
    return Pimbra::UserPatternFile::save (patterns);
}

std::shared_ptr<const PatternLibrary> PatternEngine::getLibrary() const
{
    const ScopedLock lock (engineLock);
    return library;
}

void PatternEngine::replaceLibrary (PatternLibrary newLibrary)
{
    std::shared_ptr<const PatternLibrary> replaced = std::make_shared<const PatternLibrary> (std::move (newLibrary));

    {
        const ScopedLock lock (engineLock);
        std::swap (library, replaced);
    }

    // The old library is freed here, outside the lock, unless a reader still holds it.
}

void PatternEngine::reloadPatternLibrary() { replaceLibrary (PatternLibrary::withUserPatterns (loadUserPatterns())); }

bool PatternEngine::deleteUserPattern (const juce::String& name, const juce::String& section)
{
    if (! Pimbra::UserPatternFile::removePattern (name, section))
        return false;

    reloadPatternLibrary();
    return true;
}

bool PatternEngine::isUserPattern (int index) const { return getLibrary()->isUserPattern (index); }

std::vector<std::string> PatternEngine::getLibrarySections() const { return getLibrary()->getSections(); }
