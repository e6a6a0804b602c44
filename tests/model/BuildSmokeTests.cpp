/*
 * Constructs the processor and checks that it produces MIDI but accepts none.
 */
#include <gtest/gtest.h>
#include "processor/PimbraAudioProcessor.h"

TEST (BuildSmoke, ProcessorProducesMidiOnly)
{
    PimbraAudioProcessor processor;
    EXPECT_TRUE (processor.producesMidi());
    EXPECT_FALSE (processor.acceptsMidi());
}
