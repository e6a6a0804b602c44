#pragma once

#include <juce_core/juce_core.h>

namespace Pimbra
{
/** The host state chunk of a document: what juce::AudioProcessor::copyXmlToBinary makes of it (the framework's
    single-line layout with its header, every attribute value and text escaped as the framework escapes them,
    framed by its magic number, the text's length and a terminating zero), byte for byte. The framework's writer
    takes each character through a virtual call on a growing stream, about 100 ms for a state of 4 MB; this one
    copies runs of plain characters into room made once. Any thread. */
juce::MemoryBlock xmlChunkOf (const juce::XmlElement& document);
} // namespace Pimbra
