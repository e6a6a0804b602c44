// The section strip's operations (add, move, rename, duplicate, clear, delete) and chain slots dragged onto
// it. Members of PimbraAudioProcessorEditor; the list arithmetic is SectionOperations'.

#include "editor/PimbraAudioProcessorEditor.h"
#include "editor/editing/SectionOperations.h"
#include "editor/look/EditorPalette.h"
#include "processor/PimbraAudioProcessor.h"

// Appends a section, stages it and opens the pattern browser on it. Pending edits are flushed
// first so the copied project includes them; when appendSection refuses, the project-full status
// is shown and nothing is staged.
void PimbraAudioProcessorEditor::addSection()
{
    auto& live = processorRef.liveEngine;
    flushPendingEdits();
    auto project = live.getSectionedProject();

    if (! SectionOperations::appendSection (project))
    {
        showStatusMessage (SectionOperations::projectFullStatus, EditorPalette::warning);
        return;
    }

    // beginStagedEdit runs before the first change to edits, as in each staging operation here.
    beginStagedEdit();
    // The new index is whatever appendSection left as the active section.
    const auto newIndex = project.activeSectionIndex;
    processorRef.edits.replaceProject (project);
    processorRef.edits.setSelectedPatternIndex (-1);
    processorRef.edits.setSelectedSlot (0);
    processorRef.edits.setActiveSectionName (project.sections[(size_t) newIndex].name);

    refreshSongRow();
    loadChainSlot (0, true, true, false);
    syncSectionName();
    updateStagedEditState();
    recordUndoSnapshot();

    // newSectionSnapshot and chooseSectionIndex are left for the browser opened next;
    // clearSectionWithBrowser resets the snapshot instead of setting it.
    newSectionSnapshot = captureEditSnapshot();
    chooseSectionIndex = newIndex;
    openPatternBrowser (sectionChainTarget, sectionLibraryIndex (newIndex), "Choose One Pattern");
}

void PimbraAudioProcessorEditor::moveSection (int from, int to)
{
    auto& live = processorRef.liveEngine;
    flushPendingEdits();
    auto project = live.getSectionedProject();
    const auto count = (int) project.sections.size();

    // With fewer than two sections or a source out of range there is nothing to move; the name
    // display is resynced and nothing is staged.
    if (count < 2 || ! juce::isPositiveAndBelow (from, count))
    {
        syncSectionName();
        return;
    }

    beginStagedEdit();
    // Slot references are keyed by section index, which a move shifts, so they are dropped.
    slotReferences.clear();

    // A refused move still updates the staged state, since beginStagedEdit has already run.
    if (! SectionOperations::moveSection (project, from, to))
    {
        syncSectionName();
        updateStagedEditState();
        return;
    }

    processorRef.edits.replaceProject (project);
    // The active name is read from the live engine after replaceProject, and the section parameter
    // is then moved to follow the active section.
    processorRef.edits.setActiveSectionName (live.getSectionName (live.getActiveSectionIndex()));
    moveSectionParameterToActiveSection();
    syncSectionName();
    updateStagedEditState();
}

void PimbraAudioProcessorEditor::renameSectionWithDialog (int section)
{
    const auto project = processorRef.liveEngine.getSectionedProject();

    if (nameDialog == nullptr || ! juce::isPositiveAndBelow (section, (int) project.sections.size()))
        return;

    auto initialName = project.sections[(size_t) section].name;

    // An unnamed section is offered a one-based default, e.g. index 2 becomes "Section 3".
    if (initialName.isEmpty())
        initialName = "Section " + juce::String (section + 1);

    // The callback keeps the index, not the section; renameSection checks it again, since sections
    // can change while the dialog is open.
    nameDialog->onNameConfirmed = [this, section] (const juce::String& name) { renameSection (section, name); };
    nameDialog->show ("Rename Section", "Rename", "SECTION NAME", initialName);
    layoutContent();
}

void PimbraAudioProcessorEditor::renameSection (int section, const juce::String& name)
{
    auto& live = processorRef.liveEngine;

    // Empty names are ignored. The index is checked against the live count before the flush and
    // again against the copied project after it.
    if (name.isEmpty() || ! juce::isPositiveAndBelow (section, live.getSectionCount()))
        return;

    flushPendingEdits();
    beginStagedEdit();
    const auto project = live.getSectionedProject();

    if (juce::isPositiveAndBelow (section, (int) project.sections.size()))
    {
        auto renamed = project.sections[(size_t) section];
        renamed.name = name;
        processorRef.edits.setSection (section, renamed);

        // The active name changes only when the renamed section is the active one.
        if (section == live.getActiveSectionIndex())
            processorRef.edits.setActiveSectionName (name);
    }

    syncSectionName();
    updateStagedEditState();
}

void PimbraAudioProcessorEditor::duplicateSection (int section)
{
    auto& live = processorRef.liveEngine;
    flushPendingEdits();
    auto project = live.getSectionedProject();

    if (! juce::isPositiveAndBelow (section, (int) project.sections.size()))
        return;

    // The copy lands at section + 1 and its name is taken as the active name, e.g. duplicating 1
    // names section 2; a full project stops before anything is staged.
    if (! SectionOperations::duplicateSection (project, section))
    {
        showStatusMessage (SectionOperations::projectFullStatus, EditorPalette::warning);
        return;
    }

    beginStagedEdit();
    slotReferences.clear();
    processorRef.edits.replaceProject (project);
    processorRef.edits.setSelectedPatternIndex (-1);
    processorRef.edits.setSelectedSlot (0);
    processorRef.edits.setActiveSectionName (project.sections[(size_t) section + 1].name);

    refreshSongRow();
    loadChainSlot (0, true, true, true);
    syncSectionName();
    updateStagedEditState();
}

void PimbraAudioProcessorEditor::clearSectionWithBrowser (int section)
{
    flushPendingEdits();

    if (! juce::isPositiveAndBelow (section, processorRef.liveEngine.getSectionCount()))
        return;

    // Reuses the browser flow of addSection with this section as target, but with
    // newSectionSnapshot reset rather than set.
    chooseSectionIndex = section;
    newSectionSnapshot.reset();
    openPatternBrowser (sectionChainTarget, sectionLibraryIndex (section), "Choose One Pattern");
}

void PimbraAudioProcessorEditor::deleteSectionWithConfirmation (int section)
{
    flushPendingEdits();
    const auto project = processorRef.liveEngine.getSectionedProject();

    if (! juce::isPositiveAndBelow (section, (int) project.sections.size()))
        return;

    // The last section cannot be deleted; a status message says so and no dialog opens.
    if (project.sections.size() == 1)
    {
        showStatusMessage ("Status: Cannot delete the last section", EditorPalette::warning);
        return;
    }

    if (confirmDialog == nullptr)
        return;

    // The confirm callback captures the index; deleteSection checks the range and the two-section
    // minimum again before acting.
    confirmDialog->show ("Delete Section",
                         "Delete \"" + project.sections[(size_t) section].name + "\" and its chain?",
                         "Delete Section",
                         [this, section] { deleteSection (section); });
    layoutContent();
}

void PimbraAudioProcessorEditor::deleteSection (int section)
{
    auto& live = processorRef.liveEngine;
    flushPendingEdits();
    auto project = live.getSectionedProject();

    if (! juce::isPositiveAndBelow (section, (int) project.sections.size()) || project.sections.size() < 2)
        return;

    beginStagedEdit();
    slotReferences.clear();
    SectionOperations::deleteSection (project, section);
    processorRef.edits.replaceProject (project);
    processorRef.edits.setSelectedPatternIndex (-1);
    processorRef.edits.setSelectedSlot (0);
    processorRef.edits.setActiveSectionName (live.getSectionName (live.getActiveSectionIndex()));

    refreshSongRow();
    loadChainSlot (0, true, true, false);
    syncSectionName();
    updateStagedEditState();
    // Undo is recorded after the delete, once the song row and slot 0 are loaded.
    recordUndoSnapshot();
}

//==============================================================================
void PimbraAudioProcessorEditor::handleSlotDragMove (int slot, juce::Point<int> screenPosition)
{
    // Follows a chain slot dragged over the section strip, setting the drop target and placing the
    // drag ghost. A bad slot or a pointer outside the strip clears both.
    if (chainStrip == nullptr || sectionStrip == nullptr)
        return;

    if (! juce::isPositiveAndBelow (slot, (int) chainStrip->getPatterns().size())
        || ! sectionStrip->getScreenBounds().contains (screenPosition))
    {
        sectionStrip->clearDropTarget();
        hidePatternDragFeedback();
        return;
    }

    const auto target = sectionStrip->getDropTargetAt (screenPosition);

    // The chain strip is marked as dragging outside itself once, on the first move over the
    // section strip.
    if (! chainStrip->isDragOverExternal())
        chainStrip->setDragOverExternal (true);

    if (dragGhost != nullptr)
    {
        // The ghost starts slot-wide and strip-high, centred on the pointer's x and the strip's
        // middle, in content-wrapper coordinates.
        const auto stripBounds = sectionStrip->getBounds(); // content coordinates: both live in the wrapper
        const auto pointer = contentWrapper.getLocalPoint (nullptr, screenPosition);
        juce::Rectangle<float> box (0.0f, 0.0f, chainStrip->getSlotWidth(), (float) stripBounds.getHeight());
        box = box.withCentre ({ (float) pointer.x, (float) stripBounds.getCentreY() });

        const auto layout = sectionStrip->computeLayout();
        const auto step = layout.chipWidth + (float) SectionStripComponent::chipGap;
        const auto visible = (int) layout.visibleSections.size();
        const auto stripTop = (float) stripBounds.getY();
        const auto stripLeft = (float) stripBounds.getX();
        const auto stripHeight = (float) stripBounds.getHeight();

        // Onto a section (kind 1), the ghost snaps over that section's chip if it is visible, at
        // position times step; e.g. chipWidth 60 and chipGap 4 put position 2 at left + 128.
        if (target.kind == 1)
        {
            for (int position = 0; position < visible; ++position)
                if (layout.visibleSections[(size_t) position] == target.sectionIndex)
                    box = { stripLeft + (float) position * step, stripTop, layout.chipWidth, stripHeight };
        }
        else if (target.kind == 2)
        {
            // Into a gap (kind 2), x starts past the last visible chip, which is visible times
            // step: 3 chips 60 wide with gap 4 give 192. The first visible section at or after
            // insertIndex moves x to its chip; with none visible x stays 0.
            auto x = 0.0f;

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

        // The ghost is kept inside the sections panel trimmed by 4 on the sides and 2 top and
        // bottom, or inside the wrapper less 4 when the panel bounds are empty.
        auto panel = sectionsPanelBounds.toFloat();

        if (panel.isEmpty())
            panel = contentWrapper.getLocalBounds().toFloat().reduced (4.0f);
        else
            panel = panel.withTrimmedLeft (4.0f).withTrimmedRight (4.0f).withTrimmedTop (2.0f).withTrimmedBottom (2.0f);

        // Size is capped to the panel and the position clamped so the box stays inside; jmax keeps
        // the clamp range from inverting when the box is wider or taller than the panel.
        const auto width = juce::jmin (panel.getWidth(), box.getWidth());
        const auto height = juce::jmin (panel.getHeight(), box.getHeight());
        const auto x = juce::jlimit (panel.getX(),
                                     panel.getX() + juce::jmax (0.0f, panel.getWidth() - box.getWidth()),
                                     box.getX());
        const auto y = juce::jlimit (panel.getY(),
                                     panel.getY() + juce::jmax (0.0f, panel.getHeight() - box.getHeight()),
                                     box.getY());

        dragGhost->pattern = chainStrip->getPatterns()[(size_t) slot];
        dragGhost->setBounds (juce::Rectangle<float> (x, y, width, height).toNearestInt());
        dragGhost->setVisible (true);
        dragGhost->toFront (false);
        dragGhost->repaint();
    }

    // The drop target is set only when it changed.
    if (target != sectionStrip->getDropTarget())
        sectionStrip->setDropTarget (target);
}

// Returns whether the drop was taken: false outside the section strip, true inside it even with no
// section or gap under the pointer. Drop feedback is cleared in every case before the project is
// touched.
bool PimbraAudioProcessorEditor::dropPatternOnSection (int slot, juce::Point<int> screenPosition)
{
    if (sectionStrip == nullptr)
        return false;

    SectionStripComponent::DropTarget target;
    bool taken = false;

    if (sectionStrip->getScreenBounds().contains (screenPosition))
    {
        target = sectionStrip->getDropTargetAt (screenPosition);
        taken = true;
    }

    sectionStrip->clearDropTarget();
    hidePatternDragFeedback();

    if (target.kind != 1 && target.kind != 2)
        return taken;

    auto& live = processorRef.liveEngine;
    flushPendingEdits();
    auto project = live.getSectionedProject();
    const auto result = target.kind == 1 ? SectionOperations::dropOntoSection (project, slot, target.sectionIndex)
                                         : SectionOperations::dropIntoGap (project, slot, target.insertIndex);

    // Each result but moved returns without staging; a drop onto the active section only resyncs
    // the name.
    switch (result.kind)
    {
        case SectionOperations::DropResult::nothing:
            return true;
        case SectionOperations::DropResult::ontoActiveSection:
            syncSectionName();
            return true;
        case SectionOperations::DropResult::targetChainFull:
            showStatusMessage ("Status: Target section chain is full", EditorPalette::warning);
            return true;
        case SectionOperations::DropResult::projectFull:
            showStatusMessage (SectionOperations::projectFullStatus, EditorPalette::warning);
            return true;
        case SectionOperations::DropResult::moved:
            break;
    }

    beginStagedEdit();
    slotReferences.clear();
    // After clearing, the one reference kept is the dropped pattern at its new slot in the active
    // section.
    slotReferences[{ project.activeSectionIndex, result.newSlot }] = result.pattern;
    processorRef.edits.replaceProject (project);
    processorRef.edits.setSelectedSlot (result.newSlot);
    processorRef.edits.setActiveSectionName (live.getSectionName (live.getActiveSectionIndex()));

    refreshSongRow();
    loadChainSlot (result.newSlot, true, true, false);
    // The selected pattern is looked up in the library after the slot is loaded.
    processorRef.edits.setSelectedPatternIndex (findLibraryIndex (live, result.pattern));
    syncSectionName();
    updateStagedEditState();
    recordUndoSnapshot();
    showStatusMessage ("Status: Pattern sent to " + processorRef.activeSectionName, EditorPalette::accent);
    return true;
}

void PimbraAudioProcessorEditor::handleSlotDragEnd()
{
    // Clears the drop target and the drag feedback when the drag ends.
    if (sectionStrip != nullptr)
        sectionStrip->clearDropTarget();

    hidePatternDragFeedback();
}
