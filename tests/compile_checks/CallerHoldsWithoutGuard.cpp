// Compiled twice by the test build: with PIMBRA_HOLDS_THE_GUARD it must build (the control), without it
// it must not, because a caller-holds operation of the engine asks for the lock's guard.
#include "processor/engine/PatternEngine.h"

void loadIntoEngine (PatternEngine& engine, const Pimbra::PatternData& pattern)
{
#if PIMBRA_HOLDS_THE_GUARD
    const PatternEngine::ScopedLock lock (engine.engineLock);
    engine.loadPatternUnlocked (lock, pattern, std::nullopt, -1, true);
#else
    engine.loadPatternUnlocked (pattern, std::nullopt, -1, true);
#endif
}
