/*
 * Fills in the parts of an instance description that a processor may leave out, and turns a
 * free-text read-only reason into an error code.
 */
#include "kit/bridge/McpInstanceDescription.h"

#include "model/WhiteSpace.h"

namespace ambrel
{

McpInstanceDescription completeMcpDescription (McpInstanceDescription description, const juce::String& instanceId)
{
    description.sectionCount = juce::jmax (0, description.sectionCount);

    if (Pimbra::trimWhiteSpace (description.displayName).isEmpty())
    {
        auto name = Pimbra::trimWhiteSpace (description.product);

        if (name.isEmpty())
            name = "Plugin";

        if (const auto section = Pimbra::trimWhiteSpace (description.activeSectionName); section.isNotEmpty())
            name << " - " << section;

        // For example, product "Synth", section "Verse" and id "3f2a9c1e-..." give "Synth - Verse
        // - 3f2a9c1e".
        name << " - " << instanceId.substring (0, 8);
        description.displayName = name;
    }

    // A writable instance never carries a reason, so any reason the processor gave is dropped.
    if (description.writable)
        description.readOnlyReason.clear();
    else if (description.readOnlyReason.isEmpty())
        description.readOnlyReason = "INSTANCE_READ_ONLY";

    return description;
}

juce::String mcpReadOnlyErrorCode (const juce::String& reason)
{
    auto word = reason;

    // Cuts at the first blank, then at a colon: "INSTANCE_LOCKED: host busy" becomes
    // "INSTANCE_LOCKED", while "locked" fails the prefix test and yields the default.
    if (const auto blank = word.indexOfAnyOf (" \t\r\n"); blank >= 0)
        word = word.substring (0, blank);

    if (const auto colon = word.indexOfChar (':'); colon >= 0)
        word = word.substring (0, colon);

    word = Pimbra::trimWhiteSpace (word);

    if (word.isEmpty() || word.length() > 128 || ! word.startsWith ("INSTANCE_")
        || ! word.containsOnly ("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_"))
        return "INSTANCE_READ_ONLY";

    return word;
}

} // namespace ambrel
