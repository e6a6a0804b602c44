// Compiled twice by the test build: through the session it must build (the control), straight into the
// processor's live engine it must not, because the processor shows its live engine read-only: only the session's
// writer holds it to change.
#include "processor/PimbraAudioProcessor.h"

bool setKick (PimbraAudioProcessor& processor)
{
#if PIMBRA_WRITES_THROUGH_THE_SESSION
    return processor.session.setStep (0, 0, 110);
#else
    return processor.liveEngine.setStep (0, 0, 110);
#endif
}
