/*
 * Draws a row of section chips with an overflow button and an add button, and turns mouse gestures
 * on them into callbacks for clicks, reorders, menu actions and additions. Nothing about the
 * layout is cached: painting, hit testing and insertion lookup each call computeLayout again from
 * the current width and the stored project, so they always agree. setProject stores a normalised
 * copy and keeps a running press or drag only while the section identities stay the same and in
 * the same order. A left press arms a drag, a drag past the threshold turns it into a reorder, and
 * the release reports either onSectionMoved or onSectionClicked. The owner sets an outside drop
 * target through setDropTarget, which is drawn as a chip highlight (kind 1) or an insertion marker
 * (kind 2).
 */
#include "editor/components/SectionStripComponent.h"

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
const juce::Colour activeChipFace (0xff272842);
const juce::Colour chipFace (0xff1a1c20);
const juce::Colour lavender (0xffb7bdf8);
const juce::Colour chipOutline (0xff3a3f47);

/** Widths are compared with this much slack, so that chips that fit exactly (5 x 151.2 + 46 = 802) are
    not pushed into the overflow by rounding. */
constexpr double layoutTolerance = 0.001;

/** The same sections in the same order, whatever their names, groove or chains. */
bool sameSectionsInOrder (const SongMode::SectionedProject& first, const SongMode::SectionedProject& second)
{
    // The four-iterator form also compares lengths, so projects with different section counts
    // never match.
    return std::equal (first.sections.begin(),
                       first.sections.end(),
                       second.sections.begin(),
                       second.sections.end(),
                       [] (const auto& one, const auto& other) { return one.identity == other.identity; });
}
} // namespace

SectionStripComponent::SectionStripComponent()
{
    StripInteraction::stylePopupMenus (popupLookAndFeel);
    setRepaintsOnMouseActivity (true);
}

SectionStripComponent::~SectionStripComponent() = default;

//==============================================================================
void SectionStripComponent::setProject (const SongMode::SectionedProject& newProject)
{
    // The stored project is always the normalised copy, so every index read later in this file
    // refers to that copy.
    auto shown = newProject;
    shown.normalise();

    // The host's automation (groove, Section, Chaotic Fill) refreshes the same sections while the user presses or
    // drags a chip: the gesture goes on. Other sections, or the same ones moved, are not what the press was on.
    if (! sameSectionsInOrder (project, shown))
    {
        // When the identities match, drag, hover and drop target are kept as they are and renamed
        // sections simply show on the next repaint.
        cancelDrag();
        externalDropTarget = {};
        hoverItem = noItem;
    }

    project = std::move (shown);
    repaint();
}

int SectionStripComponent::activeIndexClamped() const
{
    // Out-of-range active indices are pulled to the nearest end. For example, with 3 sections an
    // activeSectionIndex of 7 gives 2 and -4 gives 0. An empty project gives -1.
    return sectionCount() == 0 ? -1 : juce::jlimit (0, sectionCount() - 1, project.activeSectionIndex);
}

void SectionStripComponent::cancelDrag()
{
    // Clears state only; callers repaint when the view must change.
    dragSourceIndex = -1;
    dropIndex = -1;
    isDragging = false;
}

//==============================================================================
SectionStripComponent::StripLayout SectionStripComponent::computeLayout() const
{
    StripLayout layout;
    const auto n = sectionCount();

    if (n == 0)
        return layout;

    const auto width = (double) getWidth();
    // The chip width follows the strip width but is clamped. A width of 802 gives (802 - 46) / 5 =
    // 151.2, while a width of 300 gives 50.8, which becomes 54.
    const auto chipWidth = juce::jlimit (54.0, 156.0, (width - 20.0 - 26.0) / 5.0);
    const auto usable = std::max (width, 1.0);
    layout.chipWidth = (float) chipWidth;

    // This is the all-fit case: every chip plus 4 px each and the add button must fit within the
    // width, and the count may not exceed maxChipsShown.
    if (n <= maxChipsShown && usable + layoutTolerance >= n * chipWidth + 4.0 * n + addButtonWidth)
    {
        for (int i = 0; i < n; ++i)
            layout.visibleSections.push_back (i);

        return layout;
    }

    layout.overflow = true;
    auto k = std::min (n, maxChipsShown);

    // Chips are dropped one at a time until the chips, their gaps, the overflow button and the add
    // button fit. The loop stops at one chip, so at least one always shows even in a very narrow
    // strip.
    while (k > 1 && k * chipWidth + 4.0 * (k + 1) + overflowButtonWidth + addButtonWidth > usable + layoutTolerance)
        --k;

    const auto active = activeIndexClamped();

    // When the active section would be hidden, the last slot goes to it. For example, with 9
    // sections, k = 4 and active 6, the visible sections are 0, 1, 2 and 6. With a single slot the
    // first section stays and the active one can only be reached from the overflow menu.
    if (active >= k && k >= 2)
    {
        for (int i = 0; i < k - 1; ++i)
            layout.visibleSections.push_back (i);

        layout.visibleSections.push_back (active);
    }
    else
    {
        for (int i = 0; i < k; ++i)
            layout.visibleSections.push_back (i);
    }

    return layout;
}

std::vector<int> SectionStripComponent::hiddenSections (const StripLayout& layout) const
{
    // Hidden sections are listed in ascending order. This list feeds the overflow menu and the
    // "+N" count.
    std::vector<int> hidden;

    for (int i = 0; i < sectionCount(); ++i)
        if (std::find (layout.visibleSections.begin(), layout.visibleSections.end(), i) == layout.visibleSections.end())
            hidden.push_back (i);

    return hidden;
}

juce::Rectangle<float> SectionStripComponent::getChipBounds (const StripLayout& layout, int position) const
{
    // position is the slot in visibleSections, not the section index, so in the 0, 1, 2, 6 example
    // section 6 sits in slot 3.
    return { (float) position * (layout.chipWidth + (float) chipGap), 0.0f, layout.chipWidth, (float) getHeight() };
}

juce::Rectangle<float> SectionStripComponent::getOverflowButtonBounds (const StripLayout& layout) const
{
    if (! layout.overflow)
        return {};

    const auto m = (float) layout.visibleSections.size();
    // The overflow button takes the slot right after the last visible chip and its gap.
    return { m * (layout.chipWidth + (float) chipGap), 0.0f, (float) overflowButtonWidth, (float) getHeight() };
}

juce::Rectangle<float> SectionStripComponent::getAddButtonBounds (const StripLayout& layout) const
{
    const auto m = (float) layout.visibleSections.size();
    const auto step = layout.chipWidth + (float) chipGap;
    float x = 0.0f;

    // Without overflow, (m - 1) * step + chipWidth + gap equals m * step, so the add button takes
    // the next chip slot. With overflow it moves past the overflow button and one more gap.
    if (layout.visibleSections.empty())
        x = 0.0f;
    else if (layout.overflow)
        x = m * step + (float) overflowButtonWidth + (float) chipGap;
    else
        x = (m - 1.0f) * step + layout.chipWidth + (float) chipGap;

    return { x, 0.0f, (float) addButtonWidth, (float) getHeight() };
}

int SectionStripComponent::itemAt (juce::Point<int> position) const
{
    // Points above or below the strip never hit anything, even inside a chip's x range.
    if (position.y < 0 || position.y >= getHeight())
        return noItem;

    const auto layout = computeLayout();
    const auto point = position.toFloat();

    // Returns the section index of the chip under the point, not its slot, so callers can use it
    // with project.sections directly.
    for (size_t i = 0; i < layout.visibleSections.size(); ++i)
        if (getChipBounds (layout, (int) i).contains (point))
            return layout.visibleSections[i];

    if (layout.overflow && getOverflowButtonBounds (layout).contains (point))
        return overflowButtonItem;

    if (getAddButtonBounds (layout).contains (point))
        return addButtonItem;

    return noItem;
}

// Returns the section index before which a drop would go: the first visible chip whose centre lies
// right of x. In the 0, 1, 2, 6 example, a point between the centres of chips 2 and 6 gives 6, so
// hidden sections 3 to 5 are skipped over.
int SectionStripComponent::insertionIndexAt (int x) const
{
    const auto n = sectionCount();

    if (n == 0)
        return 0;

    const auto layout = computeLayout();
    const auto step = layout.chipWidth + (float) chipGap;

    for (size_t i = 0; i < layout.visibleSections.size(); ++i)
        if ((float) x < (float) i * step + layout.chipWidth / 2.0f)
            return layout.visibleSections[i];

    if (layout.visibleSections.empty())
        return 0;

    // Past every chip centre the insertion goes after the last visible section, capped at the
    // section count.
    return juce::jlimit (0, n, layout.visibleSections.back() + 1);
}

SectionStripComponent::DropTarget SectionStripComponent::getDropTargetAt (juce::Point<int> screenPosition) const
{
    // The point comes in screen coordinates; anything outside the strip yields the empty target
    // that clearDropTarget compares against.
    const auto local = getLocalPoint (nullptr, screenPosition);

    if (! getLocalBounds().contains (local))
        return {};

    const auto item = itemAt (local);

    // Over a chip the target is that section (kind 1). The add button means inserting at the end,
    // empty space means inserting at insertionIndexAt, and the overflow button accepts nothing.
    if (isValidSection (item))
        return { 1, item, -1 };

    if (item == addButtonItem)
        return { 2, -1, sectionCount() };

    if (item == overflowButtonItem)
        return {};

    return { 2, -1, insertionIndexAt (local.x) };
}

void SectionStripComponent::setDropTarget (DropTarget target)
{
    // Repaints only when the target actually changes.
    if (target == externalDropTarget)
        return;

    externalDropTarget = target;
    repaint();
}

void SectionStripComponent::clearDropTarget()
{
    if (externalDropTarget == DropTarget {})
        return;

    externalDropTarget = {};
    repaint();
}

juce::String SectionStripComponent::getHoverText() const
{
    // The index check also guards a hover that outlived a change in the section count.
    if (isValidSection (hoverItem))
        return "Section: " + project.sections[(size_t) hoverItem].name;

    if (hoverItem == addButtonItem)
        return "Add section";

    if (hoverItem == overflowButtonItem)
        return "More sections";

    return {};
}

void SectionStripComponent::clearHover()
{
    if (hoverItem == noItem)
        return;

    hoverItem = noItem;
    repaint();
}

//==============================================================================
void SectionStripComponent::mouseMove (const juce::MouseEvent& event)
{
    // During a drag the hover stays on the dragged chip, where mouseDown put it.
    if (isDragging)
        return;

    const auto item = itemAt (event.getPosition());
    setMouseCursor (isValidSection (item) ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);

    if (item != hoverItem)
    {
        hoverItem = item;
        repaint();
    }
}

void SectionStripComponent::mouseExit (const juce::MouseEvent&)
{
    // Leaving the strip mid-drag keeps the drag state, so the release can still report a move.
    if (isDragging)
        return;

    clearHover();
}

void SectionStripComponent::mouseDown (const juce::MouseEvent& event)
{
    const auto item = itemAt (event.getPosition());

    if (item == noItem)
        return;

    if (item == addButtonItem)
    {
        // The add button acts on a left press at once and never starts a drag.
        if (event.mods.isLeftButtonDown() && onAddSection != nullptr)
            onAddSection();

        return;
    }

    if (item == overflowButtonItem)
    {
        // Only left and right presses open the menu. The hidden list is taken at press time and
        // the callback maps the chosen item back through that same list.
        if (! event.mods.isLeftButtonDown() && ! event.mods.isRightButtonDown())
            return;

        const auto layout = computeLayout();
        const auto hidden = hiddenSections (layout);

        if (hidden.empty())
            return;

        StripInteraction::showMenuBeside (*this,
                                          makeOverflowMenu (hidden),
                                          localAreaToGlobal (getOverflowButtonBounds (layout).toNearestInt()),
                                          [this, hidden] (int result) { handleOverflowMenuResult (hidden, result); });
        return;
    }

    // A chip press starts from a clean state, whatever an earlier press left behind.
    cancelDrag();

    if (! isValidSection (item))
        return;

    if (event.mods.isRightButtonDown())
    {
        const auto layout = computeLayout();
        // The chip's slot is looked up so the menu opens beside the chip where it is drawn.
        const auto position = std::find (layout.visibleSections.begin(), layout.visibleSections.end(), item)
                              - layout.visibleSections.begin();
        StripInteraction::showMenuBeside (*this,
                                          makeChipMenu (item),
                                          localAreaToGlobal (getChipBounds (layout, (int) position).toNearestInt()),
                                          [this, item] (int result) { handleChipMenuResult (item, result); });
        return;
    }

    if (event.mods.isLeftButtonDown())
    {
        // A left press only arms the gesture; nothing is reported until the release. The drop
        // index starts on the pressed section itself.
        dragSourceIndex = item;
        dropIndex = item;
        dragPosition = event.getPosition().toFloat();
        hoverItem = item;
        repaint();
    }
}

void SectionStripComponent::mouseDrag (const juce::MouseEvent& event)
{
    if (! isValidSection (dragSourceIndex))
        return;

    const auto position = event.getPosition();

    if (! isDragging)
    {
        // Movement below the threshold keeps the gesture a click.
        if (! StripInteraction::hasPassedDragThreshold (event, dragThresholdPixels))
            return;

        isDragging = true;
    }

    dragPosition = position.toFloat();
    // The drop index can name a hidden section or equal the section count, meaning insertion at
    // the end.
    dropIndex = insertionIndexAt (position.x);
    repaint();
}

void SectionStripComponent::mouseUp (const juce::MouseEvent&)
{
    if (isDragging && isValidSection (dragSourceIndex))
    {
        // to is an insertion index, so it may equal from or from + 1, which changes nothing;
        // interpreting it is left to onSectionMoved. The drag state is cleared before the callback
        // so a project pushed back from inside it finds no gesture running.
        const auto from = dragSourceIndex;
        const auto to = dropIndex;
        cancelDrag();
        repaint();

        if (onSectionMoved != nullptr)
            onSectionMoved (from, to);

        return;
    }

    // A release without a drag counts as a click on the pressed chip. A press outside any chip, or
    // a section that vanished meanwhile, reports nothing.
    const auto source = dragSourceIndex;
    cancelDrag();

    if (isValidSection (source))
    {
        if (onSectionClicked != nullptr)
            onSectionClicked (source);

        return;
    }

    repaint();
}

//==============================================================================
juce::PopupMenu SectionStripComponent::makeChipMenu (int)
{
    juce::PopupMenu menu;
    menu.setLookAndFeel (&popupLookAndFeel);
    menu.addItem (renameItem, "Rename");
    menu.addItem (duplicateItem, "Duplicate");
    menu.addSeparator();
    menu.addItem (clearItem, "Clear / Choose One Pattern");
    // Delete is disabled while only one section exists, so the strip never offers to remove the
    // last one.
    menu.addItem (deleteItem, "Delete Section", sectionCount() > 1);
    return menu;
}

void SectionStripComponent::handleChipMenuResult (int section, int result)
{
    // The project may have changed while the menu was open.
    if (! isValidSection (section))
        return;

    switch (result)
    {
        case renameItem:
            if (onRenameSection != nullptr)
                onRenameSection (section);
            break;
        case duplicateItem:
            if (onDuplicateSection != nullptr)
                onDuplicateSection (section);
            break;
        case clearItem:
            if (onClearSection != nullptr)
                onClearSection (section);
            break;
        case deleteItem:
            if (onDeleteSection != nullptr)
                onDeleteSection (section);
            break;
        default:
            break;
    }
}

juce::PopupMenu SectionStripComponent::makeOverflowMenu (const std::vector<int>& hidden)
{
    juce::PopupMenu menu;
    menu.setLookAndFeel (&popupLookAndFeel);
    const auto active = activeIndexClamped();

    for (size_t i = 0; i < hidden.size(); ++i)
    {
        const auto section = hidden[i];
        const auto name = isValidSection (section) ? project.sections[(size_t) section].name : juce::String();
        // Item ids start at 1 because 0 is the result of a dismissed menu. The active section gets
        // a tick when it is hidden.
        menu.addItem ((int) i + 1, name, true, section == active);
    }

    return menu;
}

void SectionStripComponent::handleOverflowMenuResult (const std::vector<int>& hidden, int result)
{
    // A result of 0 (dismissed) and any id outside the captured list are ignored.
    if (result < 1 || result > (int) hidden.size())
        return;

    const auto section = hidden[(size_t) result - 1];

    if (isValidSection (section) && onSectionClicked != nullptr)
        onSectionClicked (section);
}

//==============================================================================
void SectionStripComponent::paint (juce::Graphics& g)
{
    const auto layout = computeLayout();
    const auto active = activeIndexClamped();
    const auto n = sectionCount();

    g.setColour (stripBackground);
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 6.0f);

    for (size_t i = 0; i < layout.visibleSections.size(); ++i)
    {
        const auto section = layout.visibleSections[i];
        // A chip is highlighted by hover or by an outside drop onto it, but neither shows while a
        // drag is running.
        const auto highlighted =
            (section == hoverItem && ! isDragging)
            || (! isDragging && externalDropTarget.kind == 1 && externalDropTarget.sectionIndex == section);

        paintChip (g,
                   getChipBounds (layout, (int) i),
                   project.sections[(size_t) section].name,
                   section,
                   section == active,
                   highlighted,
                   isDragging && section == dragSourceIndex ? 0.26f : 1.0f);
    }

    // An internal drag's marker takes precedence over an outside drop target.
    if (isDragging)
        paintInsertionMarker (g, layout, dropIndex);
    else if (externalDropTarget.kind == 2)
        paintInsertionMarker (g, layout, externalDropTarget.insertIndex);

    if (layout.overflow)
        paintStripButton (g,
                          getOverflowButtonBounds (layout),
                          "+" + juce::String ((int) hiddenSections (layout).size()),
                          hoverItem == overflowButtonItem);

    const auto addHighlighted =
        hoverItem == addButtonItem
        || (! isDragging && externalDropTarget.kind == 2 && externalDropTarget.insertIndex >= n);
    paintStripButton (g, getAddButtonBounds (layout), "+", addHighlighted);

    if (isDragging && isValidSection (dragSourceIndex))
    {
        const auto cw = layout.chipWidth;
        // The ghost is centred on the cursor but kept inside the strip. For example, with a width
        // of 500, a chip width of 100 and the cursor at 480, the ghost's left edge becomes 430,
        // which is clamped to 400.
        const auto x = juce::jlimit (0.0f, std::max ((float) getWidth() - cw, 0.0f), dragPosition.x - cw / 2.0f);
        paintChip (g,
                   { x, 0.0f, cw, (float) getHeight() },
                   project.sections[(size_t) dragSourceIndex].name,
                   dragSourceIndex,
                   true,
                   false,
                   0.86f);
    }
}

void SectionStripComponent::paintChip (juce::Graphics& g,
                                       juce::Rectangle<float> r,
                                       const juce::String& name,
                                       int sectionIndex,
                                       bool active,
                                       bool highlighted,
                                       float alpha) const
{
    const auto inset = insetHalfPixel (r);

    g.setColour (fadedColour (active ? activeChipFace : chipFace, 1.0f, alpha));
    g.fillRoundedRectangle (r, 6.0f);

    if (highlighted)
    {
        g.setColour (fadedColour (lavender, 0.08f, alpha));
        g.fillRoundedRectangle (inset, 6.0f);
    }

    if (active)
    {
        g.setColour (fadedColour (lavender, 0.78f, alpha));
        g.drawRoundedRectangle (inset, 6.0f, 1.2f);
        g.setColour (fadedColour (lavender, 1.0f, alpha));
        // The active marker is a 2 px bar, 10 px in from each side and 4 px up from the bottom;
        // its width never goes below zero.
        g.fillRoundedRectangle (r.getX() + 10.0f,
                                r.getBottom() - 4.0f,
                                std::max (r.getWidth() - 20.0f, 0.0f),
                                2.0f,
                                1.0f);
    }
    else
    {
        g.setColour (fadedColour (chipOutline, 0.32f, alpha));
        g.drawRoundedRectangle (inset, 6.0f, 1.0f);
    }

    auto label = Pimbra::trimWhiteSpace (name);
    // A blank or whitespace-only name shows as the 1-based "Section N".
    if (label.isEmpty())
        label = "Section " + juce::String (sectionIndex + 1);

    // Narrow chips under 72 px get the smaller font. The label stays on one line and may be
    // squeezed horizontally to 0.45 of its width.
    g.setFont (juce::Font (r.getWidth() < 72.0f ? 10.5f : 12.5f, juce::Font::bold));
    g.setColour ((active ? juce::Colour (0xfff4f7ff) : juce::Colour (0xffa5adcb)).withMultipliedAlpha (alpha));

    const auto area = r.toNearestInt();
    g.drawFittedText (
        label,
        { area.getX() + 6, area.getY() + 2, std::max (area.getWidth() - 12, 0), std::max (area.getHeight() - 4, 0) },
        juce::Justification::centred,
        1,
        0.45f);
}

void SectionStripComponent::paintStripButton (juce::Graphics& g,
                                              juce::Rectangle<float> r,
                                              const juce::String& label,
                                              bool highlighted) const
{
    const auto inset = insetHalfPixel (r);

    g.setColour (juce::Colour (0xff1a1c20));
    g.fillRoundedRectangle (r, 6.0f);

    if (highlighted)
    {
        g.setColour (juce::Colour (0x1ab7bdf8));
        g.fillRoundedRectangle (inset, 6.0f);
    }

    g.setColour (withAlphaFraction (lavender, highlighted ? 0.65f : 0.25f));
    g.drawRoundedRectangle (inset, 6.0f, 1.0f);

    g.setColour (withAlphaFraction (lavender, highlighted ? 1.0f : 0.68f));
    g.setFont (juce::Font (14.0f, juce::Font::bold));

    const auto area = r.toNearestInt();
    g.drawFittedText (
        label,
        { area.getX() + 3, area.getY() + 1, std::max (area.getWidth() - 6, 0), std::max (area.getHeight() - 2, 0) },
        juce::Justification::centred,
        1,
        1.0f);
}

void SectionStripComponent::paintInsertionMarker (juce::Graphics& g, const StripLayout& layout, int index) const
{
    if (layout.visibleSections.empty() || index < 0)
        return;

    const auto step = layout.chipWidth + (float) chipGap;
    const auto m = (int) layout.visibleSections.size();
    // By default the marker sits just right of the last visible chip; otherwise it goes 2 px left
    // of the first visible chip whose section index is at least index. In the 0, 1, 2, 6 example,
    // index 4 lands before slot 3.
    auto x = (float) (m - 1) * step + layout.chipWidth + 2.0f;

    for (int i = 0; i < m; ++i)
    {
        if (layout.visibleSections[(size_t) i] >= index)
        {
            x = (float) i * step - 2.0f;
            break;
        }
    }

    StripInteraction::paintInsertionMarker (g, x, (float) getWidth(), (float) getHeight(), lavender);
}
