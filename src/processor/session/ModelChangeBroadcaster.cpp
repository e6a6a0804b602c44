#include "processor/session/ModelChangeBroadcaster.h"

#include <algorithm>

ModelChangeBroadcaster::~ModelChangeBroadcaster()
{
    // A processor a host (or a test) destroys on its own thread may still have a delivery posted; nobody listens
    // any more, so it is dropped rather than left to reach a destroyed object.
    cancelPendingUpdate();
}

void ModelChangeBroadcaster::announce (ModelChanges changes)
{
    if (changes.isEmpty())
        return;

    announcements.fetch_add (1);
    pendingBits.fetch_or (changes.getBits());
    triggerAsyncUpdate();
}

void ModelChangeBroadcaster::deliverPendingChanges()
{
    JUCE_ASSERT_MESSAGE_THREAD
    cancelPendingUpdate();
    handleAsyncUpdate();
}

// A hosted window is made and destroyed on the host's thread under the message manager's lock, which JUCE's
// Linux wrapper takes before the host's thread becomes the message thread; deliveries wait for that lock.
void ModelChangeBroadcaster::addListener (Listener* listener)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED
    if (std::find (listeners.begin(), listeners.end(), listener) == listeners.end())
        listeners.push_back (listener);
}

void ModelChangeBroadcaster::removeListener (Listener* listener)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED
    listeners.erase (std::remove (listeners.begin(), listeners.end(), listener), listeners.end());
}

void ModelChangeBroadcaster::handleAsyncUpdate()
{
    // Taken whole: kinds announced while the listeners run arrive in the next delivery.
    const auto changes = ModelChanges::fromBits (pendingBits.exchange (0));

    if (changes.isEmpty())
        return;

    // A listener may add or remove listeners (a refresh can close a panel): each one still registered is called.
    const auto toCall = listeners;

    for (auto* listener : toCall)
        if (std::find (listeners.begin(), listeners.end(), listener) != listeners.end())
            listener->modelChanged (changes);
}
