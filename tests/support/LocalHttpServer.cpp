/*
 * Serves canned HTTP responses on the loopback interface for tests. The constructor binds a port
 * the system picks and starts an accept thread, which polls every 50 ms and gives each connection
 * a thread of its own. Each connection reads one request, records it under the mutex, wakes any
 * waiter, and then answers with the response set for its path, or a 404. A response can also be
 * delayed, never answered, or closed without an answer. The destructor raises `stopping`, joins
 * the accept thread and then the connection threads. ClosedPort and HandshakeNeverCompletes hand
 * out ports that refuse connections or silently leave them pending.
 */
#include "support/LocalHttpServer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
// Bounds how long each loop takes to notice `stopping`, and is the step of response delays: a
// delayMs of 120 sleeps three steps, 150 ms in all.
constexpr int pollIntervalMs = 50;
// A request that grows past 8 MiB without completing is abandoned.
constexpr size_t maxRequestBytes = 8 * 1024 * 1024;

juce::String reasonPhrase (int status)
{
    switch (status)
    {
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 204:
            return "No Content";
        case 302:
            return "Found";
        case 400:
            return "Bad Request";
        case 404:
            return "Not Found";
        case 429:
            return "Too Many Requests";
        case 500:
            return "Internal Server Error";
        case 503:
            return "Service Unavailable";
        default:
            // Any other status gets a generic phrase; clients read the number.
            return "Status";
    }
}

void sendAll (int socket, const juce::MemoryBlock& bytes)
{
    auto* data = static_cast<const char*> (bytes.getData());
    auto remaining = bytes.getSize();

    while (remaining > 0)
    {
        // MSG_NOSIGNAL turns a write to a peer that already closed into an error instead of a
        // SIGPIPE that would end the test process.
        const auto sent = ::send (socket, data, remaining, MSG_NOSIGNAL);

        if (sent < 0 && errno == EINTR)
            continue;

        // Any other error, or a send of nothing, drops the rest of the bytes without a report.
        if (sent <= 0)
            return;

        data += sent;
        remaining -= (size_t) sent;
    }
}

sockaddr_in loopbackAddress (int port)
{
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons ((uint16_t) port);
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    return address;
}
} // namespace

LocalHttpServer::LocalHttpServer()
{
    listenSocket = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);

    if (listenSocket < 0)
        return;

    // Port 0 lets the system choose a free port; getsockname reads the chosen one back into the
    // same address.
    auto address = loopbackAddress (0);
    socklen_t length = sizeof (address);

    if (::bind (listenSocket, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0
        || ::listen (listenSocket, 64) != 0
        || ::getsockname (listenSocket, reinterpret_cast<sockaddr*> (&address), &length) != 0)
    {
        ::close (listenSocket);
        // No accept thread is started, so the destructor has nothing to join.
        listenSocket = -1;
        return;
    }

    port = ntohs (address.sin_port);
    // Started only after the socket listens and the port is known.
    acceptThread = std::thread ([this] { acceptLoop(); });
}

LocalHttpServer::~LocalHttpServer()
{
    // Every loop checks this flag at least once per poll interval, so the joins below end soon
    // after.
    stopping.store (true);

    // Joined first, so no connection thread can be added while the list is swapped out.
    if (acceptThread.joinable())
        acceptThread.join();

    std::vector<std::thread> threads;

    {
        const std::lock_guard<std::mutex> guard (threadsMutex);
        // Only the swap holds the lock; the joins run outside it.
        threads.swap (connectionThreads);
    }

    for (auto& thread : threads)
        thread.join();

    // Closed only once no thread can still poll it.
    if (listenSocket >= 0)
        ::close (listenSocket);
}

juce::String LocalHttpServer::getBaseUrl() const { return "http://127.0.0.1:" + juce::String (port); }

void LocalHttpServer::setResponse (const juce::String& path, const Response& response)
{
    const std::lock_guard<std::mutex> guard (mutex);
    // A later call for the same path replaces the earlier response; serve threads read this map
    // under the same mutex.
    responses[path] = response;
}

LocalHttpServer::Response LocalHttpServer::findResponse (const juce::String& path) const
{
    const std::lock_guard<std::mutex> guard (mutex);
    const auto found = responses.find (path);

    if (found != responses.end())
        return found->second;

    // A path with no response set gets a 404 with a small JSON body.
    Response notFound;
    notFound.status = 404;
    notFound.body = "{\"error\": \"not found\"}";
    return notFound;
}

std::vector<LocalHttpServer::Request> LocalHttpServer::getRequests() const
{
    const std::lock_guard<std::mutex> guard (mutex);
    // Returns a copy, so callers can go through it while connections keep adding requests.
    return requests;
}

std::vector<LocalHttpServer::Request> LocalHttpServer::getRequests (const juce::String& path) const
{
    std::vector<Request> matching;

    for (const auto& request : getRequests())
        if (request.path == path)
            matching.push_back (request);

    return matching;
}

bool LocalHttpServer::waitForRequests (const juce::String& path, size_t count, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock (mutex);
    // The predicate is checked again on each notify from serve, and the result is its value when
    // the wait ends: asking for 2 requests on a path that got only 1 waits the whole timeout and
    // returns false.
    return changed.wait_for (lock,
                             std::chrono::milliseconds (timeoutMs),
                             [&]
                             {
                                 return (size_t) std::count_if (requests.begin(),
                                                                requests.end(),
                                                                [&] (const Request& r) { return r.path == path; })
                                        >= count;
                             });
}

bool LocalHttpServer::waitForConnectionsClosedByClient (int count, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock (mutex);
    return changed.wait_for (lock,
                             std::chrono::milliseconds (timeoutMs),
                             [&] { return closedByClient.load() >= count; });
}

LocalHttpServer::ClosedPort::ClosedPort()
{
    socket = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    auto address = loopbackAddress (0);
    socklen_t length = sizeof (address);

    // Bound but never listening, so connections to the port are refused. The socket stays open so
    // that nothing else takes the port meanwhile.
    if (socket >= 0 && ::bind (socket, reinterpret_cast<sockaddr*> (&address), sizeof (address)) == 0
        && ::getsockname (socket, reinterpret_cast<sockaddr*> (&address), &length) == 0)
        port = ntohs (address.sin_port);
}

LocalHttpServer::ClosedPort::~ClosedPort()
{
    if (socket >= 0)
        ::close (socket);
}

namespace
{
/** A non-blocking connection attempt to the port; -1 when no socket could be made. */
int startConnecting (int port)
{
    // Non-blocking, so connect returns at once and its outcome is read later through poll; its
    // return value is left unchecked for that reason.
    const auto socket = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);

    if (socket < 0)
        return -1;

    auto address = loopbackAddress (port);
    ::connect (socket, reinterpret_cast<sockaddr*> (&address), sizeof (address));
    return socket;
}

bool isConnectedWithin (int socket, int waitMs)
{
    pollfd pending { socket, POLLOUT, 0 };

    // POLLOUT fires when the attempt has finished either way; SO_ERROR then tells success from
    // failure. A timeout or a poll error counts as not connected.
    if (::poll (&pending, 1, waitMs) <= 0)
        return false;

    int error = 0;
    socklen_t length = sizeof (error);
    return ::getsockopt (socket, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}
} // namespace

LocalHttpServer::HandshakeNeverCompletes::HandshakeNeverCompletes()
{
    listenSocket = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    auto address = loopbackAddress (0);
    socklen_t length = sizeof (address);

    if (listenSocket < 0 || ::bind (listenSocket, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0
        || ::getsockname (listenSocket, reinterpret_cast<sockaddr*> (&address), &length) != 0
        || ::listen (listenSocket, 0) != 0)
        return;

    // Connections complete until the accept queue is full; from then on the system drops new ones silently.
    for (int attempt = 0; attempt < 8; ++attempt)
    {
        // The fillers are never accepted and sit in the queue. The first one that fails to
        // complete within 200 ms shows the queue is full, and only then is the port published.
        const auto filler = startConnecting (ntohs (address.sin_port));

        if (filler < 0)
            return;

        fillers.push_back (filler);

        if (! isConnectedWithin (filler, 200))
        {
            port = ntohs (address.sin_port);
            return;
        }
    }
}

LocalHttpServer::HandshakeNeverCompletes::~HandshakeNeverCompletes()
{
    for (const auto filler : fillers)
        ::close (filler);

    if (listenSocket >= 0)
        ::close (listenSocket);
}

juce::String LocalHttpServer::HandshakeNeverCompletes::getBaseUrl() const
{
    return "http://127.0.0.1:" + juce::String (port);
}

bool LocalHttpServer::HandshakeNeverCompletes::dropsConnections (int waitMs) const
{
    const auto probe = startConnecting (port);

    if (probe < 0)
        return false;

    // True when a fresh attempt does not complete within waitMs, that is, when the system is
    // dropping it.
    const auto connected = isConnectedWithin (probe, waitMs);
    ::close (probe);
    return ! connected;
}

void LocalHttpServer::acceptLoop()
{
    while (! stopping.load())
    {
        // Polling before accept lets the loop wake every 50 ms to check `stopping` instead of
        // blocking in accept.
        pollfd listening { listenSocket, POLLIN, 0 };

        if (::poll (&listening, 1, pollIntervalMs) <= 0)
            continue;

        const auto client = ::accept4 (listenSocket, nullptr, nullptr, SOCK_CLOEXEC);

        if (client < 0)
            continue;

        const std::lock_guard<std::mutex> guard (threadsMutex);
        // Each connection thread is kept until the destructor joins it.
        connectionThreads.emplace_back ([this, client] { serve (client); });
    }
}

bool LocalHttpServer::readRequest (int socket, Request& request)
{
    std::string received;
    size_t headerEnd = std::string::npos;
    size_t contentLength = 0;
    bool continueSent = false;
    char buffer[16384];

    for (;;)
    {
        if (headerEnd == std::string::npos)
        {
            // The headers are parsed once, on the pass where the blank line first appears.
            headerEnd = received.find ("\r\n\r\n");

            if (headerEnd != std::string::npos)
            {
                juce::StringArray lines;
                lines.addLines (juce::String (received.substr (0, headerEnd)));

                juce::StringArray requestLine;
                requestLine.addTokens (lines[0], " ", {});
                request.method = requestLine[0];
                // The request line is split on spaces, so the path keeps any query: "GET /a?b=1
                // HTTP/1.1" gives "/a?b=1".
                request.path = requestLine[1];

                for (int i = 1; i < lines.size(); ++i)
                {
                    const auto colon = lines[i].indexOfChar (':');

                    // Lines without a name before the colon are skipped; a repeated header
                    // replaces the earlier value.
                    if (colon > 0)
                        request.headers.set (lines[i].substring (0, colon).trim(),
                                             lines[i].substring (colon + 1).trim());
                }

                // With no Content-Length header, the body is taken as empty.
                contentLength = (size_t) request.headers.getValue ("Content-Length", "0").getLargeIntValue();
            }
        }

        if (headerEnd != std::string::npos)
        {
            // curl waits for this before it sends a larger body.
            if (! continueSent && request.headers.getValue ("Expect", {}).equalsIgnoreCase ("100-continue"))
            {
                const juce::String interim ("HTTP/1.1 100 Continue\r\n\r\n");
                sendAll (socket, juce::MemoryBlock (interim.toRawUTF8(), interim.getNumBytesAsUTF8()));
                continueSent = true;
            }

            // The body is complete once the headers, the four bytes of the blank line and
            // Content-Length bytes are in. With the blank line at 100 and a length of 10, that is
            // 114 bytes.
            if (received.size() >= headerEnd + 4 + contentLength)
            {
                request.body = juce::String::fromUTF8 (received.data() + headerEnd + 4, (int) contentLength);
                return true;
            }
        }

        // Checked before each wait, so a stop or an oversized request ends the read.
        if (stopping.load() || received.size() > maxRequestBytes)
            return false;

        pollfd readable { socket, POLLIN, 0 };

        if (::poll (&readable, 1, pollIntervalMs) <= 0)
            continue;

        const auto numRead = ::recv (socket, buffer, sizeof (buffer), 0);

        // If the peer closes or fails before the request is whole, the connection is closed
        // without a request being recorded.
        if (numRead <= 0)
            return false;

        received.append (buffer, (size_t) numRead);
    }
}

void LocalHttpServer::holdUntilClientCloses (int socket)
{
    char buffer[1024];

    while (! stopping.load())
    {
        pollfd readable { socket, POLLIN, 0 };

        if (::poll (&readable, 1, pollIntervalMs) <= 0)
            continue;

        // recv returns 0 when the client closes and below 0 on error; both count as closed by the
        // client.
        if (::recv (socket, buffer, sizeof (buffer), 0) <= 0)
        {
            {
                const std::lock_guard<std::mutex> guard (mutex);
                // Incremented under the same mutex the waiter holds, so its predicate cannot miss
                // the change.
                closedByClient.fetch_add (1);
            }

            changed.notify_all();
            return;
        }
    }
}

void LocalHttpServer::serve (int socket)
{
    Request request;

    if (readRequest (socket, request))
    {
        {
            const std::lock_guard<std::mutex> guard (mutex);
            // Recorded before the answer, so waiters see the request even when the answer is
            // delayed or never sent.
            requests.push_back (request);
        }

        changed.notify_all();

        const auto response = findResponse (request.path);

        // neverAnswer holds the connection until the client leaves; closeWithoutAnswer falls
        // through to the close at once.
        if (response.neverAnswer)
        {
            holdUntilClientCloses (socket);
        }
        else if (! response.closeWithoutAnswer)
        {
            // The delay ends early when the server stops.
            for (auto waited = 0; waited < response.delayMs && ! stopping.load(); waited += pollIntervalMs)
                std::this_thread::sleep_for (std::chrono::milliseconds (pollIntervalMs));

            const auto body = response.body.toStdString();
            juce::String head;
            // Content-Length counts the UTF-8 bytes of the body. extraHeaders goes in raw before
            // the Connection line, so each of its lines needs its own CRLF.
            head << "HTTP/1.1 " << response.status << " " << reasonPhrase (response.status) << "\r\n"
                 << "Content-Type: " << response.contentType << "\r\n"
                 << "Content-Length: " << (int) body.size() << "\r\n"
                 << response.extraHeaders << "Connection: close\r\n\r\n";

            juce::MemoryBlock bytes (head.toRawUTF8(), head.getNumBytesAsUTF8());
            bytes.append (body.data(), body.size());
            sendAll (socket, bytes);
        }
    }

    ::shutdown (socket, SHUT_RDWR);
    ::close (socket);
}
