#pragma once

#include "model/PatternData.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

/** The chain strip: one slot per pattern of the active section's chain (at most 16) and, while there is
    room, a narrow "+" slot. Shows the selected slot, the playing slot with the bar's progress and the slots
    edited against the staged baseline; a click selects a slot, a drag reorders the chain or carries a slot
    out of the strip, and a right-click opens the slot menu.

    The strip keeps its own copy of the chain, for display. Moves, copies, deletes and renames are made on that
    copy and announced through onBeforeChainEdit and onChainEdited; getLastEditOrigins then tells the owner where
    each slot came from, so that the owner makes the same edit on its chain and whatever belongs to a slot moves
    with it. Every other action is only reported. The strip never touches the engine. Message thread only.
*/
class SongRowComponent : public juce::Component, public juce::TooltipClient
{
public:
    SongRowComponent();
    ~SongRowComponent() override;

    //==============================================================================
    // Hooks, each called only when set.

    std::function<void (int slot)> onSlotClicked;
    std::function<void()> onBeforeChainEdit;
    std::function<void()> onChainEdited;
    std::function<void()> onAddClicked;
    std::function<void (int slot, juce::Point<int> screenPosition)> onSlotDragMove;
    /** Returns true when the drop was taken elsewhere (then the strip does not reorder). */
    std::function<bool (int slot, juce::Point<int> screenPosition)> onSlotDropOutside;
    std::function<void()> onSlotDragEnd;
    std::function<void (int slot)> onSlotMenuOpened; // a menu opens for the slot (-1: the empty area's menu): what it
        // acts on is taken now
    std::function<void (int slot)> onDeleteSlot; // the menu's Delete, when set, instead of the strip's own edit
    std::function<void (int slot)> onCopySlot; // the menu's Copy, when set, instead of the strip's own edit
    std::function<void (int slot)> onRenameSlot;
    std::function<void (int slot)> onSavePatternSlot;
    std::function<void (int slot)> onReplaceSlot;
    std::function<void()> onDeleteAll;

    //==============================================================================
    // Data pushed by the owner.

    /** Copies the chain, ends any drag and forgets a selected or playing slot that is out of range. The same
        chain shown again leaves a drag going on. */
    void setPatterns (const std::vector<Pimbra::PatternData>& chain);

    /** Ends a press or drag in progress without a move or a click: the owner's song was replaced under it, however
        alike the chain shown looks. */
    void endDrag();

    /** The playing slot (-1 none; out of range becomes -1) and the bar's progress 0..1. Repaints only when
        the slot changed or the progress moved by more than 0.0001. */
    void setPlayingSlot (int slot, float progress);

    /** Out of range becomes -1; repaints only on a change. */
    void setSelectedSlot (int slot);

    /** The slots marked as edited against the staged baseline (sorted, unique, in range); repaints only
        when the list changed. */
    void setEditedSlots (const std::vector<int>& slots);

    /** Set while the dragged slot is over an outside drop target: the floating copy is hidden. */
    void setDragOverExternal (bool isOverExternal);

    /** Renames a slot's pattern as a chain edit (onBeforeChainEdit, rename, onChainEdited); false and
        nothing called for a slot out of range or an empty name. */
    bool renameSlot (int slot, const juce::String& name);

    /** Forgets the hovered slot (the hover hint becomes empty). */
    void clearHover();

    //==============================================================================
    // Reading the strip.

    const std::vector<Pimbra::PatternData>& getPatterns() const { return patterns; }

    /** After the last move, copy, delete or rename: for each slot, the slot it held before the edit. */
    const std::vector<int>& getLastEditOrigins() const { return lastEditOrigins; }
    int getSelectedSlot() const { return selectedSlot; }
    int getPlayingSlot() const { return playingSlot; }
    float getPlayingProgress() const { return playingProgress; }
    const std::vector<int>& getEditedSlots() const { return editedSlots; }
    bool isDragOverExternal() const { return dragOverExternal; }
    bool isSlotDragging() const { return isDragging; }
    int getDragSourceIndex() const { return dragSourceIndex; }
    int getDropIndex() const { return dropIndex; }

    /** A slot index, the slot count for the "+" slot, -1 over empty strip space, -99 off the strip. */
    int getHoverSlot() const { return hoverSlot; }

    /** The hovered slot's "section - name" (or the name), "Add current pattern to chain" over "+", else
        empty. */
    juce::String getHoverText() const;
    juce::String getTooltip() override { return getHoverText(); }

    //==============================================================================
    // Geometry (from the current width and height).

    /** Width of one pattern slot in pixels. */
    float getSlotWidth() const;

    /** The slot under a point: a slot index, the slot count for "+", or -1. */
    int slotIndexAt (juce::Point<int> position) const;

    /** The rectangle of a pattern slot. */
    juce::Rectangle<float> getSlotBounds (int slot) const;

    /** Whether the "+" slot is shown (fewer than 16 patterns). */
    bool hasAddSlot() const { return (int) patterns.size() < maxPatterns; }

    /** The slot width for chains of patternCount patterns in a strip of stripWidth pixels. */
    static float computeSlotWidth (int patternCount, float stripWidth);

    static constexpr int maxPatterns = 16;
    static constexpr int addSlotWidth = 26;
    static constexpr int slotGap = 4;
    static constexpr int dragThresholdPixels = 5;

    //==============================================================================
    // Menus (built and answered here; shown by mouseDown).

    enum SlotMenuItem
    {
        replaceItem = 1,
        renameItem = 2,
        savePatternItem = 3,
        copyItem = 4,
        deleteItem = 5,
        deleteAllItem = 6
    };

    /** The slot menu of slot k: Replace | Rename, Save Pattern, Copy (only below 16 patterns), Delete |
        Delete All. */
    juce::PopupMenu makeSlotMenu (int slot);

    /** Carries out a slot-menu choice for slot k; 0 and negative slots do nothing. A slot past the chain shown now
        still reaches the owner's hooks, which hold the slot the menu opened for; the strip's own copy and delete
        act only on a slot it shows. */
    void handleSlotMenuResult (int slot, int result);

    /** The menu beside the slots: Delete All. */
    juce::PopupMenu makeEmptyAreaMenu();
    void handleEmptyAreaMenuResult (int result);

    //==============================================================================
    void paint (juce::Graphics& g) override;
    void mouseMove (const juce::MouseEvent& event) override;
    void mouseExit (const juce::MouseEvent& event) override;
    void mouseDown (const juce::MouseEvent& event) override;
    void mouseDrag (const juce::MouseEvent& event) override;
    void mouseUp (const juce::MouseEvent& event) override;

private:
    void repaintSlot (int slot);
    void paintSlot (juce::Graphics& g,
                    juce::Rectangle<float> bounds,
                    const Pimbra::PatternData& pattern,
                    int index,
                    bool playing,
                    bool selected,
                    bool edited,
                    bool hovered,
                    float alpha) const;

    void clearDragState();
    void copySlot (int slot);
    void deleteSlot (int slot);
    void moveSlot (int from, int to);

    void setIdentityOrigins();

    std::vector<Pimbra::PatternData> patterns;
    std::vector<int> lastEditOrigins;
    int playingSlot = -1;
    float playingProgress = 0.0f;
    int selectedSlot = -1;
    std::vector<int> editedSlots;
    int hoverSlot = -99;
    int dragSourceIndex = -1;
    int dropIndex = -1;
    bool isDragging = false;
    bool dragOverExternal = false;
    juce::Point<float> dragPosition;
    juce::LookAndFeel_V4 popupLookAndFeel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SongRowComponent)
};
