#pragma once

#include "model/PatternData.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <vector>

namespace Pimbra
{
/** The factory pattern library's JSON text as compiled into the module (a UTF-8 JSON array of pattern
    objects). Any thread; copies the embedded bytes. */
juce::String getFactoryPatternsText();

/** The factory patterns in the order of the embedded text, each read with PatternData::fromJson; none when
    the text is not a JSON array. Any thread. */
std::vector<PatternData> loadFactoryPatterns();

/** The factory patterns of loadFactoryPatterns, parsed once per process (at the first call) and shared
    read-only by every caller. Any thread. */
std::shared_ptr<const std::vector<PatternData>> getSharedFactoryPatterns();
} // namespace Pimbra
