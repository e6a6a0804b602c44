// The pattern engine's pattern library and the user pattern file.
#include "processor/engine/PatternEngine.h"

#include "model/UserPatternFile.h"

// The pattern library and the user pattern file: message thread only, never under engineLock (the audio
// thread and the bridge's callbacks never read the library).

juce::File PatternEngine::getUserPatternsFile() { return Pimbra::UserPatternFile::getFile(); }

std::vector<Pimbra::PatternData> PatternEngine::loadUserPatterns() { return Pimbra::UserPatternFile::load(); }

bool PatternEngine::saveUserPatterns (const std::vector<Pimbra::PatternData>& patterns)
{
    return Pimbra::UserPatternFile::save (patterns);
}

void PatternEngine::reloadPatternLibrary()
{
    library = PatternLibrary::withUserPatterns (loadUserPatterns(), userPatternIndices);
}

bool PatternEngine::deleteUserPattern (const juce::String& name, const juce::String& section)
{
    if (! Pimbra::UserPatternFile::removePattern (name, section))
        return false;

    reloadPatternLibrary();
    return true;
}

bool PatternEngine::isUserPattern (int index) const { return userPatternIndices.count (index) > 0; }

std::vector<std::string> PatternEngine::getLibrarySections() const { return library.getSections(); }
