#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

/** A small HTTP/1.1 server on 127.0.0.1 for tests of the web-service clients: it records every request
    (method, path, headers, body) and answers each path as the test scripted it: a status and body, after a
    delay, never (the connection is held open until the client gives up), or by closing at once.

    Starts listening on a free port when made; stops, closes every connection and joins its threads when
    destroyed. One connection per request ("Connection: close"). Safe to query from any thread.
*/
class LocalHttpServer
{
public:
    struct Request
    {
        juce::String method;
        juce::String path;
        juce::StringPairArray headers; // names compared ignoring case
        juce::String body;
    };

    struct Response
    {
        int status = 200;
        juce::String body;
        juce::String contentType = "application/json";
        juce::String extraHeaders; // "Name: value\r\n" lines, e.g. a Location for a redirect
        int delayMs = 0; // wait before answering
        bool neverAnswer = false; // hold the connection without a byte until the client closes it
        bool closeWithoutAnswer = false; // close the connection right after reading the request
    };

    LocalHttpServer();
    ~LocalHttpServer();

    /** True when the server is listening. */
    bool isRunning() const noexcept { return listenSocket >= 0; }

    int getPort() const noexcept { return port; }

    /** "http://127.0.0.1:<port>". */
    juce::String getBaseUrl() const;

    /** How requests for this exact path are answered from now on (unscripted paths get 404). */
    void setResponse (const juce::String& path, const Response& response);

    /** Every request received so far, in order; or those for one path. */
    std::vector<Request> getRequests() const;
    std::vector<Request> getRequests (const juce::String& path) const;

    /** Waits until at least count requests for path arrived; false when timeoutMs passed first. */
    bool waitForRequests (const juce::String& path, size_t count, int timeoutMs) const;

    /** Connections that a client closed while the server was still holding its answer back. */
    int getConnectionsClosedByClient() const noexcept { return closedByClient.load(); }

    /** Waits until at least count such connections were closed by their client. */
    bool waitForConnectionsClosedByClient (int count, int timeoutMs) const;

    /** A port on 127.0.0.1 that refuses every connection for the lifetime of this object: it is bound but never
        listens, so that no other process (tests run in parallel) can take it meanwhile. */
    class ClosedPort
    {
    public:
        ClosedPort();
        ~ClosedPort();

        /** The port number; 0 when none could be bound. */
        int getPort() const noexcept { return port; }

    private:
        int socket = -1;
        int port = 0;

        JUCE_DECLARE_NON_COPYABLE (ClosedPort)
    };

    /** A port on 127.0.0.1 whose TCP handshake never completes, as behind a firewall that drops packets: it
        listens with a backlog of 0 that a few connections of its own fill and that nothing ever accepts, so
        the system drops every further connection attempt without an answer. */
    class HandshakeNeverCompletes
    {
    public:
        HandshakeNeverCompletes();
        ~HandshakeNeverCompletes();

        /** The port number; 0 when none could be set up. */
        int getPort() const noexcept { return port; }

        /** "http://127.0.0.1:<port>". */
        juce::String getBaseUrl() const;

        /** True when a fresh connection attempt is still waiting after waitMs: the backlog is full. */
        bool dropsConnections (int waitMs = 200) const;

    private:
        int listenSocket = -1;
        int port = 0;
        std::vector<int> fillers;

        JUCE_DECLARE_NON_COPYABLE (HandshakeNeverCompletes)
    };

private:
    void acceptLoop();
    void serve (int socket);
    bool readRequest (int socket, Request& request);
    Response findResponse (const juce::String& path) const;
    void holdUntilClientCloses (int socket);

    int listenSocket = -1;
    int port = 0;
    std::atomic<bool> stopping { false };
    std::atomic<int> closedByClient { 0 };

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<Request> requests;
    std::map<juce::String, Response> responses;

    std::mutex threadsMutex;
    std::vector<std::thread> connectionThreads;
    std::thread acceptThread;

    JUCE_DECLARE_NON_COPYABLE (LocalHttpServer)
};
