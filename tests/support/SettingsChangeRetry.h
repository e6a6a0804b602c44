#pragma once

#include "kit/services/SettingsStore.h"

/** Sets one key, making the change again while the store refuses it.

    The store refuses a change whose locks are not free within its bounded wait and leaves the file as it was.
    Its file lock is polled, so writers changing the file back to back can keep another one out that long on a
    loaded machine. Tests of many concurrent writers look for changes that were reported as made and then lost;
    a refusal is no such loss, so they make the change again. False when every attempt was refused. */
inline bool setValueUntilAccepted (const ambrel::SettingsStore& store,
                                   const juce::Identifier& section,
                                   const juce::Identifier& key,
                                   const juce::var& value,
                                   int maxAttempts = 20)
{
    for (int attempt = 0; attempt < maxAttempts; ++attempt)
        if (store.setValue (section, key, value))
            return true;

    return false;
}
