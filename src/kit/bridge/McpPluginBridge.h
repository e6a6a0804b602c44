#pragma once

#include "kit/bridge/McpCanonicalJson.h"
#include "kit/bridge/McpInstanceDescription.h"
#include "kit/bridge/McpProjectLink.h"
#include "kit/bridge/McpRecentLists.h"
#include "kit/bridge/McpRequest.h"
#include "kit/bridge/McpRequestQueue.h"
#include "kit/bridge/McpTransactions.h"
#include "kit/services/GuardedTimer.h"

#include <juce_events/juce_events.h>

#include <deque>
#include <functional>
#include <optional>

namespace ambrel
{

/** Lets an outside MCP tool on the same machine reach this plug-in instance through plain files.

    The instance makes a folder of its own, <user application data>/AMBREL/MCP/bridge/v1/instances/<id>,
    announces itself there in presence.json every 5000 ms, takes request files from requests/ and answers
    each with responses/<requestId>.json. All work runs in a 100 ms timer on the message thread; there is no
    thread of its own and no network.

    Every folder is private to the user (0700, owner checked, links refused, checked again on every tick),
    files are written 0600 through hidden temporaries, request files are read without following links, only
    when they are regular files and only up to 4 MiB, and at most 32 files (and about 50 ms of work) are
    handled per tick. The folder is listed once and that list worked off in name order over later ticks; a
    request whose answer cannot be published in three tries is dropped.
*/
class McpPluginBridge : private McpTransactionHost
{
public:
    /** What the processor reports about the instance. */
    using Description = McpInstanceDescription;

    /** The result of an output-profile operation. */
    struct ProductResourceResponse
    {
        juce::var payload; // a JSON object, or void for none
        juce::String errorCode; // the operation's own code on failure; may stay empty
        bool contentChanged = false;
    };

    /** The processor's side. The first four are required; the bridge does nothing until they are set.
        All are called on the message thread. */
    struct Callbacks
    {
        /** The current project in portable form, a JSON object. */
        std::function<juce::var()> exportJson;

        /** Checks a canonical candidate without changing anything. */
        std::function<juce::Result (const juce::var& project)> validateJson;

        /** Makes the given project the instance's project (also used to put a previous one back). Its own check
            of the project is the one a set_json gets: a refusal (McpApplyOutcome::refusedBecause) must change
            nothing and carry the message that validateJson would give. */
        std::function<McpApplyOutcome (const juce::var& project)> applyJson;

        std::function<Description()> describe;

        /** Puts back a project that exportJson gave before one of the bridge's own applies replaced it (its undo,
            a rollback, the previous project after a failed apply). The song exported may be one applyJson
            refuses (rows the portable form does not take): the instance puts back the song it kept when that
            apply replaced it, and applies any other project as applyJson would. Optional: applyJson when empty. */
        std::function<McpApplyOutcome (const juce::var& project)> putBackJson;

        /** Told after an MCP operation changed the project. Optional. */
        std::function<void (const juce::String& changeId)> onProjectChanged;

        /** Runs the step with the project held: no other change of the project lands while it runs, so an
            operation's read, apply, check and rollback happen as one. Holds nest (the step may hold again).
            Optional: without it the step just runs. */
        std::function<void (const std::function<void()>& step)> holdProject;

        /** Carries out an output-profile operation. Optional. */
        std::function<
            juce::Result (const juce::String& operation, const juce::var& payload, ProductResourceResponse& response)>
            productResource;
    };

    /** Settings for tests and tools; the plug-in uses the defaults. */
    struct Options
    {
        /** Wall-clock milliseconds since 1970, for the times written for others to read (presence, a lease's
            end) and checked in requests; juce::Time::currentTimeMillis when empty. */
        std::function<juce::int64()> clock;

        /** Steady milliseconds, for every interval (presence renewal, leases, retries): a wall clock set back
            or forward changes none of them. The system's steady clock when empty. */
        std::function<juce::int64()> steadyClock;

        /** Once a tick has worked this long on request files it leaves the rest for later ticks (at least
            one file is handled per tick). Waits for another instance's lock do not count: the tick's wait round
            bounds them (see GuardedTimer). */
        int maxWorkPerTickMs = 50;

        /** A fixed instance id for reproducible runs (fuzzing, tools); used only when it is a lower-case
            dashed UUID, else a new random one is drawn as always. */
        juce::String instanceId;
    };

    using Snapshot = McpSnapshot;
    using Request = McpRequest;

    /** One-level undo of the last MCP change. */
    using UndoRecord = McpUndoRecord;

    /** The one active transaction. */
    using Transaction = McpTransaction;

    /** A finalized transaction kept for replays and rollback until it expires. */
    using FinalizedTransaction = McpFinalizedTransaction;

    /** Timer period, lease lengths and limits. */
    static constexpr int timerIntervalMs = 100;
    static constexpr juce::int64 presencePeriodMs = 5000;
    static constexpr juce::int64 presenceLeaseMs = 15000;
    static constexpr juce::int64 initialiseRetryMs = 1000;
    static constexpr juce::int64 transactionLeaseMs = McpTransactions::transactionLeaseMs;
    static constexpr juce::int64 recoveryRetryMs = McpTransactions::recoveryRetryMs;
    static constexpr int maxRequestFilesPerTick = 32;
    static constexpr int destructionWaitMs = 1000;

    /** Takes the callbacks over, makes the folders and the id, initialises at once when called on the
        message thread (otherwise the first tick does) and starts the 100 ms timer. */
    explicit McpPluginBridge (Callbacks callbacks);
    McpPluginBridge (Callbacks callbacks, Options options);

    /** Stops the timer and removes the instance folder with everything in it. From a thread other than the
        message thread it first waits (at most 1000 ms) for the message thread to be between messages, and
        for a tick that is running to end (see GuardedTimer). */
    ~McpPluginBridge() override;

    /** Stops the ticks for good (the destructor does it too); tick() then does nothing. Any thread. */
    void stopTicking() { ticker.stop(); }

    /** This instance's id: a lower-case dashed UUID, new for every bridge object. */
    juce::String getInstanceId() const { return instanceId; }

    juce::File getRootFolder() const { return rootFolder; }
    juce::File getInstanceFolder() const { return instanceFolder; }
    juce::File getRequestsFolder() const { return requestsFolder; }
    juce::File getResponsesFolder() const { return responsesFolder; }
    juce::File getPresenceFile() const { return presenceFile; }

    /** True once initialise has succeeded. */
    bool isInitialised() const noexcept { return initialised; }

    /** The last failure of initialisation, presence, response publishing or automatic recovery; empty when
        the last such step succeeded. Any thread. */
    juce::String getLastError() const;

    /** One tick, as the timer runs it: retries a failed set-up, expires finalized transactions, recovers an
        expired one, answers waiting requests and renews presence when due. Message thread. */
    void tick() { ticker.tickNow(); }

    /** Checks the callbacks, makes the folders, exports the project and writes presence. */
    juce::Result initialise();

    /** Answers one request file and removes it once its answer is published, or once publishing its answer
        has failed three times (on as many ticks), so that it holds up no other request. */
    void processRequestFile (const juce::File& requestFile);

    /** Writes presence.json from the current project and the instance description; due again 5000 ms later. */
    void publishPresence() override;

    /** Answers a request body read from a file with the given file id (its name without ".json"): the whole
        response object, also for bodies that are not JSON. responseId receives the id the answer is filed
        under. Changes the project when the request says so. Message thread. Entry point for fuzzing.
    */
    juce::var answerRequestBytes (const juce::String& fileId, const juce::MemoryBlock& bytes, juce::String& responseId);

    /** Checks a request body; see parseMcpRequest. */
    bool parseRequest (const juce::var& value,
                       const juce::String& fileId,
                       Request& request,
                       juce::String& errorCode,
                       juce::String& errorMessage) const;

    /** Runs a parsed request and returns its response object. */
    juce::var dispatch (const Request& request);

    /** The response envelope ("ambrel-mcp-response", version 1) with this instance's id and the revision and
        content revision of the current snapshot; a payload that is not a JSON object becomes {}. */
    juce::var makeResponse (const Request& request,
                            bool ok,
                            bool contentChanged,
                            const juce::String& changeId,
                            const juce::var& project,
                            const juce::String& errorCode,
                            const juce::String& errorMessage,
                            const juce::var& payload) const override;

    /** A failed response: not ok, nothing changed, the request's change id, a null project, an empty payload. */
    juce::var makeErrorResponse (const Request& request,
                                 const juce::String& errorCode,
                                 const juce::String& errorMessage) const override;

    /** The project as last exported; empty until the first export. */
    const Snapshot& getCurrentSnapshot() const noexcept { return projectLink.current(); }

    /** The walks of requests/ made so far and the entries stat'ed during them. Message thread. */
    McpRequestQueue::ListingWork getRequestListingWork() const noexcept { return requestQueue.getListingWork(); }

    /** The completed description: display name built when blank, count at least 0, reason when read-only. */
    Description describeInstance();

    /** The error code for a read-only reason: its first word up to a ":" when it is "INSTANCE_" followed by
        capitals, digits and "_" (at most 128 characters), else "INSTANCE_READ_ONLY". */
    static juce::String readOnlyErrorCode (const juce::String& reason);

private:
    Callbacks callbacks;
    std::function<juce::int64()> clock;
    std::function<juce::int64()> steadyClock;
    int maxWorkPerTickMs = 50;
    juce::File rootFolder;
    juce::String instanceId;
    juce::File instanceFolder;
    juce::File presenceFile;
    juce::File requestsFolder;
    juce::File responsesFolder;
    McpResponseCache responseCache;
    McpRequestQueue requestQueue;
    McpIdList usedChangeIds;
    std::optional<UndoRecord> undoRecord;
    McpProjectLink projectLink { [this] { return callbacks.exportJson ? callbacks.exportJson() : juce::var(); },
                                 [this] (const juce::var& project) { return callbacks.applyJson (project); },
                                 [this] (const juce::var& project) {
                                     return callbacks.putBackJson ? callbacks.putBackJson (project)
                                                                  : callbacks.applyJson (project);
                                 },
                                 [this] (const std::function<void()>& step) { holdProject (step); } };
    McpTransactions transactions { *this, projectLink, usedChangeIds, undoRecord };
    bool initialised = false;
    juce::int64 nextInitialiseAttemptMs = 0;
    juce::int64 nextPresenceMs = 0;
    juce::SpinLock lastErrorLock;
    juce::String lastError;
    GuardedTimer ticker { [this] { runTick(); }, destructionWaitMs }; // last: nothing it reads is gone before it stops

    void runTick();
    juce::int64 now() const override;
    juce::int64 wallClockNow() const override;
    void setLastError (const juce::String& text) override;
    void clearLastError();
    juce::Result prepareFolders();
    juce::var answerBody (const juce::String& fileId, const juce::MemoryBlock& bytes, Request& record);
    bool publishResponse (const juce::String& responseId, const juce::var& response, juce::String& failure);
    void removeAnsweredRequestFile (const juce::File& requestFile);
    void giveUpWhenNeverPublished (const juce::File& requestFile);

    // Project operations (the transactions are McpTransactions')
    juce::var handleValidateJson (const Request& request);
    juce::var handleSetJson (const Request& request);
    juce::var handleUndo (const Request& request);
    juce::var dispatchProjectOperation (const Request& request);
    void holdProject (const std::function<void()>& step);
    juce::Result validateCandidate (const juce::var& project) override;
    void notifyProjectChanged (const juce::String& changeId) override;

    // Description and product resources
    bool checkWritable (juce::String& reason) override;
    juce::var handleProductResource (const Request& request);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (McpPluginBridge)
};

} // namespace ambrel
