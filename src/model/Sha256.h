#pragma once

#include <juce_core/juce_core.h>

namespace Pimbra
{
/** The SHA-256 of the bytes as 64 lower-case hexadecimal digits: what juce::SHA256 (data, numBytes).toHexString()
    gives. Project files, bridge snapshots and profile revisions hash texts of up to 4 MiB, which the framework's
    portable rounds take about 60 ms for; where the processor has SHA instructions they are used, and the
    framework's hash everywhere else. Any thread. */
juce::String sha256Hex (const void* data, size_t numBytes);

/** True when sha256Hex runs on the processor's SHA instructions here. */
bool sha256UsesProcessorInstructions();
} // namespace Pimbra
