#pragma once

#include "processor/engine/PatternEngine.h"
#include "support/TemporaryUserFolders.h"
#include "support/TestPatterns.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <vector>

namespace EngineTestSupport
{
/** A fixture whose engines live in a temporary home. */
class EngineTest : public ::testing::Test
{
protected:
    TemporaryUserFolders home;
};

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
