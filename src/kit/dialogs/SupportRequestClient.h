#pragma once

#include "kit/services/ServiceRequest.h"

#include <juce_events/juce_events.h>

#include <functional>

namespace ambrel
{

/** One support message as the user wrote it. projectJson empty: no project attached. */
struct SupportRequest
{
    juce::String replyEmail;
    juce::String message;
    juce::String product;
    juce::String productName;
    juce::String version;
    juce::String platform;
    juce::String format;
    juce::String projectJson;
};

/** What became of a support message. */
struct SupportResponse
{
    bool ok = false;
    int statusCode = 0; // 0 when no answer arrived
    juce::String message; // the text to show on failure
    juce::String requestId; // the service's reference; may be empty
};

/** Sends one support message at a time to the maker's support endpoint on its own thread
    ("AmbrelSupportRequest") and hands the outcome to a callback on the message thread.

    The address must be one the service rules accept (https, or http on a loopback host); no redirect is
    followed; at most 64 KiB of the answer are read. cancel() aborts the transfer itself, and a cancelled
    request completes nothing. Neither the reply address nor the attached project is ever logged.
*/
class SupportRequestClient : public juce::Thread
{
public:
    struct Config
    {
        juce::String endpointUrl;
        int timeoutMs = 10000;
    };

    static constexpr size_t maxAnswerBytes = 64 * 1024;

    explicit SupportRequestClient (Config config);

    /** Cancels, waits up to timeoutMs + 1000 ms for the thread, then drops the callback. */
    ~SupportRequestClient() override;

    /** Starts sending; false, storing nothing, while a request is under way or when the callback is empty.
        Message thread. */
    bool start (SupportRequest request, std::function<void (const SupportResponse&)> onComplete);

    /** Aborts the request under way (its callback is not called); returns at once. Any thread. */
    void cancel();

    /** The operating system of this build ("linux", "windows", "macos", ...). */
    static juce::String getPlatformName();

    /** The request body: multi-line JSON with the keys in their fixed order; "project_json" only when a
        project is attached. */
    static juce::String buildRequestBody (const SupportRequest& request);

    /** The outcome of an answer: its status and body (void when the body was no JSON). */
    static SupportResponse makeResponse (int statusCode, const juce::var& answer);

    /** False once the request should stop. */
    bool shouldContinue() const { return ! threadShouldExit(); }

    void run() override;

private:
    void complete (SupportResponse response);

    const Config config;
    juce::CriticalSection lock;
    SupportRequest pending; // guarded by lock
    std::function<void (const SupportResponse&)> callback; // guarded by lock
    ServiceRequest request;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SupportRequestClient)
};

} // namespace ambrel
