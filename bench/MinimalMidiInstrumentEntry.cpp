#include "MinimalMidiInstrument.h"

// The entry point of the yardstick's own VST3 bundle (the benchmarks host it beside Pimbra's).
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new MinimalMidiInstrument(); }
