#include "model/PatternData.h"

namespace Pimbra
{
bool PatternData::operator== (const PatternData& other) const
{
    return name == other.name && section == other.section && tags == other.tags && instruments == other.instruments
           && clock_divisions == other.clock_divisions && note_layers == other.note_layers
           && note_mappings == other.note_mappings;
}

bool PatternData::matchesNameAndSection (const juce::String& givenName, const juce::String& givenSection) const
{
    const auto ownName = juce::String::fromUTF8 (name.data(), (int) name.size()).trim().toUpperCase();
    const auto ownSection = juce::String::fromUTF8 (section.data(), (int) section.size()).trim().toUpperCase();

    return ownName == givenName.toUpperCase() && ownSection == givenSection.trim().toUpperCase();
}

void PatternData::clearRouting()
{
    clock_divisions.clear();
    note_layers.clear();
    note_mappings.clear();
}
} // namespace Pimbra
