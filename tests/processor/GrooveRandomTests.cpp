/*
 * Checks that unitOfTenThousandths matches a run-time single-precision division by 10000 for every
 * input below 10000, and that hashUnit equals hashMix32 reduced modulo 10000 and scaled into [0,
 * 1).
 */
#include "processor/engine/GrooveRandom.h"

#include <gtest/gtest.h>

TEST (GrooveRandom, TenThousandthsMatchSinglePrecisionDivisionForEveryValue)
{
    for (std::uint32_t m = 0; m < 10000u; ++m)
    {
        const volatile float divided = (float) m / 10000.0f; // volatile: computed at run time, in single precision
        ASSERT_EQ (GrooveRandom::unitOfTenThousandths (m), divided) << "m = " << m;
    }
}

TEST (GrooveRandom, HashUnitIsTheMixedHashInTenThousandths)
{
    for (const auto h : { 0u, 1u, 0x9E3779B1u, 0xDA743B95u, 0xFFFFFFFFu })
    {
        // The remainder lies in 0 to 9999, so the expected value runs from 0 up to 0.9999 and
        // never reaches 1.
        const auto expected = (float) (GrooveRandom::hashMix32 (h) % 10000u) / 10000.0f;
        EXPECT_EQ (GrooveRandom::hashUnit (h), expected);
        EXPECT_GE (GrooveRandom::hashUnit (h), 0.0f);
        EXPECT_LT (GrooveRandom::hashUnit (h), 1.0f);
    }
}
