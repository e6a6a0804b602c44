/*
 * Connects the bridge to the instance's project through four callbacks: export, apply, put back
 * and hold. refresh exports the project into snapshot and numbers its revisions. applyVerified and
 * putBackVerified run the apply, a fresh export and a comparison inside one hold. When the result
 * is not the candidate, they put the previous project back through putBackJson. Every path that
 * applies anything ends in refresh, so snapshot and revisionCounter always describe what the
 * instance reported last.
 */
#include "kit/bridge/McpProjectLink.h"

#include <limits>

namespace ambrel
{

McpProjectLink::McpProjectLink (std::function<juce::var()> exportJsonToUse,
                                Apply applyJsonToUse,
                                Apply putBackJsonToUse,
                                std::function<void (const std::function<void()>&)> holdProjectToUse)
    : exportJson (std::move (exportJsonToUse))
    , applyJson (std::move (applyJsonToUse))
    , putBackJson (std::move (putBackJsonToUse))
    , holdProject (std::move (holdProjectToUse))
{
}

juce::Result McpProjectLink::exportSnapshot (McpSnapshot& out, const McpSnapshot* expected)
{
    // With no exportJson, a void var goes through the same checks as any other export. The current
    // snapshot and the expected one are passed along as references for the result.
    return makeMcpSnapshot (exportJson ? exportJson() : juce::var(),
                            "exportJson must return a JSON object",
                            "Exported project exceeds the 4 MB limit",
                            out,
                            { &snapshot, expected });
}

juce::Result McpProjectLink::refresh (const McpSnapshot* expected)
{
    McpSnapshot fresh;

    if (auto result = exportSnapshot (fresh, expected); result.failed())
        return result;

    // Revisions run like this: the first export gives 1, an export with unchanged content keeps
    // the number, and a changed export turns 5 into 6. A failure leaves snapshot and the counter
    // untouched.
    auto revision = revisionCounter;

    // An empty snapshot restarts numbering at 1, whatever the counter held.
    if (snapshot.isEmpty())
    {
        revision = 1;
    }
    else if (fresh.contentRevision != snapshot.contentRevision)
    {
        if (revisionCounter == std::numeric_limits<juce::int64>::max())
            return juce::Result::fail ("MCP project revision is exhausted");

        revision = revisionCounter + 1;
    }

    fresh.revision = revision;
    snapshot = fresh;
    revisionCounter = revision;
    return juce::Result::ok();
}

juce::Result McpProjectLink::makeCandidate (const juce::var& project, McpSnapshot& candidate)
{
    return makeMcpSnapshot (project, "Project must be a JSON object", "Project exceeds the 4 MB limit", candidate);
}

bool McpProjectLink::restore (const McpSnapshot& previous)
{
    // The refresh runs even when the put-back failed, so the snapshot shows what the instance now
    // holds. Success needs both calls to pass and the content to equal previous.
    const auto applied = putBackJson (previous.project).result;
    const auto refreshed = refresh (&previous);
    return applied.wasOk() && refreshed.wasOk() && snapshot.contentRevision == previous.contentRevision;
}

void McpProjectLink::runHeld (const std::function<void()>& step)
{
    // A change from elsewhere between the apply and its check would read as a mismatch, and the rollback would
    // then put the previous project over it.
    if (holdProject)
        holdProject (step);
    else
        step();
}

juce::Result McpProjectLink::applyVerified (const McpSnapshot& candidate,
                                            const McpSnapshot& previous,
                                            McpSnapshot& applied,
                                            juce::String& errorCode,
                                            juce::String& errorMessage,
                                            Check check)
{
    auto result = juce::Result::ok();
    runHeld (
        [&]
        {
            // With Check::byTheApply, a refusal by the apply is reported as VALIDATION_FAILED
            // rather than APPLY_FAILED.
            result = applyAndCheck (applyJson,
                                    candidate,
                                    previous,
                                    applied,
                                    errorCode,
                                    errorMessage,
                                    check == Check::byTheApply);
        });
    return result;
}

juce::Result McpProjectLink::putBackVerified (const McpSnapshot& before,
                                              const McpSnapshot& current,
                                              McpSnapshot& restored,
                                              juce::String& errorCode,
                                              juce::String& errorMessage)
{
    auto result = juce::Result::ok();
    // Put-backs never treat a refusal as validation.
    runHeld ([&] { result = applyAndCheck (putBackJson, before, current, restored, errorCode, errorMessage, false); });
    return result;
}

juce::Result McpProjectLink::applyAndCheck (const Apply& apply,
                                            const McpSnapshot& candidate,
                                            const McpSnapshot& previous,
                                            McpSnapshot& applied,
                                            juce::String& errorCode,
                                            juce::String& errorMessage,
                                            bool refusalIsValidation)
{
    const auto fail = [&errorCode, &errorMessage] (const juce::String& code, const juce::String& message)
    {
        errorCode = code;
        errorMessage = message;
        return juce::Result::fail (message);
    };

    const auto applyOutcome = apply (candidate.project);
    const auto& applyResult = applyOutcome.result;
    // The export runs before the apply result is inspected, so every branch below can compare
    // against what the instance now holds.
    const auto refreshResult = refresh (&candidate);

    if (applyResult.failed())
    {
        const auto text = applyResult.getErrorMessage();
        // When a failed apply left the content as it was, no put-back is needed; otherwise restore
        // is attempted.
        const bool unchanged = refreshResult.wasOk() && snapshot.contentRevision == previous.contentRevision;

        if (unchanged || restore (previous))
            return fail (applyOutcome.refused && refusalIsValidation ? "VALIDATION_FAILED" : "APPLY_FAILED",
                         text.isNotEmpty() ? text : juce::String ("Could not apply project"));

        return fail ("ROLLBACK_FAILED",
                     "Apply failed and the previous project could not be restored: "
                         + (text.isNotEmpty() ? text : juce::String ("Unknown apply error")));
    }

    if (refreshResult.failed())
    {
        // The apply worked but cannot be confirmed, so the previous project is put back anyway.
        if (! restore (previous))
            return fail ("ROLLBACK_FAILED", "Project applied, but its state could not be verified or restored");

        return fail ("EXPORT_FAILED", refreshResult.getErrorMessage());
    }

    if (snapshot.contentRevision != candidate.contentRevision)
    {
        if (restore (previous))
            return fail ("APPLY_MISMATCH", "Applied project differs from the validated candidate");

        return fail ("ROLLBACK_FAILED", "Applied project differed from the candidate and rollback failed");
    }

    // snapshot was just set by the refresh above and matches the candidate's content.
    applied = snapshot;
    return juce::Result::ok();
}

} // namespace ambrel
