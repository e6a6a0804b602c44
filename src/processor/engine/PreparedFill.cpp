/*
 * Builds a fill without any engine. ChaoticFill makes variations of the base pattern and of its
 * reference, both variations are parsed into rows, and the steps where the base's variation
 * differs from the base are recorded.
 */
#include "processor/engine/PreparedFill.h"

#include "processor/engine/ChaoticFill.h"

#include <algorithm>

namespace
{
// A step counts when it sounds in the variation and its velocity or ratchet differs from the base.
// A row the base lacks is compared with an empty row, so all its sounding steps count. The step
// count is capped at maxSteps so the arrays are never read past their end.
PatternStepSets findChangedSteps (const PatternRowMap& variationRows, const PatternRowMap& baseRows)
{
    static const Pimbra::StepRow emptyRow;
    PatternStepSets changed;

    for (const auto& [row, varied] : variationRows)
    {
        const auto found = baseRows.find (row);
        const auto& base = found != baseRows.end() ? found->second : emptyRow;
        const int count = std::min (varied.stepCount, Pimbra::StepRow::maxSteps);

        for (int step = 0; step < count; ++step)
            if (varied.velocities[step] > 0
                && (varied.velocities[step] != base.velocities[step] || varied.ratchets[step] != base.ratchets[step]))
                changed[row].insert (step);
    }

    return changed;
}
} // namespace

PatternRowMap PreparedFill::parseRows (const Pimbra::PatternData& pattern)
{
    PatternRowMap parsed;

    for (const auto& [row, text] : pattern.instruments)
        parsed[row] = Pimbra::stepRowFromText (text);

    return parsed;
}

PreparedFill PreparedFill::prepare (const Pimbra::PatternData& basePattern, const Pimbra::PatternData& baseReference)
{
    PreparedFill prepared;
    prepared.base = basePattern;
    prepared.baseReference = baseReference;
    prepared.variation = ChaoticFill::makeVariation (basePattern);
    prepared.referenceVariation = ChaoticFill::makeVariation (baseReference);
    prepared.variationRows = parseRows (prepared.variation);
    prepared.referenceVariationRows = parseRows (prepared.referenceVariation);
    // The base is parsed here only for this comparison; the reference variation is not compared.
    prepared.changedSteps = findChangedSteps (prepared.variationRows, parseRows (basePattern));
    return prepared;
}
