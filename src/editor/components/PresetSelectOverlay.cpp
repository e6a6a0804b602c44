/*
 * Shows a full-window pattern browser with category buttons on the left and a two-column grid of
 * pattern buttons on the right. The grid shows the recent list, the search matches across all
 * categories, or the selected category, in that order of precedence. show() replaces the data and
 * rebuilds both lists. Category clicks, search edits and the Recent button all go through
 * showNewPatternList, which rebuilds the grid and resolves the keyboard highlight by library
 * index, so the highlight survives rebuilds. Pattern buttons are retired rather than deleted and
 * freed on a later message-loop turn, because a button's own click handler may be what rebuilds
 * the grid. Picking hides the panel before calling onPatternChosen. User patterns also offer a
 * Rename/Delete menu on right-click.
 */
#include "editor/components/PresetSelectOverlay.h"

#include "editor/components/OverlayStyling.h"
#include "model/WhiteSpace.h"

namespace
{
using LookAndFeel = PresetSelectOverlay::BrowserButtonLookAndFeel;

const juce::Colour backdrop (0xd8070911);
const juce::Colour cardFill (0xff11111b);
const juce::Colour headerFill (0xff181926);
const juce::Colour titleColour (0xffcad3f5);
const juce::Colour headingColour (0xffa5adcb);
const juce::Colour cardOutline (0xff5b6078);

// "selected" marks the chosen category or highlighted pattern, and "current" marks the entry or
// category of the currently loaded pattern. Where both apply, the callers below let "selected"
// win.
enum class ButtonState
{
    plain,
    current,
    selected
};

// The on and off colours are set the same, so a button's toggle state never changes its look. The
// accent is transparent for "current" and "plain", so drawButtonBackground draws an accent bar and
// a thicker outline only for "selected".
void colourBrowserButton (juce::Button& button, ButtonState state)
{
    struct Colours
    {
        juce::uint32 background, text, outline, accent;
    };
    static constexpr Colours selected { 0xff343a50, 0xfff4f7ff, 0xff8bd5ca, 0xff8bd5ca };
    static constexpr Colours current { 0xff2b3042, 0xff8bd5ca, 0xff5b6078, 0x00000000 };
    static constexpr Colours plain { 0xff24273a, 0xffcad3f5, 0xff30364a, 0x00000000 };

    const auto& colours = state == ButtonState::selected ? selected : (state == ButtonState::current ? current : plain);
    button.setColour (juce::TextButton::buttonColourId, juce::Colour (colours.background));
    button.setColour (juce::TextButton::buttonOnColourId, juce::Colour (colours.background));
    button.setColour (juce::TextButton::textColourOnId, juce::Colour (colours.text));
    button.setColour (juce::TextButton::textColourOffId, juce::Colour (colours.text));
    button.setColour (LookAndFeel::outlineColourId, juce::Colour (colours.outline));
    button.setColour (LookAndFeel::accentColourId, juce::Colour (colours.accent));
    button.repaint();
}

// Header buttons get colours and a cursor only. Unlike the browser buttons, they are not given
// buttonLookAndFeel, so they keep the default drawing.
void styleHeaderButton (juce::TextButton& button, const juce::String& text)
{
    button.setButtonText (text);
    button.setColour (juce::TextButton::buttonColourId, juce::Colour (0xff24273a));
    button.setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xff343a50));
    button.setColour (juce::TextButton::textColourOffId, juce::Colour (0xffa5adcb));
    button.setColour (juce::TextButton::textColourOnId, juce::Colour (0xffa5adcb));
    button.setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

/** Brighter by 0.08 or darker by 0.1, channel by channel and truncated, alpha kept. */
juce::Colour brightenedBy (juce::Colour colour, float amount)
{
    // Each channel moves toward 255 by shrinking its distance from white. With amount 0.08, a
    // channel of 100 becomes 255 - 155 / 1.08 = 111.48, truncated to 111. A channel of 255 stays
    // 255.
    const auto channel = [amount] (juce::uint8 c)
    { return (juce::uint8) (255.0f - (255.0f - (float) c) / (1.0f + amount)); };
    return juce::Colour (channel (colour.getRed()),
                         channel (colour.getGreen()),
                         channel (colour.getBlue()),
                         colour.getAlpha());
}

juce::Colour darkenedBy (juce::Colour colour, float amount)
{
    // Each channel is divided by 1 + amount and truncated. With 0.1, 100 becomes 90.9 and then 90,
    // and 0 stays 0.
    const auto channel = [amount] (juce::uint8 c) { return (juce::uint8) ((float) c / (1.0f + amount)); };
    return juce::Colour (channel (colour.getRed()),
                         channel (colour.getGreen()),
                         channel (colour.getBlue()),
                         colour.getAlpha());
}

// Gives the view position that centres an item, clamped to 0..(content - viewport). For item top
// 340, height 28, viewport 200 and content 680: 340 - 86 = 254, which is within 0..480, so 254.
// Item top 34 gives -52, so 0. Content no taller than the viewport always gives 0.
int scrollTarget (int itemTop, int itemHeight, int viewportHeight, int contentHeight)
{
    const auto y = itemTop - juce::jmax ((viewportHeight - itemHeight) / 2, 0);
    return juce::jlimit (0, juce::jmax (contentHeight - viewportHeight, 0), y);
}

// Keys with Shift, Ctrl or Alt are left unhandled, so they stay with other key handlers such as
// the text editor.
bool hasNoModifier (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    return ! mods.isShiftDown() && ! mods.isCtrlDown() && ! mods.isAltDown();
}
} // namespace

//==============================================================================
void LookAndFeel::drawButtonBackground (juce::Graphics& g,
                                        juce::Button& button,
                                        const juce::Colour& backgroundColour,
                                        bool shouldDrawButtonAsHighlighted,
                                        bool shouldDrawButtonAsDown)
{
    // Both states can apply at once: the fill is brightened first and then darkened. A background
    // channel of 100 becomes 111 and then 100.
    auto fill = backgroundColour;
    if (shouldDrawButtonAsHighlighted)
        fill = brightenedBy (fill, 0.08f);
    if (shouldDrawButtonAsDown)
        fill = darkenedBy (fill, 0.1f);

    // The half-pixel inset puts the outline stroke on pixel centres, so it isn't cut off at the
    // edges.
    const auto bounds =
        juce::Rectangle<float> (0.5f, 0.5f, (float) button.getWidth() - 1.0f, (float) button.getHeight() - 1.0f);
    g.setColour (fill);
    g.fillRoundedRectangle (bounds, 6.0f);

    const auto accent = button.findColour (accentColourId);
    const bool accented = ! accent.isTransparent();
    if (accented)
    {
        g.setColour (accent);
        // The accent bar is a 3 px strip on the left edge, inset 4 px from top and bottom. Its
        // presence also thickens the outline below.
        g.fillRoundedRectangle (0.5f, 4.5f, 3.0f, (float) button.getHeight() - 9.0f, 1.5f);
    }

    g.setColour (button.findColour (outlineColourId));
    g.drawRoundedRectangle (bounds, 6.0f, accented ? 1.4f : 1.0f);
}

void LookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    const bool accented = ! button.findColour (accentColourId).isTransparent();
    const auto w = button.getWidth(), h = button.getHeight();

    // The text is padded 8 px each side, or 10 px when accented so it clears the accent bar. A
    // user badge takes up to 48 more px from the right. At width 200, not accented, with a badge:
    // x 8, width 184 - 48 = 136.
    auto area =
        juce::Rectangle<int> (accented ? 10 : 8, 1, juce::jmax (0, w - (accented ? 20 : 16)), juce::jmax (0, h - 2));
    if ((bool) button.getProperties()["hasUserBadge"])
        area.setWidth (juce::jmax (0, area.getWidth() - juce::jmin (w, 48)));

    g.setColour (button.findColour (button.getToggleState() ? juce::TextButton::textColourOnId
                                                            : juce::TextButton::textColourOffId));
    // Only "selected" buttons carry an accent, so the highlighted entry is also drawn in bold.
    g.setFont (accented ? juce::Font (13.0f, juce::Font::bold) : juce::Font (12.5f));
    g.drawText (button.getButtonText(), area, juce::Justification::centredLeft, true);
}

//==============================================================================
PresetSelectOverlay::PatternButton::~PatternButton() = default;

void PresetSelectOverlay::PatternButton::mouseDown (const juce::MouseEvent& event)
{
    // A popup-menu press never reaches TextButton, so it can't start a click. The flag makes the
    // matching mouseUp ignored too. Non-user buttons swallow the press without a menu.
    if (event.mods.isPopupMenu())
    {
        swallowNextMouseUp = true;

        if (isUserPattern && onRightClick != nullptr)
        {
            // The menu may outlive the button; call through a copy.
            auto callback = onRightClick;
            callback();
        }
        return;
    }

    juce::TextButton::mouseDown (event);
}

void PresetSelectOverlay::PatternButton::mouseUp (const juce::MouseEvent& event)
{
    // The flag is cleared by the first mouseUp that follows. Any mouseUp that itself carries popup
    // modifiers is ignored too.
    if (swallowNextMouseUp || event.mods.isPopupMenu())
    {
        swallowNextMouseUp = false;
        return;
    }

    juce::TextButton::mouseUp (event);
}

void PresetSelectOverlay::PatternButton::paintButton (juce::Graphics& g,
                                                      bool shouldDrawButtonAsHighlighted,
                                                      bool shouldDrawButtonAsDown)
{
    juce::TextButton::paintButton (g, shouldDrawButtonAsHighlighted, shouldDrawButtonAsDown);

    if (! isUserPattern)
        return;

    // The badge sits in the right-hand min(w, 44) px, inset 4 px across and 6 px down. At 200 x 28
    // that is x 160, y 6, 36 x 16. This stays inside the 48 px that drawButtonText keeps free.
    const auto w = getWidth(), h = getHeight();
    const auto bw = juce::jmin (w, 44);
    const auto badge = juce::Rectangle<float> ((float) (w - bw + 4), 6.0f, (float) (bw - 8), (float) (h - 12));
    const auto hot = shouldDrawButtonAsHighlighted || shouldDrawButtonAsDown;

    g.setColour (juce::Colour (0xff8aadf4).withAlpha (hot ? 0.24f : 0.16f));
    g.fillRoundedRectangle (badge, 6.0f);
    g.setColour (juce::Colour (0xc78aadf4));
    g.drawRoundedRectangle (badge, 6.0f, 1.1f);
    g.setColour (juce::Colour (0xff96b5f5));
    g.setFont (juce::Font (8.5f, juce::Font::bold));
    g.drawText ("USER",
                badge.withTrimmedLeft (3.0f).withWidth (juce::jmax (0.0f, badge.getWidth() - 6.0f)),
                juce::Justification::centred,
                false);
}

//==============================================================================
PresetSelectOverlay::PresetSelectOverlay()
{
    // The panel itself can take focus, so its keyPressed sees keys. focusGained passes focus on to
    // the search box.
    setWantsKeyboardFocus (true);
    setInterceptsMouseClicks (true, true);

    styleHeaderButton (closeButton, "Close");
    closeButton.onClick = [this] { setVisible (false); };
    addAndMakeVisible (closeButton);

    styleHeaderButton (recentButton, "Recent");
    recentButton.onClick = [this] { recentClicked(); };
    addAndMakeVisible (recentButton);

    styleOverlayTextEditor (searchBox);
    searchBox.setMultiLine (false);
    searchBox.setIndents (10, 5);
    searchBox.setTextToShowWhenEmpty ("Search patterns...", juce::Colour (0xff8087a2));
    // The listener lets Up and Down move the pattern highlight while the caret stays in the search
    // box. Escape and Return are handled by the editor's own callbacks set below.
    searchBox.addKeyListener (this);
    searchBox.onTextChange = [this] { searchChanged(); };
    searchBox.onEscapeKey = [this] { setVisible (false); };
    searchBox.onReturnKey = [this] { activateHighlight(); };
    addAndMakeVisible (searchBox);

    // These colours apply only to the Rename/Delete menu, through menu.setLookAndFeel in
    // showUserPatternMenu.
    popupLookAndFeel.setColour (juce::PopupMenu::backgroundColourId, juce::Colour (0xff11111b));
    popupLookAndFeel.setColour (juce::PopupMenu::textColourId, juce::Colour (0xffcad3f5));
    popupLookAndFeel.setColour (juce::PopupMenu::highlightedBackgroundColourId, juce::Colour (0xff30364a));
    popupLookAndFeel.setColour (juce::PopupMenu::highlightedTextColourId, juce::Colour (0xfff4f7ff));

    // Only vertical scroll bars are shown; the lists are laid out to the viewport widths, so they
    // never need horizontal scrolling.
    for (auto* viewport : { &categoryViewport, &patternViewport })
    {
        viewport->setScrollBarsShown (true, false);
        addAndMakeVisible (viewport);
    }
    // Passing false means the viewports don't own the lists, which are members of this panel.
    categoryViewport.setViewedComponent (&categoryList, false);
    patternViewport.setViewedComponent (&patternGrid, false);

    noMatchLabel.setText ("No matching patterns", juce::dontSendNotification);
    noMatchLabel.setJustificationType (juce::Justification::centred);
    noMatchLabel.setColour (juce::Label::textColourId, juce::Colour (0xffa5adcb));
    noMatchLabel.setInterceptsMouseClicks (false, false);
    // The label starts hidden; buildPatternButtons shows it whenever the grid is empty. It ignores
    // clicks, so it never blocks the viewport beneath it.
    addChildComponent (noMatchLabel);

    colourRecentButton();
    // The panel starts hidden, and only show() makes it visible.
    setVisible (false);
}

PresetSelectOverlay::~PresetSelectOverlay()
{
    searchBox.removeKeyListener (this);
    // Buttons that point at buttonLookAndFeel are deleted here in the destructor body, so they are
    // gone before any member is destroyed.
    patternButtons.clear();
    categoryButtons.clear();
}

//==============================================================================
void PresetSelectOverlay::show (std::vector<PatternBrowserCategory> newCategories,
                                int newCurrentLibraryIndex,
                                const juce::String& newTitle,
                                std::vector<PatternBrowserEntry> newRecentEntries)
{
    // The query is read before the data is replaced. A non-empty search is kept across show() and
    // shows matches from the new data.
    const bool searching = Pimbra::trimWhiteSpace (searchBox.getText()).isNotEmpty();
    const bool wasRecent = recentMode;

    categories = std::move (newCategories);
    recentEntries = std::move (newRecentEntries);
    currentLibraryIndex = newCurrentLibraryIndex;
    title = newTitle;

    // This is the first category containing the loaded pattern, or -1 when none does.
    currentCategoryIndex = -1;
    for (size_t index = 0; index < categories.size() && currentCategoryIndex < 0; ++index)
        for (const auto& entry : categories[index].entries)
            if (entry.libraryIndex == currentLibraryIndex)
            {
                currentCategoryIndex = (int) index;
                break;
            }

    // While searching, the selected category and highlight are kept as they were.
    if (searching)
    {
        recentMode = false;
    }
    else if (! (wasRecent && ! recentEntries.empty()))
    {
        recentMode = false;
        highlightedLibraryIndex = currentLibraryIndex;
        // With no category holding the loaded pattern, the first category is selected. With no
        // categories at all, nothing is.
        selectedCategoryIndex = currentCategoryIndex >= 0 ? currentCategoryIndex : (categories.empty() ? -1 : 0);
    }

    // The old lists are gone: positions into them are no longer meaningful.
    if (selectedCategoryIndex >= (int) categories.size())
        selectedCategoryIndex = categories.empty() ? -1 : 0;

    // The order matters. Buttons are built before resized() so it can lay them out in the new
    // viewport sizes, and scrolling comes after layout because scrollTarget reads the laid-out
    // heights.
    buildCategoryButtons();
    buildPatternButtons();
    recentButton.setEnabled (! recentEntries.empty());
    colourRecentButton();

    setVisible (true);
    toFront (true);
    resized();
    scrollToSelectedCategory();
    // Focus is requested only once the panel is actually on screen.
    if (isShowing())
        searchBox.grabKeyboardFocus();
    repaint();
}

// Matches the first category with exactly this name. An unknown name changes nothing. A match
// clears any search, like a click does.
void PresetSelectOverlay::selectCategory (const juce::String& name)
{
    for (size_t index = 0; index < categories.size(); ++index)
    {
        if (categories[index].name == name)
        {
            categoryClicked ((int) index);
            scrollToSelectedCategory();
            return;
        }
    }
}

std::vector<int> PresetSelectOverlay::getVisibleLibraryIndices() const
{
    std::vector<int> indices;
    // The indices come out in grid order, row by row, left column first.
    for (const auto* entry : visibleEntries)
        indices.push_back (entry->libraryIndex);
    return indices;
}

//==============================================================================
void PresetSelectOverlay::buildCategoryButtons()
{
    categoryButtons.clear();

    for (size_t index = 0; index < categories.size(); ++index)
    {
        // The category list is rebuilt from scratch, and the old buttons are deleted by clear()
        // above.
        auto* button = categoryButtons.add (std::make_unique<juce::TextButton> (categories[index].name));
        button->setLookAndFeel (&buttonLookAndFeel);
        button->setMouseCursor (juce::MouseCursor::PointingHandCursor);
        // Each handler captures the button's position by value, so it stays tied to its own
        // category.
        button->onClick = [this, position = (int) index] { categoryClicked (position); };
        categoryList.addAndMakeVisible (button);
    }

    colourCategoryButtons();
    layoutCategoryButtons();
}

void PresetSelectOverlay::colourCategoryButtons()
{
    for (int index = 0; index < categoryButtons.size(); ++index)
    {
        // No category is coloured "selected" in recent mode, though the loaded pattern's category
        // still shows as "current".
        const auto state = (! recentMode && index == selectedCategoryIndex) ? ButtonState::selected
                           : index == currentCategoryIndex                  ? ButtonState::current
                                                                            : ButtonState::plain;
        colourBrowserButton (*categoryButtons[index], state);
    }
}

void PresetSelectOverlay::colourRecentButton()
{
    const auto background = juce::Colour (recentMode ? 0xff343a50 : 0xff24273a);
    const auto text = juce::Colour (recentMode ? 0xfff4f7ff : 0xffa5adcb);
    recentButton.setColour (juce::TextButton::buttonColourId, background);
    recentButton.setColour (juce::TextButton::textColourOffId, text);
    recentButton.setColour (juce::TextButton::textColourOnId, text);
}

void PresetSelectOverlay::layoutCategoryButtons()
{
    // 18 px is kept for the scroll bar. Buttons are 28 px tall on a 34 px pitch, which leaves a 6
    // px gap. The list is at least as tall as the viewport.
    const auto width = juce::jmax (categoryViewport.getWidth() - 18, 1);
    for (int index = 0; index < categoryButtons.size(); ++index)
        categoryButtons[index]->setBounds (0, 34 * index, width, 28);

    categoryList.setSize (width, juce::jmax (categoryViewport.getHeight(), 34 * categoryButtons.size()));
}

void PresetSelectOverlay::retire (juce::OwnedArray<PatternButton>& buttons)
{
    // A button's click handler may be what rebuilt the grid (a hook that reopens the browser); deleting the
    // button under its own handler would pull its closure away while it runs.
    while (! buttons.isEmpty())
    {
        // removeAndReturn releases ownership without deleting. Hiding the button and detaching it
        // from its parent takes it out of view and out of hit-testing at once.
        auto* button = buttons.removeAndReturn (buttons.size() - 1);
        button->setVisible (false);
        if (auto* parent = button->getParentComponent())
            parent->removeChildComponent (button);
        retiredButtons.add (button);
    }

    // Deletion waits for a later message-loop turn, after any running click handler has returned.
    // If the panel is destroyed first, the weak reference is null and nothing is done.
    juce::MessageManager::callAsync (
        [weak = juce::WeakReference<PresetSelectOverlay> (this)]
        {
            if (weak != nullptr)
                weak->retiredButtons.clear();
        });
}

void PresetSelectOverlay::buildPatternButtons()
{
    retire (patternButtons);
    // visibleEntries holds pointers into categories and recentEntries. They stay valid only until
    // show() replaces those vectors, and show() rebuilds this list straight after.
    visibleEntries.clear();

    const auto query = Pimbra::trimWhiteSpace (searchBox.getText());

    // Recent mode wins, then a non-empty query, then the selected category. With none of these,
    // the grid is empty.
    if (recentMode)
    {
        for (const auto& entry : recentEntries)
            visibleEntries.push_back (&entry);
    }
    else if (query.isNotEmpty())
    {
        for (const auto& category : categories)
            for (const auto& entry : category.entries)
                if ((entry.section + " " + entry.name).containsIgnoreCase (query))
                    visibleEntries.push_back (&entry);
    }
    else if (selectedCategoryIndex >= 0 && selectedCategoryIndex < (int) categories.size())
    {
        for (const auto& entry : categories[(size_t) selectedCategoryIndex].entries)
            visibleEntries.push_back (&entry);
    }

    resolveHighlight();

    for (size_t position = 0; position < visibleEntries.size(); ++position)
    {
        const auto& entry = *visibleEntries[position];
        // The section is prefixed only where the list mixes categories, which means in recent mode
        // or search results.
        const bool labelled = (recentMode || query.isNotEmpty()) && entry.section.isNotEmpty();

        auto* button = patternButtons.add (std::make_unique<PatternButton>());
        button->setButtonText (labelled ? entry.section + " - " + entry.name : entry.name);
        button->setLookAndFeel (&buttonLookAndFeel);
        button->setMouseCursor (juce::MouseCursor::PointingHandCursor);
        button->isUserPattern = entry.isUser;
        // This property is what drawButtonText reads to keep room for the badge that paintButton
        // draws.
        button->getProperties().set ("hasUserBadge", entry.isUser);

        const auto libraryIndex = entry.libraryIndex;
        // Only user entries get a right-click menu. The other buttons swallow the press.
        if (entry.isUser)
            button->onRightClick = [this, position = (int) position, libraryIndex]
            { showUserPatternMenu (position, libraryIndex); };
        // The handler captures the library index, not the position, so it always picks the entry
        // it was built for.
        button->onClick = [this, libraryIndex] { pick (libraryIndex); };
        patternGrid.addAndMakeVisible (button);
    }

    colourPatternButtons();
    // The label is also shown for an empty category or recent list, not only for a search with no
    // matches.
    noMatchLabel.setVisible (patternButtons.isEmpty());
    layoutPatternButtons();
}

// Tries the previously highlighted library index first, then the loaded pattern, then the first
// visible entry. The result is stored back as a library index so it survives the next rebuild. If
// 12 is not visible and the current pattern, 7, sits at position 3, the highlight becomes position
// 3 and index 7. An empty list gives -1 and -1.
void PresetSelectOverlay::resolveHighlight()
{
    highlightedPosition = -1;

    for (const auto wanted : { highlightedLibraryIndex, currentLibraryIndex })
    {
        for (size_t position = 0; position < visibleEntries.size() && highlightedPosition < 0; ++position)
            if (visibleEntries[position]->libraryIndex == wanted)
                highlightedPosition = (int) position;

        if (highlightedPosition >= 0)
            break;
    }

    if (highlightedPosition < 0 && ! visibleEntries.empty())
        highlightedPosition = 0;

    highlightedLibraryIndex =
        highlightedPosition >= 0 ? visibleEntries[(size_t) highlightedPosition]->libraryIndex : -1;
}

void PresetSelectOverlay::colourPatternButtons()
{
    for (int position = 0; position < patternButtons.size(); ++position)
    {
        const auto libraryIndex = visibleEntries[(size_t) position]->libraryIndex;
        // A highlighted entry is coloured "selected" even when it is also the loaded pattern.
        const auto state = position == highlightedPosition       ? ButtonState::selected
                           : libraryIndex == currentLibraryIndex ? ButtonState::current
                                                                 : ButtonState::plain;
        colourBrowserButton (*patternButtons[position], state);
    }
}

void PresetSelectOverlay::layoutPatternButtons()
{
    // Two columns share the width left after 18 px for the scroll bar and an 8 px gutter. A 500 px
    // viewport gives 237 px columns, with the right column at x 245. The height rows * 34 - 6
    // drops the gap after the last row.
    const auto columnWidth = juce::jmax ((patternViewport.getWidth() - 26) / 2, 1);
    for (int index = 0; index < patternButtons.size(); ++index)
        patternButtons[index]->setBounds ((index % 2) * (columnWidth + 8), (index / 2) * 34, columnWidth, 28);

    const auto rows = (patternButtons.size() + 1) / 2;
    patternGrid.setSize (juce::jmax (patternViewport.getWidth() - 18, 1),
                         juce::jmax (patternViewport.getHeight(), rows * 34 - 6));
}

//==============================================================================
void PresetSelectOverlay::showNewPatternList()
{
    // Forgetting the old highlight lets resolveHighlight fall back to the loaded pattern, then to
    // the first entry of the new list.
    highlightedLibraryIndex = -1;
    colourCategoryButtons();
    colourRecentButton();
    buildPatternButtons();
    scrollToHighlight();
    repaint();
}

void PresetSelectOverlay::categoryClicked (int index)
{
    // Passing false suppresses onTextChange, so searchChanged doesn't rebuild the grid a second
    // time.
    searchBox.setText ({}, false);
    recentMode = false;
    selectedCategoryIndex = index;
    showNewPatternList();
}

void PresetSelectOverlay::searchChanged()
{
    recentMode = false;
    showNewPatternList();
}

void PresetSelectOverlay::recentClicked()
{
    // With no recent entries there is nothing to show, so only focus returns to the search box.
    if (recentEntries.empty())
    {
        searchBox.grabKeyboardFocus();
        return;
    }

    searchBox.setText ({}, false);
    selectedCategoryIndex = -1;
    recentMode = true;
    showNewPatternList();
}

void PresetSelectOverlay::pick (int libraryIndex)
{
    // The hook may reopen this panel and rebuild its buttons: everything it needs is copied first, and it is
    // called last.
    highlightedLibraryIndex = libraryIndex;
    setVisible (false);

    // The hook is copied, so reassigning onPatternChosen from inside it can't destroy the function
    // while it runs.
    if (auto hook = onPatternChosen)
        hook (libraryIndex);
}

void PresetSelectOverlay::moveHighlight (int delta)
{
    const auto count = (int) visibleEntries.size();
    if (count == 0)
        return;

    // A stale position, or stepping above the top, goes to the first entry. Steps past the end
    // stop on the last one, with no wrap. With 5 entries, position 4 + 1 stays 4, and position 0 -
    // 1 stays 0.
    const auto next = highlightedPosition < 0 || highlightedPosition >= count || highlightedPosition + delta < 0
                          ? 0
                          : juce::jmin (highlightedPosition + delta, count - 1);
    highlightedPosition = next;
    highlightedLibraryIndex = visibleEntries[(size_t) next]->libraryIndex;
    colourPatternButtons();
    scrollToHighlight();
    repaint();
}

void PresetSelectOverlay::activateHighlight()
{
    if (visibleEntries.empty())
        return;

    // A stale position is re-resolved before use. The second check covers a list that is still
    // empty after that.
    if (highlightedPosition < 0 || highlightedPosition >= (int) visibleEntries.size())
        resolveHighlight();

    if (highlightedPosition < 0 || highlightedPosition >= (int) visibleEntries.size())
        return;

    pick (visibleEntries[(size_t) highlightedPosition]->libraryIndex);
}

void PresetSelectOverlay::showUserPatternMenu (int position, int libraryIndex)
{
    // The position comes from the button's closure and is checked against the current list before
    // it indexes the buttons.
    if (position < 0 || position >= (int) visibleEntries.size())
        return;

    highlightedLibraryIndex = libraryIndex;
    highlightedPosition = position;
    colourPatternButtons();

    juce::PopupMenu menu;
    menu.setLookAndFeel (&popupLookAndFeel);
    menu.addItem (1, "Rename");
    menu.addItem (2, "Delete");

    // The menu is placed at the right-clicked button. The result arrives later, possibly after the
    // panel is gone, so the SafePointer is checked first. Dismissing the menu gives 0, which does
    // nothing.
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (patternButtons[position]),
                        [safe = juce::Component::SafePointer<PresetSelectOverlay> (this), libraryIndex] (int result)
                        {
                            if (safe == nullptr)
                                return;

                            if (result == 1)
                            {
                                if (auto hook = safe->onRenameUserPattern)
                                    hook (libraryIndex);
                            }
                            else if (result == 2)
                            {
                                if (auto hook = safe->onDeleteUserPattern)
                                    hook (libraryIndex);
                            }
                        });
}

void PresetSelectOverlay::scrollToSelectedCategory()
{
    // With no selected category, the list scrolls to the top. The grid is then scrolled to its
    // highlight as well.
    const auto y = scrollTarget (juce::jmax (selectedCategoryIndex, 0) * 34,
                                 28,
                                 categoryViewport.getHeight(),
                                 categoryList.getHeight());
    categoryViewport.setViewPosition (0, selectedCategoryIndex >= 0 ? y : 0);
    scrollToHighlight();
}

void PresetSelectOverlay::scrollToHighlight()
{
    // With no highlight, or a position beyond the current buttons, the grid is left where it is.
    if (highlightedPosition < 0 || highlightedPosition >= patternButtons.size())
        return;

    const auto* button = patternButtons[highlightedPosition];
    patternViewport.setViewPosition (
        0,
        scrollTarget (button->getY(), button->getHeight(), patternViewport.getHeight(), patternGrid.getHeight()));
}

//==============================================================================
bool PresetSelectOverlay::keyPressed (const juce::KeyPress& key)
{
    // Handles keys that reach the panel itself. Escape hides it, Return picks the highlight, and
    // Up and Down move the highlight. Keys with a modifier or any other key return false.
    if (! hasNoModifier (key))
        return false;

    const auto code = key.getKeyCode();
    if (code == juce::KeyPress::escapeKey)
        setVisible (false);
    else if (code == juce::KeyPress::returnKey)
        activateHighlight();
    else if (code == juce::KeyPress::downKey)
        moveHighlight (1);
    else if (code == juce::KeyPress::upKey)
        moveHighlight (-1);
    else
        return false;

    return true;
}

void PresetSelectOverlay::focusGained (FocusChangeType)
{
    // Typing always goes to the search field, even after the panel itself was focused.
    if (searchBox.isShowing())
        searchBox.grabKeyboardFocus();
}

bool PresetSelectOverlay::keyPressed (const juce::KeyPress& key, juce::Component* originatingComponent)
{
    // Keys from any other component are left to their normal handling.
    if (originatingComponent != &searchBox)
        return false;

    return keyPressedInSearch (key);
}

bool PresetSelectOverlay::keyPressedInSearch (const juce::KeyPress& key)
{
    if (! hasNoModifier (key))
        return false;

    // Only Up and Down are taken here. Return and Escape in the search box reach onReturnKey and
    // onEscapeKey instead.
    if (key.getKeyCode() == juce::KeyPress::downKey)
    {
        moveHighlight (1);
        return true;
    }

    if (key.getKeyCode() == juce::KeyPress::upKey)
    {
        moveHighlight (-1);
        return true;
    }

    return false;
}

//==============================================================================
void PresetSelectOverlay::resized()
{
    const auto w = getWidth(), h = getHeight();
    // d is the inner width between the 65 px margins, made of the 40 px card inset plus 25 px
    // padding. f is the header height, capped at 55.
    const auto d = juce::jmax (w - 130, 0);
    const auto f = juce::jmin (juce::jmax (h - 80, 0), 55);

    // The header is filled right to left: Close, then search, then Recent. At width 1000, d is
    // 870, so Close is 64 px at x 871, search is 360 px at x 499, and Recent is 82 px at x 409.
    auto left = d; // room left for the header row, from the right
    const auto closeWidth = juce::jmin (64, juce::jmax (left, 0));
    closeButton.setBounds (65 + d - closeWidth, 56, closeWidth, juce::jmax (f - 32, 0));
    left -= closeWidth + 12;
    const auto searchWidth = juce::jmin (360, juce::jmax (left, 0));
    searchBox.setBounds (65 + d - 64 - 12 - searchWidth, 54, searchWidth, juce::jmax (f - 28, 0));
    left -= searchWidth + 8;
    const auto recentWidth = juce::jmin (82, juce::jmax (left, 0));
    recentButton.setBounds (searchBox.getX() - 8 - recentWidth, 56, recentWidth, juce::jmax (f - 32, 0));

    const auto columnWidth = juce::jmin (d, 240);
    // The category column is at most 240 px wide, and the pattern grid takes the rest after an 18
    // px gap. Both start at y 135 and leave 56 px at the bottom.
    categoryViewport.setBounds (65, 135, columnWidth, juce::jmax (h - 191, 0));
    patternViewport.setBounds (65 + columnWidth + 18,
                               135,
                               juce::jmax (d - columnWidth - 18, 0),
                               juce::jmax (h - 191, 0));
    noMatchLabel.setBounds (patternViewport.getBounds());

    // The buttons are laid out again because their widths and heights follow the viewport sizes
    // just set.
    layoutCategoryButtons();
    layoutPatternButtons();
}

void PresetSelectOverlay::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth(), h = (float) getHeight();

    g.fillAll (backdrop);

    g.setColour (cardFill);
    g.fillRoundedRectangle (40.0f, 40.0f, w - 80.0f, h - 80.0f, 6.0f);
    g.setColour (headerFill);
    g.fillRoundedRectangle (40.0f, 40.0f, w - 80.0f, 55.0f, 6.0f);
    // The plain rectangle squares off the header strip's lower rounded corners, so it meets the
    // card body in a straight line.
    g.fillRect (40.0f, 46.0f, w - 80.0f, 49.0f);

    g.setColour (titleColour);
    g.setFont (juce::Font (24.0f, juce::Font::bold));
    g.drawText (title,
                juce::Rectangle<float> (65.0f, 40.0f, w - 130.0f, 55.0f),
                juce::Justification::centredLeft,
                true);

    const auto bodyHeight = getHeight() - 111;
    // On a short panel the headings shrink to the space there is, down to 0, instead of spilling
    // over the lists.
    const auto headingHeight = bodyHeight < 48 ? juce::jmax (0, bodyHeight) : 16;
    g.setColour (headingColour);
    g.setFont (juce::Font (10.5f, juce::Font::bold));
    g.drawText ("CATEGORIES",
                juce::Rectangle<int> (65, 111, categoryViewport.getWidth(), headingHeight),
                juce::Justification::centredLeft,
                true);
    g.drawText (recentMode ? "RECENT" : "PATTERNS",
                juce::Rectangle<int> (patternViewport.getX(), 111, patternViewport.getWidth(), headingHeight),
                juce::Justification::centredLeft,
                true);

    g.setColour (cardOutline);
    // The 2 px outline is drawn 1 px inside the card edge so the whole stroke stays on the card.
    g.drawRoundedRectangle (41.0f, 41.0f, w - 82.0f, h - 82.0f, 6.0f, 2.0f);
}
