#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <optional>
#include <string>

/** Sets one environment variable of the process for the lifetime of the object, then puts back the
    previous value, or unsets it when it had none. Not thread-safe: the process environment is shared. */
class ScopedEnvironmentVariable
{
public:
    ScopedEnvironmentVariable (const char* variableName, const std::string& value) : name (variableName)
    {
        if (const auto* old = std::getenv (name))
            previous = old;

        ::setenv (name, value.c_str(), 1);
    }

    ~ScopedEnvironmentVariable()
    {
        if (previous.has_value())
            ::setenv (name, previous->c_str(), 1);
        else
            ::unsetenv (name);
    }

private:
    const char* const name;
    std::optional<std::string> previous;

    JUCE_DECLARE_NON_COPYABLE (ScopedEnvironmentVariable)
};
