#include "kit/services/ServiceRequest.h"

#include "kit/services/ServiceEndpoints.h"
#include "model/OutsideText.h"

namespace ambrel
{

juce::String ServiceRequest::Outcome::getBodyText() const
{
    if (! bodyComplete || body.isEmpty())
        return {};

    juce::String text;
    Pimbra::decodeOutsideText (body, text, Pimbra::ByteOrderMarks::honour); // empty when not valid text
    return text;
}

namespace
{
    /** Ends a POST's upload early once the owner cancelled. */
    struct CancelListener final : juce::WebInputStream::Listener
    {
        explicit CancelListener (const std::atomic<bool>& flag) : cancelled (flag) {}

        bool postDataSendProgress (juce::WebInputStream&, int, int) override { return ! cancelled.load(); }

        const std::atomic<bool>& cancelled;
    };
} // namespace

ServiceRequest::Outcome ServiceRequest::perform (const Options& options)
{
    Outcome outcome;

    if (! ServiceEndpoints::isAcceptedServiceUrl (options.url))
        return outcome;

    auto url = juce::URL (options.url);

    if (options.usePost)
        url = url.withPOSTData (options.postBody);

    juce::WebInputStream stream (url, options.usePost);
    stream.withExtraHeaders (options.extraHeaders)
        .withConnectionTimeout (options.connectionTimeoutMs)
        .withNumRedirectsToFollow (0);

    {
        const std::lock_guard<std::mutex> guard (streamMutex);

        if (cancelled.load())
        {
            outcome.cancelled = true;
            return outcome;
        }

        currentStream = &stream;
    }

    CancelListener listener (cancelled);
    const auto connected = stream.connect (&listener);

    // The library reports a refused or failed connection as connected with no status: no answer arrived.
    const auto statusCode = connected ? stream.getStatusCode() : 0;

    if (connected && statusCode > 0 && ! cancelled.load())
    {
        outcome.connected = true;
        outcome.statusCode = statusCode;

        // Reading on past the limit tells a body that is too large from one that just fits.
        juce::MemoryOutputStream out;
        char buffer[8192];
        auto complete = true;

        while (! stream.isExhausted())
        {
            if (cancelled.load())
            {
                complete = false;
                break;
            }

            const auto numRead = stream.read (buffer, (int) sizeof (buffer));

            if (numRead <= 0)
                break;

            out.write (buffer, (size_t) numRead);

            if (out.getDataSize() > options.maxBodyBytes)
            {
                complete = false;
                break;
            }
        }

        outcome.bodyComplete = complete && ! stream.isError() && ! cancelled.load();

        if (outcome.bodyComplete)
            outcome.body = out.getMemoryBlock();
    }

    {
        const std::lock_guard<std::mutex> guard (streamMutex);
        currentStream = nullptr;
    }

    outcome.cancelled = cancelled.load();

    if (outcome.cancelled)
    {
        outcome.connected = false;
        outcome.statusCode = 0;
        outcome.body.reset();
        outcome.bodyComplete = false;
    }

    return outcome;
}

void ServiceRequest::cancel()
{
    const std::lock_guard<std::mutex> guard (streamMutex);
    cancelled.store (true);

    if (currentStream != nullptr)
        currentStream->cancel();
}

void ServiceRequest::rearm() { cancelled.store (false); }

} // namespace ambrel
