// The pattern engine's chaotic fill.
#include "processor/engine/PatternEngine.h"

#include "processor/engine/ChaoticFill.h"
#include "processor/engine/PreparedFill.h"

// The engine's side of the chaotic fill: turning it on and off, swapping a prepared variation in, and the step edits
// made while it runs, which go into the pattern under it.

namespace
{
/** The pattern with the edit made on its rows against the reference's rows; nothing when the edit changed nothing.
    Only the rows the edit changed are written back: the others keep their text. */
std::optional<Pimbra::PatternData> editedPattern (const Pimbra::PatternData& pattern,
                                                  const Pimbra::PatternData& reference,
                                                  const PatternEngine::StepEdit& edit)
{
    const auto before = PreparedFill::parseRows (pattern);
    auto rows = before;
    PatternEngine::StepSetMap added;

    if (! edit (rows, PreparedFill::parseRows (reference), added))
        return std::nullopt;

    auto edited = pattern;

    for (const auto& [row, stepRow] : rows)
        if (const auto old = before.find (row); old == before.end() || old->second != stepRow)
            edited.instruments[row] = Pimbra::stepRowToText (stepRow);

    return edited;
}
} // namespace

Pimbra::PatternData PatternEngine::makeChaosVariation (const Pimbra::PatternData& pattern)
{
    return ChaoticFill::makeVariation (pattern);
}

std::uint32_t PatternEngine::chaosFillRandom (const Pimbra::PatternData& pattern,
                                              int row,
                                              const std::string& rowText,
                                              int step,
                                              int stream)
{
    return ChaoticFill::random (pattern, row, rowText, step, stream);
}

void PatternEngine::commitPreparedFill (const ScopedLock& lock, PreparedFill&& prepared)
{
    checkHeld (lock);

    // Swapped rather than moved, so that the replaced members leave with `prepared` and are freed by the
    // caller once the lock is released.
    fillBasePattern.emplace();
    fillBaseReference.emplace();
    std::swap (*fillBasePattern, prepared.base);
    std::swap (*fillBaseReference, prepared.baseReference);
    std::swap (fillChangedSteps, prepared.changedSteps);
    std::swap (rows, prepared.variationRows);
    std::swap (referenceRows, prepared.referenceVariationRows);

    // The variations carry the note layers that buildPatternData wrote, so the masks come back as they were.
    // The rows were parsed without the lock; what is left of compiling is the masks and the divisions.
    compileNoteLayerMasksUnlocked (lock, prepared.variation, noteLayerMasks);
    compileNoteLayerMasksUnlocked (lock, prepared.referenceVariation, referenceNoteLayerMasks);
    clockDivisions.clear();
    referenceClockDivisions.clear();

    patternName = prepared.variation.name.empty() ? prepared.base.name : prepared.variation.name;
    patternSection = prepared.variation.section;

    rebuildAddedSteps (lock);
}

bool PatternEngine::applyChaoticFill (const ScopedLock& lock,
                                      const Pimbra::PatternData& basePattern,
                                      const Pimbra::PatternData& baseReference)
{
    checkHeld (lock);

    if (basePattern.instruments.empty())
        return false;

    commitPreparedFill (lock, PreparedFill::prepare (basePattern, baseReference));
    return true;
}

void PatternEngine::endFillUnlocked (const ScopedLock& lock)
{
    checkHeld (lock);

    fillActive = false;
    fillBasePattern.reset();
    fillBaseReference.reset();
    fillChangedSteps.clear();
}

bool PatternEngine::setFillActiveUnlocked (const ScopedLock& lock, bool on)
{
    checkHeld (lock);

    if (on == fillActive)
        return true;

    if (on)
    {
        const auto base = buildCurrentPatternUnlocked (lock);

        if (base.instruments.empty())
            return false;

        fillActive = true;
        return applyChaoticFill (lock, base, buildReferencePatternUnlocked (lock));
    }

    fillActive = false;

    if (fillBasePattern.has_value())
    {
        const auto base = std::move (*fillBasePattern);
        const auto reference = std::move (fillBaseReference);
        loadPatternUnlocked (lock, base, reference, libraryIndex, false);
    }

    endFillUnlocked (lock);
    return true;
}

bool PatternEngine::setFillActive (bool on)
{
    const auto wasActive = isFillActive();
    const auto result = switchFill (on);

    if (isFillActive() != wasActive)
        markPlaybackChanged();

    return result;
}

bool PatternEngine::switchFill (bool on)
{
    if (! on)
    {
        const ScopedLock lock (engineLock);
        return setFillActiveUnlocked (lock, false);
    }

    Pimbra::PatternData base, baseReference;

    {
        const ScopedLock lock (engineLock);

        if (fillActive)
            return true;

        base = buildCurrentPatternUnlocked (lock);
        baseReference = buildReferencePatternUnlocked (lock);
    }

    // The variation is generated without the lock. If the pattern changed meanwhile, generate again for
    // the new one; after a few tries do it under the lock.
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        if (base.instruments.empty())
            return false;

        auto prepared = PreparedFill::prepare (base, baseReference);
        Pimbra::PatternData currentBase, currentReference;

        const ScopedLock lock (engineLock);

        if (fillActive)
            return true;

        currentBase = buildCurrentPatternUnlocked (lock);
        currentReference = buildReferencePatternUnlocked (lock);

        if (currentBase == base && currentReference == baseReference)
        {
            fillActive = true;
            commitPreparedFill (lock, std::move (prepared));
            return true;
        }

        std::swap (base, currentBase);
        std::swap (baseReference, currentReference);
    }

    const ScopedLock lock (engineLock);
    return setFillActiveUnlocked (lock, true);
}

bool PatternEngine::editStepsOrUnderFill (const StepEdit& edit)
{
    // The fill is made again without the lock. Should the fill or the pattern under it change meanwhile, the edit is
    // made again on what then stands, the last time under the lock.
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        Pimbra::PatternData base;
        std::optional<Pimbra::PatternData> reference;

        {
            const ScopedLock lock (engineLock);

            if (! fillActive || ! fillBasePattern.has_value())
                return edit (rows, referenceRows, addedSteps);

            base = *fillBasePattern;
            reference = fillBaseReference;
        }

        const auto edited = editedPattern (base, reference.value_or (base), edit);

        if (! edited.has_value())
            return false;

        auto prepared = PreparedFill::prepare (*edited, reference.value_or (base));

        const ScopedLock lock (engineLock);

        if (fillActive && fillBasePattern == base && fillBaseReference == reference)
        {
            commitPreparedFill (lock, std::move (prepared));
            return true;
        }
    }

    const ScopedLock lock (engineLock);

    if (! fillActive || ! fillBasePattern.has_value())
        return edit (rows, referenceRows, addedSteps);

    const auto reference = fillBaseReference.value_or (*fillBasePattern);
    const auto edited = editedPattern (*fillBasePattern, reference, edit);
    return edited.has_value() && applyChaoticFill (lock, *edited, reference);
}

void PatternEngine::keepNoteLayersUnderFill (const ScopedLock& lock)
{
    checkHeld (lock);

    if (! fillActive)
        return;

    // The fill varies rows only: the notes chosen for its rows are the pattern's under it, in the form
    // buildPatternData gives them.
    const auto takeNotes = [this, &lock] (std::optional<Pimbra::PatternData>& pattern, const NoteLayerMasks& masks)
    {
        if (! pattern.has_value())
            return;

        auto built = buildPatternData (lock, pattern->name, pattern->section, {}, masks, {});
        pattern->note_layers = std::move (built.note_layers);
        pattern->note_mappings = std::move (built.note_mappings);
    };

    takeNotes (fillBasePattern, noteLayerMasks);
    takeNotes (fillBaseReference, referenceNoteLayerMasks);
}

bool PatternEngine::isFillActive() const
{
    const ScopedLock lock (engineLock);
    return fillActive;
}

bool PatternEngine::getActiveRowCount() const
{
    const ScopedLock lock (engineLock);

    if (fillActive && fillBasePattern.has_value())
        return ! fillBasePattern->instruments.empty();

    // buildPatternData writes one instrument entry per row, so the current pattern has rows exactly when
    // `rows` is not empty.
    return ! rows.empty();
}

std::optional<Pimbra::PatternData> PatternEngine::getFillBasePattern() const
{
    const ScopedLock lock (engineLock);
    return fillBasePattern;
}
