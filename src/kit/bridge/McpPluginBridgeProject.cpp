/*
 * Keeps the exported project snapshot with its revision number and carries out the validate, set
 * and undo requests against it. refreshSnapshot re-exports the project and raises the revision
 * only when the content revision changes. applyVerified applies a snapshot, re-exports and
 * compares content revisions, restoring the previous snapshot when the apply fails, cannot be
 * verified or lands differently. handleSetJson and handleUndo run their checks before applying,
 * then update the undo record, remember the change id, notify the processor and republish
 * presence.
 */
#include "kit/bridge/McpPluginBridge.h"

#include <limits>

namespace ambrel
{

namespace
{
    juce::String candidateErrorCode (const juce::String& message)
    {
        // The candidate's size failure is the only message here containing "4 MB", so it maps to
        // MESSAGE_TOO_LARGE and every other candidate error maps to INVALID_PROJECT.
        return message.contains ("4 MB") ? "MESSAGE_TOO_LARGE" : "INVALID_PROJECT";
    }
} // namespace

juce::Result McpPluginBridge::exportSnapshot (Snapshot& out)
{
    return makeMcpSnapshot (callbacks.exportJson ? callbacks.exportJson() : juce::var(),
                            "exportJson must return a JSON object",
                            "Exported project exceeds the 4 MB limit",
                            out);
}

juce::Result McpPluginBridge::refreshSnapshot()
{
    Snapshot fresh;

    if (auto result = exportSnapshot (fresh); result.failed())
        return result;

    // The revision starts at 1 on the first export and otherwise rises by one only when the
    // content changed: an export with equal content keeps revision 5, and a changed one makes it
    // 6.
    auto revision = revisionCounter;

    if (current.isEmpty())
    {
        revision = 1;
    }
    else if (fresh.contentRevision != current.contentRevision)
    {
        // Refuses rather than wrap, leaving the current snapshot and the counter as they were.
        if (revisionCounter == std::numeric_limits<juce::int64>::max())
            return juce::Result::fail ("MCP project revision is exhausted");

        revision = revisionCounter + 1;
    }

    fresh.revision = revision;
    current = fresh;
    revisionCounter = revision;
    return juce::Result::ok();
}

juce::Result McpPluginBridge::makeCandidate (const juce::var& project, Snapshot& candidate)
{
    return makeMcpSnapshot (project, "Project must be a JSON object", "Project exceeds the 4 MB limit", candidate);
}

bool McpPluginBridge::restore (const Snapshot& previous)
{
    const auto applied = callbacks.applyJson (previous.project);
    // Success needs the re-export to match the previous content revision, not only applyJson to
    // report success.
    const auto refreshed = refreshSnapshot();
    return applied.wasOk() && refreshed.wasOk() && current.contentRevision == previous.contentRevision;
}

juce::Result McpPluginBridge::applyVerified (const Snapshot& candidate,
                                             const Snapshot& previous,
                                             Snapshot& applied,
                                             juce::String& errorCode,
                                             juce::String& errorMessage)
{
    const auto fail = [&errorCode, &errorMessage] (const juce::String& code, const juce::String& message)
    {
        errorCode = code;
        errorMessage = message;
        return juce::Result::fail (message);
    };

    const auto applyResult = callbacks.applyJson (candidate.project);
    // The refresh runs even after a failed apply, because the refreshed snapshot is what decides
    // whether the project changed and a restore is needed.
    const auto refreshResult = refreshSnapshot();

    if (applyResult.failed())
    {
        const auto text = applyResult.getErrorMessage();
        const bool unchanged = refreshResult.wasOk() && current.contentRevision == previous.contentRevision;

        // A restore is tried only when the project visibly changed. ROLLBACK_FAILED tells the
        // caller that the previous content could not be confirmed back.
        if (unchanged || restore (previous))
            return fail ("APPLY_FAILED", text.isNotEmpty() ? text : juce::String ("Could not apply project"));

        return fail ("ROLLBACK_FAILED",
                     "Apply failed and the previous project could not be restored: "
                         + (text.isNotEmpty() ? text : juce::String ("Unknown apply error")));
    }

    if (refreshResult.failed())
    {
        if (! restore (previous))
            return fail ("ROLLBACK_FAILED", "Project applied, but its state could not be verified or restored");

        return fail ("EXPORT_FAILED", refreshResult.getErrorMessage());
    }

    // Comparing content revisions catches an apply that reports success but lands on content other
    // than the validated candidate.
    if (current.contentRevision != candidate.contentRevision)
    {
        if (restore (previous))
            return fail ("APPLY_MISMATCH", "Applied project differs from the validated candidate");

        return fail ("ROLLBACK_FAILED", "Applied project differed from the candidate and rollback failed");
    }

    applied = current;
    return juce::Result::ok();
}

void McpPluginBridge::notifyProjectChanged (const juce::String& changeId)
{
    if (callbacks.onProjectChanged)
        callbacks.onProjectChanged (changeId);
}

//==============================================================================
juce::var McpPluginBridge::handleValidateJson (const Request& request)
{
    Snapshot candidate;

    if (auto result = makeCandidate (request.project, candidate); result.failed())
        return makeErrorResponse (request, candidateErrorCode (result.getErrorMessage()), result.getErrorMessage());

    if (auto result = callbacks.validateJson (candidate.project); result.failed())
        return makeErrorResponse (request, "VALIDATION_FAILED", result.getErrorMessage());

    return makeResponse (request, true, false, {}, candidate.project, {}, {}, {});
}

juce::var McpPluginBridge::handleSetJson (const Request& request)
{
    if (transaction.has_value())
        return makeErrorResponse (request, "TRANSACTION_BUSY", "Another MCP transaction is active");

    if (usedChangeIds.contains (request.changeId))
        return makeErrorResponse (request, "DUPLICATE_CHANGE", "changeId has already been used");

    // The revision check comes before the candidate checks, so a client holding a stale revision
    // gets REVISION_CONFLICT even for an invalid project.
    if (request.expectedRevision != current.revision)
        return makeErrorResponse (request, "REVISION_CONFLICT", "Project revision has changed");

    if (juce::String reason; ! checkWritable (reason))
        return makeErrorResponse (request, readOnlyErrorCode (reason), reason);

    Snapshot candidate;

    if (auto result = makeCandidate (request.project, candidate); result.failed())
        return makeErrorResponse (request, candidateErrorCode (result.getErrorMessage()), result.getErrorMessage());

    if (auto result = callbacks.validateJson (candidate.project); result.failed())
        return makeErrorResponse (request, "VALIDATION_FAILED", result.getErrorMessage());

    // A candidate equal in content to the current project applies nothing and leaves the undo
    // record alone, but it still uses up the change id, so a replay answers DUPLICATE_CHANGE.
    if (candidate.contentRevision == current.contentRevision)
    {
        usedChangeIds.remember (request.changeId);
        return makeResponse (request, true, false, request.changeId, current.project, {}, {}, {});
    }

    const auto previous = current;
    Snapshot applied;
    juce::String errorCode, errorMessage;

    if (applyVerified (candidate, previous, applied, errorCode, errorMessage).failed())
        return makeErrorResponse (request, errorCode, errorMessage);

    // Only one level of undo is kept: each successful set replaces the record with the snapshot
    // from before the apply and the content revision it led to.
    undoRecord = UndoRecord { previous, applied.contentRevision, {} };
    usedChangeIds.remember (request.changeId);
    notifyProjectChanged (request.changeId);
    publishPresence();
    return makeResponse (request, true, true, request.changeId, applied.project, {}, {}, {});
}

juce::var McpPluginBridge::handleUndo (const Request& request)
{
    if (transaction.has_value())
        return makeErrorResponse (request, "TRANSACTION_BUSY", "Another MCP transaction is active");

    if (usedChangeIds.contains (request.changeId))
        return makeErrorResponse (request, "DUPLICATE_CHANGE", "changeId has already been used");

    if (juce::String reason; ! checkWritable (reason))
        return makeErrorResponse (request, readOnlyErrorCode (reason), reason);

    if (! undoRecord.has_value())
        return makeErrorResponse (request, "NO_UNDO", "No MCP change is available to undo");

    // Undo proceeds only while the project still has the content the last MCP change produced; any
    // later change of content blocks it.
    if (current.contentRevision != undoRecord->appliedContentRevision)
        return makeErrorResponse (request, "UNDO_CONFLICT", "Project changed after the MCP update");

    if (request.expectedRevision != current.revision)
        return makeErrorResponse (request, "REVISION_CONFLICT", "Project revision has changed");

    const auto before = undoRecord->before;
    const auto previous = current;
    Snapshot restored;
    juce::String errorCode, errorMessage;

    if (applyVerified (before, previous, restored, errorCode, errorMessage).failed())
        return makeErrorResponse (request, errorCode, errorMessage);

    // Clearing the record makes a second undo answer NO_UNDO instead of applying anything.
    undoRecord.reset();
    usedChangeIds.remember (request.changeId);
    notifyProjectChanged (request.changeId);
    publishPresence();
    return makeResponse (request, true, true, request.changeId, restored.project, {}, {}, {});
}

} // namespace ambrel
