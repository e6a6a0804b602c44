/*
 * Runs the single MCP project transaction through prepare_set, commit, finalize and rollback, plus
 * the shared checks that come before any project write. At most one transaction is active at a
 * time, held in transaction with its phase and a lease counted on host.now(). Finalize moves it
 * into finalizedTransactions, where repeated commit, finalize or rollback requests are answered
 * until the entry expires. completedTransactionIds and rolledBackTransactionIds keep ids after
 * that, so repeats get a duplicate error or a repeated success. The project link, used change ids
 * and undo record belong to the caller; the caller passes the current time to the expiry and
 * recovery methods.
 */
#include "kit/bridge/McpTransactions.h"

#include "kit/bridge/McpInstanceDescription.h"

#include <algorithm>
#include <limits>

namespace ambrel
{

// Returns a void var when the write may go ahead, else the error response; duplicate change, then
// revision conflict, then read-only, so a reused changeId is reported even when the revision also
// differs.
juce::var checkProjectWrite (McpTransactionHost& host,
                             const McpRequest& request,
                             const McpIdList& usedChangeIds,
                             const McpProjectLink& project)
{
    if (usedChangeIds.contains (request.changeId))
        return host.makeErrorResponse (request, "DUPLICATE_CHANGE", "changeId has already been used");

    if (request.expectedRevision != project.current().revision)
        return host.makeErrorResponse (request, "REVISION_CONFLICT", "Project revision has changed");

    // The host fills reason when the project is not writable; mcpReadOnlyErrorCode turns that text
    // into the error code.
    if (juce::String reason; ! host.checkWritable (reason))
        return host.makeErrorResponse (request, mcpReadOnlyErrorCode (reason), reason);

    return {};
}

// The failure is classified by its text alone: a message containing "4 MB" becomes
// MESSAGE_TOO_LARGE and any other becomes INVALID_PROJECT.
juce::var makeRequestCandidate (McpTransactionHost& host, const McpRequest& request, McpSnapshot& candidate)
{
    if (auto result = McpProjectLink::makeCandidate (request.project, candidate); result.failed())
    {
        const auto message = result.getErrorMessage();
        return host.makeErrorResponse (request,
                                       message.contains ("4 MB") ? "MESSAGE_TOO_LARGE" : "INVALID_PROJECT",
                                       message);
    }

    return {};
}

juce::var validateRequestCandidate (McpTransactionHost& host, const McpRequest& request, const McpSnapshot& candidate)
{
    if (auto result = host.validateCandidate (candidate.project); result.failed())
        return host.makeErrorResponse (request, "VALIDATION_FAILED", result.getErrorMessage());

    return {};
}

// Builds the candidate, then validates it; stops at the first error, so an unparsable project
// never reaches the host's validation.
juce::var makeCheckedCandidate (McpTransactionHost& host, const McpRequest& request, McpSnapshot& candidate)
{
    if (auto invalid = makeRequestCandidate (host, request, candidate); ! invalid.isVoid())
        return invalid;

    return validateRequestCandidate (host, request, candidate);
}

//==============================================================================
McpTransactions::McpTransactions (McpTransactionHost& hostToUse,
                                  McpProjectLink& projectToUse,
                                  McpIdList& usedChangeIdsToUse,
                                  std::optional<McpUndoRecord>& undoRecordToUse)
    : host (hostToUse), project (projectToUse), usedChangeIds (usedChangeIdsToUse), undoRecord (undoRecordToUse)
{
}

// Linear search by exact id; returns a pointer into the list, or nullptr when no finalized entry
// has that id.
McpFinalizedTransaction* McpTransactions::findFinalizedTransaction (const juce::String& transactionId)
{
    for (auto& entry : finalizedTransactions)
        if (entry.transactionId == transactionId)
            return &entry;

    return nullptr;
}

void McpTransactions::removeFinalizedTransaction (const juce::String& transactionId)
{
    finalizedTransactions.erase (std::remove_if (finalizedTransactions.begin(),
                                                 finalizedTransactions.end(),
                                                 [&transactionId] (const McpFinalizedTransaction& entry)
                                                 { return entry.transactionId == transactionId; }),
                                 finalizedTransactions.end());
}

// Recorded in both lists: the rolled-back list lets a repeated rollback succeed again, and the
// completed list makes commit or finalize under that id fail as a duplicate.
void McpTransactions::rememberRolledBack (const juce::String& transactionId)
{
    rolledBackTransactionIds.remember (transactionId);
    completedTransactionIds.remember (transactionId);
}

// An empty changeId in the request matches any transaction; only a different non-empty one is
// refused.
juce::var McpTransactions::checkChangeId (const McpRequest& request, const juce::String& changeId) const
{
    if (request.changeId.isNotEmpty() && request.changeId != changeId)
        return host.makeErrorResponse (request, "CHANGE_ID_MISMATCH", "changeId does not match the transaction");

    return {};
}

// Checks in order: id already completed, no active transaction, another id active, changeId
// mismatch. On failure failure holds the response and nullptr is returned; on success it points
// into transaction.
McpTransaction* McpTransactions::findRequestedTransaction (const McpRequest& request,
                                                           const char* notFoundMessage,
                                                           juce::var& failure)
{
    if (completedTransactionIds.contains (request.transactionId))
    {
        failure = host.makeErrorResponse (request, "DUPLICATE_TRANSACTION", "transactionId has already completed");
        return nullptr;
    }

    if (! transaction.has_value())
    {
        failure = host.makeErrorResponse (request, "TRANSACTION_NOT_FOUND", notFoundMessage);
        return nullptr;
    }

    if (transaction->transactionId != request.transactionId)
    {
        failure = host.makeErrorResponse (request, "TRANSACTION_BUSY", "Another MCP transaction is active");
        return nullptr;
    }

    if (auto mismatch = checkChangeId (request, transaction->changeId); ! mismatch.isVoid())
    {
        failure = mismatch;
        return nullptr;
    }

    return &*transaction;
}

//==============================================================================
juce::var McpTransactions::handlePrepareSet (const McpRequest& request)
{
    // Only one transaction may be prepared or committed at a time, whatever its id.
    if (transaction.has_value())
        return host.makeErrorResponse (request, "TRANSACTION_BUSY", "Another MCP transaction is active");

    // An id is refused while its finalized entry is kept and after it reaches the completed list.
    if (findFinalizedTransaction (request.transactionId) != nullptr
        || completedTransactionIds.contains (request.transactionId))
        return host.makeErrorResponse (request, "DUPLICATE_TRANSACTION", "transactionId has already been used");

    if (auto refused = checkProjectWrite (host, request, usedChangeIds, project); ! refused.isVoid())
        return refused;

    McpSnapshot candidate;

    if (auto invalid = makeCheckedCandidate (host, request, candidate); ! invalid.isVoid())
        return invalid;

    // The revision rises only when content changes: revision 7 with new content gives 8, identical
    // content keeps 7, and a revision already at the int64 maximum stays there.
    candidate.revision = project.current().revision;

    if (candidate.contentRevision != project.current().contentRevision
        && project.current().revision < std::numeric_limits<juce::int64>::max())
        candidate.revision = project.current().revision + 1;

    McpTransaction prepared;
    prepared.transactionId = request.transactionId;
    prepared.changeId = request.changeId;
    prepared.before = project.current();
    prepared.next = candidate;
    // The lease runs on host.now(); commit and finalize compare against it, and
    // recoverExpiredTransaction acts once it has passed.
    prepared.leaseUntilMs = host.now() + transactionLeaseMs;
    prepared.phase = McpTransaction::Phase::prepared;
    transaction = prepared;

    // The change id is used up at prepare time, so it stays used even if the transaction is later
    // rolled back or expires.
    usedChangeIds.remember (request.changeId);
    // The reply carries the current project, not the candidate, since nothing is applied until
    // commit.
    return host.makeResponse (request, true, false, request.changeId, project.current().project, {}, {}, {});
}

juce::var McpTransactions::handleCommit (const McpRequest& request)
{
    // A commit repeated after finalize is answered from the kept entry, reporting a change if its
    // content moved between before and after.
    if (const auto* entry = findFinalizedTransaction (request.transactionId))
    {
        if (auto mismatch = checkChangeId (request, entry->changeId); ! mismatch.isVoid())
            return mismatch;

        return host.makeResponse (request,
                                  true,
                                  entry->before.contentRevision != entry->after.contentRevision,
                                  entry->changeId,
                                  entry->after.project,
                                  {},
                                  {},
                                  {});
    }

    juce::var failure;
    auto* requested = findRequestedTransaction (request, "Transaction is not prepared", failure);

    if (requested == nullptr)
        return failure;

    auto& active = *requested;

    // A repeated commit reapplies nothing and answers as the first commit did.
    if (active.phase == McpTransaction::Phase::committed)
        return host.makeResponse (request,
                                  true,
                                  active.before.contentRevision != active.applied.contentRevision,
                                  active.changeId,
                                  active.applied.project,
                                  {},
                                  {},
                                  {});

    const auto commitTime = host.now();

    // The lease end is exclusive: a commit at exactly leaseUntilMs has expired.
    if (commitTime >= active.leaseUntilMs)
        return host.makeErrorResponse (request, "TRANSACTION_EXPIRED", "Transaction has expired");

    // Both the revision and the content must still be those captured at prepare_set.
    if (project.current().contentRevision != active.before.contentRevision
        || project.current().revision != active.before.revision)
        return host.makeErrorResponse (request, "TRANSACTION_CONFLICT", "Project changed after prepare_set");

    if (juce::String reason; ! host.checkWritable (reason))
        return host.makeErrorResponse (request, mcpReadOnlyErrorCode (reason), reason);

    // A candidate with the prepared content is committed without touching the project, so no
    // change is notified or published.
    if (active.next.contentRevision == active.before.contentRevision)
    {
        active.applied = project.current();
        active.phase = McpTransaction::Phase::committed;
        active.leaseUntilMs = commitTime + transactionLeaseMs;
        return host.makeResponse (request, true, false, active.changeId, project.current().project, {}, {}, {});
    }

    const auto next = active.next;
    const auto before = active.before;
    McpSnapshot applied;
    juce::String errorCode, errorMessage;

    // On failure the transaction stays prepared, and the error code and message come from the
    // project link.
    if (project.applyVerified (next, before, applied, errorCode, errorMessage).failed())
        return host.makeErrorResponse (request, errorCode, errorMessage);

    // The lease restarts from the commit time, so finalize or rollback gets a full lease after a
    // late commit.
    active.applied = applied;
    active.phase = McpTransaction::Phase::committed;
    active.leaseUntilMs = commitTime + transactionLeaseMs;
    const auto changeId = active.changeId;
    host.notifyProjectChanged (changeId);
    host.publishPresence();
    return host.makeResponse (request, true, true, changeId, applied.project, {}, {}, {});
}

juce::var McpTransactions::handleFinalize (const McpRequest& request)
{
    // A repeated finalize reports no change; the project was already changed by commit.
    if (const auto* entry = findFinalizedTransaction (request.transactionId))
    {
        if (auto mismatch = checkChangeId (request, entry->changeId); ! mismatch.isVoid())
            return mismatch;

        return host.makeResponse (request, true, false, entry->changeId, entry->after.project, {}, {}, {});
    }

    juce::var failure;
    auto* requested = findRequestedTransaction (request, "Transaction is not active", failure);

    if (requested == nullptr)
        return failure;

    // A copy, because transaction.reset() below destroys the object requested points to while its
    // fields are still needed for the reply.
    const auto active = *requested;

    if (active.phase == McpTransaction::Phase::prepared)
        return host.makeErrorResponse (request, "TRANSACTION_NOT_COMMITTED", "Transaction must be committed first");

    const auto finalizeTime = host.now();

    if (finalizeTime >= active.leaseUntilMs)
        return host.makeErrorResponse (request, "TRANSACTION_EXPIRED", "Transaction has expired");

    // Only content matters here; a revision change without new content does not block finalize.
    if (project.current().contentRevision != active.applied.contentRevision)
        return host.makeErrorResponse (request, "TRANSACTION_CONFLICT", "Project changed after commit");

    McpFinalizedTransaction entry;
    entry.transactionId = active.transactionId;
    entry.changeId = active.changeId;
    entry.before = active.before;
    entry.after = active.applied;
    // The entry lasts at least one full lease after finalize: with leaseUntilMs 50000 and
    // finalizeTime plus the lease 60000, it expires at 60000.
    entry.expiresAtMs = juce::jmax (active.leaseUntilMs, finalizeTime + transactionLeaseMs);

    // An undo record is made only when content changed, and it replaces any earlier record.
    if (active.before.contentRevision != active.applied.contentRevision)
        undoRecord = McpUndoRecord { active.before, active.applied.contentRevision, active.transactionId };

    finalizedTransactions.push_back (entry);
    transaction.reset();
    return host.makeResponse (request, true, false, active.changeId, project.current().project, {}, {}, {});
}

juce::var McpTransactions::handleRollback (const McpRequest& request)
{
    const auto& transactionId = request.transactionId;

    if (const auto* found = findFinalizedTransaction (transactionId))
    {
        // Copied because removeFinalizedTransaction below erases the entry found points to.
        const auto entry = *found;

        if (auto mismatch = checkChangeId (request, entry.changeId); ! mismatch.isVoid())
            return mismatch;

        if (project.current().contentRevision != entry.after.contentRevision)
            return host.makeErrorResponse (request, "ROLLBACK_CONFLICT", "Project changed after finalize");

        // Nothing was changed, so there is nothing to restore; the entry is dropped and the id
        // recorded.
        if (entry.before.contentRevision == entry.after.contentRevision)
        {
            removeFinalizedTransaction (transactionId);
            rememberRolledBack (transactionId);
            return host.makeResponse (request, true, false, entry.changeId, project.current().project, {}, {}, {});
        }

        McpSnapshot restored;
        juce::String errorCode, errorMessage;

        if (project.putBackVerified (entry.before, entry.after, restored, errorCode, errorMessage).failed())
            return host.makeErrorResponse (request, errorCode, errorMessage);

        host.notifyProjectChanged (entry.changeId);

        // The undo record is dropped only when it belongs to this transaction; an unrelated record
        // is kept.
        if (undoRecord.has_value() && undoRecord->transactionId == transactionId)
            undoRecord.reset();

        removeFinalizedTransaction (transactionId);
        rememberRolledBack (transactionId);
        host.publishPresence();
        return host.makeResponse (request, true, true, entry.changeId, restored.project, {}, {}, {});
    }

    // A rollback repeated after success answers success again with the request's changeId. An id
    // that only reached the completed list falls through and gets DUPLICATE_TRANSACTION.
    if (rolledBackTransactionIds.contains (transactionId))
        return host.makeResponse (request, true, false, request.changeId, project.current().project, {}, {}, {});

    juce::var failure;
    auto* requested = findRequestedTransaction (request, "Transaction is not active", failure);

    if (requested == nullptr)
        return failure;

    // Copied for the same reason as in finalize: transaction.reset() destroys the original.
    const auto active = *requested;

    if (active.phase == McpTransaction::Phase::committed)
    {
        if (project.current().contentRevision != active.applied.contentRevision)
            return host.makeErrorResponse (request, "ROLLBACK_CONFLICT", "Project changed after commit");

        if (active.before.contentRevision != active.applied.contentRevision)
        {
            McpSnapshot restored;
            juce::String errorCode, errorMessage;

            if (project.putBackVerified (active.before, active.applied, restored, errorCode, errorMessage).failed())
                return host.makeErrorResponse (request, errorCode, errorMessage);

            host.notifyProjectChanged (active.changeId);
            transaction.reset();
            rememberRolledBack (transactionId);
            host.publishPresence();
            return host.makeResponse (request, true, true, active.changeId, restored.project, {}, {}, {});
        }
    }

    // Reached for a prepared transaction, or a committed one whose content never changed: nothing
    // to restore, so the transaction is just discarded.
    transaction.reset();
    rememberRolledBack (transactionId);
    return host.makeResponse (request, true, false, active.changeId, project.current().project, {}, {}, {});
}

juce::var McpTransactions::handleGetTransactionStatus (const McpRequest& request)
{
    // Fields are zero, empty or void when no transaction is active. The lease end moves to the
    // wall clock by its remaining time: steady now 500, lease end 800, wall clock 1000000 gives
    // 1000300.
    juce::DynamicObject::Ptr status (new juce::DynamicObject());
    const auto* active = transaction.has_value() ? &*transaction : nullptr;

    status->setProperty ("phase",
                         active == nullptr                                   ? "IDLE"
                         : active->phase == McpTransaction::Phase::committed ? "COMMITTED"
                                                                             : "PREPARED");
    status->setProperty ("transactionId", active != nullptr ? active->transactionId : juce::String());
    status->setProperty ("changeId", active != nullptr ? active->changeId : juce::String());
    // The lease runs on the steady clock; a reader gets its end as a date.
    status->setProperty ("leaseUntilMs",
                         active != nullptr ? host.wallClockNow() + (active->leaseUntilMs - host.now())
                                           : (juce::int64) 0);
    status->setProperty ("currentRevision", project.current().revision);
    status->setProperty ("currentContentRevision", project.current().contentRevision);
    status->setProperty ("currentJson", project.current().project);
    status->setProperty ("nextRevision", active != nullptr ? active->next.revision : (juce::int64) 0);
    status->setProperty ("nextContentRevision", active != nullptr ? active->next.contentRevision : juce::String());
    status->setProperty ("nextJson", active != nullptr ? active->next.project : juce::var());
    status->setProperty ("lastRecoveryTransactionId", lastRecoveryTransactionId);
    status->setProperty ("lastRecoveryError", lastRecoveryError);

    return host.makeResponse (request, true, false, {}, {}, {}, {}, juce::var (status.get()));
}

//==============================================================================
void McpTransactions::expireFinalizedTransactions (juce::int64 nowMs)
{
    // Removes each expired entry one at a time, searching again after every erase; each id moves
    // to the completed list, so later repeats get DUPLICATE_TRANSACTION instead of a replayed
    // answer.
    while (! finalizedTransactions.empty())
    {
        auto expired =
            std::find_if (finalizedTransactions.begin(),
                          finalizedTransactions.end(),
                          [nowMs] (const McpFinalizedTransaction& entry) { return nowMs >= entry.expiresAtMs; });

        if (expired == finalizedTransactions.end())
            return;

        completedTransactionIds.remember (expired->transactionId);
        finalizedTransactions.erase (expired);
    }
}

void McpTransactions::recoverExpiredTransaction (juce::int64 nowMs)
{
    // Does nothing while no transaction is active or its lease has not yet run out.
    if (! transaction.has_value() || nowMs < transaction->leaseUntilMs)
        return;

    const auto active = *transaction;

    // A prepared transaction never changed the project, so on expiry it is only recorded as rolled
    // back.
    if (active.phase == McpTransaction::Phase::prepared)
    {
        lastRecoveryTransactionId = active.transactionId;
        lastRecoveryError.clear();
        rememberRolledBack (active.transactionId);
        transaction.reset();
        return;
    }

    if (nowMs < active.nextRecoveryAttemptMs)
        return;

    // The project is refreshed before comparing, so the check below sees any change made
    // elsewhere; on failure recovery is tried again after recoveryRetryMs.
    if (auto refreshed = project.refresh(); refreshed.failed())
    {
        host.setLastError (refreshed.getErrorMessage());
        transaction->nextRecoveryAttemptMs = nowMs + recoveryRetryMs;
        return;
    }

    // Someone else changed the committed content, so it is left as it is; the id is completed but
    // not rolled back, and a later rollback request gets DUPLICATE_TRANSACTION.
    if (project.current().contentRevision != active.applied.contentRevision)
    {
        lastRecoveryTransactionId = active.transactionId;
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

    McpSnapshot restored;
    juce::String errorCode, errorMessage;

    // On failure the transaction stays committed and is retried after recoveryRetryMs, with the
    // error kept for the status report.
    if (project.putBackVerified (active.before, active.applied, restored, errorCode, errorMessage).failed())
    {
        host.setLastError ("Automatic MCP rollback failed: " + errorMessage);
        lastRecoveryTransactionId = active.transactionId;
        lastRecoveryError = errorMessage;
        transaction->nextRecoveryAttemptMs = nowMs + recoveryRetryMs;
        return;
    }

    host.notifyProjectChanged (active.changeId);
    lastRecoveryTransactionId = active.transactionId;
    lastRecoveryError.clear();
    rememberRolledBack (active.transactionId);
    transaction.reset();
    host.publishPresence();
}

} // namespace ambrel
