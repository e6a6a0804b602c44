#pragma once

#include "kit/services/SettingsStore.h"
#include "model/CrossInstanceLock.h"

#include <atomic>
#include <chrono>
#include <thread>

/** Another instance holding the settings file's cross-instance lock: taken on a thread of its own when made,
    held until this object goes. isHeld() tells whether it was taken. */
class HeldSettingsLock
{
public:
    explicit HeldSettingsLock (const ambrel::SettingsStore& store)
        : holder (
            [this, name = ambrel::SettingsStore::makeLockName (store.getSettingsFile().getFullPathName())]
            {
                Pimbra::ScopedCrossInstanceLock lock (name, 5000);
                held = lock.isHeld();
                taken = true;

                while (! release)
                    std::this_thread::sleep_for (std::chrono::milliseconds (5));
            })
    {
        while (! taken)
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }

    ~HeldSettingsLock()
    {
        release = true;
        holder.join();
    }

    bool isHeld() const noexcept { return held.load(); }

private:
    std::atomic<bool> held { false }, taken { false }, release { false };
    std::thread holder;

    HeldSettingsLock (const HeldSettingsLock&) = delete;
    HeldSettingsLock& operator= (const HeldSettingsLock&) = delete;
};
