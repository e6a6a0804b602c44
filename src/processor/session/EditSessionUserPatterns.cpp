// The user's own patterns: save, rename and delete.
#include "processor/session/EditSession.h"

#include "model/WhiteSpace.h"
#include "processor/PimbraAudioProcessor.h"
#include "processor/session/EditTransaction.h"

namespace
{
const char* const saveFailed = "Status: Could not save user pattern";
const char* const renameFailed = "Status: Could not rename user pattern";
const char* const deleteFailed = "Status: Could not delete user pattern";

using Identities = std::vector<std::pair<juce::String, juce::String>>;

// Decodes a stored name as UTF-8 and trims it, so that stored names compare in the same trimmed
// form that the session makes of the user's input.
juce::String trimmedUtf8 (const std::string& text)
{
    return Pimbra::trimWhiteSpace (juce::String::fromUTF8 (text.data(), (int) text.size()));
}

// Walks only the user indices, in the library's order, and skips any that fall outside the
// library. When two user patterns share a name and category, the first one wins. Returns -1 when
// none matches.
int firstUserIndexMatching (const PatternEngine& engine, const juce::String& name, const juce::String& category)
{
    const auto library = engine.getLibrary();

    for (const auto index : library->getUserIndices())
        if (index >= 0 && index < (int) library->size()
            && (*library)[(size_t) index].matchesNameAndSection (name, category))
            return index;

    return -1;
}

/** The library as it is before a change: its factory count and the name and category of each user pattern. */
struct LibraryBefore
{
    explicit LibraryBefore (const PatternEngine& engine)
    {
        const auto library = engine.getLibrary();
        // Assumes the user patterns follow the factory ones, so that index factoryCount + k is
        // user pattern k. For example, a library of 40 with 5 user indices gives 35, and index 37
        // is users[2].
        factoryCount = (int) library->size() - (int) library->getUserIndices().size();

        // Keeps each user pattern's identity by name and category, in user-index order, so that
        // remap can find it again after the reload has moved the indices.
        for (const auto index : library->getUserIndices())
            if (index >= 0 && index < (int) library->size())
                users.emplace_back (trimmedUtf8 ((*library)[(size_t) index].name),
                                    trimmedUtf8 ((*library)[(size_t) index].section));
    }

    /** Maps an index of this library to the reloaded one's; movedOldIndex goes to movedNewIndex. */
    std::function<int (int)> remap (const PatternEngine& engine, int movedOldIndex, int movedNewIndex) const
    {
        // Captures this object and the engine by reference, so both must outlive every call of the
        // returned function.
        return [this, &engine, movedOldIndex, movedNewIndex] (int oldIndex)
        {
            if (oldIndex < factoryCount)
                return oldIndex; // factory patterns, the Init entry (-2) and none (-1) never move

            // The renamed pattern no longer carries its old name and category, so a lookup by them
            // would lose it. It goes by the index that the caller found after the reload.
            if (oldIndex == movedOldIndex)
                return movedNewIndex;

            const auto position = (size_t) (oldIndex - factoryCount);

            // An index past the user patterns recorded here named no known pattern, so it names
            // none now.
            if (position >= users.size())
                return -1;

            // Finds the pattern again by its old identity in the reloaded library. For example,
            // deleting user 1 of 3 (old 36) maps 36 to -1, and maps 37 to wherever that pattern
            // now stands.
            return firstUserIndexMatching (engine, users[position].first, users[position].second);
        };
    }

    int factoryCount = 0;
    Identities users;
};
} // namespace

// Only a change in the selection marks the song changed and announces it. The undo history and the
// added section's snapshot are remapped silently, since neither is shown until it is used.
void EditSession::followLibraryIndices (EditTransaction& transaction, const std::function<int (int)>& remap)
{
    // Indices into the old library would now name other patterns, or none.
    if (state.selection.followLibraryIndices (remap))
    {
        transaction.markSongChanged();
        transaction.announce (ModelChange::editSession);
    }

    state.undoHistory.remapLibraryIndices (remap);

    // An added section's saved snapshot holds a library index of its own, which would otherwise
    // name the wrong pattern once that section is restored.
    if (state.addedSection.has_value())
        remapLibraryIndex (state.addedSection->second, remap);
}

juce::Result
    EditSession::saveUserPattern (const SlotTarget& target, const juce::String& name, const juce::String& category)
{
    EditTransaction transaction (processor);

    // Every refusal happens before anything is flushed or written, so a refused save changes
    // nothing.
    if (! targetExists (target))
        return juce::Result::fail (slotGoneMessage);

    const auto trimmedName = Pimbra::trimWhiteSpace (name);
    const auto trimmedCategory = Pimbra::trimWhiteSpace (category);

    if (trimmedName.isEmpty())
        return juce::Result::fail ("Status: User pattern name required");

    if (trimmedCategory.isEmpty())
        return juce::Result::fail ("Status: User pattern category required");

    // The grid's edits belong to the active section: they go into its slot first. A section not shown holds its
    // patterns as they are.
    if (target.section == processor.liveEngine.getActiveSectionIndex())
        flush (transaction);

    // This is read after the flush so that the active section's slot already holds the grid's
    // edits. targetExists has vouched for the section and the slot.
    const auto project = processor.liveEngine.getSectionedProject();
    return saveAsUserPattern (transaction,
                              project.sections[(size_t) target.section].sequence[(size_t) target.slot],
                              trimmedName,
                              trimmedCategory);
}

// The pattern comes in by value, so renaming it here leaves the slot's copy as it is. The first
// stored pattern with the same trimmed name and category is replaced; otherwise the pattern is
// appended.
juce::Result EditSession::saveAsUserPattern (EditTransaction&,
                                             Pimbra::PatternData pattern,
                                             const juce::String& trimmedName,
                                             const juce::String& trimmedCategory)
{
    pattern.name = trimmedName.toStdString();
    pattern.section = trimmedCategory.toStdString();

    // Works on the stored list rather than the loaded library, so what is written is exactly what
    // the reload will read.
    auto list = PatternEngine::loadUserPatterns();
    const auto existing = std::find_if (list.begin(),
                                        list.end(),
                                        [&] (const Pimbra::PatternData& candidate)
                                        { return candidate.matchesNameAndSection (trimmedName, trimmedCategory); });

    if (existing != list.end())
        *existing = pattern;
    else
        list.push_back (pattern);

    // A failed write returns before the reload, so the library keeps its old contents.
    if (! PatternEngine::saveUserPatterns (list))
        return juce::Result::fail (saveFailed);

    // A replacement stays where it was and a new pattern goes last: no library index moves.
    writer.reloadPatternLibrary();

    // The write succeeded, but the save only counts if the reloaded library can find the pattern
    // by its name and category.
    if (firstUserIndexMatching (processor.liveEngine, trimmedName, trimmedCategory) < 0)
        return juce::Result::fail (saveFailed);

    return juce::Result::ok();
}

juce::Result EditSession::renameUserPattern (const juce::String& oldName,
                                             const juce::String& oldCategory,
                                             const juce::String& newName,
                                             const juce::String& newCategory,
                                             int& newLibraryIndex)
{
    // Set before any check, so every failure path leaves the caller with -1.
    newLibraryIndex = -1;
    const auto from = Pimbra::trimWhiteSpace (oldName), fromCategory = Pimbra::trimWhiteSpace (oldCategory);
    const auto to = Pimbra::trimWhiteSpace (newName), toCategory = Pimbra::trimWhiteSpace (newCategory);

    if (from.isEmpty() || fromCategory.isEmpty() || to.isEmpty() || toCategory.isEmpty())
        return juce::Result::fail (renameFailed);

    EditTransaction transaction (processor);
    auto& live = processor.liveEngine;
    const auto list = PatternEngine::loadUserPatterns();
    const auto found = std::find_if (list.begin(),
                                     list.end(),
                                     [&] (const Pimbra::PatternData& candidate)
                                     { return candidate.matchesNameAndSection (from, fromCategory); });

    // An unknown old name and category fails before anything is written.
    if (found == list.end())
        return juce::Result::fail (renameFailed);

    auto moved = *found;
    moved.name = to.toStdString();
    moved.section = toCategory.toStdString();

    // The renamed pattern takes the place of the one it was; another of the new name and category gives way.
    std::vector<Pimbra::PatternData> renamed;

    // For example, renaming A to C's name and category in [A, B, C] gives [A', B]: C gives way and
    // A' keeps A's place. Renaming to its own name keeps the pattern once, because the found entry
    // is taken by the first branch.
    for (auto entry = list.begin(); entry != list.end(); ++entry)
    {
        if (entry == found)
            renamed.push_back (moved);
        else if (! entry->matchesNameAndSection (to, toCategory))
            renamed.push_back (*entry);
    }

    // Both are taken before the save and the reload, because afterwards the old indices no longer
    // name these patterns.
    const LibraryBefore before (live);
    const auto movedOldIndex = firstUserIndexMatching (live, from, fromCategory);

    if (! PatternEngine::saveUserPatterns (renamed))
        return juce::Result::fail (renameFailed);

    writer.reloadPatternLibrary();
    newLibraryIndex = firstUserIndexMatching (live, to, toCategory);
    // The remap runs even when the lookup failed. In that case the renamed pattern's old index
    // maps to -1.
    followLibraryIndices (transaction, before.remap (live, movedOldIndex, newLibraryIndex));

    return newLibraryIndex >= 0 ? juce::Result::ok() : juce::Result::fail (renameFailed);
}

// The snapshot of the library is taken before the deletion. With no moved pattern, the deleted
// one's old index maps to -1 because its name is no longer found, and the later user patterns
// follow their new indices.
juce::Result EditSession::deleteUserPattern (const juce::String& name, const juce::String& category)
{
    EditTransaction transaction (processor);
    auto& live = processor.liveEngine;
    const LibraryBefore before (live);

    if (! writer.deleteUserPattern (name, category))
        return juce::Result::fail (deleteFailed);

    followLibraryIndices (transaction, before.remap (live, -1, -1));
    return juce::Result::ok();
}
