#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class PimbraAudioProcessor;
class ChainNameOverlay;
class ConfirmationOverlay;

/** Where the pattern browser was opened from, so that it can be opened again the same way after a user pattern
    was renamed or deleted. */
struct PatternBrowserContext
{
    int target = -1;
    juce::String title;
};

/** The user's own patterns: save a chain slot's pattern under a name and category, rename or delete one from
    the pattern browser. Each edits the user pattern file through the live engine, reloads the library and
    reports in the status line. Renaming and deleting move library indices, so the processor's recent list is
    cleared and every stored library index is re-resolved (or cleared when its pattern is gone). Message
    thread only. */
class UserPatternWorkflow
{
public:
    struct Hooks
    {
        std::function<void (const juce::String& text, juce::Colour colour)> showStatusMessage;

        /** Folds staged edits into the live project, so that a slot is saved with its grid edits. */
        std::function<void()> flushPendingEdits;

        /** Opens (or refreshes) the pattern browser. */
        std::function<void (int target, int currentLibraryIndex, const juce::String& title)> openPatternBrowser;

        /** Shows that category in the browser when it still exists. */
        std::function<void (const juce::String& category)> selectBrowserCategory;

        /** The library index of the pattern the grid shows. */
        std::function<int()> currentLibraryIndex;

        /** Library indices moved: the window maps the indices it keeps of its own (old index -> new, -1 gone). */
        std::function<void (const std::function<int (int)>& remap)> libraryIndicesMoved;
    };

    UserPatternWorkflow (PimbraAudioProcessor& processor,
                         ChainNameOverlay& nameDialog,
                         ConfirmationOverlay& confirmDialog,
                         Hooks hooks);

    void showSavePatternDialog (int slot);
    void saveUserPatternFromSlot (int slot, const juce::String& name, const juce::String& category);

    void showRenameUserPatternDialog (int libraryIndex, const PatternBrowserContext& context);
    void renameUserPattern (const juce::String& oldName,
                            const juce::String& oldSection,
                            const PatternBrowserContext& context,
                            const juce::String& newName,
                            const juce::String& newCategory);

    void confirmDeleteUserPattern (int libraryIndex, const PatternBrowserContext& context);
    void
        deleteUserPattern (const juce::String& name, const juce::String& section, const PatternBrowserContext& context);

private:
    /** Maps an index of the library as it was before the change to the current one. */
    std::function<int (int)> makeRemap (const std::vector<std::pair<juce::String, juce::String>>& oldUserPatterns,
                                        int factoryCount,
                                        int movedOldIndex,
                                        int movedNewIndex) const;
    int factoryPatternCount() const;
    std::vector<std::pair<juce::String, juce::String>> userPatternIdentities() const;
    int firstUserIndexMatching (const juce::String& name, const juce::String& section) const;
    void libraryIndicesMoved (const std::function<int (int)>& remap);
    void status (const juce::String& text, juce::Colour colour);

    PimbraAudioProcessor& processor;
    ChainNameOverlay& nameDialog;
    ConfirmationOverlay& confirmDialog;
    Hooks hooks;

    JUCE_DECLARE_NON_COPYABLE (UserPatternWorkflow)
};
