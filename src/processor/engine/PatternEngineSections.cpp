#include "processor/engine/PatternEngine.h"

// Sections and chains. The getters answer for the normalised project without changing `project`. The
// larger ones copy under the lock and normalise the copy after releasing it; the small ones that the host
// may ask for at any time (count, name) read only what they need, so they neither copy nor allocate.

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

SongMode::SectionedProject PatternEngine::getSectionedProject() const
{
    SongMode::SectionedProject copy;

    {
        const ScopedLock lock (engineLock);
        copy = project;
    }

    copy.normalise();
    return copy;
}

void PatternEngine::setSectionedProject (const SongMode::SectionedProject& newProject)
{
    // Normalising the copy before it is stored gives the same project as normalising it in place, and
    // keeps the work (and the old project's destruction) outside the lock.
    SongMode::SectionedProject replacement = newProject;
    replacement.normalise();

    const ScopedLock lock (engineLock);
    std::swap (project, replacement);
}

SongMode::Section PatternEngine::getActiveSection() const
{
    const auto copy = getSectionedProject();

    if (const auto* section = copy.getActiveSection())
        return *section;

    return makeDefaultSection();
}

int PatternEngine::getActiveSectionIndex() const
{
    const ScopedLock lock (engineLock);

    // Normalising adds a section when there is none and clamps the index into the list.
    if (project.sections.empty())
        return 0;

    return project.getActiveSectionIndex();
}

int PatternEngine::getSectionCount() const
{
    const ScopedLock lock (engineLock);
    return std::max (1, (int) project.sections.size());
}

juce::String PatternEngine::getSectionName (int index) const
{
    juce::String name;

    {
        const ScopedLock lock (engineLock);
        const int count = std::max (1, (int) project.sections.size());

        if (index < 0 || index >= count)
            return {};

        if (project.sections.empty())
            return makeDefaultSection().name;

        name = project.sections[(size_t) index].name;
    }

    // Normalising renames a first section called "Init" (the engine's start-up name).
    if (index == 0 && name.trim() == "Init")
        return "Section 1";

    return name;
}

std::vector<Pimbra::PatternData> PatternEngine::getActiveChain() const
{
    // Normalising never changes a chain, and it puts the active index where getActiveSectionIndex says.
    const ScopedLock lock (engineLock);

    if (const auto* section = project.getActiveSection())
        return section->sequence;

    return {};
}

void PatternEngine::setActiveChain (const std::vector<Pimbra::PatternData>& chain)
{
    std::vector<Pimbra::PatternData> replacement = chain;

    const ScopedLock lock (engineLock);
    project.normalise();

    if (auto* section = project.getActiveSection())
        std::swap (section->sequence, replacement);
}

bool PatternEngine::getActiveChainPattern (int slot, Pimbra::PatternData& target) const
{
    const ScopedLock lock (engineLock);
    const auto* section = project.getActiveSection();

    if (section == nullptr || slot < 0 || (size_t) slot >= section->sequence.size())
        return false;

    target = section->sequence[(size_t) slot];
    return true;
}
