// The pattern engine's song: the sectioned project, its sections and the active section's chain.
#include "processor/engine/PatternEngine.h"

#include "model/WhiteSpace.h"

#include <algorithm>

namespace
{
SongMode::Section makeDefaultSection()
{
    SongMode::Section section;
    section.name = "Section 1";
    section.speed = 2;
    section.humanize = section.drift = section.chaos = 0.0f;
    return section;
}
} // namespace

// Sections and chains. The project is an immutable snapshot: readers copy the pointer under the lock and
// read (or copy and normalise) the project after releasing it; writers build the replacement without the
// lock and swap the pointer under it. The getters answer for the normalised project without changing it.

std::shared_ptr<const SongMode::SectionedProject> PatternEngine::getProjectSnapshot() const
{
    const ScopedLock lock (engineLock);
    return project;
}

SongMode::SectionedProject PatternEngine::getSectionedProject() const
{
    auto copy = *getProjectSnapshot();
    copy.normalise();
    return copy;
}

void PatternEngine::setSectionedProject (const SongMode::SectionedProject& newProject)
{
    setSectionedProject (SongMode::SectionedProject (newProject));
}

void PatternEngine::setSectionedProject (SongMode::SectionedProject&& newProject)
{
    // Normalising the copy before it is stored gives the same project as normalising it in place.
    std::shared_ptr<const SongMode::SectionedProject> replacement;

    {
        auto normalised = std::make_shared<SongMode::SectionedProject> (std::move (newProject));
        normalised->normalise();
        replacement = std::move (normalised);
    }

    {
        const ScopedLock lock (engineLock);
        std::swap (project, replacement);
    }

    // The old snapshot (now in `replacement`) is released here, outside the lock.
    replacement.reset();
    markPlaybackChanged (true);
}

SongMode::SectionedProject PatternEngine::takeSectionedProject()
{
    // Writers run on the message thread one at a time, so the snapshot read here is still the current one when
    // the outline is swapped in; the outline is made outside the lock, as every replacement is.
    auto taken = getProjectSnapshot();
    auto outline = std::make_shared<SongMode::SectionedProject>();
    outline->activeSectionIndex = taken->activeSectionIndex;
    const auto* active = taken->getActiveSection();

    for (const auto& section : taken->sections)
    {
        SongMode::Section fields;
        fields.name = section.name;
        fields.speed = section.speed;
        fields.humanize = section.humanize;
        fields.drift = section.drift;
        fields.chaos = section.chaos;
        fields.identity = section.identity;

        if (&section == active)
            fields.sequence = section.sequence;

        outline->sections.push_back (std::move (fields));
    }

    std::shared_ptr<const SongMode::SectionedProject> replaced;

    {
        const ScopedLock lock (engineLock);

        // Under the lock no reader can take a share: a snapshot held only by the engine and by this writer is
        // this writer's to move from once the outline stands in for it.
        if (project == taken && project.use_count() == 2)
            replaced = std::exchange (project, std::move (outline));
    }

    if (replaced == nullptr)
        return getSectionedProject();

    replaced.reset();

    // Every snapshot is made as a project of the engine's own (never a const one), and no one else holds it.
    auto whole = std::move (const_cast<SongMode::SectionedProject&> (*taken));
    whole.normalise();
    return whole;
}

SongMode::Section PatternEngine::getActiveSection() const
{
    const auto snapshot = getProjectSnapshot();

    if (snapshot->sections.empty())
        return makeDefaultSection();

    // Normalised in its place as in the whole project, without copying every other section's patterns: the
    // sections before it stand in empty, and normalising treats each section alone but for the first one's name.
    const auto index = (size_t) snapshot->getActiveSectionIndex();
    SongMode::SectionedProject outline;
    outline.sections.resize (index);
    outline.sections.push_back (snapshot->sections[index]);
    outline.activeSectionIndex = (int) index;
    outline.normalise();
    return outline.sections.back();
}

int PatternEngine::getActiveSectionIndex() const
{
    const auto snapshot = getProjectSnapshot();

    // Normalising adds a section when there is none and clamps the index into the list.
    if (snapshot->sections.empty())
        return 0;

    return snapshot->getActiveSectionIndex();
}

// The host may ask for the section count and names from any thread, so these two read a value under the
// lock instead of taking a share of the snapshot (whose release could free a replaced project there).
int PatternEngine::getSectionCount() const
{
    const ScopedLock lock (engineLock);
    return std::max (1, (int) project->sections.size());
}

juce::String PatternEngine::getSectionName (int index) const
{
    juce::String name;

    {
        const ScopedLock lock (engineLock);
        const int count = std::max (1, (int) project->sections.size());

        if (index < 0 || index >= count)
            return {};

        if (project->sections.empty())
            return makeDefaultSection().name;

        name = project->sections[(size_t) index].name;
    }

    // Normalising renames a first section called "Init" (the engine's start-up name).
    if (index == 0 && Pimbra::trimWhiteSpace (name) == "Init")
        return "Section 1";

    return name;
}

std::vector<Pimbra::PatternData> PatternEngine::getActiveChain() const
{
    // Normalising never changes a chain, and it puts the active index where getActiveSectionIndex says.
    const auto snapshot = getProjectSnapshot();

    if (const auto* section = snapshot->getActiveSection())
        return section->sequence;

    return {};
}

void PatternEngine::setActiveChain (const std::vector<Pimbra::PatternData>& chain)
{
    // Writers run on the message thread one at a time, so the snapshot read here is still the current one
    // when the replacement is swapped in.
    std::shared_ptr<const SongMode::SectionedProject> replacement;

    {
        auto edited = std::make_shared<SongMode::SectionedProject> (*getProjectSnapshot());
        edited->normalise();

        if (auto* section = edited->getActiveSection())
            section->sequence = chain;

        replacement = std::move (edited);
    }

    {
        const ScopedLock lock (engineLock);
        std::swap (project, replacement);
    }

    replacement.reset();
    markPlaybackChanged (true);
}

bool PatternEngine::getActiveChainPattern (int slot, Pimbra::PatternData& target) const
{
    const auto snapshot = getProjectSnapshot();
    const auto* section = snapshot->getActiveSection();

    if (section == nullptr || slot < 0 || (size_t) slot >= section->sequence.size())
        return false;

    target = section->sequence[(size_t) slot];
    return true;
}
