/*
 * Turns a sectioned project into the portable JSON value that PortableProject's strict reader
 * accepts. makePortableProject builds one object per section through makeSection, which builds
 * each pattern through makePattern and its rows through makeInstruments. Members are set in the
 * order the portable form lists them. Values are clamped or padded where the stored project could
 * otherwise fall outside the strict schema.
 */
#include "model/PortableProjectExport.h"

#include "model/InstrumentTables.h"
#include "model/PercentConversion.h"

namespace PortableProjectExport
{
namespace
{
    juce::var makeInstruments (const Pimbra::PatternData& pattern)
    {
        // The object is owned by the var it is wrapped in on return; it is not deleted here.
        auto* instruments = new juce::DynamicObject();

        for (const auto& [row, text] : pattern.instruments)
        {
            const auto code = Pimbra::instrumentCode (row);

            // Rows whose instrument has no code are left out, so the result contains only codes
            // instrumentCode names.
            if (! code.empty())
                instruments->setProperty (juce::Identifier (code.c_str()),
                                          juce::String::fromUTF8 (text.c_str(), (int) text.size()));
        }

        // The strict reader refuses a pattern whose instruments object has no members, so a
        // pattern with no coded row gets one row of 16 rests instead.
        if (instruments->getProperties().isEmpty())
            instruments->setProperty ("BD", juce::String ("................"));

        return juce::var (instruments);
    }

    juce::var makePattern (const Pimbra::PatternData& pattern)
    {
        auto* object = new juce::DynamicObject();
        object->setProperty ("name", juce::String::fromUTF8 (pattern.name.c_str(), (int) pattern.name.size()));
        object->setProperty ("instruments", makeInstruments (pattern));
        return juce::var (object);
    }

    juce::var makeSection (const SongMode::Section& section)
    {
        juce::Array<juce::var> sequence;

        for (const auto& pattern : section.sequence)
            sequence.add (makePattern (pattern));

        auto* object = new juce::DynamicObject();
        object->setProperty ("name", section.name);
        // Clamped to the 0 to 4 range that the strict speed check accepts; for example, a stored
        // speed of 6 is written as 4.
        object->setProperty ("speed", juce::jlimit (0, 4, section.speed));
        object->setProperty ("humanize", Pimbra::toPercent (section.humanize));
        object->setProperty ("drift", Pimbra::toPercent (section.drift));
        object->setProperty ("chaos", Pimbra::toPercent (section.chaos));
        object->setProperty ("sequence", sequence);
        return juce::var (object);
    }
} // namespace

juce::var makePortableProject (const SongMode::SectionedProject& normalisedProject)
{
    juce::Array<juce::var> sections;

    for (const auto& section : normalisedProject.sections)
        sections.add (makeSection (section));

    auto* root = new juce::DynamicObject();
    root->setProperty ("activeSectionIndex", normalisedProject.getActiveSectionIndex());
    root->setProperty ("sections", sections);
    return juce::var (root);
}
} // namespace PortableProjectExport
