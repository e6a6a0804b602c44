#include "model/Sha256.h"

#include <benchmark/benchmark.h>
#include <juce_cryptography/juce_cryptography.h>

// The digest that project files, bridge snapshots and profile revisions are checked by, on the sizes they come in:
// a profile (1 KiB), a typical song (64 KiB) and the largest project file or snapshot (4 MiB): `Sha256Hex`, the
// project's own entry point with its hex text, beside the framework's portable rounds.

namespace
{
juce::MemoryBlock randomBytes (size_t size)
{
    juce::Random random (7);
    juce::MemoryBlock bytes (size);

    for (size_t i = 0; i < size; ++i)
        bytes[i] = (char) random.nextInt (256);

    return bytes;
}

void setSizeAndRate (benchmark::State& state, size_t size)
{
    state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) size);
    state.counters["bytes"] = (double) size;
}

void BM_Sha256Hex (benchmark::State& state)
{
    const auto bytes = randomBytes ((size_t) state.range (0));

    for (auto _ : state)
        benchmark::DoNotOptimize (Pimbra::sha256Hex (bytes.getData(), bytes.getSize()));

    setSizeAndRate (state, bytes.getSize());
}

void BM_FrameworkSha256 (benchmark::State& state)
{
    const auto bytes = randomBytes ((size_t) state.range (0));

    for (auto _ : state)
        benchmark::DoNotOptimize (juce::SHA256 (bytes.getData(), bytes.getSize()).toHexString());

    setSizeAndRate (state, bytes.getSize());
}
} // namespace

BENCHMARK (BM_Sha256Hex)->Arg (1024)->Arg (64 * 1024)->Arg (4 * 1024 * 1024)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_FrameworkSha256)->Arg (1024)->Arg (64 * 1024)->Arg (4 * 1024 * 1024)->Unit (benchmark::kMicrosecond);
