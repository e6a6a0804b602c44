#pragma once

#include <juce_core/juce_core.h>

#include <deque>
#include <map>

namespace ambrel
{

/** The request files waiting in requests/: listed once, in name order, and worked off over as many ticks as
    they take, so that a flood of files costs one walk of the folder rather than one per tick. Also counts, per
    request file, the answers that could not be published, so that a request whose answer can never be
    written is given up instead of being retried for ever. Used by the bridge's ticks only (message thread).
*/
class McpRequestQueue
{
public:
    /** One listing takes at most this many entries of the folder; the rest wait for the next listing. */
    static constexpr int maxListedEntries = 10000;

    /** A request whose answer failed to publish this many times is dropped. */
    static constexpr int maxPublishAttempts = 3;

    /** When nothing of the last listing is left: lists the "*.json" entries directly inside the folder (hidden
        ones included) that are files or links (a link to a folder included, so that it is answered and removed
        as other non-regular entries are; real folders are left out) and sorts them by name, case-sensitively.
        Counts of files that are no longer listed are forgotten. */
    void listIfWorkedOff (const juce::File& requestsFolder);

    bool isEmpty() const noexcept { return waiting.empty(); }

    size_t size() const noexcept { return waiting.size(); }

    /** The first waiting file in name order, taken off the queue. Not to be called when empty. */
    juce::File takeNext();

    /** Counts a failed publish of the file's answer; true once it has failed maxPublishAttempts times (its
        count is then forgotten and the caller drops the request). */
    bool countFailedPublish (const juce::File& requestFile);

    /** Forgets the file's failed publishes (its answer was published or it is gone). */
    void forget (const juce::File& requestFile);

private:
    std::deque<juce::File> waiting;
    std::map<juce::String, int> failedPublishes; // by file name
};

} // namespace ambrel
