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
        if (message.startsWith (assertionPrefix) && ! message.endsWith (hostRestartFromPluginThread))
            ADD_FAILURE() << message;
        else
            std::cerr << message << std::endl;
    }

    static constexpr const char* assertionPrefix = "JUCE Assertion failure";

    /** JUCE's VST3 host checks that a plug-in asks for a restart (which a plug-in's "mark me dirty" ends with) on
        the host's message thread. On Linux, a JUCE plug-in without an open editor runs its own message thread
        (juce_LinuxMessageThread.h), so a hosted instance's bridge or timer changes reach the host from there;
        JUCE's host takes them through its own async updater, as its comment at the check says. */
    static constexpr const char* hostRestartFromPluginThread = "juce_VST3PluginFormat.cpp:3635";
};
