#pragma once

#include "processor/PatternEngine.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace EngineTestSupport
{
/** Points HOME at a fresh temporary folder for the lifetime of the object, so that engines read and write
    their profiles folder and user pattern file there and never in the real user's folders. */
class ScopedTemporaryHome
{
public:
    ScopedTemporaryHome()
        : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                      .getChildFile ("pimbra-engine-tests-" + juce::Uuid().toString()))
    {
        folder.createDirectory();

        if (const char* home = std::getenv ("HOME"))
            previousHome = std::string (home);

        ::setenv ("HOME", folder.getFullPathName().toRawUTF8(), 1);
    }

    ~ScopedTemporaryHome()
    {
        if (previousHome.has_value())
            ::setenv ("HOME", previousHome->c_str(), 1);
        else
            ::unsetenv ("HOME");

        folder.deleteRecursively();
    }

    juce::File getProfilesFolder() const { return DeviceProfileStore::getProfilesFolder(); }

    const juce::File folder;

private:
    std::optional<std::string> previousHome;
};

/** A fixture whose engines live in a temporary home. */
class EngineTest : public ::testing::Test
{
protected:
    ScopedTemporaryHome home;
};

inline Pimbra::PatternData makePattern (const std::string& name, std::map<int, std::string> instruments)
{
    Pimbra::PatternData pattern;
    pattern.name = name;
    pattern.section = "Tests";
    pattern.instruments = std::move (instruments);
    return pattern;
}

/** The engine's current mask of a row, read under its lock. */
inline std::vector<bool> maskOf (PatternEngine& engine, int row)
{
    const auto masks = engine.getNoteLayerMasks();
    const auto found = masks.find (row);
    return found != masks.end() ? found->second : std::vector<bool> {};
}

/** True when the lock is free (and leaves it free). */
inline bool lockIsFree (PatternEngine& engine)
{
    if (! engine.engineLock.tryEnter())
        return false;

    engine.engineLock.exit();
    return true;
}
} // namespace EngineTestSupport
