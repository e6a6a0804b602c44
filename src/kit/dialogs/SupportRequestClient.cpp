/*
 * Runs a single support message per thread run: start() stores the request and callback under a
 * lock and starts the thread, and run() copies the request out, posts it as JSON and turns the
 * transfer's outcome into a SupportResponse. complete() delivers that response through
 * MessageManager::callAsync, so the callback always runs on the message thread. cancel() both
 * flags the thread and aborts the transfer. A cancelled run returns before complete(), so nothing
 * is delivered.
 */
#include "kit/dialogs/SupportRequestClient.h"

#include "kit/services/BuildPlatform.h"
#include "model/JsonGuard.h"
#include "model/JsonHelpers.h"
#include "model/JsonTextWriter.h"
#include "model/WhiteSpace.h"

namespace ambrel
{

namespace
{
    const char* const unreachableText = "Could not reach AMBREL support. Check your connection and try again.";
    const char* const tooManyText = "Too many support requests. Please wait a minute and try again.";
    const char* const sentText = "Message sent.";
    const char* const notSentText = "The support request could not be sent.";
    const char* const unavailableText = "AMBREL support is temporarily unavailable. Please try again.";
} // namespace

SupportRequestClient::SupportRequestClient (Config configToUse)
    : juce::Thread ("AmbrelSupportRequest"), config (std::move (configToUse))
{
}

SupportRequestClient::~SupportRequestClient()
{
    // Aborting the transfer first lets stopThread return well before its timeout in the usual
    // case.
    cancel();
    stopThread (config.timeoutMs + 1000);

    // After this, a complete() that takes its copy of the callback finds it empty and posts
    // nothing.
    const juce::ScopedLock guard (lock);
    callback = nullptr;
}

juce::String SupportRequestClient::getPlatformName() { return getBuildPlatformName(); }

bool SupportRequestClient::start (SupportRequest requestToSend, std::function<void (const SupportResponse&)> onComplete)
{
    // A running thread still owns pending, so a second start is refused rather than overwriting
    // it.
    if (isThreadRunning() || onComplete == nullptr)
        return false;

    {
        // run() reads pending under the same lock, on the worker thread.
        const juce::ScopedLock guard (lock);
        pending = std::move (requestToSend);
        callback = std::move (onComplete);
    }

    // The ServiceRequest that an earlier cancel() aborted is rearmed before the new thread can use
    // it.
    request.rearm();
    return startThread();
}

void SupportRequestClient::cancel()
{
    signalThreadShouldExit();
    request.cancel();
}

juce::String SupportRequestClient::buildRequestBody (const SupportRequest& r)
{
    // Wrapping the object in a var below gives it to the var's reference counting. Text fields are
    // trimmed, and product, platform and format are also lowercased, so " Reverb " becomes
    // "reverb". The project JSON is sent as one string value, untrimmed.
    auto* body = new juce::DynamicObject();
    body->setProperty ("schema", 1);
    body->setProperty ("reply_email", Pimbra::trimWhiteSpace (r.replyEmail));
    body->setProperty ("message", Pimbra::trimWhiteSpace (r.message));
    body->setProperty ("product", Pimbra::trimWhiteSpace (r.product).toLowerCase());
    body->setProperty ("product_name", Pimbra::trimWhiteSpace (r.productName));
    body->setProperty ("version", Pimbra::trimWhiteSpace (r.version));
    body->setProperty ("platform", Pimbra::trimWhiteSpace (r.platform).toLowerCase());
    body->setProperty ("format", Pimbra::trimWhiteSpace (r.format).toLowerCase());

    if (r.projectJson.isNotEmpty())
        body->setProperty ("project_json", r.projectJson);

    return Pimbra::multiLineJsonText (juce::var (body));
}

SupportResponse SupportRequestClient::makeResponse (int statusCode, const juce::var& answer)
{
    SupportResponse response;
    response.statusCode = statusCode;

    const auto isObject = Pimbra::isJsonObject (answer);
    // A body that is not an object, including void from unparsable text, reads every member as
    // void, and (bool) void is false.
    const auto member = [&] (const char* key) { return isObject ? answer.getProperty (key, {}) : juce::var(); };

    // Only text is shown: any other value would show as the framework's description of it.
    const auto textMember = [&] (const char* key)
    {
        const auto value = member (key);
        return value.isString() ? Pimbra::trimWhiteSpace (value.toString()) : juce::String();
    };

    // Status 200 with {"ok":true} gives ok and "Message sent."; 200 without ok, or 404, gives the
    // not-sent text; 429 gives the too-many text; 503 gives the unavailable text. Any service
    // "message" then overrides these, success included.
    response.ok = statusCode >= 200 && statusCode <= 299 && (bool) member ("ok");
    response.requestId = textMember ("requestId");

    if (statusCode == 429)
        response.message = tooManyText;
    else if (statusCode < 500)
        response.message = response.ok ? sentText : notSentText;
    else
        response.message = unavailableText;

    if (const auto serviceMessage = textMember ("message"); serviceMessage.isNotEmpty())
        response.message = serviceMessage;

    return response;
}

void SupportRequestClient::run()
{
    SupportRequest copy;

    {
        const juce::ScopedLock guard (lock);
        // The copy lets the slow network work run without holding the lock.
        copy = pending;
    }

    ServiceRequest::Options options;
    options.url = config.endpointUrl;
    options.extraHeaders =
        "Accept: application/json\r\nContent-Type: application/json\r\nX-Ambrel-Client: plugin-support/1\r\n";
    options.usePost = true;
    options.postBody = buildRequestBody (copy);
    options.stallTimeoutMs = config.timeoutMs;
    options.maxBodyBytes = maxAnswerBytes;

    const auto outcome = request.perform (options);

    if (! shouldContinue() || outcome.cancelled)
        return;

    if (! outcome.connected)
    {
        SupportResponse unreachable;
        // Keeps whatever status the failed transfer reported, which may be 0.
        unreachable.statusCode = outcome.statusCode;
        unreachable.message = unreachableText;
        complete (unreachable);
        return;
    }

    // A body that was cut off or is no JSON counts as no answer text; the status still decides.
    complete (makeResponse (outcome.statusCode, Pimbra::parseGuardedJson (outcome.getBodyText())));
}

void SupportRequestClient::complete (SupportResponse response)
{
    std::function<void (const SupportResponse&)> handler;

    {
        const juce::ScopedLock guard (lock);
        handler = callback;
    }

    // The handler is copied under the lock but called outside it, with the response captured by
    // value for the message thread.
    if (handler != nullptr)
        juce::MessageManager::callAsync ([handler, response] { handler (response); });
}

} // namespace ambrel
