#pragma once

#include "model/SectionedProject.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

/** The row of section chips: one rounded chip per section (the active one marked), an overflow button
    "+N" when not every chip fits and an add button "+". A click on a chip selects its section (on release),
    a drag reorders sections, a right-click opens the section menu, and while a chain slot is dragged out of
    the chain strip the owner shows a drop target here.

    The strip paints and hit-tests its own copy of the project, which the owner pushes with setProject after
    every change; it never touches the engine and reports every action through its hooks. Message thread
    only.
*/
class SectionStripComponent : public juce::Component, public juce::TooltipClient
{
public:
    /** Where a chain slot dropped on the strip would go. */
    struct DropTarget
    {
        int kind = 0; ///< 0 none, 1 onto a section, 2 insert position
        int sectionIndex = -1; ///< the section for kind 1, else -1
        int insertIndex = -1; ///< 0..section count for kind 2, else -1

        bool operator== (const DropTarget& other) const
        {
            return kind == other.kind && sectionIndex == other.sectionIndex && insertIndex == other.insertIndex;
        }
        bool operator!= (const DropTarget& other) const { return ! operator== (other); }
    };

    /** Which chips show, built afresh for every paint and hit test. */
    struct StripLayout
    {
        std::vector<int> visibleSections; ///< section indices of the chips, left to right
        bool overflow = false; ///< the "+N" button shows
        float chipWidth = 54.0f;
    };

    /** Item codes of itemAt and the hover item: a section index, or one of these. */
    enum ItemCode
    {
        noItem = -1,
        addButtonItem = -2,
        overflowButtonItem = -3
    };

    SectionStripComponent();
    ~SectionStripComponent() override;

    //==============================================================================
    // Hooks, each called only when set.

    /** A chip was clicked, or a section was picked in the overflow menu. */
    std::function<void (int section)> onSectionClicked;
    /** A chip was dragged: from a section index to an insertion index 0..count in the order before the move
        (no-op moves are reported too). */
    std::function<void (int from, int to)> onSectionMoved;
    std::function<void()> onAddSection;
    std::function<void (int section)> onRenameSection;
    std::function<void (int section)> onDuplicateSection;
    std::function<void (int section)> onClearSection;
    std::function<void (int section)> onDeleteSection;

    //==============================================================================
    /** Takes a copy of the project (normalised). A press or drag of a chip, the drop target and the hover go on
        when the project holds the same sections in the same order (Section::identity); otherwise they end. */
    void setProject (const SongMode::SectionedProject& newProject);

    const SongMode::SectionedProject& getProject() const { return project; }

    StripLayout computeLayout() const;

    /** The section indices without a visible chip, ascending. */
    std::vector<int> hiddenSections (const StripLayout& layout) const;

    /** The item code at a point in strip coordinates. */
    int itemAt (juce::Point<int> position) const;

    /** The section index before which a chip dropped at x would go (0..section count). */
    int insertionIndexAt (int x) const;

    /** The drop target for a point in screen coordinates. */
    DropTarget getDropTargetAt (juce::Point<int> screenPosition) const;

    /** Shows a drop target; repaints only when it changed. */
    void setDropTarget (DropTarget target);

    /** Removes the drop target. */
    void clearDropTarget();

    DropTarget getDropTarget() const { return externalDropTarget; }

    /** "Section: <name>", "Add section", "More sections" or empty, by the hovered item. */
    juce::String getHoverText() const;
    juce::String getTooltip() override { return getHoverText(); }

    /** Forgets the hovered item. */
    void clearHover();

    int getHoverItem() const { return hoverItem; }
    bool isChipDragging() const { return isDragging; }
    int getDragSourceIndex() const { return dragSourceIndex; }
    int getDropIndex() const { return dropIndex; }

    /** Rectangles of the chip at a visible position and of the two buttons (empty when not shown). */
    juce::Rectangle<float> getChipBounds (const StripLayout& layout, int position) const;
    juce::Rectangle<float> getOverflowButtonBounds (const StripLayout& layout) const;
    juce::Rectangle<float> getAddButtonBounds (const StripLayout& layout) const;

    static constexpr int overflowButtonWidth = 44;
    static constexpr int addButtonWidth = 26;
    static constexpr int chipGap = 4;
    static constexpr int maxChipsShown = 5;
    static constexpr int dragThresholdPixels = 5;

    //==============================================================================
    // Menus (built and answered here; shown by mouseDown).

    enum ChipMenuItem
    {
        renameItem = 1,
        duplicateItem = 2,
        clearItem = 3,
        deleteItem = 4
    };

    /** Rename, Duplicate | Clear / Choose One Pattern, Delete Section (only with more than one section). */
    juce::PopupMenu makeChipMenu (int section);
    void handleChipMenuResult (int section, int result);

    /** One item per hidden section (id = position + 1), ticked for the active one. */
    juce::PopupMenu makeOverflowMenu (const std::vector<int>& hidden);
    void handleOverflowMenuResult (const std::vector<int>& hidden, int result);

    //==============================================================================
    void paint (juce::Graphics& g) override;
    void mouseMove (const juce::MouseEvent& event) override;
    void mouseExit (const juce::MouseEvent& event) override;
    void mouseDown (const juce::MouseEvent& event) override;
    void mouseDrag (const juce::MouseEvent& event) override;
    void mouseUp (const juce::MouseEvent& event) override;

private:
    int sectionCount() const { return (int) project.sections.size(); }
    int activeIndexClamped() const;
    bool isValidSection (int index) const { return index >= 0 && index < sectionCount(); }
    void cancelDrag();

    void paintChip (juce::Graphics& g,
                    juce::Rectangle<float> bounds,
                    const juce::String& name,
                    int sectionIndex,
                    bool active,
                    bool highlighted,
                    float alpha) const;
    void paintStripButton (juce::Graphics& g,
                           juce::Rectangle<float> bounds,
                           const juce::String& label,
                           bool highlighted) const;
    void paintInsertionMarker (juce::Graphics& g, const StripLayout& layout, int index) const;

    SongMode::SectionedProject project;
    int hoverItem = -1;
    int dragSourceIndex = -1;
    int dropIndex = -1;
    bool isDragging = false;
    juce::Point<float> dragPosition;
    DropTarget externalDropTarget;
    juce::LookAndFeel_V4 popupLookAndFeel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SectionStripComponent)
};
