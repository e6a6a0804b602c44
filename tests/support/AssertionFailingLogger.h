#pragma once

#include <gtest/gtest.h>
#include <iostream>
#include <juce_core/juce_core.h>

/** JUCE reports a failed assertion through the current logger (the library is built with live assertions
    whenever the tests are); here it fails the test that was running, on whichever thread it fired.
    Everything else is passed on to the error stream as JUCE would print it. */
class AssertionFailingLogger final : public juce::Logger
{
public:
    void logMessage (const juce::String& message) override
    {
        if (message.startsWith (assertionPrefix))
            ADD_FAILURE() << message;
        else
            std::cerr << message << std::endl;
    }

    static constexpr const char* assertionPrefix = "JUCE Assertion failure";
};
