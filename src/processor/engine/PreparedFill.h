#pragma once

#include "model/PatternData.h"
#include "processor/engine/PatternRows.h"

/** Everything a chaotic fill needs that does not depend on an engine: built without the engine's lock, then
    swapped into the engine under it.
*/
struct PreparedFill
{
    Pimbra::PatternData base;
    Pimbra::PatternData baseReference;
    Pimbra::PatternData variation;
    Pimbra::PatternData referenceVariation;
    PatternRowMap variationRows;
    PatternRowMap referenceVariationRows;

    /** Steps that sound in the variation and differ there from the base; dropped hits are not listed. */
    PatternStepSets changedSteps;

    /** The chaotic variations (ChaoticFill) of the base pattern and its reference, parsed. Any thread but the
        audio thread; touches no engine. */
    static PreparedFill prepare (const Pimbra::PatternData& basePattern, const Pimbra::PatternData& baseReference);

    /** The pattern's rows parsed from their text. Any thread; touches no engine. */
    static PatternRowMap parseRows (const Pimbra::PatternData& pattern);
};
