#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <thread>

// A relative path handed to juce::File trips an assertion inside the library's own compiled sources, so
// these cases also show that the library the tests link was built with its assertions live.

TEST (LiveAssertions, AFailedAssertionFailsTheTestThatTrippedIt)
{
    EXPECT_NONFATAL_FAILURE ((void) juce::File ("relative/path"), "JUCE Assertion failure in juce_File.cpp");
}

TEST (LiveAssertions, AnAssertionOnAnotherThreadFailsTheRunningTest)
{
    EXPECT_NONFATAL_FAILURE_ON_ALL_THREADS (std::thread ([] { jassertfalse; }).join(),
                                            "JUCE Assertion failure in LiveAssertionTests.cpp");
}
