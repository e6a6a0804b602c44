#pragma once

#include "kit/bridge/McpProjectLink.h"
#include "kit/bridge/McpRecentLists.h"
#include "kit/bridge/McpRequest.h"

#include <deque>
#include <optional>

namespace ambrel
{

/** One-level undo of the last MCP change. */
struct McpUndoRecord
{
    McpSnapshot before;
    juce::String appliedContentRevision;
    juce::String transactionId; // empty for a set_json change
};

/** The one active transaction. */
struct McpTransaction
{
    enum class Phase
    {
        prepared = 0,
        committed = 1
    };

    juce::String transactionId;
    juce::String changeId;
    McpSnapshot before;
    McpSnapshot next;
    McpSnapshot applied;
    juce::int64 leaseUntilMs = 0;
    Phase phase = Phase::prepared;
    juce::int64 nextRecoveryAttemptMs = 0;
};

/** A finalized transaction kept for replays and rollback until it expires. */
struct McpFinalizedTransaction
{
    juce::String transactionId;
    juce::String changeId;
    McpSnapshot before;
    McpSnapshot after;
    juce::int64 expiresAtMs = 0;
};

/** What the transactions need of their bridge: its clock, its responses, its writability, the project's
    validation, and the announcements after a change. */
class McpTransactionHost
{
public:
    virtual ~McpTransactionHost() = default;

    /** Steady milliseconds (never set back, unrelated to the date): every lease and retry is counted on it. */
    virtual juce::int64 now() const = 0;

    /** Wall-clock milliseconds since 1970, for the times the bridge writes for others to read. */
    virtual juce::int64 wallClockNow() const = 0;

    virtual juce::var makeResponse (const McpRequest& request,
                                    bool ok,
                                    bool contentChanged,
                                    const juce::String& changeId,
                                    const juce::var& project,
                                    const juce::String& errorCode,
                                    const juce::String& errorMessage,
                                    const juce::var& payload) const = 0;

    virtual juce::var makeErrorResponse (const McpRequest& request,
                                         const juce::String& errorCode,
                                         const juce::String& errorMessage) const = 0;

    /** False, with the reason, when the instance is read-only. */
    virtual bool checkWritable (juce::String& reason) = 0;

    /** The instance's strict check of a canonical candidate; changes nothing. */
    virtual juce::Result validateCandidate (const juce::var& project) = 0;

    /** Told after the project changed through a transaction step. */
    virtual void notifyProjectChanged (const juce::String& changeId) = 0;
    virtual void publishPresence() = 0;
    virtual void setLastError (const juce::String& text) = 0;
};

/** The checks before writing a request's project (set_json, prepare_set): an unused changeId, the expected
    revision, a writable instance. A void var when they pass, else the error response. */
juce::var checkProjectWrite (McpTransactionHost& host,
                             const McpRequest& request,
                             const McpIdList& usedChangeIds,
                             const McpProjectLink& project);

/** The canonical candidate of the request's project; a void var when it can be made, else the error response
    (MESSAGE_TOO_LARGE or INVALID_PROJECT). */
juce::var makeRequestCandidate (McpTransactionHost& host, const McpRequest& request, McpSnapshot& candidate);

/** The host's check of a candidate; a void var when it passes, else the VALIDATION_FAILED response. */
juce::var validateRequestCandidate (McpTransactionHost& host, const McpRequest& request, const McpSnapshot& candidate);

/** makeRequestCandidate, then validateRequestCandidate. */
juce::var makeCheckedCandidate (McpTransactionHost& host, const McpRequest& request, McpSnapshot& candidate);

/** The bridge's transactions: prepare_set, commit, finalize, rollback (and abort_transaction) and
    get_transaction_status; the one active transaction with its 30-second lease, the finalized ones kept
    for replays and rollback until they expire, the ids of completed and rolled-back transactions, and the
    automatic rollback of a transaction whose lease ran out. Message thread (the bridge's tick).
*/
class McpTransactions
{
public:
    static constexpr juce::int64 transactionLeaseMs = 30000;
    static constexpr juce::int64 recoveryRetryMs = 1000;

    /** The change ids and the undo record are the bridge's, shared with set_json and undo. */
    McpTransactions (McpTransactionHost& host,
                     McpProjectLink& project,
                     McpIdList& usedChangeIds,
                     std::optional<McpUndoRecord>& undoRecord);

    /** True while a transaction is prepared or committed and not yet finalized or rolled back. */
    bool isActive() const noexcept { return transaction.has_value(); }

    juce::var handlePrepareSet (const McpRequest& request);
    juce::var handleCommit (const McpRequest& request);
    juce::var handleFinalize (const McpRequest& request);

    /** rollback and abort_transaction. */
    juce::var handleRollback (const McpRequest& request);
    juce::var handleGetTransactionStatus (const McpRequest& request);

    /** Forgets finalized transactions whose time ran out (their ids stay known as completed). */
    void expireFinalizedTransactions (juce::int64 nowMs);

    /** Rolls back a transaction whose lease ran out: a prepared one is dropped, a committed one has its
        project put back unless the project changed since (retried every second when that fails). */
    void recoverExpiredTransaction (juce::int64 nowMs);

private:
    /** A void var when the request names no change or the given one, else the CHANGE_ID_MISMATCH response. */
    juce::var checkChangeId (const McpRequest& request, const juce::String& changeId) const;

    /** The active transaction when the request names it and its change; else nullptr, with the error response
        (DUPLICATE_TRANSACTION for one already completed, TRANSACTION_NOT_FOUND with notFoundMessage,
        TRANSACTION_BUSY or CHANGE_ID_MISMATCH) in failure. */
    McpTransaction*
        findRequestedTransaction (const McpRequest& request, const char* notFoundMessage, juce::var& failure);

    McpTransactionHost& host;
    McpProjectLink& project;
    McpIdList& usedChangeIds;
    std::optional<McpUndoRecord>& undoRecord;

    std::optional<McpTransaction> transaction;
    std::deque<McpFinalizedTransaction> finalizedTransactions;
    McpIdList completedTransactionIds;
    McpIdList rolledBackTransactionIds;
    juce::String lastRecoveryTransactionId;
    juce::String lastRecoveryError;

    McpFinalizedTransaction* findFinalizedTransaction (const juce::String& transactionId);
    void removeFinalizedTransaction (const juce::String& transactionId);
    void rememberRolledBack (const juce::String& transactionId);

    JUCE_DECLARE_NON_COPYABLE (McpTransactions)
};

} // namespace ambrel
