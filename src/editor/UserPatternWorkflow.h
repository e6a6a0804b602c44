#pragma once

#include "processor/session/EditSession.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class PimbraAudioProcessor;
class ChainNameOverlay;
class ConfirmationOverlay;

/** Where the pattern browser was opened from, so that it can be opened again the same way after a user pattern
    was renamed or deleted. */
struct PatternBrowserContext
{
    EditSession::PlacementTarget placement; // where a pick goes, named when the browser first opened
    juce::String title;
};

/** The window's side of the user's own patterns: the dialogs that save a chain slot's pattern under a name and
    category, rename or delete one from the pattern browser; the editing session's intents do the work, and this
    reports in the status line and reopens the browser. Message thread only. */
class UserPatternWorkflow
{
public:
    struct Hooks
    {
        std::function<void (const juce::String& text, juce::Colour colour)> showStatusMessage;

        /** Opens (or refreshes) the pattern browser. */
        std::function<void (const PatternBrowserContext& context, int currentLibraryIndex)> openPatternBrowser;

        /** Shows that category in the browser when it still exists. */
        std::function<void (const juce::String& category)> selectBrowserCategory;

        /** The library index of the pattern the grid shows. */
        std::function<int()> currentLibraryIndex;
    };

    UserPatternWorkflow (PimbraAudioProcessor& processor,
                         ChainNameOverlay& nameDialog,
                         ConfirmationOverlay& confirmDialog,
                         Hooks hooks);

    void showSavePatternDialog (int slot);
    /** The dialog for a slot named when it opened: the save takes that slot's pattern in its own section. */
    void showSavePatternDialog (const EditSession::SlotTarget& target);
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
    void status (const juce::String& text, juce::Colour colour);

    PimbraAudioProcessor& processor;
    ChainNameOverlay& nameDialog;
    ConfirmationOverlay& confirmDialog;
    Hooks hooks;

    JUCE_DECLARE_NON_COPYABLE (UserPatternWorkflow)
};
