/*
 * Checks ids against the bridge's id rule one character at a time, and makes new random ids that
 * always meet that rule.
 */
#include "kit/bridge/McpIdRule.h"

namespace ambrel
{

bool isValidMcpId (const juce::String& id)
{
    constexpr int maxLength = 128;

    if (id.isEmpty() || id.length() > maxLength || id.startsWithChar ('.'))
        return false;

    // The walk goes by code point, so any character outside plain ASCII fails the test.
    for (auto p = id.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'
                             || c == '_' || c == '.';

        if (! allowed)
            return false;
    }

    return true;
}

juce::String makeRandomMcpId() { return juce::Uuid().toDashedString().toLowerCase(); }

} // namespace ambrel
