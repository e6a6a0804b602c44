#pragma once

#include "model/PatternData.h"
#include "model/SectionedProject.h"

#include <map>
#include <string>
#include <vector>

/** Patterns and projects for engine, processor and plug-in tests. */
namespace TestPatterns
{
/** A pattern from row texts (row -> step-row text). */
inline Pimbra::PatternData make (const std::string& name, std::map<int, std::string> rows)
{
    Pimbra::PatternData pattern;
    pattern.name = name;
    pattern.section = "Tests";
    pattern.instruments = std::move (rows);
    return pattern;
}

/** A project of sections, each a chain of patterns. */
inline SongMode::SectionedProject project (std::vector<std::vector<Pimbra::PatternData>> chains)
{
    SongMode::SectionedProject result;
    int number = 1;
    for (auto& chain : chains)
    {
        SongMode::Section section;
        section.name = "Section " + juce::String (number++);
        section.sequence = std::move (chain);
        result.sections.push_back (std::move (section));
    }
    return result;
}

/** Every slot's name and rows, section by section: what plays (a slot that was shown takes the row headers'
    notes, so whole records may differ). */
inline std::vector<std::vector<std::string>> stepsOf (const SongMode::SectionedProject& project)
{
    std::vector<std::vector<std::string>> sections;

    for (const auto& section : project.sections)
    {
        sections.emplace_back();

        for (const auto& pattern : section.sequence)
        {
            auto text = pattern.name;

            for (const auto& [row, steps] : pattern.instruments)
                text += "/" + std::to_string (row) + steps;

            sections.back().push_back (text);
        }
    }

    return sections;
}
} // namespace TestPatterns
