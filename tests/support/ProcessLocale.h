#pragma once

#include <juce_core/juce_core.h>

#include <clocale>
#include <string>

/** Switches the whole process to a locale for its lifetime, as a host may. */
class ProcessLocale
{
public:
    explicit ProcessLocale (const char* name) : previous (std::setlocale (LC_ALL, nullptr))
    {
        switched = std::setlocale (LC_ALL, name) != nullptr;
    }

    ~ProcessLocale() { std::setlocale (LC_ALL, previous.c_str()); }

    bool isSwitched() const noexcept { return switched; }

private:
    const std::string previous;
    bool switched = false;

    JUCE_DECLARE_NON_COPYABLE (ProcessLocale)
};
