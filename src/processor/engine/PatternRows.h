#pragma once

#include "model/StepRow.h"

#include <map>
#include <set>

/** A pattern's parsed rows by instrument row (0-5 = BD..OH); a row is present exactly when the pattern has
    that instrument. */
using PatternRowMap = std::map<int, Pimbra::StepRow>;

/** Per instrument row a set of step indices (steps added to the reference, steps a fill changed). */
using PatternStepSets = std::map<int, std::set<int>>;
