#include "ProjectStateLoading.h"

#include "PimbraStateChunk.h"
#include "model/JsonGuard.h"
#include "model/JsonHelpers.h"
#include "model/ProjectFile.h"
#include "model/SectionedProject.h"
#include "model/FactoryPatterns.h"

namespace ProjectStateLoading
{
juce::Result makeChunkFromProjectText (const juce::String& text, juce::MemoryBlock& chunk)
{
    juce::var root;

    if (auto parsed = Pimbra::parseGuardedJson (text, root); parsed.failed())
        return juce::Result::fail ("Not JSON: " + parsed.getErrorMessage());

    if (! Pimbra::isJsonObject (root))
        return juce::Result::fail ("The project must be a JSON object");

    auto project = root;

    if (root.hasProperty ("format"))
    {
        if (auto envelope = ProjectFile::validateEnvelope (root); envelope.failed())
            return envelope;

        project = root["project"];
    }

    // Checked the way the plug-in reads it, so that a project it would refuse is reported here.
    SongMode::SectionedProject sectioned;
    juce::String error;
    const auto projectText = juce::JSON::toString (project);

    if (! sectioned.parseJson (projectText, error))
        return juce::Result::fail (error);

    chunk = makePimbraStateChunk (projectText);
    return juce::Result::ok();
}

juce::Result makeChunkFromFactoryPattern (const juce::String& patternName, juce::MemoryBlock& chunk)
{
    const auto wanted = patternName.trim();

    for (const auto& pattern : Pimbra::loadFactoryPatterns())
    {
        if (! juce::String::fromUTF8 (pattern.name.c_str()).trim().equalsIgnoreCase (wanted))
            continue;

        SongMode::Section section;
        section.name = juce::String::fromUTF8 (pattern.name.c_str());
        section.sequence = { pattern };

        SongMode::SectionedProject project;
        project.sections = { section };
        project.activeSectionIndex = 0;

        chunk = makePimbraStateChunk (project.toJson (true));
        return juce::Result::ok();
    }

    return juce::Result::fail ("No factory pattern is named \"" + wanted + "\"");
}
} // namespace ProjectStateLoading
