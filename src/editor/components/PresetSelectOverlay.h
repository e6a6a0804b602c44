#pragma once

#include "editor/PatternBrowserData.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

/** The pattern browser: a full-window panel with a column of categories, a two-column grid of pattern
    buttons, a search box, a "Recent" toggle and "Close". Arrows move a highlight, Return picks, Escape
    closes; user patterns carry a "USER" badge and a right-click menu (Rename, Delete). It knows nothing of
    the engine: the owner hands it ready-made lists in show and sets the three hooks before each opening.
    Message thread only. */
class PresetSelectOverlay : public juce::Component, public juce::KeyListener
{
public:
    /** Category and pattern buttons: a plain face, or with an accent colour an accent bar, a thicker outline
        and a bold label. */
    class BrowserButtonLookAndFeel : public juce::LookAndFeel_V4
    {
    public:
        enum ColourIds
        {
            outlineColourId = 0x2002301,
            accentColourId = 0x2002302
        };

        void drawButtonBackground (juce::Graphics& g,
                                   juce::Button& button,
                                   const juce::Colour& backgroundColour,
                                   bool shouldDrawButtonAsHighlighted,
                                   bool shouldDrawButtonAsDown) override;
        void drawButtonText (juce::Graphics& g,
                             juce::TextButton& button,
                             bool shouldDrawButtonAsHighlighted,
                             bool shouldDrawButtonAsDown) override;
    };

    /** A pattern button; a right press on a user pattern opens its menu and never picks it. */
    class PatternButton : public juce::TextButton
    {
    public:
        ~PatternButton() override;
        void mouseDown (const juce::MouseEvent& event) override;
        void mouseUp (const juce::MouseEvent& event) override;
        void paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

        std::function<void()> onRightClick;
        bool isUserPattern = false;
        bool swallowNextMouseUp = false;
    };

    PresetSelectOverlay();
    ~PresetSelectOverlay() override;

    void paint (juce::Graphics& g) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void resized() override;

    /** The search box takes the keys whenever the panel is given them: typing searches, and the arrows,
        Return and Escape act on the panel from there. */
    void focusGained (FocusChangeType cause) override;

    /** Keys of the search box: Up and Down move the highlight before the text box sees them. */
    bool keyPressed (const juce::KeyPress& key, juce::Component* originatingComponent) override;
    bool keyPressedInSearch (const juce::KeyPress& key);

    /** Takes the lists and opens the panel with the search box focused. */
    void show (std::vector<PatternBrowserCategory> newCategories,
               int newCurrentLibraryIndex,
               const juce::String& newTitle,
               std::vector<PatternBrowserEntry> newRecentEntries);

    /** Acts as a click on the category of exactly that name (case-sensitive); nothing when there is none. */
    void selectCategory (const juce::String& name);

    void moveHighlight (int delta);
    void activateHighlight();

    /** The library index under each visible pattern button, in order. */
    std::vector<int> getVisibleLibraryIndices() const;

    BrowserButtonLookAndFeel buttonLookAndFeel;

    std::function<void (int)> onPatternChosen;
    std::function<void (int)> onDeleteUserPattern;
    std::function<void (int)> onRenameUserPattern;

    juce::TextButton closeButton;
    juce::TextButton recentButton;
    juce::TextEditor searchBox;
    juce::LookAndFeel_V4 popupLookAndFeel;
    juce::Viewport categoryViewport, patternViewport;
    juce::Component categoryList, patternGrid;
    juce::OwnedArray<juce::TextButton> categoryButtons;
    juce::OwnedArray<PatternButton> patternButtons;
    juce::Label noMatchLabel;

    std::vector<PatternBrowserCategory> categories;
    std::vector<PatternBrowserEntry> recentEntries;
    std::vector<const PatternBrowserEntry*> visibleEntries;

    juce::String title { "Select Pattern" };
    int selectedCategoryIndex = -1;
    int currentCategoryIndex = -1;
    int currentLibraryIndex = -1;
    int highlightedLibraryIndex = -1;
    int highlightedPosition = -1;
    bool recentMode = false;

private:
    void buildCategoryButtons();
    void colourCategoryButtons();
    void colourRecentButton();
    void layoutCategoryButtons();
    void buildPatternButtons();
    void resolveHighlight();
    void colourPatternButtons();
    void layoutPatternButtons();
    void categoryClicked (int index);
    void searchChanged();
    void recentClicked();
    void pick (int libraryIndex);
    void showUserPatternMenu (int position, int libraryIndex);
    void scrollToSelectedCategory();
    void scrollToHighlight();
    void retire (juce::OwnedArray<PatternButton>& buttons);

    /** Buttons taken out of the grid while one of them may still be running its click handler; deleted on the
        next message. */
    juce::OwnedArray<juce::Component> retiredButtons;

    JUCE_DECLARE_WEAK_REFERENCEABLE (PresetSelectOverlay)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetSelectOverlay)
};
