#pragma once

#include "editor/components/DrumGridGeometry.h"
#include "processor/session/EditSession.h"
#include "processor/session/ModelChangeBroadcaster.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <optional>
#include <set>

class PimbraAudioProcessor;

/** The six-row step grid. Shows the live engine's current pattern (velocities, sub-hits, steps changed
    against the reference, steps the chaotic fill changed, the hovered cell and a playhead per row) and
    edits it in place: a left press paints (Shift 127, Ctrl 70, else 110), a right press clears, Ctrl+right
    restores steps from the reference; a drag continues the gesture along the pressed row, vertical travel
    in the pressed column adds or removes sub-hits (one per 15 px), and the wheel over a cell adds or
    removes one sub-hit.

    The grid keeps no copy of the pattern: it reads the engine on every event and paint. Edits go through
    the editing session's intents, each press-to-release gesture and each wheel notch inside an
    EditSession::Gesture, at whose end the session stages and records what it changed. `onPatternEdited` reports a
    gesture that changed something (on release) and every wheel notch over a cell. Message thread only. It repaints whole when the processor announces a change of the live
    pattern (whoever made it), and only the cells the playheads leave and enter when its owner moves them on
    (followPlayhead); an idle grid paints nothing.
*/
class DrumGridComponent : public juce::Component, private ModelChangeBroadcaster::Listener
{
public:
    explicit DrumGridComponent (PimbraAudioProcessor& processor);
    ~DrumGridComponent() override;

    /** Called after a gesture that wrote something (on mouse-up) and after each wheel notch over a cell. */
    std::function<void()> onPatternEdited;

    /** Columns shown: the longest row's step count among the rows the pattern has, at least 16. */
    int getColumnCount() const;

    /** The cell under a point in component coordinates (none outside the cells). */
    DrumGridGeometry::Cell getCellAt (juce::Point<float> position) const;

    /** The hovered cell; -1, -1 when none. */
    DrumGridGeometry::Cell getHoverCell() const { return { hoverRow, hoverColumn }; }

    /** Whether the row playheads show: the transport moves (as last given to followPlayhead) and the shown slot
        is the one that sounds. */
    bool isPlayheadShown() const;

    /** Moves each row's playhead to the step the host position plays, repainting only the cells it leaves and
        enters; with transportMoves false the playheads go. The owner calls it on every tick. */
    void followPlayhead (bool transportMoves);

    /** The step each row's playhead is shown on; -1 when none. */
    int getPlayheadStep (int row) const { return playheadSteps[(size_t) row]; }

    //==============================================================================
    void paint (juce::Graphics& g) override;
    void mouseMove (const juce::MouseEvent& event) override;
    void mouseExit (const juce::MouseEvent& event) override;
    void mouseDown (const juce::MouseEvent& event) override;
    void mouseDrag (const juce::MouseEvent& event) override;
    void mouseUp (const juce::MouseEvent& event) override;
    void mouseWheelMove (const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel) override;

    /** Pixels of vertical travel per sub-hit in a ratchet drag. */
    static constexpr int ratchetDragStepPixels = 15;

private:
    void modelChanged (ModelChanges changes) override;
    void repaintCell (int row, int column);

    void updateHoverCell (juce::Point<float> position);
    void paintRow (juce::Graphics& g,
                   int row,
                   int columnCount,
                   const std::vector<float>& columnEdges,
                   const std::vector<float>& rowEdges);

    PimbraAudioProcessor& processor;
    int paintVelocity = 110;
    bool isDragging = false;
    bool paintOn = true;
    bool revertMode = false;
    int pressedRow = -1;
    int pressedColumn = -1;
    int mouseDownY = 0;
    int ratchetStepsApplied = 0;
    bool changedInGesture = false;
    std::optional<EditSession::Gesture> gesture; // from press to release: the host hears of the edit once
    std::set<int> visitedColumns;
    int hoverRow = -1;
    int hoverColumn = -1;
    bool transportMoving = false;
    std::array<int, DrumGridGeometry::rowCount> playheadSteps; // -1: no playhead on the row

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DrumGridComponent)
};
