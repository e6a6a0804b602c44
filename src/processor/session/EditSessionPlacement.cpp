// Library patterns placed into the project: the browser's picks.
#include "processor/session/EditSession.h"

#include "processor/PimbraAudioProcessor.h"
#include "processor/session/EditTransaction.h"
#include "processor/session/PatternFunctions.h"

// Builds the target under modelLock so that section, slot and model identity are read together. An
// active index below zero (for example -1) becomes section 0, and a negative slot falls back to
// the selected slot. The stamped modelIdentity lets placePattern answer gone if the song is
// replaced before the pick arrives.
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
    // The init sentinel never reaches the library lookup. It is placed with library index -1, so
    // it never joins the recent patterns, and only an append target is turned into a whole new
    // project.
    if (libraryPick == placeInitPattern)
    {
        // "Init / Empty" for the end of a chain asks for a fresh start, not a blank pattern more.
        auto placement = target;

        if (placement.kind == PlacementTarget::append)
            placement.kind = PlacementTarget::initProject;

        return placePattern (placement, makeInitPattern(), -1);
    }

    const auto library = processor.liveEngine.getLibrary();

    // With a library of 5 entries, picks 0 to 4 pass, while 5 or -1 are refused. The refusal still
    // clears addedSection under the lock, as any other pick would, so a later pick cannot merge
    // into the step that addSection began.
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

    // Merging applies only to a sectionChain pick into the very section that addSection just
    // created. added->second is the snapshot taken there, and joinTopAt folds this placement into
    // that undo step.
    const auto merge =
        target.kind == PlacementTarget::sectionChain && added.has_value() && added->first == target.section;

    // Stays refused unless placementAppended overwrites it with chainFull through its reference
    // parameter, so a change that yields nothing reports one of these two.
    auto outcome = PlacementOutcome::refused;
    // Each helper below returns std::nullopt to abandon the change, and placed is then false.
    const auto placed = changeSong (StepBegins::withFlush,
                                    [&]() -> std::optional<SongChange>
                                    {
                                        switch (target.kind)
                                        {
                                            case PlacementTarget::replaceSlot:
                                                return placementIntoSlot (target, pattern, libraryIndex);
                                            case PlacementTarget::append:
                                                return placementAppended (target, pattern, libraryIndex, outcome);
                                            case PlacementTarget::chooseOne:
                                                return placementAsOnlyPattern (target, pattern, libraryIndex);
                                            case PlacementTarget::sectionChain:
                                                return placementAsSectionChain (target.section, pattern, libraryIndex);
                                            case PlacementTarget::initProject:
                                                return initProject();
                                        }

                                        // Reached only for a kind value outside the listed
                                        // enumerators; it abandons the change.
                                        return std::nullopt;
                                    });

    if (! placed)
        return outcome;

    // A new project takes no part in the addSection merge or the recent list: it carries library
    // index -1 and starts its own history.
    if (target.kind == PlacementTarget::initProject)
        return PlacementOutcome::placed;

    if (merge)
        state.undoHistory.joinTopAt (added->second);

    // The init pattern passes -1, so only real library picks are recorded as recent.
    if (libraryIndex >= 0)
        state.selection.addRecentPattern (libraryIndex);

    return PlacementOutcome::placed;
}

//==============================================================================
std::optional<EditSession::SongChange> EditSession::placementOutOfView (int section,
                                                                        std::vector<Pimbra::PatternData> chain,
                                                                        int slot,
                                                                        HiddenPlacement placement)
{
    // The section is checked against the live count when the change is built. apply later reuses
    // the captured index without checking it again.
    if (! juce::isPositiveAndBelow (section, processor.liveEngine.getSectionCount()))
        return std::nullopt;

    auto change = SongChange::outOfView (StepKind::pattern);
    // chain, slot and placement are captured by value, so apply works from this copy whenever it
    // runs.
    change.apply = [this, section, chain, slot, placement]
    {
        // The whole chain is replaced, so the references of every old slot in the section are
        // dropped before the new slot's reference is written.
        if (placement == HiddenPlacement::wholeChain)
            eraseSlotReferencesOfSection (state.slotReferences, section);

        // Callers pass a slot that lies inside chain: the filled or appended index, or 0 for a
        // one-pattern chain.
        state.slotReferences[{ section, slot }] = chain[(size_t) slot];
        // The project is fetched again inside apply. Only this section's sequence changes, the
        // active section stays as it is, and the whole project is written back.
        auto project = processor.liveEngine.getSectionedProject();
        project.sections[(size_t) section].sequence = chain;
        writer.replaceProject (project);
    };
    return change;
}

EditSession::SongChange EditSession::placementShown (std::vector<Pimbra::PatternData> chain,
                                                     int slot,
                                                     const Pimbra::PatternData& pattern,
                                                     int libraryIndex,
                                                     SongChange::Step step)
{
    auto change = SongChange::showingSlot (slot, libraryIndex, StepKind::pattern, step);
    change.apply = [this, chain, slot, pattern]
    {
        // The key uses the active section read when apply runs, not when the change was built.
        state.slotReferences[{ processor.liveEngine.getActiveSectionIndex(), slot }] = pattern;
        writer.setActiveChain (chain);
    };
    return change;
}

std::optional<EditSession::SongChange>
    EditSession::placementIntoSlot (const PlacementTarget& target, const Pimbra::PatternData& pattern, int libraryIndex)
{
    const auto project = processor.liveEngine.getSectionedProject();

    // A section or slot out of range gives std::nullopt, which placePattern reports as refused.
    if (! juce::isPositiveAndBelow (target.section, (int) project.sections.size()))
        return std::nullopt;

    auto chain = project.sections[(size_t) target.section].sequence;

    if (! juce::isPositiveAndBelow (target.slot, (int) chain.size()))
        return std::nullopt;

    chain[(size_t) target.slot] = pattern;

    // A hidden section is rewritten through replaceProject. The shown one goes through
    // setActiveChain as a recorded step.
    if (target.section != processor.liveEngine.getActiveSectionIndex())
        return placementOutOfView (target.section, chain, target.slot, HiddenPlacement::intoSlot);

    return placementShown (chain, target.slot, pattern, libraryIndex, SongChange::Step::recorded);
}

std::optional<EditSession::SongChange> EditSession::placementAppended (const PlacementTarget& target,
                                                                       const Pimbra::PatternData& pattern,
                                                                       int libraryIndex,
                                                                       PlacementOutcome& outcome)
{
    const auto project = processor.liveEngine.getSectionedProject();

    if (! juce::isPositiveAndBelow (target.section, (int) project.sections.size()))
        return std::nullopt;

    auto chain = project.sections[(size_t) target.section].sequence;

    // A library pattern picked for an empty selected slot takes that slot instead of growing the chain.
    auto slot = (int) chain.size();

    // Only a library pick (index 0 or more) may fill an empty slot; a pattern with index -1 always
    // appends.
    if (libraryIndex >= 0 && juce::isPositiveAndBelow (target.slot, (int) chain.size())
        && isPatternEmpty (chain[(size_t) target.slot]))
        slot = target.slot;
    else if ((int) chain.size() >= SectionOperations::maxChainLength)
    {
        outcome = PlacementOutcome::chainFull;
        return std::nullopt;
    }

    if (slot == (int) chain.size())
        chain.push_back (pattern);
    else
        chain[(size_t) slot] = pattern;

    if (target.section != processor.liveEngine.getActiveSectionIndex())
        return placementOutOfView (target.section, chain, slot, HiddenPlacement::intoSlot);

    // Unlike replacing a slot, an append begins a new undo step rather than a recorded one.
    return placementShown (chain, slot, pattern, libraryIndex, SongChange::Step::startsAfresh);
}

std::optional<EditSession::SongChange> EditSession::placementAsOnlyPattern (const PlacementTarget& target,
                                                                            const Pimbra::PatternData& pattern,
                                                                            int libraryIndex)
{
    auto& live = processor.liveEngine;

    if (! juce::isPositiveAndBelow (target.section, live.getSectionCount()))
        return std::nullopt;

    // A hidden section becomes the one-pattern chain { pattern } at slot 0, and the references of
    // all its old slots are erased.
    if (target.section != live.getActiveSectionIndex())
        return placementOutOfView (target.section, { pattern }, 0, HiddenPlacement::wholeChain);

    auto change = SongChange::showingSlot (0, libraryIndex, StepKind::pattern, SongChange::Step::startsAfresh);
    change.apply = [this, section = target.section, pattern]
    {
        // Erasing first keeps references to slots 1 and up from outliving the chain they
        // described.
        eraseSlotReferencesOfSection (state.slotReferences, section);
        state.slotReferences[{ section, 0 }] = pattern;
        writer.setActiveChain ({ pattern });
    };
    return change;
}

std::optional<EditSession::SongChange>
    EditSession::placementAsSectionChain (int section, const Pimbra::PatternData& pattern, int libraryIndex)
{
    if (! juce::isPositiveAndBelow (section, processor.liveEngine.getSectionCount()))
        return std::nullopt;

    // No step is passed, so the default of showingSlot applies. That lets placePattern join this
    // change onto the addSection step.
    auto change = SongChange::showingSlot (0, libraryIndex, StepKind::pattern);
    change.apply = [this, section, pattern]
    {
        auto project = processor.liveEngine.getSectionedProject();
        // The section's chain becomes the single pattern, and that section is made active, so the
        // pick is shown at once.
        project.sections[(size_t) section].sequence = { pattern };
        project.activeSectionIndex = section;

        eraseSlotReferencesOfSection (state.slotReferences, section);
        state.slotReferences[{ section, 0 }] = pattern;
        writer.replaceProject (project);
    };
    return change;
}

EditSession::SongChange EditSession::initProject()
{
    auto change = SongChange::showingSlot (0, -1, StepKind::pattern, SongChange::Step::startsAfresh);
    change.apply = [this]
    {
        // Every reference is cleared because the whole project is rebuilt.
        state.slotReferences.clear();

        // The new project has exactly one section, "Section 1", holding one init pattern, and it
        // is active at index 0.
        SongMode::SectionedProject project;
        SongMode::Section section;
        section.name = "Section 1";
        section.sequence = { makeInitPattern() };
        project.sections = { section };
        project.activeSectionIndex = 0;
        writer.replaceProject (project);
    };
    return change;
}
