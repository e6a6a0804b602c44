#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <mutex>

namespace ambrel
{

/** One HTTP exchange with the maker's web service at a time, that another thread can cancel at every stage.

    perform() runs on a worker thread: it refuses any address ServiceEndpoints does not accept, follows no
    redirect, speaks only http and https, sends the given headers (and POST body), and reads at most
    maxBodyBytes of the answer. The transfer runs in libcurl's multi interface, whose wait cancel() wakes:
    name lookup, connect, TLS handshake, upload and download all end within a few milliseconds of a cancel,
    so an owner can cancel before it waits for its thread and the wait is always short. A name lookup still
    running in libcurl's resolver thread cannot be cancelled: it is left to end on its own rather than waited
    for, and the first request keeps the plug-in's module mapped for the rest of the process (see
    keepModuleResident), so that thread never returns into code a host has unloaded. A cancelled object
    refuses further requests until rearm().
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
        int connectTimeoutMs = 5000; // name lookup, TCP connect and TLS handshake together
        int stallTimeoutMs = 10000; // the exchange ends when fewer than 100 bytes a second flow for this long
        size_t maxBodyBytes = 64 * 1024;
    };

    struct Outcome
    {
        bool connected = false; // an answer began (a status line arrived)
        bool requestSent = false; // the request left for the service (bytes of it were written to the connection)
        int statusCode = 0; // 0 when no answer arrived
        juce::MemoryBlock body;
        bool bodyComplete = false; // false when the body ran past maxBodyBytes, was cut off or cancelled
        bool cancelled = false;

        bool isSuccessStatus() const noexcept { return connected && statusCode >= 200 && statusCode <= 299; }

        /** The body as text when it was read whole and is valid text (see Pimbra::decodeOutsideText); else empty. */
        juce::String getBodyText() const;
    };

    ServiceRequest() = default;

    /** Makes one request; blocks until the answer is read, a time-out passes or cancel() is called. */
    Outcome perform (const Options& options);

    /** Aborts a running perform() at once and refuses new ones until rearm(). Any thread. */
    void cancel();

    /** Accepts requests again after cancel(). Call only while no perform() runs. */
    void rearm();

    bool isCancelled() const noexcept { return cancelled.load(); }

private:
    std::mutex wakeMutex;
    void* runningTransfer = nullptr; // the libcurl multi handle of the running perform(); guarded by wakeMutex
    std::atomic<bool> cancelled { false };

    JUCE_DECLARE_NON_COPYABLE (ServiceRequest)
};

} // namespace ambrel
