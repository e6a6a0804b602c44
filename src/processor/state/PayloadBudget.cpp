#include "processor/state/PayloadBudget.h"

#include <cstring>

namespace HostStateDocument
{
std::optional<Pimbra::JsonTextUsage> PayloadBudget::measure (const juce::String& payload)
{
    return Pimbra::measureJsonText (payload);
}

bool PayloadBudget::fits (const Pimbra::JsonTextUsage& usage) const
{
    return usage.bytes <= maxPayloadBytes - juce::jmin (used.bytes, maxPayloadBytes)
           && usage.values <= maxPayloadValues - juce::jmin (used.values, maxPayloadValues);
}

bool PayloadBudget::take (const juce::String& payload)
{
    if (! isWithinBudget())
        return false;

    // The byte count comes first and costs one pass of strlen: a text too large is never walked.
    if (std::strlen (payload.toRawUTF8()) > maxPayloadBytes - used.bytes)
        return false;

    const auto usage = Pimbra::measureJsonText (payload, maxPayloadValues - used.values);

    if (! usage.has_value() || ! fits (*usage))
        return false;

    add (*usage);
    return true;
}

void PayloadBudget::add (const Pimbra::JsonTextUsage& usage)
{
    used.bytes += usage.bytes;
    used.values += usage.values;
}

bool PayloadBudget::isWithinBudget() const noexcept
{
    return used.bytes <= maxPayloadBytes && used.values <= maxPayloadValues;
}
} // namespace HostStateDocument
