#pragma once

#include <juce_core/juce_core.h>

namespace Pimbra
{
/** The SHA-256 of the bytes as 64 lower-case hexadecimal digits: what juce::SHA256 (data, numBytes).toHexString()
    gives. Project files, bridge snapshots and profile revisions hash texts of up to 4 MiB, which the framework's
    portable rounds take about 20 ms for; OpenSSL's libcrypto (which the process loads for libcurl anyway) hashes
    them on the processor's SHA instructions where it has them, and the framework's hash is what is left should
    the library give no digest. Any thread. */
juce::String sha256Hex (const void* data, size_t numBytes);
} // namespace Pimbra
