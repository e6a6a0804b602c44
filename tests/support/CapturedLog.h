#pragma once

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <iostream>
#include <string>

/** Captures what is logged through juce::Logger while it lives. */
class CapturedLog final : public juce::Logger
{
public:
    CapturedLog() : previous (juce::Logger::getCurrentLogger()) { juce::Logger::setCurrentLogger (this); }

    ~CapturedLog() override { juce::Logger::setCurrentLogger (previous); }

    void logMessage (const juce::String& message) override
    {
        {
            const juce::ScopedLock guard (lock);
            lines.add (message);
        }

        // As the test main's logger does: a failed assertion fails the test, the rest goes to the error stream.
        if (message.startsWith ("JUCE Assertion failure"))
            ADD_FAILURE() << message;
        else
            std::cerr << message << std::endl;
    }

    /** The lines logged so far that contain the text. */
    int countLinesContaining (const std::string& text) const
    {
        const juce::ScopedLock guard (lock);
        int count = 0;

        for (const auto& line : lines)
            if (line.contains (juce::String (text.c_str())))
                ++count;

        return count;
    }

    /** Every line logged so far. */
    juce::StringArray getLines() const
    {
        const juce::ScopedLock guard (lock);
        return lines;
    }

private:
    juce::Logger* previous;
    juce::CriticalSection lock;
    juce::StringArray lines;
};
