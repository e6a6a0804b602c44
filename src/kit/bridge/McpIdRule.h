#pragma once

#include <juce_core/juce_core.h>

namespace ambrel
{

/** The bridge's id rule for request, transaction and change ids and product error codes: 1 to 128
    characters of A-Z, a-z, 0-9, "-", "_" and ".", not beginning with ".". Since "/", "\" and ":" are
    never allowed, a file named after a valid id always stays inside its folder. Any thread.
*/
bool isValidMcpId (const juce::String& id);

/** A new random UUID in its dashed form, lower case (36 characters); always a valid id. Any thread. */
juce::String makeRandomMcpId();

} // namespace ambrel
