#pragma once

#include <juce_core/juce_core.h>

namespace Pimbra
{

/** The maker's per-user folder, userApplicationDataDirectory / "AMBREL" (~/.config/AMBREL on Linux), where
    settings, profiles, patterns, projects and lock files live. Returns an empty File when the system cannot
    name an absolute application-data folder (on Linux: HOME set to a relative path, or no home at all);
    building on such a base would put files relative to the host's working folder, so callers treat the
    empty File as "no folder" and neither read nor write. Any thread; reads the environment on each call.
*/
juce::File getUserAmbrelFolder();

} // namespace Pimbra
