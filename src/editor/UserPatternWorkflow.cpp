#include "editor/UserPatternWorkflow.h"

#include "editor/PatternBrowserData.h"
#include "editor/dialogs/ChainNameOverlay.h"
#include "editor/dialogs/ConfirmationOverlay.h"
#include "processor/PimbraAudioProcessor.h"

namespace
{
const juce::Colour errorColour (0xfff5a97f);
const juce::Colour successColour (0xff8bd5ca);

juce::String trimmedUtf8 (const std::string& text)
{
    return juce::String::fromUTF8 (text.data(), (int) text.size()).trim();
}
} // namespace

UserPatternWorkflow::UserPatternWorkflow (PimbraAudioProcessor& owner,
                                          ChainNameOverlay& names,
                                          ConfirmationOverlay& confirmation,
                                          Hooks workflowHooks)
    : processor (owner), nameDialog (names), confirmDialog (confirmation), hooks (std::move (workflowHooks))
{
}

void UserPatternWorkflow::status (const juce::String& text, juce::Colour colour)
{
    if (hooks.showStatusMessage != nullptr)
        hooks.showStatusMessage (text, colour);
}

//==============================================================================
void UserPatternWorkflow::showSavePatternDialog (int slot)
{
    const auto chain = processor.liveEngine.getActiveChain();

    if (slot < 0 || slot >= (int) chain.size())
        return;

    auto name = trimmedUtf8 (chain[(size_t) slot].name);
    if (name.isEmpty())
        name = "User Pattern";

    const auto categories = userPatternCategories (processor.liveEngine, "User");
    nameDialog.onUserPatternConfirmed = [this, slot] (const juce::String& newName, const juce::String& category)
    { saveUserPatternFromSlot (slot, newName, category); };
    nameDialog.showUserPattern ("Save Pattern", "Save", name, "User", categories);
}

void UserPatternWorkflow::saveUserPatternFromSlot (int slot, const juce::String& name, const juce::String& category)
{
    const auto trimmedName = name.trim();
    const auto trimmedCategory = category.trim();

    if (trimmedName.isEmpty())
        return status ("Status: User pattern name required", errorColour);

    if (trimmedCategory.isEmpty())
        return status ("Status: User pattern category required", errorColour);

    if (processor.session.isStaged() && hooks.flushPendingEdits != nullptr)
        hooks.flushPendingEdits();

    const auto chain = processor.liveEngine.getActiveChain();
    if (slot < 0 || slot >= (int) chain.size())
        return;

    auto pattern = chain[(size_t) slot];
    pattern.name = trimmedName.toStdString();
    pattern.section = trimmedCategory.toStdString();

    auto list = PatternEngine::loadUserPatterns();
    bool replaced = false;

    for (auto& existing : list)
        if (existing.matchesNameAndSection (trimmedName, trimmedCategory))
        {
            existing = pattern;
            replaced = true;
            break;
        }

    if (! replaced)
        list.push_back (pattern);

    if (! PatternEngine::saveUserPatterns (list))
        return status ("Status: Could not save user pattern", errorColour);

    // A replacement stays where it was and a new pattern goes last: no library index moves.
    processor.liveEngine.reloadPatternLibrary();

    if (firstUserIndexMatching (trimmedName, trimmedCategory) < 0)
        return status ("Status: Could not save user pattern", errorColour);

    status ("Status: User pattern saved - " + trimmedName, successColour);
}

//==============================================================================
void UserPatternWorkflow::showRenameUserPatternDialog (int libraryIndex, const PatternBrowserContext& context)
{
    const auto librarySnapshot = processor.liveEngine.getLibrary();
    const auto& library = *librarySnapshot;

    if (libraryIndex < 0 || libraryIndex >= (int) library.size() || ! library.isUserPattern (libraryIndex))
        return;

    const auto oldName = trimmedUtf8 (library[(size_t) libraryIndex].name);
    const auto oldSection = trimmedUtf8 (library[(size_t) libraryIndex].section);

    if (oldName.isEmpty() || oldSection.isEmpty())
        return;

    const auto categories = userPatternCategories (processor.liveEngine, oldSection);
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
    const auto failed = [this] { status ("Status: Could not rename user pattern", errorColour); };
    const auto from = oldName.trim(), fromSection = oldSection.trim();
    const auto to = newName.trim(), toSection = newCategory.trim();

    if (from.isEmpty() || fromSection.isEmpty() || to.isEmpty() || toSection.isEmpty())
        return failed();

    const auto list = PatternEngine::loadUserPatterns();
    int k = -1;
    for (size_t index = 0; index < list.size() && k < 0; ++index)
        if (list[index].matchesNameAndSection (from, fromSection))
            k = (int) index;

    if (k < 0)
        return failed();

    auto moved = list[(size_t) k];
    moved.name = to.toStdString();
    moved.section = toSection.toStdString();

    std::vector<Pimbra::PatternData> renamed;
    for (size_t index = 0; index < list.size(); ++index)
    {
        if ((int) index == k)
            renamed.push_back (moved);
        else if (! list[index].matchesNameAndSection (to, toSection))
            renamed.push_back (list[index]);
    }

    const auto oldUsers = userPatternIdentities();
    const auto factoryCount = factoryPatternCount();
    const auto movedOldIndex = firstUserIndexMatching (from, fromSection);

    if (! PatternEngine::saveUserPatterns (renamed))
        return failed();

    processor.liveEngine.reloadPatternLibrary();
    const auto j = firstUserIndexMatching (to, toSection);

    libraryIndicesMoved (makeRemap (oldUsers, factoryCount, movedOldIndex, j));

    if (j < 0)
        return failed();

    if (hooks.openPatternBrowser != nullptr)
        hooks.openPatternBrowser (context.target, j, context.title);
    if (hooks.selectBrowserCategory != nullptr)
        hooks.selectBrowserCategory (toSection);

    status ("Status: User pattern renamed - " + to, successColour);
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

    confirmDialog.show ("Delete User Pattern",
                        "Delete \"" + name + "\" from saved patterns?",
                        "Delete",
                        [this, name, section, context] { deleteUserPattern (name, section, context); });
}

void UserPatternWorkflow::deleteUserPattern (const juce::String& name,
                                             const juce::String& section,
                                             const PatternBrowserContext& context)
{
    const auto oldUsers = userPatternIdentities();
    const auto factoryCount = factoryPatternCount();

    if (! processor.liveEngine.deleteUserPattern (name, section))
        return status ("Status: Could not delete user pattern", errorColour);

    libraryIndicesMoved (makeRemap (oldUsers, factoryCount, -1, -1));

    const auto current = hooks.currentLibraryIndex != nullptr ? hooks.currentLibraryIndex() : -1;
    if (hooks.openPatternBrowser != nullptr)
        hooks.openPatternBrowser (context.target, current, context.title);
    if (hooks.selectBrowserCategory != nullptr)
        hooks.selectBrowserCategory (section.trim());

    status ("Status: User pattern deleted - " + name.trim(), successColour);
}

//==============================================================================
int UserPatternWorkflow::factoryPatternCount() const
{
    const auto library = processor.liveEngine.getLibrary();
    return (int) library->size() - (int) library->getUserIndices().size();
}

std::vector<std::pair<juce::String, juce::String>> UserPatternWorkflow::userPatternIdentities() const
{
    std::vector<std::pair<juce::String, juce::String>> identities;
    const auto library = processor.liveEngine.getLibrary();

    for (const auto index : library->getUserIndices())
        if (index >= 0 && index < (int) library->size())
            identities.emplace_back (trimmedUtf8 ((*library)[(size_t) index].name),
                                     trimmedUtf8 ((*library)[(size_t) index].section));

    return identities;
}

int UserPatternWorkflow::firstUserIndexMatching (const juce::String& name, const juce::String& section) const
{
    const auto library = processor.liveEngine.getLibrary();

    for (const auto index : library->getUserIndices())
        if (index >= 0 && index < (int) library->size()
            && (*library)[(size_t) index].matchesNameAndSection (name, section))
            return index;

    return -1;
}

std::function<int (int)>
    UserPatternWorkflow::makeRemap (const std::vector<std::pair<juce::String, juce::String>>& oldUserPatterns,
                                    int factoryCount,
                                    int movedOldIndex,
                                    int movedNewIndex) const
{
    // The set of user indices of the reloaded library is read when the remap runs, right after the reload.
    return [this, oldUserPatterns, factoryCount, movedOldIndex, movedNewIndex] (int oldIndex)
    {
        if (oldIndex < factoryCount)
            return oldIndex; // factory patterns, the Init entry (-2) and none (-1) never move

        if (oldIndex == movedOldIndex)
            return movedNewIndex;

        const auto position = (size_t) (oldIndex - factoryCount);
        if (position >= oldUserPatterns.size())
            return -1;

        return firstUserIndexMatching (oldUserPatterns[position].first, oldUserPatterns[position].second);
    };
}

void UserPatternWorkflow::libraryIndicesMoved (const std::function<int (int)>& remap)
{
    // Indices into the old library would now name other patterns, or none.
    const EditTransaction action (processor);
    processor.session.clearRecentPatterns();
    processor.session.setSelectedPatternIndex (remap (processor.session.getSelectedPatternIndex()));

    if (hooks.libraryIndicesMoved != nullptr)
        hooks.libraryIndicesMoved (remap);
}
