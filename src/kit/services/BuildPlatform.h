#pragma once

#include <juce_core/juce_core.h>

namespace ambrel
{

/** The operating system this build runs on, as the web service names it: "windows", "macos", "linux", "bsd",
    "ios", "android", else "unknown". */
inline juce::String getBuildPlatformName()
{
#if JUCE_WINDOWS
    return "windows";
#elif JUCE_MAC
    return "macos";
#elif JUCE_IOS
    return "ios";
#elif JUCE_ANDROID
    return "android";
#elif JUCE_LINUX
    return "linux";
#elif JUCE_BSD
    return "bsd";
#else
    return "unknown";
#endif
}

/** The processor architecture this build was compiled for: "x64", "x86", "arm64", "arm", else "unknown". */
inline juce::String getBuildArchitectureName()
{
#if defined(__x86_64__) || defined(_M_X64) || defined(_M_AMD64)
    return "x64";
#elif defined(__i386__) || defined(_M_IX86)
    return "x86";
#elif defined(__aarch64__) || defined(_M_ARM64)
    return "arm64";
#elif defined(__arm__) || defined(_M_ARM)
    return "arm";
#else
    return "unknown";
#endif
}

} // namespace ambrel
