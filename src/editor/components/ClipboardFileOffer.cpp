#include "editor/components/ClipboardFileOffer.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace ClipboardFileOffer
{
juce::String makeFileUri (const juce::File& file) { return juce::URL (file).toString (false); }

Form copyFile (const juce::File& file)
{
    juce::SystemClipboard::copyTextToClipboard (makeFileUri (file));
    return Form::link;
}
} // namespace ClipboardFileOffer
