#pragma once

#include <juce_core/juce_core.h>

#include <string_view>

namespace Pimbra
{
/** The framework's identifier of a member name that a reader of outside JSON text looks up (pattern, chain,
    project, project file, output profile, settings, bridge request and answer, web service answers), or
    nullptr for any other name. These identifiers live as long as the process, so a name's pooled text never
    changes and a lookup by the same name finds it. Any thread. */
const juce::Identifier* findKnownJsonName (std::string_view name);
} // namespace Pimbra
