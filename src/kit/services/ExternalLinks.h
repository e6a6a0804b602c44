#pragma once

#include <juce_core/juce_core.h>

namespace ambrel
{

/** Opens an https link in the user's browser. Anything else (another scheme, a user-info part, white space
    or control characters) is refused and false is returned.

    The browser is started with an argument list (on Linux "xdg-open" and the URL), never through a shell
    command line, so no text of the link can become a command. Message thread.
*/
bool openHttpsLink (const juce::String& url);

} // namespace ambrel
