#pragma once

#include "kit/bridge/McpCanonicalJson.h"

#include <functional>
#include <utility>

namespace ambrel
{

/** What an apply of a project did: stored it (ok), refused it by its own check of the project, changing
    nothing (refused), or failed otherwise. A plain failed result converts to the last. */
struct McpApplyOutcome
{
    McpApplyOutcome (juce::Result resultToUse) : result (std::move (resultToUse)) {}

    /** The apply's check refused the project before anything changed; the message says why. */
    static McpApplyOutcome refusedBecause (const juce::String& message)
    {
        McpApplyOutcome outcome (juce::Result::fail (message));
        outcome.refused = true;
        return outcome;
    }

    juce::Result result;
    bool refused = false;
};

/** The bridge's hold on the instance's project: the snapshot last exported with its revision, and the
    verified apply that puts a project in place, checks that the instance then exports exactly it, and puts
    the previous one back when not. Message thread.

    A put-back (an undo, a rollback, the previous project after a failed apply) goes through its own call: what
    it puts back is a project this instance exported, which the instance may hold in a form the strict apply
    refuses, so the instance puts back the song it kept rather than reading the export again.
*/
class McpProjectLink
{
public:
    using Apply = std::function<McpApplyOutcome (const juce::var&)>;

    /** exportJson gives the project in portable form (void when there is none); applyJson makes a project
        the instance's project; putBackJson puts back a project the instance exported before an apply replaced
        it; holdProject runs a step with the project held, so that nothing else changes it meanwhile (see
        McpPluginBridge::Callbacks::holdProject). */
    McpProjectLink (std::function<juce::var()> exportJson,
                    Apply applyJson,
                    Apply putBackJson,
                    std::function<void (const std::function<void()>&)> holdProject);

    /** The project as last exported; empty until the first export. */
    const McpSnapshot& current() const noexcept { return snapshot; }

    /** The current revision: 1 at the first export, one more at each export whose content changed. */
    juce::int64 revision() const noexcept { return revisionCounter; }

    /** Exports the project and makes it current. Fails, keeping the current snapshot, when the export is not a
        JSON object or too large, or when the revision cannot grow any more. An export that writes the same text
        as the current snapshot, or as the expected one, takes that snapshot's text and content revision. */
    juce::Result refresh (const McpSnapshot* expected = nullptr);

    /** Canonicalises a project sent by the tool into a candidate with revision 0. */
    static juce::Result makeCandidate (const juce::var& project, McpSnapshot& candidate);

    /** Who checks a candidate: the bridge's validateJson before the apply (a refusal by the apply is then an
        "APPLY_FAILED" like any failure), or the apply alone, whose refusal is then a "VALIDATION_FAILED". */
    enum class Check
    {
        beforeTheApply,
        byTheApply
    };

    /** Applies the candidate and exports again, in one hold of the project; the result must be the candidate.
        On failure the previous project is put back, in the same hold, and the error code and message say what happened ("APPLY_FAILED", "EXPORT_FAILED",
        "APPLY_MISMATCH", or "ROLLBACK_FAILED" when even that failed). applied receives the new current
        snapshot on success. */
    juce::Result applyVerified (const McpSnapshot& candidate,
                                const McpSnapshot& previous,
                                McpSnapshot& applied,
                                juce::String& errorCode,
                                juce::String& errorMessage,
                                Check check = Check::beforeTheApply);

    /** applyVerified for a project that was current before (the bridge's undo and rollbacks): before is put
        back through putBackJson, checked and, on failure, current put back again, with the same error codes. */
    juce::Result putBackVerified (const McpSnapshot& before,
                                  const McpSnapshot& current,
                                  McpSnapshot& restored,
                                  juce::String& errorCode,
                                  juce::String& errorMessage);

private:
    std::function<juce::var()> exportJson;
    Apply applyJson;
    Apply putBackJson;
    std::function<void (const std::function<void()>&)> holdProject;
    McpSnapshot snapshot;
    juce::int64 revisionCounter = 0;

    juce::Result exportSnapshot (McpSnapshot& out, const McpSnapshot* expected);
    bool restore (const McpSnapshot& previous);
    void runHeld (const std::function<void()>& step);
    juce::Result applyAndCheck (const Apply& apply,
                                const McpSnapshot& candidate,
                                const McpSnapshot& previous,
                                McpSnapshot& applied,
                                juce::String& errorCode,
                                juce::String& errorMessage,
                                bool refusalIsValidation);
};

} // namespace ambrel
