/*
 * Runs the user-pattern dialogs: saving a chain slot's pattern to the library, and renaming or
 * deleting a user pattern there. Each confirm callback is a lambda set on the shared name or
 * confirmation overlay that captures what was asked about: a slot target, or the old name and
 * category. So the action applies to that item, not to what is selected when it is confirmed.
 * Failed session calls show the session's error text; successes show a status with the trimmed
 * name, and after a rename or delete the hooks reopen the pattern browser and select the category.
 * A hook that is not set is skipped.
 */
#include "editor/UserPatternWorkflow.h"

#include "editor/PatternBrowserData.h"
#include "editor/dialogs/ChainNameOverlay.h"
#include "editor/dialogs/ConfirmationOverlay.h"
#include "model/WhiteSpace.h"
#include "processor/PimbraAudioProcessor.h"

namespace
{
const juce::Colour errorColour (0xfff5a97f);
const juce::Colour successColour (0xff8bd5ca);

// Reads exactly text.size() bytes as UTF-8, then trims white space, so an all-blank name becomes
// empty.
juce::String trimmedUtf8 (const std::string& text)
{
    return Pimbra::trimWhiteSpace (juce::String::fromUTF8 (text.data(), (int) text.size()));
}
} // namespace

UserPatternWorkflow::UserPatternWorkflow (PimbraAudioProcessor& owner,
                                          ChainNameOverlay& names,
                                          ConfirmationOverlay& confirmation,
                                          Hooks workflowHooks)
    : processor (owner), nameDialog (names), confirmDialog (confirmation), hooks (std::move (workflowHooks))
{
}

// Without a showStatusMessage hook, messages are dropped.
void UserPatternWorkflow::status (const juce::String& text, juce::Colour colour)
{
    if (hooks.showStatusMessage != nullptr)
        hooks.showStatusMessage (text, colour);
}

//==============================================================================
void UserPatternWorkflow::showSavePatternDialog (int slot)
{
    // The index form resolves the slot's target now; the dialog then keeps that target.
    showSavePatternDialog (processor.session.targetOfSlot (slot));
}

void UserPatternWorkflow::showSavePatternDialog (const EditSession::SlotTarget& target)
{
    const auto project = processor.liveEngine.getSectionedProject();

    // Both the section and the slot must exist in the engine's current project, otherwise no
    // dialog opens.
    if (! juce::isPositiveAndBelow (target.section, (int) project.sections.size())
        || ! juce::isPositiveAndBelow (target.slot, (int) project.sections[(size_t) target.section].sequence.size()))
        return;

    auto name = trimmedUtf8 (project.sections[(size_t) target.section].sequence[(size_t) target.slot].name);
    // A blank slot name is offered as "User Pattern".
    if (name.isEmpty())
        name = "User Pattern";

    const auto categories = userPatternCategories (processor.liveEngine, "User");
    // This replaces any earlier callback on the shared dialog and saves from the captured target,
    // not from the slot selected at confirm time.
    nameDialog.onUserPatternConfirmed = [this, target] (const juce::String& newName, const juce::String& category)
    {
        const auto saved = processor.session.saveUserPattern (target, newName, category);

        // Returning the void status call ends the callback on failure, so no success message
        // follows.
        if (saved.failed())
            return status (saved.getErrorMessage(), errorColour);

        status ("Status: User pattern saved - " + Pimbra::trimWhiteSpace (newName), successColour);
    };
    nameDialog.showUserPattern ("Save Pattern", "Save", name, "User", categories);
}

// The same save and messages as the dialog, without asking first.
void UserPatternWorkflow::saveUserPatternFromSlot (int slot, const juce::String& name, const juce::String& category)
{
    const auto saved = processor.session.saveUserPattern (processor.session.targetOfSlot (slot), name, category);

    if (saved.failed())
        return status (saved.getErrorMessage(), errorColour);

    status ("Status: User pattern saved - " + Pimbra::trimWhiteSpace (name), successColour);
}

//==============================================================================
void UserPatternWorkflow::showRenameUserPatternDialog (int libraryIndex, const PatternBrowserContext& context)
{
    // All index checks and name reads go through this one returned snapshot.
    const auto librarySnapshot = processor.liveEngine.getLibrary();
    const auto& library = *librarySnapshot;

    // Only an in-range user pattern can be renamed; other entries and bad indices do nothing.
    if (libraryIndex < 0 || libraryIndex >= (int) library.size() || ! library.isUserPattern (libraryIndex))
        return;

    const auto oldName = trimmedUtf8 (library[(size_t) libraryIndex].name);
    const auto oldSection = trimmedUtf8 (library[(size_t) libraryIndex].section);

    // The session finds the pattern by this name and category, so a blank one stops here.
    if (oldName.isEmpty() || oldSection.isEmpty())
        return;

    const auto categories = userPatternCategories (processor.liveEngine, oldSection);
    // The old name and category are captured now, so the confirmed rename looks the pattern up by
    // them rather than by an index that may have shifted.
    nameDialog.onUserPatternConfirmed =
        [this, oldName, oldSection, context] (const juce::String& newName, const juce::String& newCategory)
    { renameUserPattern (oldName, oldSection, context, newName, newCategory); };
    nameDialog.showUserPattern ("Rename User Pattern", "Rename", oldName, oldSection, categories);
}

void UserPatternWorkflow::renameUserPattern (const juce::String& oldName,
                                             const juce::String& oldSection,
                                             const PatternBrowserContext& context,
                                             const juce::String& newName,
                                             const juce::String& newCategory)
{
    // -1 until the session's rename sets it; the browser reopens on this index.
    int renamedIndex = -1;
    const auto renamed = processor.session.renameUserPattern (oldName, oldSection, newName, newCategory, renamedIndex);

    if (renamed.failed())
        return status (renamed.getErrorMessage(), errorColour);

    // The browser reopens in the captured context on the renamed pattern, then its trimmed new
    // category is selected.
    if (hooks.openPatternBrowser != nullptr)
        hooks.openPatternBrowser (context, renamedIndex);
    if (hooks.selectBrowserCategory != nullptr)
        hooks.selectBrowserCategory (Pimbra::trimWhiteSpace (newCategory));

    status ("Status: User pattern renamed - " + Pimbra::trimWhiteSpace (newName), successColour);
}

//==============================================================================
void UserPatternWorkflow::confirmDeleteUserPattern (int libraryIndex, const PatternBrowserContext& context)
{
    const auto librarySnapshot = processor.liveEngine.getLibrary();
    const auto& library = *librarySnapshot;

    if (libraryIndex < 0 || libraryIndex >= (int) library.size() || ! library.isUserPattern (libraryIndex))
        return;

    const auto name = trimmedUtf8 (library[(size_t) libraryIndex].name);
    const auto section = trimmedUtf8 (library[(size_t) libraryIndex].section);

    if (name.isEmpty() || section.isEmpty())
        return;

    // The confirm lambda deletes by the name and category captured now.
    confirmDialog.show ("Delete User Pattern",
                        "Delete \"" + name + "\" from saved patterns?",
                        "Delete",
                        [this, name, section, context] { deleteUserPattern (name, section, context); });
}

void UserPatternWorkflow::deleteUserPattern (const juce::String& name,
                                             const juce::String& section,
                                             const PatternBrowserContext& context)
{
    const auto deleted = processor.session.deleteUserPattern (name, section);

    if (deleted.failed())
        return status (deleted.getErrorMessage(), errorColour);

    // The deleted pattern has no index left, so the browser reopens on the window's current
    // library index, or -1 without that hook.
    const auto current = hooks.currentLibraryIndex != nullptr ? hooks.currentLibraryIndex() : -1;
    if (hooks.openPatternBrowser != nullptr)
        hooks.openPatternBrowser (context, current);
    if (hooks.selectBrowserCategory != nullptr)
        hooks.selectBrowserCategory (Pimbra::trimWhiteSpace (section));

    status ("Status: User pattern deleted - " + Pimbra::trimWhiteSpace (name), successColour);
}
