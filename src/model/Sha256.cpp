#include "model/Sha256.h"

#include <juce_cryptography/juce_cryptography.h>

#include <array>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h>
#include <immintrin.h>
#define PIMBRA_SHA_INSTRUCTIONS 1
#else
#define PIMBRA_SHA_INSTRUCTIONS 0
#endif

namespace Pimbra
{
namespace
{
#if PIMBRA_SHA_INSTRUCTIONS
    alignas (16) constexpr std::uint32_t roundConstants[64] = {
        0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
        0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
        0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
        0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
        0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
        0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
        0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
        0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
    };

    /** Runs the compression function over whole 64-byte blocks with the SHA extensions: the state is kept as the
        instructions want it (ABEF and CDGH), each block's sixteen groups of four rounds take one group of
        message words, and the schedule extends the words four at a time. */
    __attribute__ ((target ("sha,sse4.1"))) void
        compressBlocks (std::uint32_t state[8], const unsigned char* data, size_t numBlocks)
    {
        const auto byteSwap = _mm_set_epi64x (0x0c0d0e0f08090a0bll, 0x0405060700010203ll);

        auto cdab = _mm_shuffle_epi32 (_mm_loadu_si128 (reinterpret_cast<const __m128i*> (state)), 0xb1);
        auto efgh = _mm_shuffle_epi32 (_mm_loadu_si128 (reinterpret_cast<const __m128i*> (state + 4)), 0x1b);
        auto abef = _mm_alignr_epi8 (cdab, efgh, 8);
        auto cdgh = _mm_blend_epi16 (efgh, cdab, 0xf0);

        for (; numBlocks > 0; --numBlocks, data += 64)
        {
            const auto abefBefore = abef;
            const auto cdghBefore = cdgh;
            __m128i words[4];

#pragma GCC unroll 16
            for (int group = 0; group < 16; ++group)
            {
                auto& current = words[group % 4];

                if (group < 4)
                    current = _mm_shuffle_epi8 (_mm_loadu_si128 (reinterpret_cast<const __m128i*> (data + 16 * group)),
                                                byteSwap);

                auto message =
                    _mm_add_epi32 (current,
                                   _mm_load_si128 (reinterpret_cast<const __m128i*> (roundConstants + 4 * group)));
                cdgh = _mm_sha256rnds2_epu32 (cdgh, abef, message);

                if (group >= 3 && group <= 14)
                {
                    auto& next = words[(group + 1) % 4];
                    next = _mm_add_epi32 (next, _mm_alignr_epi8 (current, words[(group + 3) % 4], 4));
                    next = _mm_sha256msg2_epu32 (next, current);
                }

                message = _mm_shuffle_epi32 (message, 0x0e);
                abef = _mm_sha256rnds2_epu32 (abef, cdgh, message);

                if (group >= 1 && group <= 12)
                {
                    auto& previous = words[(group + 3) % 4];
                    previous = _mm_sha256msg1_epu32 (previous, current);
                }
            }

            abef = _mm_add_epi32 (abef, abefBefore);
            cdgh = _mm_add_epi32 (cdgh, cdghBefore);
        }

        const auto feba = _mm_shuffle_epi32 (abef, 0x1b);
        const auto dchg = _mm_shuffle_epi32 (cdgh, 0xb1);
        _mm_storeu_si128 (reinterpret_cast<__m128i*> (state), _mm_blend_epi16 (feba, dchg, 0xf0));
        _mm_storeu_si128 (reinterpret_cast<__m128i*> (state + 4), _mm_alignr_epi8 (dchg, feba, 8));
    }

    juce::String hashWithInstructions (const unsigned char* data, size_t numBytes)
    {
        std::uint32_t state[8] = { 0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                   0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19 };
        const auto wholeBlocks = numBytes / 64;
        compressBlocks (state, data, wholeBlocks);

        // The rest, the 0x80 marker and the length in bits (big-endian) fill one or two last blocks.
        unsigned char tail[128] = {};
        const auto rest = numBytes % 64;
        if (rest > 0) // an empty input may come without a buffer at all
            std::memcpy (tail, data + wholeBlocks * 64, rest);
        tail[rest] = 0x80;
        const auto tailBytes = rest < 56 ? (size_t) 64 : (size_t) 128;
        const auto bits = (std::uint64_t) numBytes * 8;

        for (int i = 0; i < 8; ++i)
            tail[tailBytes - 1 - (size_t) i] = (unsigned char) (bits >> (8 * i));

        compressBlocks (state, tail, tailBytes / 64);

        unsigned char digest[32];

        for (int i = 0; i < 8; ++i)
            for (int b = 0; b < 4; ++b)
                digest[4 * i + b] = (unsigned char) (state[i] >> (24 - 8 * b));

        return juce::String::toHexString (digest, (int) sizeof (digest), 0);
    }
#endif
} // namespace

bool sha256UsesProcessorInstructions()
{
#if PIMBRA_SHA_INSTRUCTIONS
    // Asked of the processor itself: the compilers' feature names for it differ.
    static const bool supported = []
    {
        unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;

        if (__get_cpuid (1, &eax, &ebx, &ecx, &edx) == 0 || (ecx & bit_SSE4_1) == 0)
            return false;

        return __get_cpuid_count (7, 0, &eax, &ebx, &ecx, &edx) != 0 && (ebx & bit_SHA) != 0;
    }();

    return supported;
#else
    return false;
#endif
}

juce::String sha256Hex (const void* data, size_t numBytes)
{
#if PIMBRA_SHA_INSTRUCTIONS
    if (sha256UsesProcessorInstructions())
        return hashWithInstructions (static_cast<const unsigned char*> (data), numBytes);
#endif

    return juce::SHA256 (data, numBytes).toHexString();
}
} // namespace Pimbra
