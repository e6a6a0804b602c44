/*
 * Draws the live pattern as a grid of instrument rows by step columns and turns mouse gestures
 * into edits through the processor's edit session. The paint pass fills row backgrounds and the
 * playhead cells, draws the grid lines, then draws each row's hits from a snapshot of the live
 * engine's row view. A press opens an EditSession::Gesture that stays open until the button is
 * released. Between press and release, dragging either paints or reverts along the pressed row, or
 * changes sub-hits while the pointer stays in the pressed column. Model-change notices and
 * followPlayhead trigger repaints: a whole repaint for pattern changes, single cells for playhead
 * moves.
 */
#include "editor/components/DrumGridComponent.h"

#include "editor/components/ComponentColours.h"
#include "processor/PimbraAudioProcessor.h"

#include <algorithm>
#include <cmath>

using ComponentColours::withAlphaByte;
using ComponentColours::withAlphaFraction;

namespace
{
// A fixed palette; every colour gets its transparency at draw time through withAlphaByte or
// withAlphaFraction.
const juce::Colour gridBackground (0xff191b29);
const juce::Colour cellInside (0xff1e2030);
const juce::Colour cellOutside (0xff181926);
const juce::Colour playheadCell (0xff263346);
const juce::Colour minorLine (0xff303449);
const juce::Colour barLine (0xff7b819d);
const juce::Colour rowLine (0xff5b6078);
const juce::Colour accentHit (0xffc6a0f6);
const juce::Colour normalHit (0xff25d7e7);
const juce::Colour ghostHit (0xff8bd5ca);
const juce::Colour lavender (0xffb7bdf8);
const juce::Colour changedDot (0xfff5a97f);

// Gives 0 for any step outside the row's length or its storage, so callers may ask for any column;
// for example, column 20 of a 16-step row is 0.
int velocityAt (const Pimbra::StepRow& row, int step)
{
    return step >= 0 && step < row.stepCount && step < Pimbra::StepRow::maxSteps ? row.velocities[step] : 0;
}

/** Sub-hit lists compare as plain hits when they hold fewer than two entries. */
bool sameSubHits (const std::vector<int>& a, const std::vector<int>& b)
{
    // An empty list and a one-entry list therefore count as equal. Lists of two or more entries
    // are compared element by element.
    if (a.size() < 2 && b.size() < 2)
        return true;

    return a == b;
}

bool stepDiffersFromReference (const Pimbra::StepRow& current, const Pimbra::StepRow& reference, int step)
{
    // Velocities are compared first. Sub-hits only matter when the step sounds, so a silent step
    // with leftover ratchet data never shows as changed.
    const auto currentVelocity = velocityAt (current, step);
    const auto referenceVelocity = velocityAt (reference, step);

    if (currentVelocity != referenceVelocity)
        return true;

    return currentVelocity > 0 && ! sameSubHits (current.ratchets[step], reference.ratchets[step]);
}

juce::Colour hitColour (int velocity)
{
    // The three paint velocities of mouseDown fall one per band: 127 gives accent, 110 gives
    // normal and 70 gives ghost.
    if (velocity >= 120)
        return accentHit;

    return velocity >= 100 ? normalHit : ghostHit;
}

/** A rounded outline (corner 4) inset into a cell or hit by the same margin on every side. */
void outlineInset (juce::Graphics& g,
                   float x,
                   float y,
                   float w,
                   float h,
                   float margin,
                   float thickness,
                   juce::Colour colour)
{
    g.setColour (colour);
    // Width and height are clamped at zero so that a tiny cell never produces a negative
    // rectangle.
    g.drawRoundedRectangle (x + margin,
                            y + margin,
                            std::max (w - 2.0f * margin, 0.0f),
                            std::max (h - 2.0f * margin, 0.0f),
                            4.0f,
                            thickness);
}

void paintRatchets (juce::Graphics& g, float x, float y, float w, float h, int subHitCount)
{
    const auto k = subHitCount;
    // The band height depends on the sub-hit count. With k above 4 it is 20% of the height within
    // 9..13 px, otherwise 16% within 6..9 px. For h = 40, k = 3 gives 6.4 and k = 6 gives 9.
    const auto s = k > 4 ? juce::jlimit (9.0f, 13.0f, 0.2f * h) : juce::jlimit (6.0f, 9.0f, 0.16f * h);

    outlineInset (g, x, y, w, h, 0.5f, 2.0f, withAlphaByte (lavender, 199));

    juce::Rectangle<float> band (x + 5.0f, y + h - s + 1.0f, std::max (w - 10.0f, 0.0f), std::max (s - 2.0f, 0.0f));
    // The count text replaces the dots when there are more than four sub-hits, or more of them
    // than fit at 6 px each (a 4 px minimum dot plus a 2 px gap). A 22 px band fits (22+2)/6 = 4
    // dots, while a 10 px band fits only 2, so three sub-hits there show "x3".
    const auto showsCount = k > 4 || k > std::max (1, (int) ((band.getWidth() + 2.0f) / 6.0f));
    const auto count = "x" + juce::String (k);
    const juce::Font countFont (std::min (band.getHeight() + 2.0f, 11.0f), juce::Font::bold);

    // In a narrow cell (32 columns) the count would not fit the band: the band grows to the count, within the cell.
    if (showsCount)
    {
        const auto wanted = std::min (std::max (band.getWidth(), countFont.getStringWidthFloat (count) + 2.0f),
                                      std::max (w - 2.0f, 0.0f));
        band = band.withSizeKeepingCentre (wanted, band.getHeight());
    }
    // A dark backing one pixel larger on each side keeps the band readable over any hit colour.
    g.setColour (withAlphaByte (juce::Colour (0xff000000), 107));
    g.fillRoundedRectangle (band.getX() - 1.0f,
                            band.getY() - 1.0f,
                            band.getWidth() + 2.0f,
                            band.getHeight() + 2.0f,
                            3.0f);
    g.setColour (withAlphaByte (lavender, 61));
    g.fillRoundedRectangle (band, 2.5f);

    const auto bw = band.getWidth();
    const auto bh = band.getHeight();
    g.setColour (lavender);

    if (showsCount)
    {
        g.setFont (countFont);
        // One line, shrunk to no less than 70% before the text is cut.
        g.drawFittedText (count, band.getSmallestIntegerContainer(), juce::Justification::centred, 1, 0.7f);
        return;
    }

    // Each dot takes the band width left after the 2 px gaps, shared by k and clamped to 4..10 px.
    // For bw = 30 and k = 3 that is (30-4)/3 ≈ 8.67, so the total is 30 and firstX equals
    // band.getX().
    const auto dotWidth = juce::jlimit (4.0f, 10.0f, (bw - 2.0f * (float) (k - 1)) / (float) k);
    const auto total = (float) k * dotWidth + 2.0f * (float) (k - 1);
    const auto firstX = band.getX() + bw / 2.0f - total / 2.0f;

    for (int j = 0; j < k; ++j)
        g.fillRoundedRectangle (firstX + (float) j * (dotWidth + 2.0f), band.getY() + 1.0f, dotWidth, bh - 2.0f, 1.6f);
}
} // namespace

DrumGridComponent::DrumGridComponent (PimbraAudioProcessor& processorToEdit) : processor (processorToEdit)
{
    // -1 means no playhead cell in that row. repaintCell ignores it, and paint never matches it to
    // a column.
    playheadSteps.fill (-1);
    processor.modelChanges.addListener (this);
}

DrumGridComponent::~DrumGridComponent()
{
    // Listening stops first, so no model notice can reach a half-destroyed grid.
    processor.modelChanges.removeListener (this);
    visitedColumns.clear();
    onPatternEdited = nullptr;

    // A window closed mid-stroke must not hold the session's section switches back.
    gesture.reset();
}

int DrumGridComponent::getColumnCount() const
{
    auto& engine = processor.liveEngine;
    // The width is the longest step count of the rows that have an instrument, at least
    // minStepCount and at most maxSteps. Shorter rows show the extra columns as outside cells.
    int columns = Pimbra::StepRow::minStepCount;

    for (int row = 0; row < DrumGridGeometry::rowCount; ++row)
        if (engine.hasInstrumentRow (row))
            columns = std::max (columns, engine.getStepCount (row));

    return std::min (columns, (int) Pimbra::StepRow::maxSteps);
}

DrumGridGeometry::Cell DrumGridComponent::getCellAt (juce::Point<float> position) const
{
    return DrumGridGeometry::cellAt (position.x, position.y, getWidth(), getHeight(), getColumnCount());
}

bool DrumGridComponent::isPlayheadShown() const
{
    if (! transportMoving)
        return false;

    const auto playingSlot = processor.playingChainSlot.load();
    // A negative playing slot means no chain slot is playing. In that case the playhead shows
    // whenever the transport moves; otherwise only when the playing slot is the selected one.
    return playingSlot < 0 || playingSlot == processor.session.getSelectedSlot();
}

void DrumGridComponent::followPlayhead (bool transportMoves)
{
    transportMoving = transportMoves;
    const auto shown = isPlayheadShown();
    const auto beat = processor.currentPosition.load();

    for (int row = 0; row < DrumGridGeometry::rowCount; ++row)
    {
        // The old and the new cell of a row are repainted only when its step changes, and the
        // stored step is updated only after both repaints. A hidden playhead becomes -1, so its
        // last cell is cleared.
        const auto step = shown ? processor.liveEngine.getStepAtBeat (row, beat) : -1;
        auto& shownStep = playheadSteps[(size_t) row];

        if (step == shownStep)
            continue;

        repaintCell (row, shownStep);
        repaintCell (row, step);
        shownStep = step;
    }
}

void DrumGridComponent::modelChanged (ModelChanges changes)
{
    // Other kinds of change leave the grid as it is.
    if (changes.contains (ModelChange::livePattern) || changes.contains (ModelChange::wholeModel))
        repaint();
}

void DrumGridComponent::repaintCell (int row, int column)
{
    const auto columnCount = getColumnCount();

    if (row < 0 || row >= DrumGridGeometry::rowCount || column < 0 || column >= columnCount)
        return;

    const auto columnEdges = DrumGridGeometry::computeColumnEdges (getWidth(), columnCount);
    // The rows split the height with the same edge function that paint uses, so the dirty
    // rectangle covers exactly the drawn cell.
    const auto rowEdges = DrumGridGeometry::computeColumnEdges (getHeight(), DrumGridGeometry::rowCount);
    const auto cell = juce::Rectangle<float>::leftTopRightBottom (columnEdges[(size_t) column],
                                                                  rowEdges[(size_t) row],
                                                                  columnEdges[(size_t) column + 1],
                                                                  rowEdges[(size_t) row + 1]);
    repaint (cell.getSmallestIntegerContainer());
}

void DrumGridComponent::updateHoverCell (juce::Point<float> position)
{
    const auto cell = getCellAt (position);

    // Hover changes repaint only when the pointer enters a different cell, not on every move.
    if (cell.row == hoverRow && cell.column == hoverColumn)
        return;

    hoverRow = cell.row;
    hoverColumn = cell.column;
    repaint();
}

void DrumGridComponent::mouseMove (const juce::MouseEvent& event) { updateHoverCell (event.position); }

void DrumGridComponent::mouseExit (const juce::MouseEvent&)
{
    // Both hover fields at -1 mean no hover. The repaint is skipped when the pointer leaves with
    // nothing hovered.
    if (hoverRow >= 0 || hoverColumn >= 0)
    {
        hoverRow = -1;
        hoverColumn = -1;
        repaint();
    }
}

void DrumGridComponent::mouseDown (const juce::MouseEvent& event)
{
    const auto cell = getCellAt (event.position);

    // A press outside every cell opens no gesture and edits nothing.
    if (! cell.isValid())
        return;

    updateHoverCell (event.position);
    revertMode = false;

    // A gesture that is still open from an earlier press is kept, so every edit until mouseUp
    // shares one gesture.
    if (! gesture.has_value())
    {
        gesture.emplace (processor.session);
    }

    const auto& mods = event.mods;

    if (mods.isRightButtonDown())
    {
        if (mods.isCtrlDown())
        {
            // Ctrl with the right button reverts the pressed step, and the rest of the drag
            // reverts too. The right button alone clears the step, and its drag clears.
            changedInGesture = processor.session.revertStep (cell.row, cell.column);
            revertMode = true;
        }
        else
        {
            changedInGesture = processor.session.setStep (cell.row, cell.column, 0);
        }

        isDragging = true;
        paintOn = false;
        paintVelocity = 0;
    }
    else
    {
        // Shift paints 127, Ctrl paints 70 and a plain click paints 110.
        paintVelocity = mods.isShiftDown() ? 127 : (mods.isCtrlDown() ? 70 : 110);

        const auto stepRow = processor.liveEngine.getStepRow (cell.row);
        const auto velocity = velocityAt (stepRow, cell.column);
        // For example, a plain click on a 110 hit changes nothing. A plain click on a 127 or 70
        // hit rewrites it to 110.
        const auto plainClickOnPlainHit =
            velocity > 0 && ! mods.isShiftDown() && ! mods.isCtrlDown() && velocity == paintVelocity;

        // Clearing is the right button's job: a plain click on a plain hit leaves it as it is.
        if (! plainClickOnPlainHit)
        {
            changedInGesture = processor.session.setStep (cell.row, cell.column, paintVelocity);
        }

        isDragging = true;
        paintOn = true;
    }

    // The pressed cell and press height anchor the sub-hit drag. Seeding visitedColumns with the
    // pressed column keeps the drag from editing it a second time.
    pressedRow = cell.row;
    pressedColumn = cell.column;
    mouseDownY = event.getPosition().y;
    ratchetStepsApplied = 0;
    visitedColumns.clear();
    visitedColumns.insert (cell.column);
    repaint();
}

void DrumGridComponent::mouseDrag (const juce::MouseEvent& event)
{
    updateHoverCell (event.position);

    if (! isDragging)
        return;

    const auto x = event.position.x;

    if (! revertMode && x >= 0.0f && x < (float) getWidth())
    {
        // Finding the column by the average cell width, rather than the column edges, is enough to
        // tell whether the pointer is still over the pressed column.
        const auto column = (int) std::trunc (x / ((float) getWidth() / (float) getColumnCount()));

        if (column == pressedColumn)
        {
            // Integer division truncates toward zero: upward travel adds sub-hits, downward removes them.
            const auto steps = (mouseDownY - event.getPosition().y) / ratchetDragStepPixels;

            if (steps == ratchetStepsApplied)
                return;

            if (processor.session.changeRatchet (pressedRow, pressedColumn, steps - ratchetStepsApplied))
                changedInGesture = true;

            ratchetStepsApplied = steps;
            repaint();
            return;
        }
    }

    // Once the pointer leaves the pressed column, edits follow the pressed row only, and each
    // column is edited at most once per gesture.
    const auto cell = getCellAt (event.position);

    if (! cell.isValid() || cell.row != pressedRow)
        return;

    if (! visitedColumns.insert (cell.column).second)
        return;

    if (revertMode)
    {
        if (processor.session.revertStep (cell.row, cell.column))
            changedInGesture = true;
    }
    else
    {
        if (processor.session.setStep (cell.row, cell.column, paintOn ? paintVelocity : 0))
            changedInGesture = true;
    }

    repaint();
}

void DrumGridComponent::mouseUp (const juce::MouseEvent&)
{
    // The flag is copied before the reset below clears it.
    const auto changed = changedInGesture;

    mouseDownY = 0;
    ratchetStepsApplied = 0;
    revertMode = false;
    changedInGesture = false;
    isDragging = false;
    pressedRow = -1;
    pressedColumn = -1;
    visitedColumns.clear();

    // The callback runs while the gesture is still open, and the gesture ends last.
    if (changed && onPatternEdited != nullptr)
        onPatternEdited();

    gesture.reset();
}

void DrumGridComponent::mouseWheelMove (const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel)
{
    const auto cell = getCellAt (event.position);

    if (! cell.isValid())
    {
        // A wheel over no cell goes to the base component, for example to let a parent scroll.
        juce::Component::mouseWheelMove (event, wheel);
        return;
    }

    // A wheel event with no vertical movement is ignored. Each notch adds (upwards) or removes one
    // sub-hit.
    if (wheel.deltaY == 0.0f)
        return;

    // A notch that changes nothing (fewer hits on an empty step) is no edit: nothing is staged or told. A run of
    // notches on one cell is one undo step.
    const EditSession::Gesture oneNotice (
        processor.session,
        EditSession::WheelNotch { "grid " + juce::String (cell.row) + " " + juce::String (cell.column) });

    // A notch that changes nothing returns before the callback and the repaint.
    if (! processor.session.changeRatchet (cell.row, cell.column, wheel.deltaY > 0.0f ? 1 : -1))
        return;

    if (onPatternEdited != nullptr)
        onPatternEdited();

    repaint();
}

//==============================================================================
void DrumGridComponent::paint (juce::Graphics& g)
{
    const auto width = getWidth();
    const auto height = getHeight();

    g.fillAll (gridBackground);

    // Rows and columns use one edge set for every row, so all rows line up whatever each row's own
    // length is.
    const auto columnCount = getColumnCount();
    const auto columnEdges = DrumGridGeometry::computeColumnEdges (width, columnCount);
    const auto rowEdges = DrumGridGeometry::computeColumnEdges (height, DrumGridGeometry::rowCount);

    // Row backgrounds and playhead cells.
    for (int row = 0; row < DrumGridGeometry::rowCount; ++row)
    {
        // Columns past this row's length get the outside colour.
        const auto rowLength = processor.liveEngine.getStepRow (row).stepCount;
        // The playhead drawn is the one followPlayhead repainted for, so each paint agrees with its dirty cells.
        const auto playStep = playheadSteps[(size_t) row];
        const auto y = rowEdges[(size_t) row];
        const auto h = rowEdges[(size_t) row + 1] - y;

        for (int column = 0; column < columnCount; ++column)
        {
            const auto x = columnEdges[(size_t) column];
            const auto w = columnEdges[(size_t) column + 1] - x;

            g.setColour (withAlphaFraction (column < rowLength ? cellInside : cellOutside, 0.84f));
            g.fillRect (x, y, w, h);

            // A playhead past this row's length is not drawn.
            if (column == playStep && column < rowLength)
            {
                g.setColour (withAlphaFraction (playheadCell, 0.78f));
                g.fillRoundedRectangle (x + 1.0f, y + 1.0f, std::max (w - 2.0f, 0.0f), std::max (h - 2.0f, 0.0f), 4.0f);
            }
        }
    }

    // Grid lines, one pixel wide.
    const auto lineX = [width] (float edge) { return juce::jlimit (0, std::max (width - 1, 0), (int) edge); };
    // Edges are truncated and clamped into the component, so the last edge, which lies at the full
    // width or height, draws on the final pixel.
    const auto lineY = [height] (float edge) { return juce::jlimit (0, std::max (height - 1, 0), (int) edge); };

    // Grid lines need a height of at least 2 px.
    if (height - 1 > 0)
    {
        g.setColour (withAlphaFraction (minorLine, 0.34f));

        // Columns that are multiples of 4 are left out here. Inner ones are drawn as bar lines
        // below, while the outer edges 0 and 16 of a 16-column grid stay undrawn.
        for (int i = 0; i <= columnCount; ++i)
            if (i % 4 != 0)
                g.fillRect (lineX (columnEdges[(size_t) i]), 0, 1, height - 1);

        if (columnCount > 4)
        {
            g.setColour (withAlphaFraction (barLine, 0.42f));

            for (int i = 4; i < columnCount; i += 4)
                g.fillRect (lineX (columnEdges[(size_t) i]), 0, 1, height - 1);
        }
    }

    g.setColour (withAlphaFraction (rowLine, 0.34f));

    // Lines go only between rows, not above the first or below the last.
    for (int i = 1; i < DrumGridGeometry::rowCount; ++i)
        g.fillRect (0, lineY (rowEdges[(size_t) i]), width + 1, 1);

    // Hits are drawn last, over the backgrounds and lines.
    for (int row = 0; row < DrumGridGeometry::rowCount; ++row)
        paintRow (g, row, columnCount, columnEdges, rowEdges);
}

void DrumGridComponent::paintRow (juce::Graphics& g,
                                  int row,
                                  int columnCount,
                                  const std::vector<float>& columnEdges,
                                  const std::vector<float>& rowEdges)
{
    // One short locked copy; nothing is drawn while the lock is held.
    const auto playStep = playheadSteps[(size_t) row];
    const auto snapshot = processor.liveEngine.getRowView (row);
    const auto& current = snapshot.current;
    const auto rowLength = current.stepCount;
    // The average cell width is used only to decide whether, and how large, the hover number is
    // drawn.
    const auto cellWidth = (float) getWidth() / (float) columnCount;
    const auto y = rowEdges[(size_t) row];
    const auto h = rowEdges[(size_t) row + 1] - y;
    const auto innerH = std::max (h - 4.0f, 0.0f);

    for (int column = 0; column < columnCount; ++column)
    {
        const auto x = columnEdges[(size_t) column];
        const auto w = columnEdges[(size_t) column + 1] - x;
        const auto innerW = std::max (w - 4.0f, 0.0f);
        const auto inside = column < rowLength;
        // Columns past the stored steps count as silent.
        const auto velocity = column < Pimbra::StepRow::maxSteps ? current.velocities[column] : 0;

        if (velocity > 0 && inside)
        {
            // Steps changed by an active fill are drawn slightly transparent with a lavender
            // outline. Added steps get an accent outline.
            const auto fill = snapshot.fillActive && snapshot.fillChangedSteps.count (column) > 0;
            const auto added = snapshot.addedSteps.count (column) > 0;

            auto body = hitColour (velocity);
            if (fill)
                body = withAlphaFraction (body, 0.9f);

            g.setColour (body);
            g.fillRoundedRectangle (x + 2.0f, y + 2.0f, innerW, innerH, 4.0f);

            if (fill || added)
            {
                outlineInset (g, x, y, w, h, 2.5f, 1.2f, withAlphaByte (fill ? lavender : accentHit, 158));
            }

            const auto subHits = (int) current.ratchets[column].size();
            // Sub-hits are drawn only for two or more entries, as sameSubHits treats them.
            if (subHits >= 2)
                paintRatchets (g, x + 2.0f, y + 2.0f, innerW, innerH, subHits);
        }
        else if (velocity > 0)
        {
            // A hit past the row's length is kept but drawn dim in the row-line colour.
            g.setColour (withAlphaByte (rowLine, 82));
            g.fillRoundedRectangle (x + 2.0f, y + 2.0f, innerW, innerH, 4.0f);
        }
        else if (inside && snapshot.hasReference && velocityAt (snapshot.reference, column) > 0)
        {
            // A hit of the reference pattern that was removed.
            outlineInset (g, x, y, w, h, 3.0f, 1.5f, withAlphaByte (rowLine, 138));
        }

        if (row == hoverRow && column == hoverColumn)
        {
            outlineInset (g, x, y, w, h, 3.0f, 1.5f, withAlphaByte (rowLine, 158));

            // The one-based column number shows only in cells wider than 15 px. Its font is 70% of
            // the cell width up to 15, so 20 px cells get 14.
            if (cellWidth > 15.0f)
            {
                juce::Colour numberColour;

                if (! inside)
                    numberColour = withAlphaFraction (lavender, 0.34f);
                else if (velocity > 0)
                    numberColour = withAlphaByte (juce::Colour (0xff000000), 107);
                else
                    numberColour = withAlphaFraction (lavender, 0.52f);

                g.setColour (numberColour);
                g.setFont (juce::Font (std::min (0.7f * cellWidth, 15.0f)));
                g.drawText (juce::String (column + 1),
                            juce::Rectangle<float> (x + 2.0f, y + 2.0f, innerW, innerH),
                            juce::Justification::centred,
                            false);
            }
        }

        // A dot marks any inside step whose velocity, or sub-hits on a sounding step, differ from
        // the reference row.
        if (inside && stepDiffersFromReference (current, snapshot.reference, column))
        {
            g.setColour (withAlphaByte (changedDot, 71));
            g.fillEllipse (x + w - 13.0f, y + 2.0f, 11.0f, 11.0f);
            g.setColour (withAlphaByte (changedDot, 242));
            g.fillEllipse (x + w - 11.0f, y + 4.0f, 7.0f, 7.0f);
        }

        if (column == playStep && inside)
        {
            // The playhead outline sits 1 px inside the cell, above the hit and the markers.
            outlineInset (g, x, y, w, h, 1.0f, 1.0f, withAlphaByte (ghostHit, 184));
        }
    }
}
