/*
 * Turns section-strip gestures into calls on the processor's editing session and reports their
 * outcomes on the editor's status line. Each section intent goes through show, which warns on a
 * full project or a vanished section and tells the caller whether to go on. Add and clear then
 * open the pattern browser, with the editor's patternPlacement pointed at the section the pick is
 * for. Rename and delete take a session SectionTarget when their dialog opens, so the confirmed
 * action applies to the section that was asked about, even if its index changes before then. The
 * drag handlers share the section strip's drop target and the editor's drag ghost: a move updates
 * both, and a drop or a drag end clears them.
 */
#include "editor/SectionEditing.h"
#include "editor/PimbraAudioProcessorEditor.h"
#include "editor/look/EditorPalette.h"
#include "processor/PimbraAudioProcessor.h"
#include "processor/session/SectionOperations.h"

SectionEditing::SectionEditing (PimbraAudioProcessorEditor& owner, PimbraAudioProcessor& processorToEdit)
    : editor (owner), processor (processorToEdit)
{
}

// Only done returns true. projectFull and gone each show a warning, and any other outcome, such as
// refused, passes silently with false.
bool SectionEditing::show (EditSession::SectionEditOutcome outcome)
{
    if (outcome == EditSession::SectionEditOutcome::projectFull)
        editor.showStatusMessage (SectionOperations::projectFullStatus, EditorPalette::warning);

    if (outcome == EditSession::SectionEditOutcome::gone)
        editor.showStatusMessage (EditSession::sectionGoneMessage, EditorPalette::warning);

    return outcome == EditSession::SectionEditOutcome::done;
}

void SectionEditing::addSection()
{
    const auto outcome = processor.session.addSection();

    // A refused add, a full project or a vanished section stops here, so the browser opens only
    // after a section was really added.
    if (! show (outcome))
        return;

    // Its first pattern, picked next, completes the same undo step.
    auto& placement = editor.patternPlacement;
    // The engine's active section index, read after the add, is the section whose first pattern
    // the browser picks.
    placement.chooseSectionIndex = processor.liveEngine.getActiveSectionIndex();
    editor.openPatternBrowser (PimbraAudioProcessorEditor::sectionChainTarget,
                               placement.sectionLibraryIndex (placement.chooseSectionIndex),
                               "Choose One Pattern");
}

// A move has nothing to follow up, so its outcome is only reported.
void SectionEditing::moveSection (int from, int to) { show (processor.session.moveSection (from, to)); }

void SectionEditing::renameSectionWithDialog (int section)
{
    const auto project = processor.liveEngine.getSectionedProject();

    // Without a name dialog, or with an index out of range (for example section 3 of a
    // three-section song), nothing opens.
    if (editor.nameDialog == nullptr || ! juce::isPositiveAndBelow (section, (int) project.sections.size()))
        return;

    auto initialName = project.sections[(size_t) section].name;

    // An unnamed section is offered its one-based label, so index 0 gives "Section 1".
    if (initialName.isEmpty())
        initialName = "Section " + juce::String (section + 1);

    // The dialog renames the section it opened for, in the song it opened in.
    const auto target = processor.session.targetOfSection (section);
    // This callback replaces any earlier one on the shared dialog; a rename of a section that has
    // gone since is reported by show.
    editor.nameDialog->onNameConfirmed = [this, target] (const juce::String& name)
    { show (processor.session.renameSection (target, name)); };
    editor.nameDialog->show ("Rename Section", "Rename", "SECTION NAME", initialName);
    editor.layoutContent();
}

void SectionEditing::renameSection (int section, const juce::String& name)
{
    // This path resolves the target at call time and does not report the outcome, so a failed
    // rename shows nothing.
    processor.session.renameSection (processor.session.targetOfSection (section), name);
}

void SectionEditing::duplicateSection (int section) { show (processor.session.duplicateSection (section)); }

void SectionEditing::clearSectionWithBrowser (int section)
{
    // Only the index is checked here; the chain is cleared when the browser's pick comes back for
    // chooseSectionIndex.
    if (! juce::isPositiveAndBelow (section, processor.liveEngine.getSectionCount()))
        return;

    auto& placement = editor.patternPlacement;
    placement.chooseSectionIndex = section;
    editor.openPatternBrowser (PimbraAudioProcessorEditor::sectionChainTarget,
                               placement.sectionLibraryIndex (section),
                               "Choose One Pattern");
}

void SectionEditing::deleteSectionWithConfirmation (int section)
{
    const auto project = processor.liveEngine.getSectionedProject();

    if (! juce::isPositiveAndBelow (section, (int) project.sections.size()))
        return;

    // The session's own delete, tried on a copy, says whether there is anything to ask about.
    if (! processor.session.canDeleteSection (section))
    {
        // A refused delete ends here with the last-section warning, before any question is asked.
        editor.showStatusMessage (lastSectionStatus, EditorPalette::warning);
        return;
    }

    if (editor.confirmDialog == nullptr)
        return;

    // The target is taken now, so the confirmed delete removes the section shown in the question,
    // not whatever sits at this index later.
    const auto target = processor.session.targetOfSection (section);
    editor.confirmDialog->show ("Delete Section",
                                "Delete \"" + project.sections[(size_t) section].name + "\" and its chain?",
                                "Delete Section",
                                [this, target] { deleteSection (target); });
    editor.layoutContent();
}

// The index form resolves its target at call time, then goes down the same path as a confirmed
// delete.
void SectionEditing::deleteSection (int section) { deleteSection (processor.session.targetOfSection (section)); }

void SectionEditing::deleteSection (const EditSession::SectionTarget& target)
{
    const auto outcome = processor.session.deleteSection (target);

    // refused gets the last-section warning here because show stays silent on it; projectFull and
    // gone are warned by show.
    if (outcome == EditSession::SectionEditOutcome::refused)
        editor.showStatusMessage (lastSectionStatus, EditorPalette::warning);
    else
        show (outcome);
}

//==============================================================================
void SectionEditing::handleSlotDragMove (int slot, juce::Point<int> screenPosition)
{
    // Both strips are needed: the slot's pattern comes from the chain strip, and the target comes
    // from the section strip.
    if (editor.chainStrip == nullptr || editor.sectionStrip == nullptr)
        return;

    // A slot outside the chain, or a pointer off the section strip, drops any target and hides the
    // ghost, so leaving the strip in mid-drag clears them.
    if (! juce::isPositiveAndBelow (slot, (int) editor.chainStrip->getPatterns().size())
        || ! editor.sectionStrip->getScreenBounds().contains (screenPosition))
    {
        editor.sectionStrip->clearDropTarget();
        editor.chainEditing.hidePatternDragFeedback();
        return;
    }

    const auto target = editor.sectionStrip->getDropTargetAt (screenPosition);

    // The chain strip is told the drag has left it, but only when the flag changes.
    if (! editor.chainStrip->isDragOverExternal())
        editor.chainStrip->setDragOverExternal (true);

    if (editor.dragGhost != nullptr)
    {
        const auto stripBounds = editor.sectionStrip->getBounds(); // content coordinates: both live in the wrapper
        // The pointer in the wrapper's coordinates, the same space as stripBounds.
        const auto pointer = editor.contentWrapper.getLocalPoint (nullptr, screenPosition);
        // The default ghost is a slot-wide box centred on the pointer horizontally and on the
        // strip vertically; it is kept when the target is neither kind.
        juce::Rectangle<float> box (0.0f, 0.0f, editor.chainStrip->getSlotWidth(), (float) stripBounds.getHeight());
        box = box.withCentre ({ (float) pointer.x, (float) stripBounds.getCentreY() });

        const auto layout = editor.sectionStrip->computeLayout();
        // step is one chip plus one gap, so the chip at visible position i starts at stripLeft + i
        // * step.
        const auto step = layout.chipWidth + (float) SectionStripComponent::chipGap;
        const auto visible = (int) layout.visibleSections.size();
        const auto stripTop = (float) stripBounds.getY();
        const auto stripLeft = (float) stripBounds.getX();
        const auto stripHeight = (float) stripBounds.getHeight();

        // Kind 1 is a section: the ghost takes that section's chip when it is visible, otherwise
        // the pointer box stays.
        if (target.kind == 1)
        {
            for (int position = 0; position < visible; ++position)
                if (layout.visibleSections[(size_t) position] == target.sectionIndex)
                    box = { stripLeft + (float) position * step, stripTop, layout.chipWidth, stripHeight };
        }
        else if (target.kind == 2)
        {
            // Kind 2 is a gap: the ghost sits at the first visible chip whose section index is at
            // or past insertIndex, or just past the last chip when there is none. With chipWidth
            // 80, a gap of 4 and visible sections 0, 1, 2, insertIndex 1 gives x 84 and
            // insertIndex 3 gives 2 * 84 + 80 + 4 = 252.
            auto x = 0.0f;

            // With no visible chips the ghost starts at the strip's left edge.
            if (visible > 0)
            {
                x = (float) (visible - 1) * step + layout.chipWidth + (float) SectionStripComponent::chipGap;

                for (int position = 0; position < visible; ++position)
                {
                    if (layout.visibleSections[(size_t) position] >= target.insertIndex)
                    {
                        x = (float) position * step;
                        break;
                    }
                }
            }

            box = { stripLeft + x, stripTop, layout.chipWidth, stripHeight };
        }

        // The ghost is kept inside the sections panel inset by 4 at the sides and 2 at top and
        // bottom; before the panel has bounds, the whole wrapper inset by 4 is used.
        auto panel = editor.sectionsPanelBounds.toFloat();

        if (panel.isEmpty())
            panel = editor.contentWrapper.getLocalBounds().toFloat().reduced (4.0f);
        else
            panel = panel.withTrimmedLeft (4.0f).withTrimmedRight (4.0f).withTrimmedTop (2.0f).withTrimmedBottom (2.0f);

        // The size is capped at the panel's size and the position is clamped so the box stays
        // inside the panel. For a panel at x 10 of width 200 and a box of width 80 at x 180, the
        // upper bound is 130, so x becomes 130. A box wider than the panel pins x to the panel's
        // left.
        const auto width = juce::jmin (panel.getWidth(), box.getWidth());
        const auto height = juce::jmin (panel.getHeight(), box.getHeight());
        const auto x = juce::jlimit (panel.getX(),
                                     panel.getX() + juce::jmax (0.0f, panel.getWidth() - box.getWidth()),
                                     box.getX());
        const auto y = juce::jlimit (panel.getY(),
                                     panel.getY() + juce::jmax (0.0f, panel.getHeight() - box.getHeight()),
                                     box.getY());

        editor.dragGhost->pattern = editor.chainStrip->getPatterns()[(size_t) slot];
        editor.dragGhost->setBounds (juce::Rectangle<float> (x, y, width, height).toNearestInt());
        editor.dragGhost->setVisible (true);
        // The ghost is raised above the strips without taking keyboard focus.
        editor.dragGhost->toFront (false);
        editor.dragGhost->repaint();
    }

    // The target is set only when it changed, not on every move over the same place.
    if (target != editor.sectionStrip->getDropTarget())
        editor.sectionStrip->setDropTarget (target);
}

bool SectionEditing::dropPatternOnSection (int slot, juce::Point<int> screenPosition)
{
    if (editor.sectionStrip == nullptr)
        return false;

    // A default target is neither kind, so a drop off the strip ends at the kind check.
    SectionStripComponent::DropTarget target;
    bool taken = false;

    if (editor.sectionStrip->getScreenBounds().contains (screenPosition))
    {
        target = editor.sectionStrip->getDropTargetAt (screenPosition);
        // Over the strip, the drop counts as taken even when no usable target was found.
        taken = true;
    }

    // The drag feedback is cleared on every path before the session is asked.
    editor.sectionStrip->clearDropTarget();
    editor.chainEditing.hidePatternDragFeedback();

    if (target.kind != 1 && target.kind != 2)
        return taken;

    using Place = EditSession::DropPlace;
    // Kind 1 drops onto the section under the pointer, and kind 2 drops into the gap at
    // insertIndex.
    const auto place = target.kind == 1 ? Place { Place::ontoSection, target.sectionIndex }
                                        : Place { Place::intoGap, target.insertIndex };
    const auto result = processor.session.dropSlot (slot, place);

    switch (result)
    {
        // These outcomes return true, because the drop landed on the strip, but nothing is
        // announced.
        case SectionOperations::DropResult::nothing:
        case SectionOperations::DropResult::ontoActiveSection:
            return true;
        case SectionOperations::DropResult::targetChainFull:
            editor.showStatusMessage ("Status: Target section chain is full", EditorPalette::warning);
            return true;
        case SectionOperations::DropResult::projectFull:
            editor.showStatusMessage (SectionOperations::projectFullStatus, EditorPalette::warning);
            return true;
        case SectionOperations::DropResult::moved:
            break;
    }

    // The status names whichever section the session reports as active after the move.
    editor.showStatusMessage ("Status: Pattern sent to " + processor.session.getActiveSectionName(),
                              EditorPalette::accent);
    return true;
}

// Clears the same feedback a drop clears, for a drag that ends anywhere.
void SectionEditing::handleSlotDragEnd()
{
    if (editor.sectionStrip != nullptr)
        editor.sectionStrip->clearDropTarget();

    editor.chainEditing.hidePatternDragFeedback();
}
