#include "ProjectStateLoading.h"

#include "PimbraStateChunk.h"
#include "model/FactoryPatterns.h"
#include "model/JsonGuard.h"
#include "model/JsonHelpers.h"
#include "model/JsonTextWriter.h"
#include "model/ProjectFile.h"
#include "model/SectionedProject.h"
#include "model/WhiteSpace.h"
#include "processor/state/PayloadBudget.h"

#include <string_view>

namespace ProjectStateLoading
{
namespace
{
    /** Moves p past the string whose opening quote it is on (escapes honoured); false at the end of text. */
    bool skipString (const char*& p)
    {
        const auto quote = *p++;

        for (; *p != 0; ++p)
        {
            if (*p == '\\' && p[1] != 0)
                ++p;
            else if (*p == quote)
            {
                ++p;
                return true;
            }
        }

        return false;
    }

    /** The text of the value of the root object's last "project" member (the one the parser keeps), exactly
        as it stands; empty when it cannot be told apart by its plain spelling. The text has already parsed as
        a JSON object. Handing the member on as written keeps a project that fits the size limit from growing
        past it, as writing it out again would (indentation, escaped characters). */
    juce::String projectMemberText (const juce::String& text)
    {
        const char* p = text.toRawUTF8();
        const char* valueStart = nullptr;
        const char* valueEnd = nullptr;
        const char* currentValue = nullptr;
        bool currentIsProject = false;
        bool expectingName = false;
        int depth = 0;

        while (*p != 0)
        {
            const auto c = *p;

            if (c == '"' || c == '\'')
            {
                const auto* start = p;

                if (! skipString (p))
                    return {};

                if (depth == 1 && expectingName)
                {
                    const std::string_view name (start + 1, (size_t) (p - start - 2));

                    if (name.find ('\\') != std::string_view::npos)
                        return {};

                    currentIsProject = name == "project";
                    expectingName = false;
                }

                continue;
            }

            if (c == ':' && depth == 1)
            {
                currentValue = p + 1;
            }
            else if (c == '{' || c == '[')
            {
                if (++depth == 1)
                    expectingName = true;
            }
            else if ((c == ',' && depth == 1) || ((c == '}' || c == ']') && depth-- == 1))
            {
                if (currentIsProject && currentValue != nullptr)
                {
                    valueStart = currentValue;
                    valueEnd = p;
                }

                currentIsProject = false;
                currentValue = nullptr;
                expectingName = true;
            }

            ++p;
        }

        if (valueStart == nullptr)
            return {};

        return Pimbra::trimWhiteSpace (
            juce::String (juce::CharPointer_UTF8 (valueStart), juce::CharPointer_UTF8 (valueEnd)));
    }
} // namespace

juce::Result makeChunkFromProjectText (const juce::String& text, juce::MemoryBlock& chunk)
{
    juce::var root;

    if (auto parsed = Pimbra::parseGuardedJson (text, root); parsed.failed())
        return juce::Result::fail ("Not JSON: " + parsed.getErrorMessage());

    if (! Pimbra::isJsonObject (root))
        return juce::Result::fail ("The project must be a JSON object");

    auto projectText = text;

    if (root.hasProperty ("format"))
    {
        if (auto envelope = ProjectFile::validateEnvelope (root); envelope.failed())
            return envelope;

        projectText = projectMemberText (text);

        if (projectText.isEmpty())
            projectText = Pimbra::oneLineJsonText (root["project"]);
    }

    // Checked the way the plug-in reads it, so that a project it would refuse is reported here.
    SongMode::SectionedProject sectioned;
    juce::String error;

    if (! sectioned.parseJson (projectText, error))
        return juce::Result::fail (error);

    // Escaped in the state, the text may take more room than its payloads share (every character beyond
    // ASCII is written as a numeric entity); the project as the plug-in reads it, names and tags cut to their
    // bounds, is handed on instead, as the plug-in would save it.
    if (HostStateDocument::PayloadBudget budget; ! budget.take (projectText))
        projectText = sectioned.toJson (true);

    chunk = makePimbraStateChunk (projectText);
    return juce::Result::ok();
}

juce::Result makeChunkFromFactoryPattern (const juce::String& patternName, juce::MemoryBlock& chunk)
{
    const auto wanted = Pimbra::trimWhiteSpace (patternName);

    for (const auto& pattern : Pimbra::loadFactoryPatterns())
    {
        if (! Pimbra::trimWhiteSpace (juce::String::fromUTF8 (pattern.name.c_str())).equalsIgnoreCase (wanted))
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
