#pragma once

#include <juce_events/juce_events.h>

#include <atomic>
#include <cstdint>
#include <vector>

/** What a change of the processor's model touched; views refresh only what shows it. */
enum class ModelChange : std::uint32_t
{
    wholeModel = 1u << 0, ///< a state restore or a project apply replaced the whole model
    outputRouting = 1u << 1, ///< the output routing changed (profiles, notes, channels), whoever changed it
    livePattern = 1u << 2, ///< the live engine's current pattern, project or fill changed, whoever changed it
    editSession = 1u << 3 ///< an intent of the session changed the project, the selection, the staged edit or the
    ///< history, whoever asked for it (the window, the host's automation, the bridge)
};

/** A set of change kinds. */
class ModelChanges
{
public:
    constexpr ModelChanges() = default;
    constexpr ModelChanges (ModelChange change) : bits ((std::uint32_t) change) {}

    static constexpr ModelChanges fromBits (std::uint32_t bits)
    {
        ModelChanges changes;
        changes.bits = bits;
        return changes;
    }

    constexpr bool contains (ModelChange change) const { return (bits & (std::uint32_t) change) != 0; }
    constexpr bool isEmpty() const { return bits == 0; }
    constexpr std::uint32_t getBits() const { return bits; }

    constexpr ModelChanges operator| (ModelChanges other) const { return fromBits (bits | other.bits); }

private:
    std::uint32_t bits = 0;
};

constexpr ModelChanges operator| (ModelChange a, ModelChange b) { return ModelChanges (a) | ModelChanges (b); }

/** Tells the views of the processor's model what changed, so that they need not poll it. A writer on any thread
    but the audio thread announces the kinds of its change; the kinds announced until the message thread gets to
    them are delivered together, once, to every listener on the message thread. A view that starts listening
    reads the model whole first.
*/
class ModelChangeBroadcaster : private juce::AsyncUpdater
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;

        /** Message thread; changes holds every kind announced since the last delivery. */
        virtual void modelChanged (ModelChanges changes) = 0;
    };

    ModelChangeBroadcaster() = default;
    ~ModelChangeBroadcaster() override;

    /** Records the kinds and asks the message thread to deliver them. Any thread but the audio thread; takes no
        lock of the model, so it may be called while holding any of them. */
    void announce (ModelChanges changes);

    /** How many non-empty announcements were made since construction: one writer's action makes one. Any thread. */
    std::uint64_t getAnnouncementCount() const noexcept { return announcements.load(); }

    /** Delivers what is pending now instead of on the next message-loop turn. Message thread. */
    void deliverPendingChanges();

    /** Message thread, or a thread holding the message manager's lock. A listener must remove itself before it
        is destroyed. */
    void addListener (Listener* listener);
    void removeListener (Listener* listener);

private:
    void handleAsyncUpdate() override;

    std::atomic<std::uint32_t> pendingBits { 0 };
    std::atomic<std::uint64_t> announcements { 0 };
    std::vector<Listener*> listeners;

    JUCE_DECLARE_NON_COPYABLE (ModelChangeBroadcaster)
};
