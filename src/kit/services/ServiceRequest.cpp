#include "kit/services/ServiceRequest.h"

#include "kit/services/ModuleResidence.h"
#include "kit/services/ServiceEndpoints.h"
#include "model/OutsideText.h"
#include "model/WhiteSpace.h"

#include <curl/curl.h>

#include <memory>
#include <optional>
#include <string>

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
    constexpr int pollIntervalMs = 100; // a cancel wakes the wait at once; this only bounds a missed wake-up
    constexpr long stallBytesPerSecond = 100;

    void initialiseLibraryOnce()
    {
        // Not thread-safe in every libcurl build, so it runs once, before the first handle is made.
        static const auto initialised = curl_global_init (CURL_GLOBAL_DEFAULT);
        juce::ignoreUnused (initialised);
    }

    struct EasyDeleter
    {
        void operator() (CURL* handle) const { curl_easy_cleanup (handle); }
    };

    struct MultiDeleter
    {
        void operator() (CURLM* handle) const { curl_multi_cleanup (handle); }
    };

    struct HeaderListDeleter
    {
        void operator() (curl_slist* list) const { curl_slist_free_all (list); }
    };

    using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
    using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;
    using HeaderList = std::unique_ptr<curl_slist, HeaderListDeleter>;

    /** Collects the answer's body, stopping the transfer one chunk past the limit or once cancelled. */
    struct BodySink
    {
        juce::MemoryOutputStream bytes;
        size_t limit = 0;
        bool overflowed = false;
        const std::atomic<bool>* cancelled = nullptr;

        static size_t write (char* data, size_t size, size_t count, void* user)
        {
            auto& sink = *static_cast<BodySink*> (user);
            const auto length = size * count;

            if (sink.cancelled->load())
                return 0;

            // Keeping the chunk that crosses the limit tells a body that is too large from one that just fits.
            sink.bytes.write (data, length);

            if (sink.bytes.getDataSize() > sink.limit)
            {
                sink.overflowed = true;
                return 0;
            }

            return length;
        }
    };

    int cancelledProgress (void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
    {
        return static_cast<const std::atomic<bool>*> (user)->load() ? 1 : 0;
    }

    HeaderList makeHeaderList (const juce::String& extraHeaders, bool usePost)
    {
        curl_slist* list = nullptr;
        juce::StringArray lines;
        lines.addLines (extraHeaders);

        for (const auto& line : lines)
            if (Pimbra::trimWhiteSpace (line).isNotEmpty())
                list = curl_slist_append (list, Pimbra::trimWhiteSpace (line).toRawUTF8());

        // Without this, libcurl holds a larger POST body back for a second, waiting for "100 Continue".
        if (usePost)
            list = curl_slist_append (list, "Expect:");

        return HeaderList (list);
    }

    bool configure (CURL* easy,
                    const ServiceRequest::Options& options,
                    const std::string& url,
                    const std::string& body,
                    curl_slist* headers,
                    BodySink& sink,
                    const std::atomic<bool>& cancelled)
    {
        const auto stallSeconds = juce::jmax (1L, (long) (options.stallTimeoutMs + 999) / 1000);
        auto ok = curl_easy_setopt (easy, CURLOPT_URL, url.c_str()) == CURLE_OK;
        ok = ok && curl_easy_setopt (easy, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
        ok = ok && curl_easy_setopt (easy, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK;
        ok = ok && curl_easy_setopt (easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
        ok = ok
             && curl_easy_setopt (easy, CURLOPT_CONNECTTIMEOUT_MS, (long) juce::jmax (1, options.connectTimeoutMs))
                    == CURLE_OK;
        ok = ok && curl_easy_setopt (easy, CURLOPT_LOW_SPEED_LIMIT, stallBytesPerSecond) == CURLE_OK;
        ok = ok && curl_easy_setopt (easy, CURLOPT_LOW_SPEED_TIME, stallSeconds) == CURLE_OK;
        ok = ok && curl_easy_setopt (easy, CURLOPT_HTTPHEADER, headers) == CURLE_OK;
        ok = ok && curl_easy_setopt (easy, CURLOPT_WRITEFUNCTION, &BodySink::write) == CURLE_OK;
        ok = ok && curl_easy_setopt (easy, CURLOPT_WRITEDATA, &sink) == CURLE_OK;
        ok = ok && curl_easy_setopt (easy, CURLOPT_NOPROGRESS, 0L) == CURLE_OK;
        ok = ok && curl_easy_setopt (easy, CURLOPT_XFERINFOFUNCTION, &cancelledProgress) == CURLE_OK;
        ok = ok && curl_easy_setopt (easy, CURLOPT_XFERINFODATA, &cancelled) == CURLE_OK;

#if LIBCURL_VERSION_NUM >= 0x075700
        // A name lookup that hangs is abandoned to its resolver thread instead of being waited for on cleanup.
        ok = ok && curl_easy_setopt (easy, CURLOPT_QUICK_EXIT, 1L) == CURLE_OK;
#endif

        // Plain http goes only to this machine: no proxy from the environment may carry it elsewhere.
        if (! ServiceEndpoints::isHttpsUrl (options.url))
            ok = ok && curl_easy_setopt (easy, CURLOPT_PROXY, "") == CURLE_OK;

        if (options.usePost)
        {
            ok = ok && curl_easy_setopt (easy, CURLOPT_POST, 1L) == CURLE_OK;
            ok = ok && curl_easy_setopt (easy, CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t) body.size()) == CURLE_OK;
            ok = ok && curl_easy_setopt (easy, CURLOPT_POSTFIELDS, body.data()) == CURLE_OK;
        }

        return ok;
    }

    /** Drives the transfer until it ends or the flag is set; the transfer's own result, or nothing when cancelled. */
    std::optional<CURLcode> runTransfer (CURLM* multi, const std::atomic<bool>& cancelled)
    {
        for (;;)
        {
            if (cancelled.load())
                return {};

            int running = 0;

            if (curl_multi_perform (multi, &running) != CURLM_OK)
                return CURLE_FAILED_INIT;

            if (running == 0)
                break;

            if (curl_multi_poll (multi, nullptr, 0, pollIntervalMs, nullptr) != CURLM_OK)
                return CURLE_FAILED_INIT;
        }

        int queued = 0;

        while (const auto* message = curl_multi_info_read (multi, &queued))
            if (message->msg == CURLMSG_DONE)
                return message->data.result;

        return CURLE_FAILED_INIT;
    }
} // namespace

ServiceRequest::Outcome ServiceRequest::perform (const Options& options)
{
    Outcome outcome;

    if (! ServiceEndpoints::isAcceptedServiceUrl (options.url))
        return outcome;

    // A lookup that hangs outlives this call in libcurl's resolver thread: the code it returns into must stay
    // mapped after a host unloads the plug-in.
    keepModuleResident();
    initialiseLibraryOnce();

    const auto url = options.url.toStdString();
    const std::string body = options.usePost ? options.postBody.toStdString() : std::string();
    const auto headers = makeHeaderList (options.extraHeaders, options.usePost);
    BodySink sink;
    sink.limit = options.maxBodyBytes;
    sink.cancelled = &cancelled;

    EasyHandle easy (curl_easy_init());
    MultiHandle multi (curl_multi_init());

    if (easy == nullptr || multi == nullptr
        || ! configure (easy.get(), options, url, body, headers.get(), sink, cancelled)
        || curl_multi_add_handle (multi.get(), easy.get()) != CURLM_OK)
        return outcome;

    std::optional<CURLcode> result;

    {
        const std::lock_guard<std::mutex> guard (wakeMutex);
        runningTransfer = multi.get();
    }

    if (! cancelled.load())
        result = runTransfer (multi.get(), cancelled);

    {
        // After this, cancel() no longer touches the handle, so it can go.
        const std::lock_guard<std::mutex> guard (wakeMutex);
        runningTransfer = nullptr;
    }

    long statusCode = 0;
    long requestBytesSent = 0;
    curl_easy_getinfo (easy.get(), CURLINFO_RESPONSE_CODE, &statusCode);
    curl_easy_getinfo (easy.get(), CURLINFO_REQUEST_SIZE, &requestBytesSent);
    curl_multi_remove_handle (multi.get(), easy.get());

    // Whatever happened after this point (an error answer, a stall, a cancel), the service may hold the request.
    outcome.requestSent = requestBytesSent > 0 || statusCode > 0;
    outcome.cancelled = cancelled.load() || ! result.has_value();

    if (outcome.cancelled || statusCode <= 0)
        return outcome;

    outcome.connected = true;
    outcome.statusCode = (int) statusCode;
    outcome.bodyComplete = *result == CURLE_OK && ! sink.overflowed;

    if (outcome.bodyComplete)
        outcome.body = sink.bytes.getMemoryBlock();

    return outcome;
}

void ServiceRequest::cancel()
{
    const std::lock_guard<std::mutex> guard (wakeMutex);
    cancelled.store (true);

    if (runningTransfer != nullptr)
        curl_multi_wakeup (static_cast<CURLM*> (runningTransfer));
}

void ServiceRequest::rearm() { cancelled.store (false); }

} // namespace ambrel
