/*
 * Fuzz target whose every input goes to readJsonText; a false result aborts the run.
 */
#include "FuzzTargetMain.h"

PIMBRA_FUZZ_TARGET (readJsonText)
