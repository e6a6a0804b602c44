/*
 * Draws and drives the chain strip: a row of pattern slots painted by paintSlot from the strip's
 * own copy of the chain, plus a "+" slot while fewer than maxPatterns are shown. The slot width is
 * recomputed by computeSlotWidth on every call, so paint, hit-testing and repaintSlot agree on
 * where each slot lies at the current size. The mouse handlers share the drag fields: mouseDown
 * arms a press on a slot, mouseDrag turns it into a drag past the threshold, and mouseUp then
 * reports a click, hands the slot to an outside target, or calls moveSlot. Each local edit calls
 * onBeforeChainEdit first, rechecks the chain size, then rewrites the patterns, lastEditOrigins
 * and the stored slot indices before calling onChainEdited.
 */
#include "editor/components/SongRowComponent.h"

#include "editor/components/ComponentColours.h"
#include "editor/components/StripInteraction.h"
#include "model/WhiteSpace.h"

#include <algorithm>
#include <cmath>

using ComponentColours::withAlphaFraction;
using StripInteraction::fadedColour;
using StripInteraction::insetHalfPixel;

namespace
{
const juce::Colour stripBackground (0x330e0e1a);
const juce::Colour slotFace (0xff1a1c20);
const juce::Colour accent (0xff8bd5ca);
const juce::Colour slotOutline (0xff3a3f47);
const juce::Colour marker (0xfff4f7ff);
const juce::Colour editedDot (0xfff5a97f);
const juce::Colour labelColour (0xffaaaaaa);

// Passes the byte count, so the UTF-8 conversion is bounded by the std::string's own size.
juce::String toUiText (const std::string& text) { return juce::String::fromUTF8 (text.c_str(), (int) text.size()); }

} // namespace

SongRowComponent::SongRowComponent()
{
    // The menu colours are set once on the member look-and-feel, which makeSlotMenu and
    // makeEmptyAreaMenu then attach to each menu they build.
    StripInteraction::stylePopupMenus (popupLookAndFeel);
    // Adds a repaint on mouse enter, exit and button changes, on top of the explicit repaints the
    // handlers make.
    setRepaintsOnMouseActivity (true);
}

SongRowComponent::~SongRowComponent() = default;

//==============================================================================
void SongRowComponent::setPatterns (const std::vector<Pimbra::PatternData>& chain)
{
    // The same chain shown again (a refresh for a change elsewhere, such as the host's groove automation or a
    // restore of the same song) is painted again but leaves a drag going on; another chain ends it.
    if (chain == patterns)
    {
        repaint();
        return;
    }

    // A different chain makes the drag's source and drop indices meaningless, so the drag state is
    // cleared along with the copy.
    patterns = chain;
    clearDragState();

    const auto count = (int) patterns.size();

    // Selection and the playing marker survive a new chain only while still in range; selectedSlot
    // 5 with a 3-pattern chain becomes -1. The hover index and the edited slots are left
    // unchanged.
    if (selectedSlot >= count)
        selectedSlot = -1;

    if (playingSlot >= count)
        playingSlot = -1;

    repaint();
}

void SongRowComponent::endDrag()
{
    // Nothing pressed and no drag means nothing to end, and no repaint is made.
    if (dragSourceIndex < 0 && ! isDragging)
        return;

    clearDragState();
    repaint();
}

void SongRowComponent::setPlayingSlot (int slot, float progress)
{
    if (slot < 0 || slot >= (int) patterns.size())
        slot = -1;

    // A non-finite progress (NaN or infinity) becomes 0; any other value is clamped, so 1.3
    // becomes 1.
    progress = std::isfinite (progress) ? juce::jlimit (0.0f, 1.0f, progress) : 0.0f;

    // On the same slot a change of at most 0.0001 is ignored, so ticks that barely move the marker
    // cost no repaint.
    if (slot == playingSlot && std::abs (progress - playingProgress) <= 0.0001f)
        return;

    // Called on every tick while the host plays: only the slots the marker leaves and moves in repaint.
    const auto previousSlot = playingSlot;
    playingSlot = slot;
    playingProgress = progress;
    // The previous slot is repainted even when the slot is unchanged, because the marker moved
    // inside it; repaintSlot ignores -1.
    repaintSlot (previousSlot);

    if (slot != previousSlot)
        repaintSlot (slot);
}

void SongRowComponent::repaintSlot (int slot)
{
    // Indices out of range, including -1, repaint nothing; the float bounds are widened to whole
    // pixels so the slot's partial edge pixels are covered.
    if (slot >= 0 && slot < (int) patterns.size())
        repaint (getSlotBounds (slot).getSmallestIntegerContainer());
}

void SongRowComponent::setSelectedSlot (int slot)
{
    if (slot < 0 || slot >= (int) patterns.size())
        slot = -1;

    if (slot == selectedSlot)
        return;

    selectedSlot = slot;
    repaint();
}

void SongRowComponent::setEditedSlots (const std::vector<int>& slots)
{
    // Compared as whole vectors, so the same slots in another order count as a change.
    if (slots == editedSlots)
        return;

    editedSlots = slots;
    repaint();
}

void SongRowComponent::setDragOverExternal (bool isOverExternal)
{
    // Repaints even when the flag is unchanged; paint reads it to hide or show the floating copy.
    dragOverExternal = isOverExternal;
    repaint();
}

bool SongRowComponent::renameSlot (int slot, const juce::String& name)
{
    // Checked before the hook, so a rejected rename never calls onBeforeChainEdit.
    if (slot < 0 || slot >= (int) patterns.size() || name.isEmpty())
        return false;

    if (onBeforeChainEdit != nullptr)
        onBeforeChainEdit();

    // The hook may have pushed a new chain.
    if (slot >= (int) patterns.size())
        return false;

    patterns[(size_t) slot].name = name.toStdString();
    // A rename leaves every slot in place, so the origins are the identity, for example {0, 1, 2}
    // for three slots.
    setIdentityOrigins();
    repaint();

    if (onChainEdited != nullptr)
        onChainEdited();

    return true;
}

void SongRowComponent::clearHover()
{
    // -99 already means off the strip; returning here avoids a needless repaint.
    if (hoverSlot == -99)
        return;

    hoverSlot = -99;
    repaint();
}

juce::String SongRowComponent::getHoverText() const
{
    if (hoverSlot >= 0 && hoverSlot < (int) patterns.size())
    {
        const auto& pattern = patterns[(size_t) hoverSlot];
        // Both parts are trimmed, so a section of only spaces counts as empty and the text is just
        // the name; section "Verse" with name "A" gives "Verse - A". A blank name is not replaced
        // by "Slot N" here as it is in paintSlot.
        const auto name = Pimbra::trimWhiteSpace (toUiText (pattern.name));
        const auto section = Pimbra::trimWhiteSpace (toUiText (pattern.section));
        return section.isEmpty() ? name : section + " - " + name;
    }

    // The "+" slot's index equals the pattern count, the same value slotIndexAt returns for it.
    if (hasAddSlot() && hoverSlot == (int) patterns.size())
        return "Add current pattern to chain";

    return {};
}

//==============================================================================
float SongRowComponent::computeSlotWidth (int patternCount, float stripWidth)
{
    // With no patterns a fixed 44 is returned; paint then draws no slots, only the "+" at x 0.
    if (patternCount <= 0)
        return 44.0f;

    const auto withAddSlot = patternCount < maxPatterns;
    // At least five slot widths are reserved, so a chain of one to four patterns does not stretch
    // its slots across the whole strip.
    const auto m = std::max (patternCount, 5);
    const auto items = withAddSlot ? m + 1 : m;
    // For 3 patterns in 400 px: the "+" is shown, m is 5, items 6, gaps 20, available 400 - 20 -
    // 26 = 354, so w is 70.8. For 16 patterns in 600 px: no "+", gaps 60, w 33.75, raised to 44.
    const auto gaps = (float) (slotGap * (items - 1));
    const auto available = stripWidth - gaps - (withAddSlot ? (float) addSlotWidth : 0.0f);
    const auto w = available / (float) m;
    // Chains of five or fewer that show the "+" get a larger minimum (54) than longer chains (44).
    const auto minimum = withAddSlot && patternCount <= 5 ? 54.0f : 44.0f;

    // The width is clamped to the minimum and to at most 156; since the minimum can exceed what
    // fits, slots may reach past getWidth().
    return w < minimum ? minimum : std::min (w, 156.0f);
}

float SongRowComponent::getSlotWidth() const { return computeSlotWidth ((int) patterns.size(), (float) getWidth()); }

juce::Rectangle<float> SongRowComponent::getSlotBounds (int slot) const
{
    const auto s = getSlotWidth();
    // Slots start at x 0 and advance by width plus gap; width 70.8 puts slot 2 at 149.6. Any index
    // gives a rectangle, with no range check.
    return { (float) slot * (s + (float) slotGap), 0.0f, s, (float) getHeight() };
}

int SongRowComponent::slotIndexAt (juce::Point<int> position) const
{
    // Points above or below the strip hit nothing, even inside a slot's column.
    if (position.y < 0 || position.y >= getHeight())
        return -1;

    const auto x = (float) position.x;
    const auto s = getSlotWidth();
    const auto step = s + (float) slotGap;
    const auto count = (int) patterns.size();

    // A point in a gap between slots matches no slot and, unless it is on the "+", yields -1.
    for (int i = 0; i < count; ++i)
    {
        const auto left = (float) i * step;

        if (x >= left && x < left + s)
            return i;
    }

    if (hasAddSlot())
    {
        // The "+" starts one step after the last slot and has its own narrower width.
        const auto left = (float) count * step;

        if (x >= left && x < left + (float) addSlotWidth)
            return count;
    }

    return -1;
}

//==============================================================================
void SongRowComponent::paint (juce::Graphics& g)
{
    const auto width = (float) getWidth();
    const auto height = (float) getHeight();
    const auto count = (int) patterns.size();
    const auto s = getSlotWidth();
    const auto step = s + (float) slotGap;

    g.setColour (stripBackground);
    g.fillRoundedRectangle (0.0f, 0.0f, width, height, 6.0f);

    // The dragged source stays in its place dimmed to 0.26 alpha, and no slot is drawn hovered
    // while a drag is on.
    for (int i = 0; i < count; ++i)
        paintSlot (g,
                   getSlotBounds (i),
                   patterns[(size_t) i],
                   i,
                   i == playingSlot,
                   i == selectedSlot,
                   std::find (editedSlots.begin(), editedSlots.end(), i) != editedSlots.end(),
                   i == hoverSlot && ! isDragging,
                   isDragging && i == dragSourceIndex ? 0.26f : 1.0f);

    if (isDragging && count > 0 && dropIndex >= 0)
    {
        // The insertion line sits 2 px left of the slot at dropIndex, or 2 px right of the last
        // slot when dropping at the end; step 74.8 and dropIndex 2 give x 147.6.
        const auto x = dropIndex < count ? step * (float) dropIndex - 2.0f : (float) (count - 1) * step + s + 2.0f;
        StripInteraction::paintInsertionMarker (g, x, width, height, accent);
    }

    if (hasAddSlot())
    {
        const auto px = (float) count * step;
        const auto hovered = hoverSlot == count;
        const auto inset = insetHalfPixel ({ px, 0.0f, (float) addSlotWidth, height });

        g.setColour (slotFace);
        g.fillRect (px, 0.0f, (float) addSlotWidth, height);

        if (hovered)
        {
            g.setColour (juce::Colour (0x1a8bd5ca));
            g.fillRoundedRectangle (inset, 6.0f);
        }

        g.setColour (withAlphaFraction (accent, hovered ? 0.6f : 0.2f));
        g.drawRoundedRectangle (inset, 6.0f, 1.0f);

        g.setColour (withAlphaFraction (accent, hovered ? 1.0f : 0.6f));
        g.setFont (juce::Font (16.0f, juce::Font::bold));
        g.drawText ("+", juce::Rectangle<float> (px, 0.0f, (float) addSlotWidth, height), juce::Justification::centred);
    }

    // The floating copy is drawn last so it lies over every slot, and is hidden while the pointer
    // is over an outside drop target.
    if (isDragging && ! dragOverExternal && dragSourceIndex >= 0 && dragSourceIndex < count)
    {
        // The copy is centred on the pointer but kept inside the strip; slot width 70.8 and
        // pointer x 10 give -25.4, clamped to 0.
        const auto x = juce::jlimit (0.0f, std::max (width - s, 0.0f), dragPosition.x - s / 2.0f);
        paintSlot (g,
                   { x, 0.0f, s, height },
                   patterns[(size_t) dragSourceIndex],
                   dragSourceIndex,
                   false,
                   true,
                   false,
                   false,
                   0.86f);
    }
}

void SongRowComponent::paintSlot (juce::Graphics& g,
                                  juce::Rectangle<float> r,
                                  const Pimbra::PatternData& pattern,
                                  int index,
                                  bool playing,
                                  bool selected,
                                  bool edited,
                                  bool hovered,
                                  float a) const
{
    // Outlines and the hover fill use a rectangle inset by half a pixel, so a 1 px stroke stays
    // inside r.
    const auto inset = insetHalfPixel (r);

    // Each colour passes through fadedColour with alpha a, so a dimmed source or the floating copy
    // fades as a whole.
    g.setColour (fadedColour (slotFace, 1.0f, a));
    g.fillRoundedRectangle (r, 6.0f);

    if (hovered)
    {
        g.setColour (fadedColour (accent, 0.05f, a));
        g.fillRoundedRectangle (inset, 6.0f);
    }

    if (selected)
    {
        g.setColour (fadedColour (accent, 0.6f, a));
        g.drawRoundedRectangle (inset, 6.0f, 1.0f);
        g.setColour (fadedColour (accent, 1.0f, a));
        // A selected slot also gets a 24 px bar centred on its bottom edge.
        g.fillRoundedRectangle (r.getX() + r.getWidth() / 2.0f - 12.0f, r.getBottom() - 4.0f, 24.0f, 2.0f, 1.0f);
    }
    else
    {
        g.setColour (fadedColour (slotOutline, 0.3f, a));
        g.drawRoundedRectangle (inset, 6.0f, 1.0f);
    }

    if (playing)
    {
        // For a slot at x 0, width 70.8 and progress 0.5, px is 35.4 and the played fill is 35.4 -
        // 2 = 33.4 px wide; at progress 0 no fill is drawn.
        const auto px = r.getX() + r.getWidth() * playingProgress;
        const auto fillWidth = std::max (std::max (px - r.getX(), 0.0f) - 2.0f, 0.0f);

        if (fillWidth > 0.0f)
        {
            g.setColour (fadedColour (accent, 0.16f, a));
            g.fillRoundedRectangle (r.getX() + 1.0f,
                                    r.getY() + 1.0f,
                                    fillWidth,
                                    std::max (r.getHeight() - 2.0f, 0.0f),
                                    6.0f);
        }

        // The 2 px marker line is kept 2 px inside each edge and shifted left by 1 so it centres
        // on px; at progress 0 it lands at x + 1. The inner max keeps the upper bound from
        // dropping below the lower one in slots under 4 px wide.
        const auto mx = juce::jlimit (r.getX() + 2.0f, std::max (r.getX() + 2.0f, r.getRight() - 2.0f), px) - 1.0f;
        g.setColour (fadedColour (accent, 0.32f, a));
        // An 8 px translucent glow behind the marker line, then the line itself.
        g.fillRoundedRectangle (mx - 3.0f, r.getY() + 3.0f, 8.0f, std::max (r.getHeight() - 6.0f, 0.0f), 2.0f);
        g.setColour (fadedColour (marker, 0.9f, a));
        g.fillRoundedRectangle (mx, r.getY() + 3.0f, 2.0f, std::max (r.getHeight() - 6.0f, 0.0f), 1.0f);
    }

    if (edited)
    {
        // The edited dot is a soft 11 px ring under a 7 px core, in the top-right corner.
        g.setColour (fadedColour (editedDot, 0.28f, a));
        g.fillEllipse (r.getRight() - 13.0f, r.getY() + 2.0f, 11.0f, 11.0f);
        g.setColour (fadedColour (editedDot, 0.95f, a));
        g.fillEllipse (r.getRight() - 11.0f, r.getY() + 4.0f, 7.0f, 7.0f);
    }

    // A blank name falls back to a 1-based label, so index 0 shows "Slot 1".
    auto label = Pimbra::trimWhiteSpace (toUiText (pattern.name));
    if (label.isEmpty())
        label = "Slot " + juce::String (index + 1);

    // Slots narrower than 64 px use the smaller font.
    g.setFont (juce::Font (r.getWidth() < 64.0f ? 10.5f : 13.0f, juce::Font::bold));
    g.setColour (fadedColour (selected ? accent : labelColour, 1.0f, a));

    const juce::Rectangle<float> labelArea (r.getX() + 5.0f,
                                            r.getY() + 7.0f,
                                            std::max (r.getWidth() - 10.0f, 0.0f),
                                            std::max (std::max (r.getHeight() - 7.0f, 0.0f) - 2.0f, 0.0f));
    // A single line, squeezed horizontally down to 45% before the text is cut short.
    g.drawFittedText (label, labelArea.toNearestInt(), juce::Justification::centred, 1, 0.45f);
}

//==============================================================================
void SongRowComponent::mouseMove (const juce::MouseEvent& event)
{
    // Hover and cursor are left alone during a drag; paint ignores hover while dragging anyway.
    if (isDragging)
        return;

    const auto index = slotIndexAt (event.getPosition());
    const auto overPattern = index >= 0 && index < (int) patterns.size();
    // The pointing hand appears only over a pattern slot, not over the "+" or the gaps.
    setMouseCursor (overPattern ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);

    // Gaps (-1) and the "+" index are tracked as hover values too; only a change repaints.
    if (index != hoverSlot)
    {
        hoverSlot = index;
        repaint();
    }
}

void SongRowComponent::mouseExit (const juce::MouseEvent&)
{
    if (isDragging)
        return;

    // -99 marks the pointer as off the strip, which getHoverText turns into an empty hint.
    hoverSlot = -99;
    repaint();
}

void SongRowComponent::clearDragState()
{
    // Only the drag fields are reset; dragPosition keeps its old value, as paint reads it only
    // while isDragging.
    dragSourceIndex = -1;
    dropIndex = -1;
    isDragging = false;
    dragOverExternal = false;
}

void SongRowComponent::mouseDown (const juce::MouseEvent& event)
{
    const auto count = (int) patterns.size();
    const auto index = slotIndexAt (event.getPosition());

    // The "+" takes left clicks only, and never starts a drag or clears one.
    if (hasAddSlot() && index == count)
    {
        if (event.mods.isLeftButtonDown() && onAddClicked != nullptr)
            onAddClicked();

        return;
    }

    // Any other press first drops a drag state left over from before.
    clearDragState();

    if (event.mods.isRightButtonDown())
    {
        if (index >= 0 && index < count)
        {
            // The owner is told before the menu is built, so it can take note of the slot the menu
            // concerns.
            if (onSlotMenuOpened != nullptr)
                onSlotMenuOpened (index);

            // The menu answers asynchronously; the captured index is the slot at opening time,
            // which is why handleSlotMenuResult may get a slot past the chain shown by then.
            StripInteraction::showMenuBeside (*this,
                                              makeSlotMenu (index),
                                              localAreaToGlobal (getSlotBounds (index).toNearestInt()),
                                              [this, index] (int result) { handleSlotMenuResult (index, result); });
        }
        else if (index == -1 && count > 0)
        {
            // Right-clicking empty space (index -1) opens the Delete All menu, but only when the
            // chain has patterns; it is anchored to a 1 by 1 area at the click.
            if (onSlotMenuOpened != nullptr)
                onSlotMenuOpened (-1);

            const auto screenPoint = localPointToGlobal (event.getPosition());
            StripInteraction::showMenuBeside (*this,
                                              makeEmptyAreaMenu(),
                                              { screenPoint.x, screenPoint.y, 1, 1 },
                                              [this] (int result) { handleEmptyAreaMenuResult (result); });
        }

        return;
    }

    // A non-right press on a slot arms a drag with source and drop on that slot, selects the slot
    // at once, and leaves isDragging false until the threshold is passed.
    if (index >= 0 && index < count)
    {
        dragSourceIndex = index;
        dragPosition = event.getPosition().toFloat();
        dropIndex = index;
        setSelectedSlot (index);
    }
}

void SongRowComponent::mouseDrag (const juce::MouseEvent& event)
{
    // Ignored unless mouseDown armed a slot.
    if (dragSourceIndex < 0)
        return;

    const auto position = event.getPosition();

    if (! isDragging)
    {
        // Under dragThresholdPixels from the press the gesture stays a click; once past, it stays
        // a drag even if the pointer returns.
        if (! StripInteraction::hasPassedDragThreshold (event, dragThresholdPixels))
            return;

        isDragging = true;
    }

    dragPosition = position.toFloat();

    const auto count = (int) patterns.size();
    const auto s = getSlotWidth();
    const auto step = s + (float) slotGap;
    // The drop index is the first slot whose centre lies right of the pointer, else the count,
    // which appends; step 74.8, width 70.8 and x 100 give 1, as slot 1's centre is 110.2.
    dropIndex = count;

    for (int i = 0; i < count; ++i)
    {
        if ((float) position.x < (float) i * step + s / 2.0f)
        {
            dropIndex = i;
            break;
        }
    }

    // The owner gets screen coordinates so it can track drop targets outside this component.
    if (onSlotDragMove != nullptr)
        onSlotDragMove (dragSourceIndex, localPointToGlobal (position));

    repaint();
}

void SongRowComponent::mouseUp (const juce::MouseEvent& event)
{
    const auto source = dragSourceIndex;
    const auto count = (int) patterns.size();

    // Without a drag, a press on a slot is reported as a click after the drag state is cleared;
    // the click hook returns without a repaint here.
    if (! isDragging || source < 0)
    {
        clearDragState();

        if (source >= 0 && source < count && onSlotClicked != nullptr)
        {
            onSlotClicked (source);
            return;
        }

        repaint();
        return;
    }

    // dropIndex is read before clearDragState resets it to -1.
    const auto drop = dropIndex;
    clearDragState();

    // The outside target is asked first; onSlotDragEnd follows whether or not it took the slot,
    // and only an untaken drop reorders the strip.
    const auto taken =
        onSlotDropOutside != nullptr ? onSlotDropOutside (source, localPointToGlobal (event.getPosition())) : false;

    if (onSlotDragEnd != nullptr)
        onSlotDragEnd();

    if (taken)
    {
        repaint();
        return;
    }

    moveSlot (source, drop);
}

void SongRowComponent::moveSlot (int from, int to)
{
    const auto count = (int) patterns.size();

    // Fewer than two slots or a bad source leave nothing to move; the repaint clears the drag
    // drawing.
    if (count <= 1 || from < 0 || from >= count)
    {
        repaint();
        return;
    }

    // to is an insertion index 0..count counted before removal, so a target right of the source
    // shifts down one. From 1 to 3 in four slots gives target 2; from 2 to 2 or 3 gives target 2,
    // a no-op.
    const auto f = juce::jlimit (0, count, to);
    const auto target = juce::jlimit (0, count - 1, f > from ? f - 1 : f);

    if (target == from)
    {
        repaint();
        return;
    }

    if (onBeforeChainEdit != nullptr)
        onBeforeChainEdit();

    // The hook may have pushed a new chain; the move applies only to the chain it was made on.
    if ((int) patterns.size() != count)
        return;

    // Copied out before erase, as erase destroys the element at from.
    auto moved = patterns[(size_t) from];
    patterns.erase (patterns.begin() + from);
    patterns.insert (patterns.begin() + target, std::move (moved));

    // Origins start as the identity and the moved entry is moved exactly like the pattern, so
    // origins[target] is from; from 0 to target 2 in three slots gives {1, 2, 0}.
    setIdentityOrigins();
    lastEditOrigins.erase (lastEditOrigins.begin() + from);
    lastEditOrigins.insert (lastEditOrigins.begin() + target, from);

    // Maps an old index to its new place: the moved slot goes to target, the slots in between
    // shift one toward from, and negatives (-1, -99) pass through. From 0 to target 2: 1 becomes 0
    // and 2 becomes 1; the "+" index (count) stays.
    const auto remap = [from, target] (int value)
    {
        if (value < 0)
            return value;

        if (value == from)
            return target;

        if (target > from && value > from && value <= target)
            return value - 1;

        if (target < from && value >= target && value < from)
            return value + 1;

        return value;
    };

    selectedSlot = remap (selectedSlot);
    playingSlot = remap (playingSlot);
    hoverSlot = remap (hoverSlot);
    repaint();

    if (onChainEdited != nullptr)
        onChainEdited();
}

//==============================================================================
juce::PopupMenu SongRowComponent::makeSlotMenu (int)
{
    juce::PopupMenu menu;
    menu.setLookAndFeel (&popupLookAndFeel);
    // Item ids start at 1 because a menu result of 0 means it was dismissed, which
    // handleSlotMenuResult ignores.
    menu.addItem (replaceItem, "Replace");
    menu.addSeparator();
    menu.addItem (renameItem, "Rename");
    menu.addItem (savePatternItem, "Save Pattern");
    // Copy is disabled once the chain is full, the same limit copySlot checks.
    menu.addItem (copyItem, "Copy", (int) patterns.size() < maxPatterns);
    menu.addItem (deleteItem, "Delete");
    menu.addSeparator();
    menu.addItem (deleteAllItem, "Delete All");
    return menu;
}

void SongRowComponent::handleSlotMenuResult (int slot, int result)
{
    // The slot may be past the end of the chain shown now (the host's automation made another section active while
    // the menu was open): the owner's hooks act on the slot the menu opened for, by identity, and say when it is gone.
    if (result == 0 || slot < 0)
        return;

    // shown gates only the strip's own copy and delete.
    const auto shown = slot < (int) patterns.size();

    switch (result)
    {
        case replaceItem:
            if (onReplaceSlot != nullptr)
                onReplaceSlot (slot);
            break;
        case renameItem:
            if (onRenameSlot != nullptr)
                onRenameSlot (slot);
            break;
        case savePatternItem:
            if (onSavePatternSlot != nullptr)
                onSavePatternSlot (slot);
            break;
        case copyItem:
            // Copy and Delete fall back to the strip's own edit when no hook is set; Replace,
            // Rename, Save Pattern and Delete All do nothing without one.
            if (onCopySlot != nullptr)
                onCopySlot (slot);
            else if (shown)
                copySlot (slot);
            break;
        case deleteItem:
            if (onDeleteSlot != nullptr)
                onDeleteSlot (slot);
            else if (shown)
                deleteSlot (slot);
            break;
        case deleteAllItem:
            if (onDeleteAll != nullptr)
                onDeleteAll();
            break;
        default:
            break;
    }
}

juce::PopupMenu SongRowComponent::makeEmptyAreaMenu()
{
    juce::PopupMenu menu;
    menu.setLookAndFeel (&popupLookAndFeel);
    // Id 1 is the value handleEmptyAreaMenuResult checks for.
    menu.addItem (1, "Delete All");
    return menu;
}

void SongRowComponent::handleEmptyAreaMenuResult (int result)
{
    if (result == 1 && onDeleteAll != nullptr)
        onDeleteAll();
}

void SongRowComponent::setIdentityOrigins()
{
    lastEditOrigins.clear();

    for (int index = 0; index < (int) patterns.size(); ++index)
        lastEditOrigins.push_back (index);
}

void SongRowComponent::copySlot (int slot)
{
    const auto count = (int) patterns.size();

    // A full chain takes no copy, and nothing is called.
    if (slot < 0 || slot >= count || count >= maxPatterns)
        return;

    if (onBeforeChainEdit != nullptr)
        onBeforeChainEdit();

    // The hook may have pushed a chain of another size; then the copy is dropped with no further
    // calls.
    if ((int) patterns.size() != count)
        return;

    // The copy goes right after its source; slot + 1 is at most count, so the min only bounds it.
    const auto target = std::min (count, slot + 1);
    auto copy = patterns[(size_t) slot];
    patterns.insert (patterns.begin() + target, std::move (copy));

    // Origins list each old index once and the copied slot twice; copying slot 1 of three gives
    // {0, 1, 1, 2}.
    lastEditOrigins.clear();

    for (int old = 0; old < count; ++old)
    {
        lastEditOrigins.push_back (old);

        if (old == slot)
            lastEditOrigins.push_back (old);
    }

    // Playing and hover indices at or past the insertion move right; a hover on "+" (old count)
    // becomes the new count and so stays on "+". The selection moves to the new copy.
    if (playingSlot >= target)
        ++playingSlot;

    if (hoverSlot >= target)
        ++hoverSlot;

    selectedSlot = target;
    clearDragState();
    repaint();

    if (onChainEdited != nullptr)
        onChainEdited();
}

void SongRowComponent::deleteSlot (int slot)
{
    const auto count = (int) patterns.size();

    // Out of range deletes nothing and calls no hook.
    if (slot < 0 || slot >= count)
        return;

    if (onBeforeChainEdit != nullptr)
        onBeforeChainEdit();

    if ((int) patterns.size() != count)
        return;

    patterns.erase (patterns.begin() + slot);

    // Origins skip the removed slot; deleting slot 1 of four gives {0, 2, 3}.
    lastEditOrigins.clear();

    for (int old = 0; old < count; ++old)
        if (old != slot)
            lastEditOrigins.push_back (old);

    // Indices past the deleted slot move left one; an index on it takes removedValue, -1 for
    // selection and playing, -99 for hover. A hover on "+" (old count) becomes the new count and
    // stays on "+".
    const auto shift = [slot] (int value, int removedValue)
    {
        if (value == slot)
            return removedValue;

        return value > slot ? value - 1 : value;
    };

    selectedSlot = shift (selectedSlot, -1);
    playingSlot = shift (playingSlot, -1);
    hoverSlot = shift (hoverSlot, -99);
    clearDragState();
    repaint();

    if (onChainEdited != nullptr)
        onChainEdited();
}
