#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <mutex>

namespace ambrel
{

/** One HTTP exchange with the maker's web service at a time, that another thread can cancel.

    perform() runs on a worker thread: it refuses any address ServiceEndpoints does not accept, follows no
    redirect, sends the given headers (and POST body), and reads at most maxBodyBytes of the answer. cancel(),
    from any thread, aborts the transfer inside the HTTP library (WebInputStream::cancel), so an owner can
    cancel before it waits for its thread and never has to kill a thread inside the library. A cancelled
    object refuses further requests until rearm().
*/
class ServiceRequest
{
public:
    struct Options
    {
        juce::String url;
        juce::String extraHeaders; // "Name: value\r\n" lines
        bool usePost = false;
        juce::String postBody; // sent as UTF-8 when usePost
        int connectionTimeoutMs = 10000;
        size_t maxBodyBytes = 64 * 1024;
    };

    struct Outcome
    {
        bool connected = false; // a stream opened and an answer began
        int statusCode = 0; // 0 when no answer arrived
        juce::MemoryBlock body;
        bool bodyComplete = false; // false when the body ran past maxBodyBytes or the read was cancelled
        bool cancelled = false;

        bool isSuccessStatus() const noexcept { return connected && statusCode >= 200 && statusCode <= 299; }

        /** The body as text when it was read whole and is valid text (see Pimbra::decodeOutsideText); else empty. */
        juce::String getBodyText() const;
    };

    ServiceRequest() = default;

    /** Makes one request; blocks until the answer is read, the time-out passes or cancel() is called. */
    Outcome perform (const Options& options);

    /** Aborts a running perform() and refuses new ones until rearm(). Any thread. */
    void cancel();

    /** Accepts requests again after cancel(). Call only while no perform() runs. */
    void rearm();

    bool isCancelled() const noexcept { return cancelled.load(); }

private:
    std::mutex streamMutex;
    juce::WebInputStream* currentStream = nullptr; // guarded by streamMutex
    std::atomic<bool> cancelled { false };

    JUCE_DECLARE_NON_COPYABLE (ServiceRequest)
};

} // namespace ambrel
