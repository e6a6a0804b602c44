#include "model/PercentConversion.h"

#include <algorithm>
#include <cmath>

namespace Pimbra
{
int toPercent (float value)
{
    if (std::isnan (value))
        return 0;

    // Scaled in float on purpose: 0.005f * 100 lands on 0.5f and rounds up to 1, which a
    // double product (0.49999...) would not.
    const float scaled = std::clamp (value, 0.0f, 1.0f) * 100.0f;
    return std::clamp ((int) std::round (scaled), 0, 100);
}

float fromPercent (double percent)
{
    const float amount = (float) std::clamp (percent, -1.0e6, 1.0e6) / 100.0f;

    if (std::isnan (amount))
        return 0.0f;

    return std::clamp (amount, 0.0f, 1.0f);
}
} // namespace Pimbra
