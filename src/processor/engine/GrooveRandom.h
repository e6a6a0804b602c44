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

/** (float) m / 10000.0f for m in 0..9999, without the division: the product in double precision lies so
    close to the exact quotient that rounding it to single precision gives the same value for every m
    (tests/processor/GrooveRandomTests.cpp checks all of them). A block takes several of these per hit. */
constexpr float unitOfTenThousandths (std::uint32_t m) noexcept { return (float) ((double) m * (1.0 / 10000.0)); }

/** A value in [0, 1): (hashMix32 (h) mod 10000) / 10000 in single precision. */
constexpr float hashUnit (std::uint32_t h) noexcept { return unitOfTenThousandths (hashMix32 (h) % 10000u); }

/** The row's share of every groove hash. */
constexpr std::uint32_t rowSalt (int row) noexcept { return (std::uint32_t) row * 0x9E3779B1u; }
} // namespace GrooveRandom
