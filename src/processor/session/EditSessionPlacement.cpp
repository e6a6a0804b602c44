// Library patterns placed into the project: the browser's picks.
#include "processor/session/EditSession.h"

#include "processor/PimbraAudioProcessor.h"
#include "processor/session/EditTransaction.h"
#include "processor/session/PatternFunctions.h"

EditSession::PlacementTarget EditSession::targetInActiveSection (PlacementTarget::Kind kind, int slot) const
{
    const juce::ScopedLock scope (processor.modelLock);
    PlacementTarget target;
    target.kind = kind;
    target.section = juce::jmax (0, processor.liveEngine.getActiveSectionIndex());
    target.slot = slot >= 0 ? slot : state.selection.getSlot();
    target.model = state.modelIdentity;
    return target;
}

EditSession::PlacementOutcome EditSession::placeLibraryPattern (const PlacementTarget& target, int libraryPick)
{
    if (libraryPick == placeInitPattern)
    {
        // "Init / Empty" for the end of a chain asks for a fresh start, not a blank pattern more.
        auto placement = target;

        if (placement.kind == PlacementTarget::append)
            placement.kind = PlacementTarget::initProject;

        return placePattern (placement, makeInitPattern(), -1);
    }

    const auto library = processor.liveEngine.getLibrary();

    if (! juce::isPositiveAndBelow (libraryPick, (int) library->size()))
    {
        const juce::ScopedLock scope (processor.modelLock);
        state.addedSection.reset();
        return PlacementOutcome::refused;
    }

    return placePattern (target, (*library)[(size_t) libraryPick], libraryPick);
}

EditSession::PlacementOutcome
    EditSession::placePattern (const PlacementTarget& target, const Pimbra::PatternData& pattern, int libraryIndex)
{
    EditTransaction transaction (processor);

    // The state just after addSection is completed by this pick into one undo step; any other pick ends it.
    const auto added = std::exchange (state.addedSection, std::nullopt);

    // A target taken from a song since replaced or rearranged names another place in this one.
    if (target.model != 0 && target.model != state.modelIdentity)
        return PlacementOutcome::gone;
    const auto merge =
        target.kind == PlacementTarget::sectionChain && added.has_value() && added->first == target.section;

    auto outcome = PlacementOutcome::refused;

    switch (target.kind)
    {
        case PlacementTarget::replaceSlot:
            outcome = placeIntoSlot (transaction, target, pattern, libraryIndex) ? PlacementOutcome::placed
                                                                                 : PlacementOutcome::refused;
            break;
        case PlacementTarget::append:
            outcome = appendPattern (transaction, target, pattern, libraryIndex);
            break;
        case PlacementTarget::chooseOne:
            outcome = chooseOnePattern (transaction, target, pattern, libraryIndex) ? PlacementOutcome::placed
                                                                                    : PlacementOutcome::refused;
            break;
        case PlacementTarget::sectionChain:
            outcome = replaceSectionChain (transaction, target.section, pattern, libraryIndex)
                          ? PlacementOutcome::placed
                          : PlacementOutcome::refused;

            if (outcome == PlacementOutcome::placed && merge)
                state.undoHistory.joinTopAt (added->second);
            break;
        case PlacementTarget::initProject:
            resetToInitProject (transaction);
            return PlacementOutcome::placed;
    }

    if (outcome == PlacementOutcome::placed && libraryIndex >= 0)
    {
        state.selection.addRecentPattern (libraryIndex);
    }

    return outcome;
}

//==============================================================================
bool EditSession::placeIntoHiddenSection (EditTransaction& transaction,
                                          int section,
                                          std::vector<Pimbra::PatternData> chain,
                                          int slot,
                                          HiddenPlacement placement)
{
    auto project = processor.liveEngine.getSectionedProject();

    if (! juce::isPositiveAndBelow (section, (int) project.sections.size()))
        return false;

    begin (transaction);

    if (placement == HiddenPlacement::wholeChain)
        eraseSlotReferencesOfSection (state.slotReferences, section);

    state.slotReferences[{ section, slot }] = chain[(size_t) slot];
    project.sections[(size_t) section].sequence = std::move (chain);
    writer.replaceProject (project);
    update (transaction);
    record (transaction);
    return true;
}

std::optional<std::vector<Pimbra::PatternData>> EditSession::flushedChainOf (EditTransaction& transaction, int section)
{
    flush (transaction);
    const auto project = processor.liveEngine.getSectionedProject();

    if (! juce::isPositiveAndBelow (section, (int) project.sections.size()))
        return std::nullopt;

    return project.sections[(size_t) section].sequence;
}

void EditSession::showPlacedPattern (EditTransaction& transaction,
                                     const std::vector<Pimbra::PatternData>& chain,
                                     int slot,
                                     const Pimbra::PatternData& pattern,
                                     Undo undo)
{
    begin (transaction);
    state.slotReferences[{ processor.liveEngine.getActiveSectionIndex(), slot }] = pattern;
    writer.setActiveChain (chain);
    load (transaction, slot, Selector::moves, Staging::kept, undo);
}

bool EditSession::placeIntoSlot (EditTransaction& transaction,
                                 const PlacementTarget& target,
                                 const Pimbra::PatternData& pattern,
                                 int libraryIndex)
{
    auto chain = flushedChainOf (transaction, target.section);

    if (! chain.has_value() || ! juce::isPositiveAndBelow (target.slot, (int) chain->size()))
        return false;

    (*chain)[(size_t) target.slot] = pattern;

    if (target.section != processor.liveEngine.getActiveSectionIndex())
        return placeIntoHiddenSection (transaction, target.section, *chain, target.slot, HiddenPlacement::intoSlot);

    showPlacedPattern (transaction, *chain, target.slot, pattern, Undo::continues);
    selectSlot (transaction, state.selection.getSlot(), libraryIndex);
    update (transaction);
    record (transaction);
    return true;
}

EditSession::PlacementOutcome EditSession::appendPattern (EditTransaction& transaction,
                                                          const PlacementTarget& target,
                                                          const Pimbra::PatternData& pattern,
                                                          int libraryIndex)
{
    const auto found = flushedChainOf (transaction, target.section);

    if (! found.has_value())
        return PlacementOutcome::refused;

    auto chain = *found;
    const auto shown = target.section == processor.liveEngine.getActiveSectionIndex();

    // A library pattern picked for an empty selected slot takes that slot instead of growing the chain.
    auto slot = (int) chain.size();

    if (libraryIndex >= 0 && juce::isPositiveAndBelow (target.slot, (int) chain.size())
        && isPatternEmpty (chain[(size_t) target.slot]))
        slot = target.slot;
    else if ((int) chain.size() >= SectionOperations::maxChainLength)
        return PlacementOutcome::chainFull;

    if (slot == (int) chain.size())
        chain.push_back (pattern);
    else
        chain[(size_t) slot] = pattern;

    if (! shown)
        return placeIntoHiddenSection (transaction, target.section, chain, slot, HiddenPlacement::intoSlot)
                   ? PlacementOutcome::placed
                   : PlacementOutcome::refused;

    showPlacedPattern (transaction, chain, slot, pattern, Undo::startsAfresh);

    if (libraryIndex >= 0)
        selectSlot (transaction, state.selection.getSlot(), libraryIndex);

    update (transaction);
    return PlacementOutcome::placed;
}

bool EditSession::chooseOnePattern (EditTransaction& transaction,
                                    const PlacementTarget& target,
                                    const Pimbra::PatternData& pattern,
                                    int libraryIndex)
{
    auto& live = processor.liveEngine;
    flush (transaction);

    if (! juce::isPositiveAndBelow (target.section, live.getSectionCount()))
        return false;

    if (target.section != live.getActiveSectionIndex())
        return placeIntoHiddenSection (transaction, target.section, { pattern }, 0, HiddenPlacement::wholeChain);

    begin (transaction);
    eraseSlotReferencesOfSection (state.slotReferences, target.section);
    state.slotReferences[{ target.section, 0 }] = pattern;
    writer.setActiveChain ({ pattern });
    selectSlot (transaction, 0, state.selection.getLibraryIndex());
    load (transaction, 0, Selector::moves, Staging::kept, Undo::startsAfresh);
    selectSlot (transaction, state.selection.getSlot(), libraryIndex);
    update (transaction);
    return true;
}

bool EditSession::replaceSectionChain (EditTransaction& transaction,
                                       int section,
                                       const Pimbra::PatternData& pattern,
                                       int libraryIndex)
{
    auto& live = processor.liveEngine;
    auto project = live.getSectionedProject();

    if (! juce::isPositiveAndBelow (section, (int) project.sections.size()))
        return false;

    begin (transaction);
    project.sections[(size_t) section].sequence = { pattern };
    project.activeSectionIndex = section;

    eraseSlotReferencesOfSection (state.slotReferences, section);
    state.slotReferences[{ section, 0 }] = pattern;
    writer.replaceProject (project);
    selectSlot (transaction, 0, state.selection.getLibraryIndex());
    load (transaction, 0, Selector::moves, Staging::kept, Undo::continues);
    selectSlot (transaction, state.selection.getSlot(), libraryIndex);
    update (transaction);
    record (transaction);
    return true;
}

void EditSession::resetToInitProject (EditTransaction& transaction)
{
    flush (transaction);
    begin (transaction);
    state.slotReferences.clear();

    SongMode::SectionedProject project;
    SongMode::Section section;
    section.name = "Section 1";
    section.sequence = { makeInitPattern() };
    project.sections = { section };
    project.activeSectionIndex = 0;
    writer.replaceProject (project);

    selectSlot (transaction, state.selection.getSlot(), -1);
    selectSlot (transaction, 0, state.selection.getLibraryIndex());
    load (transaction, 0, Selector::moves, Staging::kept, Undo::startsAfresh);
    begin (transaction);
    update (transaction);
}
