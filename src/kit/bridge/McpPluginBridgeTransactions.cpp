/*
 * Runs a two-phase protocol for edits to the shared project, one transaction at a time, held in
 * the optional transaction. prepare_set checks the candidate and reserves it under a time lease.
 * commit applies it, finalize moves it into finalizedTransactions, and rollback restores the
 * before snapshot at any of these stages. Repeating commit, finalize or rollback for the same id
 * answers from what was recorded instead of acting twice. Ids used once go into the bounded lists
 * completedTransactionIds, rolledBackTransactionIds and usedChangeIds so they cannot be reused.
 * The two time-driven functions at the end clean up after leases and finalized records lapse,
 * rolling back a committed transaction nobody finalized.
 */
#include "kit/bridge/McpPluginBridge.h"

#include <limits>

namespace ambrel
{

// The pointer refers into the vector, so any push_back or erase on finalizedTransactions
// invalidates it; callers that change the list afterwards copy the entry first.
McpPluginBridge::FinalizedTransaction* McpPluginBridge::findFinalizedTransaction (const juce::String& transactionId)
{
    for (auto& entry : finalizedTransactions)
        if (entry.transactionId == transactionId)
            return &entry;

    return nullptr;
}

// Erase-remove drops every entry with this id and does nothing when there is none.
void McpPluginBridge::removeFinalizedTransaction (const juce::String& transactionId)
{
    finalizedTransactions.erase (std::remove_if (finalizedTransactions.begin(),
                                                 finalizedTransactions.end(),
                                                 [&transactionId] (const FinalizedTransaction& entry)
                                                 { return entry.transactionId == transactionId; }),
                                 finalizedTransactions.end());
}

// The id goes into both lists so that prepare, commit and finalize refuse it as used, while
// rollback alone still answers success for it.
void McpPluginBridge::rememberRolledBack (const juce::String& transactionId)
{
    rolledBackTransactionIds.remember (transactionId);
    completedTransactionIds.remember (transactionId);
}

//==============================================================================
juce::var McpPluginBridge::handlePrepareSet (const Request& request)
{
    // A prepared or committed transaction blocks every new prepare until it is finalized, rolled
    // back or recovered after its lease.
    if (transaction.has_value())
        return makeErrorResponse (request, "TRANSACTION_BUSY", "Another MCP transaction is active");

    // An id is refused whether its finalized record is still held or has already expired into
    // completedTransactionIds.
    if (findFinalizedTransaction (request.transactionId) != nullptr
        || completedTransactionIds.contains (request.transactionId))
        return makeErrorResponse (request, "DUPLICATE_TRANSACTION", "transactionId has already been used");

    if (usedChangeIds.contains (request.changeId))
        return makeErrorResponse (request, "DUPLICATE_CHANGE", "changeId has already been used");

    // The caller must name the revision it last read, so an edit based on an older project is
    // rejected.
    if (request.expectedRevision != current.revision)
        return makeErrorResponse (request, "REVISION_CONFLICT", "Project revision has changed");

    if (juce::String reason; ! checkWritable (reason))
        return makeErrorResponse (request, readOnlyErrorCode (reason), reason);

    Snapshot candidate;

    // An error whose message mentions "4 MB" is reported as MESSAGE_TOO_LARGE; any other failure
    // is INVALID_PROJECT.
    if (auto result = makeCandidate (request.project, candidate); result.failed())
    {
        const auto message = result.getErrorMessage();
        return makeErrorResponse (request,
                                  message.contains ("4 MB") ? "MESSAGE_TOO_LARGE" : "INVALID_PROJECT",
                                  message);
    }

    if (auto result = callbacks.validateJson (candidate.project); result.failed())
        return makeErrorResponse (request, "VALIDATION_FAILED", result.getErrorMessage());

    // The revision moves on only when the content differs: with current revision 7, a changed
    // candidate gets 8 and an identical one stays at 7. At the int64 maximum it stays unchanged
    // instead of overflowing.
    candidate.revision = current.revision;

    if (candidate.contentRevision != current.contentRevision
        && current.revision < std::numeric_limits<juce::int64>::max())
        candidate.revision = current.revision + 1;

    Transaction prepared;
    prepared.transactionId = request.transactionId;
    prepared.changeId = request.changeId;
    prepared.before = current;
    prepared.next = candidate;
    prepared.leaseUntilMs = now() + transactionLeaseMs;
    prepared.phase = Transaction::Phase::prepared;
    transaction = prepared;

    // The changeId is used up at prepare, so it stays taken even if this transaction later expires
    // or is rolled back.
    usedChangeIds.remember (request.changeId);
    // Nothing has been applied yet, so the reply carries the current project and no change.
    return makeResponse (request, true, false, request.changeId, current.project, {}, {}, {});
}

juce::var McpPluginBridge::handleCommit (const Request& request)
{
    // A commit repeated after finalize answers from the record; its change flag comes from
    // comparing the before and after content revisions.
    if (const auto* entry = findFinalizedTransaction (request.transactionId))
    {
        if (request.changeId.isNotEmpty() && request.changeId != entry->changeId)
            return makeErrorResponse (request, "CHANGE_ID_MISMATCH", "changeId does not match the transaction");

        return makeResponse (request,
                             true,
                             entry->before.contentRevision != entry->after.contentRevision,
                             entry->changeId,
                             entry->after.project,
                             {},
                             {},
                             {});
    }

    if (completedTransactionIds.contains (request.transactionId))
        return makeErrorResponse (request, "DUPLICATE_TRANSACTION", "transactionId has already completed");

    if (! transaction.has_value())
        return makeErrorResponse (request, "TRANSACTION_NOT_FOUND", "Transaction is not prepared");

    // Taken by reference because the commit updates the stored transaction in place.
    auto& active = *transaction;

    if (active.transactionId != request.transactionId)
        return makeErrorResponse (request, "TRANSACTION_BUSY", "Another MCP transaction is active");

    if (request.changeId.isNotEmpty() && request.changeId != active.changeId)
        return makeErrorResponse (request, "CHANGE_ID_MISMATCH", "changeId does not match the transaction");

    // A repeated commit returns what the first commit applied without applying it again.
    if (active.phase == Transaction::Phase::committed)
        return makeResponse (request,
                             true,
                             active.before.contentRevision != active.applied.contentRevision,
                             active.changeId,
                             active.applied.project,
                             {},
                             {},
                             {});

    const auto commitTime = now();

    // An expired transaction is only refused here; it stays in place until
    // recoverExpiredTransaction clears it.
    if (commitTime >= active.leaseUntilMs)
        return makeErrorResponse (request, "TRANSACTION_EXPIRED", "Transaction has expired");

    // Both the revision and the content must still be the ones seen at prepare.
    if (current.contentRevision != active.before.contentRevision || current.revision != active.before.revision)
        return makeErrorResponse (request, "TRANSACTION_CONFLICT", "Project changed after prepare_set");

    if (juce::String reason; ! checkWritable (reason))
        return makeErrorResponse (request, readOnlyErrorCode (reason), reason);

    // A candidate with unchanged content is not applied, but the transaction still becomes
    // committed with a fresh lease, so finalize and rollback treat it like any other.
    if (active.next.contentRevision == active.before.contentRevision)
    {
        active.applied = current;
        active.phase = Transaction::Phase::committed;
        active.leaseUntilMs = commitTime + transactionLeaseMs;
        return makeResponse (request, true, false, active.changeId, current.project, {}, {}, {});
    }

    const auto next = active.next;
    const auto before = active.before;
    Snapshot applied;
    juce::String errorCode, errorMessage;

    // On failure the transaction stays prepared, so the client can retry commit within the lease
    // or roll back.
    if (applyVerified (next, before, applied, errorCode, errorMessage).failed())
        return makeErrorResponse (request, errorCode, errorMessage);

    active.applied = applied;
    active.phase = Transaction::Phase::committed;
    // The lease restarts at commit time, so finalize gets a full lease window from here.
    active.leaseUntilMs = commitTime + transactionLeaseMs;
    const auto changeId = active.changeId;
    notifyProjectChanged (changeId);
    publishPresence();
    return makeResponse (request, true, true, changeId, applied.project, {}, {}, {});
}

juce::var McpPluginBridge::handleFinalize (const Request& request)
{
    // A repeated finalize answers with the project recorded as after and reports no change.
    if (const auto* entry = findFinalizedTransaction (request.transactionId))
    {
        if (request.changeId.isNotEmpty() && request.changeId != entry->changeId)
            return makeErrorResponse (request, "CHANGE_ID_MISMATCH", "changeId does not match the transaction");

        return makeResponse (request, true, false, entry->changeId, entry->after.project, {}, {}, {});
    }

    if (completedTransactionIds.contains (request.transactionId))
        return makeErrorResponse (request, "DUPLICATE_TRANSACTION", "transactionId has already completed");

    if (! transaction.has_value())
        return makeErrorResponse (request, "TRANSACTION_NOT_FOUND", "Transaction is not active");

    // A copy, because the stored transaction is reset before the reply is built.
    const auto active = *transaction;

    if (active.transactionId != request.transactionId)
        return makeErrorResponse (request, "TRANSACTION_BUSY", "Another MCP transaction is active");

    if (request.changeId.isNotEmpty() && request.changeId != active.changeId)
        return makeErrorResponse (request, "CHANGE_ID_MISMATCH", "changeId does not match the transaction");

    if (active.phase == Transaction::Phase::prepared)
        return makeErrorResponse (request, "TRANSACTION_NOT_COMMITTED", "Transaction must be committed first");

    const auto finalizeTime = now();

    if (finalizeTime >= active.leaseUntilMs)
        return makeErrorResponse (request, "TRANSACTION_EXPIRED", "Transaction has expired");

    // Only the content is compared here, so a revision bump without a content change does not
    // count as a conflict.
    if (current.contentRevision != active.applied.contentRevision)
        return makeErrorResponse (request, "TRANSACTION_CONFLICT", "Project changed after commit");

    FinalizedTransaction entry;
    entry.transactionId = active.transactionId;
    entry.changeId = active.changeId;
    entry.before = active.before;
    entry.after = active.applied;
    // The record lives until the later of the lease end and one full lease after finalizing. With
    // a lease ending at 10000, finalize at 9000 and a lease length of 5000, it expires at 14000.
    entry.expiresAtMs = juce::jmax (active.leaseUntilMs, finalizeTime + transactionLeaseMs);

    // Only a transaction that changed the content leaves an undo record, and it replaces any
    // earlier one.
    if (active.before.contentRevision != active.applied.contentRevision)
        undoRecord = UndoRecord { active.before, active.applied.contentRevision, active.transactionId };

    finalizedTransactions.push_back (entry);
    transaction.reset();
    return makeResponse (request, true, false, active.changeId, current.project, {}, {}, {});
}

juce::var McpPluginBridge::handleRollback (const Request& request)
{
    const auto& transactionId = request.transactionId;

    // Rolling back a finalized transaction is allowed only while its record is still held and the
    // project is still the one it left.
    if (const auto* found = findFinalizedTransaction (transactionId))
    {
        // A copy, because removeFinalizedTransaction erases the element that found points to.
        const auto entry = *found;

        if (request.changeId.isNotEmpty() && request.changeId != entry.changeId)
            return makeErrorResponse (request, "CHANGE_ID_MISMATCH", "changeId does not match the transaction");

        if (current.contentRevision != entry.after.contentRevision)
            return makeErrorResponse (request, "ROLLBACK_CONFLICT", "Project changed after finalize");

        // Nothing was changed, so dropping the record is enough.
        if (entry.before.contentRevision == entry.after.contentRevision)
        {
            removeFinalizedTransaction (transactionId);
            rememberRolledBack (transactionId);
            return makeResponse (request, true, false, entry.changeId, current.project, {}, {}, {});
        }

        Snapshot restored;
        juce::String errorCode, errorMessage;

        if (applyVerified (entry.before, entry.after, restored, errorCode, errorMessage).failed())
            return makeErrorResponse (request, errorCode, errorMessage);

        notifyProjectChanged (entry.changeId);

        // A later finalize may have replaced the undo record, so it is cleared only when it
        // belongs to this transaction.
        if (undoRecord.has_value() && undoRecord->transactionId == transactionId)
            undoRecord.reset();

        removeFinalizedTransaction (transactionId);
        rememberRolledBack (transactionId);
        publishPresence();
        return makeResponse (request, true, true, entry.changeId, restored.project, {}, {}, {});
    }

    // A repeated rollback succeeds again. The record is gone, so the reply echoes the request's
    // changeId.
    if (rolledBackTransactionIds.contains (transactionId))
        return makeResponse (request, true, false, request.changeId, current.project, {}, {}, {});

    if (completedTransactionIds.contains (transactionId))
        return makeErrorResponse (request, "DUPLICATE_TRANSACTION", "transactionId has already completed");

    if (! transaction.has_value())
        return makeErrorResponse (request, "TRANSACTION_NOT_FOUND", "Transaction is not active");

    const auto active = *transaction;

    if (active.transactionId != transactionId)
        return makeErrorResponse (request, "TRANSACTION_BUSY", "Another MCP transaction is active");

    if (request.changeId.isNotEmpty() && request.changeId != active.changeId)
        return makeErrorResponse (request, "CHANGE_ID_MISMATCH", "changeId does not match the transaction");

    // A committed change is reverted only while the project is still what the commit applied.
    if (active.phase == Transaction::Phase::committed)
    {
        if (current.contentRevision != active.applied.contentRevision)
            return makeErrorResponse (request, "ROLLBACK_CONFLICT", "Project changed after commit");

        if (active.before.contentRevision != active.applied.contentRevision)
        {
            Snapshot restored;
            juce::String errorCode, errorMessage;

            if (applyVerified (active.before, active.applied, restored, errorCode, errorMessage).failed())
                return makeErrorResponse (request, errorCode, errorMessage);

            notifyProjectChanged (active.changeId);
            transaction.reset();
            rememberRolledBack (transactionId);
            publishPresence();
            return makeResponse (request, true, true, active.changeId, restored.project, {}, {}, {});
        }
    }

    // Reached for a prepared transaction, or a committed one that changed nothing; dropping it is
    // enough.
    transaction.reset();
    rememberRolledBack (transactionId);
    return makeResponse (request, true, false, active.changeId, current.project, {}, {}, {});
}

juce::var McpPluginBridge::handleGetTransactionStatus (const Request& request)
{
    juce::DynamicObject::Ptr status (new juce::DynamicObject());
    // When idle, every transaction field below reports zero or empty, and only the current project
    // fields and last recovery fields carry values.
    const auto* active = transaction.has_value() ? &*transaction : nullptr;

    status->setProperty ("phase",
                         active == nullptr                                ? "IDLE"
                         : active->phase == Transaction::Phase::committed ? "COMMITTED"
                                                                          : "PREPARED");
    status->setProperty ("transactionId", active != nullptr ? active->transactionId : juce::String());
    status->setProperty ("changeId", active != nullptr ? active->changeId : juce::String());
    // The casts give both branches of each conditional the same type.
    status->setProperty ("leaseUntilMs", active != nullptr ? active->leaseUntilMs : (juce::int64) 0);
    status->setProperty ("currentRevision", current.revision);
    status->setProperty ("currentContentRevision", current.contentRevision);
    status->setProperty ("currentJson", current.project);
    status->setProperty ("nextRevision", active != nullptr ? active->next.revision : (juce::int64) 0);
    status->setProperty ("nextContentRevision", active != nullptr ? active->next.contentRevision : juce::String());
    status->setProperty ("nextJson", active != nullptr ? active->next.project : juce::var());
    status->setProperty ("lastRecoveryTransactionId", lastRecoveryTransactionId);
    status->setProperty ("lastRecoveryError", lastRecoveryError);

    return makeResponse (request, true, false, {}, {}, {}, {}, juce::var (status.get()));
}

//==============================================================================
void McpPluginBridge::expireFinalizedTransactions (juce::int64 nowMs)
{
    // Each pass searches from the start for an expired record and moves its id to
    // completedTransactionIds, so later requests get DUPLICATE_TRANSACTION and it can no longer be
    // rolled back. The loop ends when no record has expired.
    while (! finalizedTransactions.empty())
    {
        auto expired =
            std::find_if (finalizedTransactions.begin(),
                          finalizedTransactions.end(),
                          [nowMs] (const FinalizedTransaction& entry) { return nowMs >= entry.expiresAtMs; });

        if (expired == finalizedTransactions.end())
            return;

        completedTransactionIds.remember (expired->transactionId);
        finalizedTransactions.erase (expired);
    }
}

void McpPluginBridge::recoverExpiredTransaction (juce::int64 nowMs)
{
    // Nothing is done until the lease has passed.
    if (! transaction.has_value() || nowMs < transaction->leaseUntilMs)
        return;

    const auto active = *transaction;

    // A prepared transaction applied nothing, so dropping it counts as a rollback.
    if (active.phase == Transaction::Phase::prepared)
    {
        lastRecoveryTransactionId = active.transactionId;
        lastRecoveryError.clear();
        rememberRolledBack (active.transactionId);
        transaction.reset();
        return;
    }

    // After a failed attempt, retries wait until nextRecoveryAttemptMs.
    if (nowMs < active.nextRecoveryAttemptMs)
        return;

    // The snapshot is refreshed first so the check below sees changes made outside the bridge.
    if (auto refreshed = refreshSnapshot(); refreshed.failed())
    {
        setLastError (refreshed.getErrorMessage());
        // The delay is written to the stored transaction, not to the copy, so that it persists.
        transaction->nextRecoveryAttemptMs = nowMs + recoveryRetryMs;
        return;
    }

    if (current.contentRevision != active.applied.contentRevision)
    {
        lastRecoveryTransactionId = active.transactionId;
        // An outside edit wins: the transaction is closed as completed without restoring before,
        // and the reason is kept for the status reply.
        lastRecoveryError = "Committed project changed independently; automatic rollback was skipped";
        completedTransactionIds.remember (active.transactionId);
        transaction.reset();
        return;
    }

    if (active.before.contentRevision == active.applied.contentRevision)
    {
        lastRecoveryTransactionId = active.transactionId;
        lastRecoveryError.clear();
        rememberRolledBack (active.transactionId);
        transaction.reset();
        return;
    }

    Snapshot restored;
    juce::String errorCode, errorMessage;

    if (applyVerified (active.before, active.applied, restored, errorCode, errorMessage).failed())
    {
        setLastError ("Automatic MCP rollback failed: " + errorMessage);
        lastRecoveryTransactionId = active.transactionId;
        lastRecoveryError = errorMessage;
        // The transaction stays committed and is retried after recoveryRetryMs.
        transaction->nextRecoveryAttemptMs = nowMs + recoveryRetryMs;
        return;
    }

    notifyProjectChanged (active.changeId);
    lastRecoveryTransactionId = active.transactionId;
    lastRecoveryError.clear();
    rememberRolledBack (active.transactionId);
    transaction.reset();
    publishPresence();
}

} // namespace ambrel
