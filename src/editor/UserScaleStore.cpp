/*
 * Stores the window scale once its size settles. A user resize marks a store as pending and starts
 * the timer, and later size changes restart it only while a store is pending. The timer, or a
 * closing window, then calls storePending, which reads the shown scale once and writes it.
 */
#include "editor/UserScaleStore.h"

UserScaleStore::UserScaleStore (std::function<float()> shownScaleToUse, std::function<bool (double)> writeToUse)
    : shownScale (std::move (shownScaleToUse)), write (std::move (writeToUse))
{
}

UserScaleStore::~UserScaleStore() { stopTimer(); }

void UserScaleStore::userResized()
{
    pending = true;
    startTimer (settleMs);
}

void UserScaleStore::windowResized()
{
    if (pending)
        startTimer (settleMs);
}

void UserScaleStore::storePending()
{
    stopTimer();

    if (! pending)
        return;

    // Cleared before the write, so a failed write is not retried until the user resizes again.
    pending = false;
    const auto scale = (double) shownScale();

    if (! write (scale))
        juce::Logger::writeToLog ("Pimbra could not store the window scale " + juce::String (scale, 4)
                                  + " in its settings; the previous one stays");
}

void UserScaleStore::timerCallback() { storePending(); }
