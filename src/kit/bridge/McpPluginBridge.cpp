/*
 * Runs one plug-in instance's side of a file exchange: it publishes a presence file, picks up
 * request files from its own folder, answers each into a response file, and runs reads,
 * validations, writes, undo and transactions through the processor's callbacks. A timer tick
 * drives everything: it retries setup, expires leases, rechecks folders, works off queued requests
 * within a time budget and republishes presence when due. Answers are cached and filed under the
 * request file's own id. The snapshot, undo record and used change ids are shared by the handlers,
 * and project operations run inside holdProject.
 */
#include "kit/bridge/McpPluginBridge.h"

#include "kit/bridge/McpBridgeFolders.h"
#include "kit/bridge/McpIdRule.h"
#include "kit/bridge/McpJsonFile.h"
#include "model/JsonGuard.h"
#include "model/JsonHelpers.h"
#include "model/LockWaitRound.h"
#include "model/OutsideText.h"

#include <algorithm>
#include <chrono>

namespace ambrel
{

namespace
{
    // Returns false when no message manager exists yet, so a bridge built before one exists leaves
    // its setup to the ticks.
    bool isMessageThread()
    {
        auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
        return messageManager != nullptr && messageManager->isThisTheMessageThread();
    }

    // Steady milliseconds for deadlines, so a change of the wall clock cannot shift retry or
    // presence schedules.
    juce::int64 systemSteadyMs()
    {
        using namespace std::chrono;
        return duration_cast<milliseconds> (steady_clock::now().time_since_epoch()).count();
    }

    // Recognises the size refusal by the text publishMcpJsonFile writes, so the two texts must
    // stay in step.
    bool isOutputTooLarge (const juce::String& failure) { return failure.startsWith ("MCP JSON output exceeds the"); }

    /** The id names the instance folder: only the form a new id has is taken. */
    bool isInstanceIdForm (const juce::String& id)
    {
        // Round-trips the id through Uuid. Only a lower-case dashed 36-character form that parses
        // back to itself passes, so an accepted id holds only hex digits and dashes.
        return id.length() == 36 && juce::Uuid (id).toDashedString().toLowerCase() == id;
    }
} // namespace

McpPluginBridge::McpPluginBridge (Callbacks callbacksToUse) : McpPluginBridge (std::move (callbacksToUse), Options {})
{
}

// Missing clocks fall back to wall time for timestamps and to a steady clock for deadlines. A
// negative work budget becomes 0, which still lets each tick handle one request, because the
// budget is checked only after a file.
McpPluginBridge::McpPluginBridge (Callbacks callbacksToUse, Options options)
    : callbacks (std::move (callbacksToUse))
    , clock (options.clock ? std::move (options.clock) : [] { return juce::Time::currentTimeMillis(); })
    , steadyClock (options.steadyClock ? std::move (options.steadyClock) : &systemSteadyMs)
    , maxWorkPerTickMs (juce::jmax (0, options.maxWorkPerTickMs))
{
    rootFolder = McpBridgeFolders::getDefaultRootFolder();
    // A given id is used only in its exact UUID form; anything else is replaced by a fresh random
    // id.
    instanceId = isInstanceIdForm (options.instanceId) ? options.instanceId : makeRandomMcpId();

    // Without a root folder every path stays a default File; prepareFolders then fails, and setup
    // keeps retrying on the ticks.
    if (rootFolder != juce::File())
    {
        instanceFolder = rootFolder.getChildFile (instanceId);
        presenceFile = instanceFolder.getChildFile ("presence.json");
        requestsFolder = instanceFolder.getChildFile ("requests");
        responsesFolder = instanceFolder.getChildFile ("responses");
    }

    // Setup is tried here only on the message thread. On any other thread initialised stays false
    // and the ticks make the attempt.
    if (isMessageThread())
    {
        if (auto result = initialise(); result.wasOk())
        {
            initialised = true;
        }
        else
        {
            setLastError (result.getErrorMessage());
            // A failure holds off the next attempt by initialiseRetryMs on the steady clock.
            nextInitialiseAttemptMs = now() + initialiseRetryMs;
        }
    }

    // The ticker starts whether or not setup succeeded, since the ticks carry the retries.
    ticker.start (timerIntervalMs);
}

McpPluginBridge::~McpPluginBridge()
{
    // A host may destroy the plug-in on a thread other than the framework's message thread.
    ticker.stop();

    // The tree is removed only when the folder is still exactly the instance id inside the root,
    // so a default File or any other path removes nothing.
    if (rootFolder != juce::File() && instanceFolder.getParentDirectory() == rootFolder
        && instanceFolder.getFileName() == instanceId)
        McpBridgeFolders::removeFolderTree (instanceFolder);
}

// now() is steady time for deadlines and budgets; wallClockNow() is epoch time, written into files
// and handed to request parsing.
juce::int64 McpPluginBridge::now() const { return steadyClock(); }

juce::int64 McpPluginBridge::wallClockNow() const { return clock(); }

juce::String McpPluginBridge::getLastError() const
{
    // The spin lock keeps reads and writes of the error string from overlapping.
    const juce::SpinLock::ScopedLockType lock (lastErrorLock);
    return lastError;
}

void McpPluginBridge::setLastError (const juce::String& text)
{
    const juce::SpinLock::ScopedLockType lock (lastErrorLock);
    lastError = text;
}

void McpPluginBridge::clearLastError() { setLastError ({}); }

//==============================================================================
juce::Result McpPluginBridge::prepareFolders()
{
    if (rootFolder == juce::File())
        return juce::Result::fail ("Could not create MCP bridge folder: no user application data folder");

    // AMBREL is shared with the product's other files: it must not be a link, but its mode stays the
    // user's. Everything from MCP down belongs to the bridge and is private.
    const auto v1 = rootFolder.getParentDirectory();
    // The ancestors are named by their position above the root; only their places in the chain
    // matter.
    const auto bridge = v1.getParentDirectory();
    const auto mcp = bridge.getParentDirectory();
    const auto ambrel = mcp.getParentDirectory();

    // Only the path from AMBREL's parent down to AMBREL is checked for links, and AMBREL itself is
    // not made private.
    if (auto result = McpBridgeFolders::checkNoLinksBetween (ambrel.getParentDirectory(), ambrel); result.failed())
        return result;

    // Runs from the outermost bridge folder inward, so each parent is prepared before its child;
    // the first failure stops the walk.
    for (const auto& folder : { mcp, bridge, v1, rootFolder, instanceFolder, requestsFolder, responsesFolder })
        if (auto result = McpBridgeFolders::preparePrivateFolder (folder); result.failed())
            return result;

    return juce::Result::ok();
}

juce::Result McpPluginBridge::initialise()
{
    // The four required callbacks are checked before any folder is touched; holdProject,
    // onProjectChanged and productResource are optional and tested where they are used.
    if (! callbacks.exportJson)
        return juce::Result::fail ("Missing MCP exportJson callback");

    if (! callbacks.validateJson)
        return juce::Result::fail ("Missing MCP validateJson callback");

    if (! callbacks.applyJson)
        return juce::Result::fail ("Missing MCP applyJson callback");

    if (! callbacks.describe)
        return juce::Result::fail ("Missing MCP describe callback");

    if (auto result = prepareFolders(); result.failed())
        return result;

    // A failed refresh of the project blocks setup, so no presence is published without a project
    // snapshot.
    if (auto result = projectLink.refresh(); result.failed())
        return result;

    publishPresence();

    // publishPresence reports only through lastError, so its outcome is read back from there and
    // from whether the file exists.
    if (const auto error = getLastError(); error.isNotEmpty())
        return juce::Result::fail (error);

    if (! presenceFile.existsAsFile())
        return juce::Result::fail ("Could not publish MCP instance presence");

    return juce::Result::ok();
}

//==============================================================================
void McpPluginBridge::runTick()
{
    const auto tickStart = now();

    if (! initialised)
    {
        // Until setup succeeds, a tick either waits out the retry delay or tries again, and no
        // request is handled.
        if (tickStart < nextInitialiseAttemptMs)
            return;

        if (auto result = initialise(); result.failed())
        {
            setLastError (result.getErrorMessage());
            nextInitialiseAttemptMs = tickStart + initialiseRetryMs;
            return;
        }

        initialised = true;
        // Clears the setup error once setup succeeds, so a stale message no longer shows.
        clearLastError();
    }

    // Leases run out whatever state the folders are in: the project is put back even when no file can be
    // written.
    transactions.expireFinalizedTransactions (tickStart);
    // Both lease steps use the steady tick time, and they run even when the folder check below
    // fails.
    transactions.recoverExpiredTransaction (tickStart);

    // The folders are checked on every tick: one replaced by a link or opened to others since the last tick
    // stops all file work until it is sound again.
    if (auto folders = prepareFolders(); folders.failed())
    {
        setLastError (folders.getErrorMessage());
        return;
    }

    // A walk of a large backlog can take longer than the work budget itself: it happens once per backlog, and
    // the budget is counted from after it.
    requestQueue.listIfWorkedOff (requestsFolder);
    // This high-resolution counter is a different clock from now(), and only differences of it are
    // used.
    const auto workStartTicks = juce::Time::getMillisecondCounterHiRes();
    const auto lockWaitBeforeMs = Pimbra::ScopedLockWaitRound::getWaitedMs();

    // Handles at most maxRequestFilesPerTick files, and at least one when the queue holds any,
    // because the budget is checked after each file.
    for (int handled = 0; handled < maxRequestFilesPerTick && ! requestQueue.isEmpty(); ++handled)
    {
        processRequestFile (requestQueue.takeNext());

        // Waiting for another instance's lock is bounded by the tick's wait round, not by this budget: once such a
        // wait ran out, the writes after it in this tick are answered at once instead of each waiting in a tick
        // of its own.
        const auto lockWaitMs = Pimbra::ScopedLockWaitRound::getWaitedMs() - lockWaitBeforeMs;

        // For example, with maxWorkPerTickMs at 20, a file that took 30 ms, 25 of them waiting on
        // a lock, counts as 5 ms, so the loop goes on.
        if (juce::Time::getMillisecondCounterHiRes() - workStartTicks - lockWaitMs >= maxWorkPerTickMs)
            break;
    }

    // Presence is republished when its period has run out, even when the loop stopped on the
    // budget.
    if (tickStart >= nextPresenceMs)
        publishPresence();
}

//==============================================================================
bool McpPluginBridge::publishResponse (const juce::String& responseId, const juce::var& response, juce::String& failure)
{
    // Only ids that pass the id rule ever name a file, so an answer always stays inside responses/.
    jassert (isValidMcpId (responseId));

    // The check also runs in release builds, where the assertion is gone, so a bad id gives a
    // failure instead of a file.
    if (! isValidMcpId (responseId))
    {
        failure = "MCP response id is invalid";
        return false;
    }

    const auto result =
        publishMcpJsonFile (responsesFolder.getChildFile (responseId + ".json"), response, maxMcpResponseBytes);
    // On success failure becomes empty, since an ok Result has no message.
    failure = result.getErrorMessage();
    return result.wasOk();
}

void McpPluginBridge::processRequestFile (const juce::File& requestFile)
{
    // The refresh result is not checked here; project operations refresh again and report their
    // own failure.
    projectLink.refresh();

    const auto fileId = requestFile.getFileNameWithoutExtension();
    // A file name that breaks the id rule is answered under a fresh random id, so nothing taken
    // from the name ever becomes a path.
    const auto workingId = isValidMcpId (fileId) ? fileId : makeRandomMcpId();

    juce::int64 size = 0;
    const auto kind = inspectMcpRequestFile (requestFile, size);

    // A file that vanished since the folder was listed is dropped from the queue, with no answer.
    if (kind == McpRequestFileKind::missing)
    {
        requestQueue.forget (requestFile);
        return;
    }

    // Looked at before the kind of file: a link or pipe named after an answered request must not replace
    // that request's answer with its own error.
    if (isValidMcpId (fileId) && responsesFolder.getChildFile (fileId + ".json").existsAsFile())
    {
        removeAnsweredRequestFile (requestFile);
        return;
    }

    // Links and other non-regular files are never read. They get an error answer, and the path
    // itself is removed once that answer is published.
    if (kind == McpRequestFileKind::symbolicLink || kind == McpRequestFileKind::notRegular)
    {
        Request record;
        record.requestId = workingId;
        record.instanceId = instanceId;
        const auto response =
            makeErrorResponse (record,
                               "INVALID_REQUEST",
                               kind == McpRequestFileKind::symbolicLink ? "Request files cannot be symbolic links"
                                                                        : "Request file is not a regular file");
        juce::String failure;

        if (publishResponse (workingId, response, failure))
            removeAnsweredRequestFile (requestFile);
        else
            giveUpWhenNeverPublished (requestFile);

        return;
    }

    // A request id answered earlier gets its cached answer again and is not run a second time, so
    // a write is not applied twice.
    if (const auto cached = responseCache.find (workingId))
    {
        juce::String failure;

        if (publishResponse (workingId, *cached, failure))
        {
            removeAnsweredRequestFile (requestFile);
        }
        else
        {
            setLastError (failure);
            giveUpWhenNeverPublished (requestFile);
        }

        return;
    }

    Request record;
    record.requestId = workingId;
    record.instanceId = instanceId;
    juce::var response;

    // The size comes from the inspection. The read below sets its own bound, so a file that grew
    // after inspection is still capped.
    if (size <= 0)
    {
        response = makeErrorResponse (record, "INVALID_REQUEST", "Request file is empty");
    }
    else if (size > maxMcpRequestBytes)
    {
        response = makeErrorResponse (record, "MESSAGE_TOO_LARGE", "Request exceeds the 4 MB limit");
    }
    else
    {
        juce::MemoryBlock bytes;

        if (readMcpRequestFile (requestFile, bytes))
            response = answerBody (fileId, bytes, record);
        else if (inspectMcpRequestFile (requestFile, size) == McpRequestFileKind::missing)
            return; // taken away while it was being read
        else
            response = makeErrorResponse (record, "INVALID_REQUEST", "Request file could not be read");
    }

    // The answer is filed under the request file's own id: a body naming another request's id must not
    // overwrite that request's answer or its cache entry.
    juce::String failure;
    bool published = publishResponse (workingId, response, failure);

    // An answer too large to publish would fail again on every tick; the request gets a small error instead.
    if (! published && isOutputTooLarge (failure))
    {
        // The 8 MB in the message matches maxMcpResponseBytes, 8388608 bytes.
        response = makeErrorResponse (record, "MESSAGE_TOO_LARGE", "MCP JSON output exceeds the 8 MB limit");
        published = publishResponse (workingId, response, failure);
    }

    // The final answer is cached whether or not it was published, so a later copy of the same
    // request gets this answer instead of a new run.
    responseCache.add (workingId, response);

    if (published)
    {
        removeAnsweredRequestFile (requestFile);
        clearLastError();
    }
    else
    {
        setLastError (failure);
        giveUpWhenNeverPublished (requestFile);
    }
}

void McpPluginBridge::removeAnsweredRequestFile (const juce::File& requestFile)
{
    removeMcpRequestFile (requestFile);
    requestQueue.forget (requestFile);
}

void McpPluginBridge::giveUpWhenNeverPublished (const juce::File& requestFile)
{
    // Something at the response's path that no answer can replace (a dangling link, a folder) would keep the
    // request, and the work of every tick, for ever. The answer stays cached for a retry under the same id.
    if (requestQueue.countFailedPublish (requestFile))
        removeMcpRequestFile (requestFile);
}

// Answers request bytes handed in directly rather than read from the folder. The size checks and
// body handling are the same as for files, but nothing is published or cached, and responseId
// tells the caller which id the answer is for.
juce::var McpPluginBridge::answerRequestBytes (const juce::String& fileId,
                                               const juce::MemoryBlock& bytes,
                                               juce::String& responseId)
{
    responseId = isValidMcpId (fileId) ? fileId : makeRandomMcpId();

    Request record;
    record.requestId = responseId;
    record.instanceId = instanceId;

    if (bytes.isEmpty())
        return makeErrorResponse (record, "INVALID_REQUEST", "Request file is empty");

    if ((juce::int64) bytes.getSize() > maxMcpRequestBytes)
        return makeErrorResponse (record, "MESSAGE_TOO_LARGE", "Request exceeds the 4 MB limit");

    projectLink.refresh();
    return answerBody (fileId, bytes, record);
}

juce::var McpPluginBridge::answerBody (const juce::String& fileId, const juce::MemoryBlock& bytes, Request& record)
{
    // Text that is not UTF-8, or that the guard refuses (too deep, too large), is no JSON object to this
    // bridge; it never reaches the parser.
    juce::var value;
    juce::String text;

    // Honouring byte-order marks lets a leading mark choose the decoding; when decoding fails,
    // value stays void and parseRequest refuses it.
    if (Pimbra::decodeOutsideText (bytes, text, Pimbra::ByteOrderMarks::honour))
        Pimbra::parseGuardedJson (text, value);

    juce::String errorCode, errorMessage;

    // The error answer is built from record, so it carries whatever ids parseRequest set in it.
    if (! parseRequest (value, fileId, record, errorCode, errorMessage))
        return makeErrorResponse (record, errorCode, errorMessage);

    return dispatch (record);
}

//==============================================================================
void McpPluginBridge::publishPresence()
{
    // A failed refresh leaves the old presence file and its schedule unchanged, so the next tick
    // tries again.
    if (auto result = projectLink.refresh(); result.failed())
    {
        setLastError (result.getErrorMessage());
        return;
    }

    const auto description = describeInstance();
    const auto writtenAt = wallClockNow();

    juce::DynamicObject::Ptr presence (new juce::DynamicObject());
    presence->setProperty ("format", "ambrel-mcp-instance");
    presence->setProperty ("version", 1);
    presence->setProperty ("instanceId", instanceId);
    presence->setProperty ("product", description.product);
    presence->setProperty ("pluginVersion", description.pluginVersion);
    presence->setProperty ("displayName", description.displayName);
    presence->setProperty ("activeSectionName", description.activeSectionName);
    presence->setProperty ("sectionCount", description.sectionCount);
    presence->setProperty ("writable", description.writable);
    presence->setProperty ("readOnlyReason", description.readOnlyReason);
    presence->setProperty ("revision", projectLink.current().revision);
    presence->setProperty ("contentRevision", projectLink.current().contentRevision);
    presence->setProperty ("updatedAtMs", writtenAt);
    // Lease and timestamp are wall-clock milliseconds: written at 1000000 with presenceLeaseMs at
    // 10000, the lease runs to 1010000.
    presence->setProperty ("leaseUntilMs", writtenAt + presenceLeaseMs);

    if (auto result = publishMcpJsonFile (presenceFile, juce::var (presence.get()), maxMcpPresenceBytes);
        result.failed())
        setLastError (result.getErrorMessage());
    else
        clearLastError();

    // The next publication is scheduled on the steady clock, whether or not this write succeeded.
    nextPresenceMs = now() + presencePeriodMs;
}

//==============================================================================
bool McpPluginBridge::parseRequest (const juce::var& value,
                                    const juce::String& fileId,
                                    Request& request,
                                    juce::String& errorCode,
                                    juce::String& errorMessage) const
{
    // Parsing gets this instance's id and the current wall-clock time along with the value.
    return parseMcpRequest (value, fileId, instanceId, wallClockNow(), request, errorCode, errorMessage);
}

juce::var McpPluginBridge::makeResponse (const Request& request,
                                         bool ok,
                                         bool contentChanged,
                                         const juce::String& changeId,
                                         const juce::var& project,
                                         const juce::String& errorCode,
                                         const juce::String& errorMessage,
                                         const juce::var& payload) const
{
    juce::DynamicObject::Ptr response (new juce::DynamicObject());
    response->setProperty ("format", "ambrel-mcp-response");
    response->setProperty ("version", 1);
    response->setProperty ("requestId", request.requestId);
    response->setProperty ("instanceId", instanceId);
    response->setProperty ("operation", request.operation);
    response->setProperty ("ok", ok);
    response->setProperty ("revision", projectLink.revision());
    response->setProperty ("contentRevision", projectLink.current().contentRevision);
    response->setProperty ("contentChanged", contentChanged);
    response->setProperty ("changeId", changeId);
    // A void or undefined project is written as JSON null, and payload is always an object, empty
    // when none was given.
    response->setProperty ("project", project.isVoid() || project.isUndefined() ? juce::var() : project);
    response->setProperty ("payload",
                           payload.getDynamicObject() != nullptr ? payload : juce::var (new juce::DynamicObject()));
    response->setProperty ("errorCode", errorCode);
    response->setProperty ("errorMessage", errorMessage);
    return juce::var (response.get());
}

juce::var McpPluginBridge::makeErrorResponse (const Request& request,
                                              const juce::String& errorCode,
                                              const juce::String& errorMessage) const
{
    // An error answer echoes the request's changeId but never carries a project or payload, and
    // reports no content change.
    return makeResponse (request, false, false, request.changeId, {}, errorCode, errorMessage, {});
}

juce::var McpPluginBridge::dispatch (const Request& request)
{
    const auto& operation = request.operation;

    // Product resources skip holdProject and the project refresh and go straight to the
    // processor's callback.
    if (McpOperations::isProductResource (operation))
        return handleProductResource (request);

    // Held from the read that a request's revision is checked against to the end of its apply, check and
    // rollback: a change from elsewhere (a host restoring the song) lands before or after, never in between.
    juce::var response;
    holdProject ([&] { response = dispatchProjectOperation (request); });
    return response;
}

void McpPluginBridge::holdProject (const std::function<void()>& step)
{
    // Without a holdProject callback, the step runs unguarded on the calling thread.
    if (callbacks.holdProject)
        callbacks.holdProject (step);
    else
        step();
}

juce::var McpPluginBridge::dispatchProjectOperation (const Request& request)
{
    const auto& operation = request.operation;

    // Every project operation works from a fresh export. A refusal whose message mentions "4 MB"
    // is reported as too large, and any other as an export failure.
    if (auto result = projectLink.refresh(); result.failed())
    {
        const auto message = result.getErrorMessage();
        return makeErrorResponse (request, message.contains ("4 MB") ? "MESSAGE_TOO_LARGE" : "EXPORT_FAILED", message);
    }

    if (operation == "get_json")
        return makeResponse (request, true, false, {}, projectLink.current().project, {}, {}, {});

    if (operation == "validate_json")
        return handleValidateJson (request);

    if (operation == "set_json")
        return handleSetJson (request);

    if (operation == "undo")
        return handleUndo (request);

    if (operation == "prepare_set")
        return transactions.handlePrepareSet (request);

    if (operation == "commit")
        return transactions.handleCommit (request);

    if (operation == "finalize")
        return transactions.handleFinalize (request);

    // Both names lead to the same handler.
    if (operation == "rollback" || operation == "abort_transaction")
        return transactions.handleRollback (request);

    if (operation == "get_transaction_status")
        return transactions.handleGetTransactionStatus (request);

    return makeErrorResponse (request, "UNSUPPORTED_OPERATION", "Unsupported MCP operation");
}

//==============================================================================
void McpPluginBridge::notifyProjectChanged (const juce::String& changeId)
{
    if (callbacks.onProjectChanged)
        callbacks.onProjectChanged (changeId);
}

// Hands a candidate straight to the processor's validateJson callback, with no revision or
// writability check of its own.
juce::Result McpPluginBridge::validateCandidate (const juce::var& project) { return callbacks.validateJson (project); }

juce::var McpPluginBridge::handleValidateJson (const Request& request)
{
    Snapshot candidate;

    // No transaction check is made here, and the project is left as it is.
    if (auto invalid = makeCheckedCandidate (*this, request, candidate); ! invalid.isVoid())
        return invalid;

    return makeResponse (request, true, false, {}, candidate.project, {}, {}, {});
}

juce::var McpPluginBridge::handleSetJson (const Request& request)
{
    // A plain write is refused while a transaction is active, so it cannot land between
    // prepare_set and finalize.
    if (transactions.isActive())
        return makeErrorResponse (request, "TRANSACTION_BUSY", "Another MCP transaction is active");

    if (auto refused = checkProjectWrite (*this, request, usedChangeIds, projectLink); ! refused.isVoid())
        return refused;

    Snapshot candidate;

    if (auto invalid = makeRequestCandidate (*this, request, candidate); ! invalid.isVoid())
        return invalid;

    // A project that is already the current one is not applied, so validateJson is its check; any other is
    // checked by the apply that stores it, and a refusal changes nothing.
    if (candidate.contentRevision == projectLink.current().contentRevision)
    {
        if (auto invalid = validateRequestCandidate (*this, request, candidate); ! invalid.isVoid())
            return invalid;

        // The change id is remembered even though nothing was applied, so the same id cannot be
        // used again.
        usedChangeIds.remember (request.changeId);
        return makeResponse (request, true, false, request.changeId, projectLink.current().project, {}, {}, {});
    }

    // The snapshot before the write is kept by value for the undo record.
    const auto previous = projectLink.current();
    Snapshot applied;
    juce::String errorCode, errorMessage;

    if (projectLink
            .applyVerified (candidate, previous, applied, errorCode, errorMessage, McpProjectLink::Check::byTheApply)
            .failed())
        return makeErrorResponse (request, errorCode, errorMessage);

    // Only the latest write can be undone, since each successful set replaces the record;
    // appliedContentRevision lets undo detect any change made after it.
    undoRecord = UndoRecord { previous, applied.contentRevision, {} };
    usedChangeIds.remember (request.changeId);
    // Listeners and presence hear of the change at once, still inside holdProject.
    notifyProjectChanged (request.changeId);
    publishPresence();
    return makeResponse (request, true, true, request.changeId, applied.project, {}, {}, {});
}

juce::var McpPluginBridge::handleUndo (const Request& request)
{
    if (transactions.isActive())
        return makeErrorResponse (request, "TRANSACTION_BUSY", "Another MCP transaction is active");

    // The checks run in this order: a reused change id, then writability, then whether anything
    // can be undone and whether the project is still what the change left.
    if (usedChangeIds.contains (request.changeId))
        return makeErrorResponse (request, "DUPLICATE_CHANGE", "changeId has already been used");

    if (juce::String reason; ! checkWritable (reason))
        return makeErrorResponse (request, readOnlyErrorCode (reason), reason);

    if (! undoRecord.has_value())
        return makeErrorResponse (request, "NO_UNDO", "No MCP change is available to undo");

    // For example, if set_json stored content A and the host then loaded B, the hashes differ and
    // the undo is refused instead of replacing B.
    if (projectLink.current().contentRevision != undoRecord->appliedContentRevision)
        return makeErrorResponse (request, "UNDO_CONFLICT", "Project changed after the MCP update");

    // expectedRevision must match the current revision exactly.
    if (request.expectedRevision != projectLink.current().revision)
        return makeErrorResponse (request, "REVISION_CONFLICT", "Project revision has changed");

    const auto before = undoRecord->before;
    const auto previous = projectLink.current();
    Snapshot restored;
    juce::String errorCode, errorMessage;

    if (projectLink.putBackVerified (before, previous, restored, errorCode, errorMessage).failed())
        return makeErrorResponse (request, errorCode, errorMessage);

    // The record is dropped after one undo, so a second undo gets NO_UNDO.
    undoRecord.reset();
    usedChangeIds.remember (request.changeId);
    notifyProjectChanged (request.changeId);
    publishPresence();
    return makeResponse (request, true, true, request.changeId, restored.project, {}, {}, {});
}

//==============================================================================
McpPluginBridge::Description McpPluginBridge::describeInstance()
{
    // Without a describe callback the default description is writable and unnamed, and completion
    // names it "Plugin - " followed by the first eight characters of the id.
    return completeMcpDescription (callbacks.describe ? callbacks.describe() : Description {}, instanceId);
}

juce::String McpPluginBridge::readOnlyErrorCode (const juce::String& reason) { return mcpReadOnlyErrorCode (reason); }

// The processor is asked afresh on every check, so writability follows its current state.
bool McpPluginBridge::checkWritable (juce::String& reason)
{
    const auto description = describeInstance();

    if (description.writable)
        return true;

    reason = description.readOnlyReason;
    return false;
}

juce::var McpPluginBridge::handleProductResource (const Request& request)
{
    if (! callbacks.productResource)
        return makeErrorResponse (request,
                                  "UNSUPPORTED_OPERATION",
                                  "Product resource operations are not supported by this plugin");

    ProductResourceResponse response;
    const auto result = callbacks.productResource (request.operation, request.payload, response);

    // The payload is checked before the result, so a malformed payload is reported as such even
    // when the operation failed.
    if (! (response.payload.isVoid() || Pimbra::isJsonObject (response.payload)))
        return makeErrorResponse (request,
                                  "INVALID_PRODUCT_RESOURCE_RESPONSE",
                                  "Product resource response payload must be a JSON object");

    if (result.failed())
    {
        // The product's own error code is kept only when it passes the id rule; otherwise the
        // generic code is used.
        const auto code =
            isValidMcpId (response.errorCode) ? response.errorCode : juce::String ("PRODUCT_RESOURCE_FAILED");
        const auto message = result.getErrorMessage().isNotEmpty() ? result.getErrorMessage()
                                                                   : juce::String ("Product resource operation failed");
        return makeResponse (request, false, false, {}, {}, code, message, response.payload);
    }

    // contentChanged is taken from the product's answer, and no project, revision update or change
    // notification comes from here.
    return makeResponse (request, true, response.contentChanged, {}, {}, {}, {}, response.payload);
}

} // namespace ambrel
