#pragma once

#include <juce_core/juce_core.h>

/** Turns what a user hands the command-line host into a Pimbra state chunk, as a song would carry it.
    Outside text is parsed through the model's guarded parser.
*/
namespace ProjectStateLoading
{
/** A chunk whose project is taken from JSON text: a project file (its "project" member, after the
        envelope's own checks), a portable project, or an ordinary sectioned project ("sections").
        Fails with a message for anything else.
    */
juce::Result makeChunkFromProjectText (const juce::String& text, juce::MemoryBlock& chunk);

/** A chunk whose project is one section playing the factory pattern of that name (compared ignoring case
        and surrounding blanks); fails when no factory pattern has it.
    */
juce::Result makeChunkFromFactoryPattern (const juce::String& patternName, juce::MemoryBlock& chunk);
} // namespace ProjectStateLoading
