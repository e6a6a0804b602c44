#pragma once

#include <cstdint>

/** The groove's randomness: pure functions of their input, so a loop sounds the same every time
    it is played from the same position. All arithmetic wraps on unsigned 32 bits. */
namespace GrooveRandom
{
/** Integer mixer: x ^= x >> 16; x *= 0x045D9F3B; x ^= x >> 16. */
constexpr std::uint32_t hashMix32 (std::uint32_t x) noexcept
{
    x ^= x >> 16;
    x *= 0x045D9F3Bu;
    x ^= x >> 16;
    return x;
}

/** A value in [0, 1): (hashMix32 (h) mod 10000) / 10000 in single precision. */
constexpr float hashUnit (std::uint32_t h) noexcept { return (float) (hashMix32 (h) % 10000u) / 10000.0f; }

/** The row's share of every groove hash. */
constexpr std::uint32_t rowSalt (int row) noexcept { return (std::uint32_t) row * 0x9E3779B1u; }
} // namespace GrooveRandom
