/*
 * Drives the bridge's transaction state machine through the fixture's bridge, project and test
 * clock. Each sequence is a list of Steps made by small helpers; run either moves the clock and
 * ticks, edits the project behind the bridge's back, checks the project's kick row or the status
 * payload, or sends a request and compares code, message and contentChanged. Every sequence starts
 * from a fresh bridge and the original project, so steps only depend on earlier steps of the same
 * sequence. The remaining tests read the status keys, the processor's change notices, the presence
 * file and recovery retries, and check that leases count steady time rather than wall time.
 */
#include "kit/bridge/McpBridgeFixture.h"

namespace
{
/** One step of a transaction sequence: a request with its expected answer, a clock advance (followed by a
    tick), an edit made outside the bridge, or a check of the project or the transaction status. */
struct Step
{
    // Selects which part of run a step uses; only send builds a request.
    enum class Kind
    {
        send,
        advance,
        edit,
        expectProject,
        expectStatus
    };

    // Steps made by ask stay send steps.
    Kind kind = Kind::send;
    juce::String operation;
    juce::String transactionId;
    juce::String changeId;
    juce::String expectedCode; // empty: ok
    juce::String expectedMessage; // empty: not checked
    int contentChanged = -1; // -1: not checked
    bool sameProject = false; // prepare_set with the current project
    // For advance: how far the test clock moves before the tick.
    juce::int64 milliseconds = 0;
    juce::String text; // expectProject: the kick row; expectStatus: the phase
    // For expectStatus: the expected lastRecoveryTransactionId. Unlike expectedMessage, empty is
    // compared too, so it means no recovery recorded.
    juce::String recoveryId;
    // For expectStatus: the expected lastRecoveryError, likewise compared even when empty.
    juce::String recoveryError;
};

// A send step; empty transactionId or changeId leaves the field out of the request.
Step ask (const char* operation,
          const char* transactionId,
          const char* changeId,
          const char* code = "",
          int contentChanged = -1,
          const char* message = "")
{
    Step step;
    step.operation = operation;
    step.transactionId = transactionId;
    step.changeId = changeId;
    step.expectedCode = code;
    step.contentChanged = contentChanged;
    step.expectedMessage = message;
    return step;
}

Step prepare (const char* transactionId, const char* changeId, const char* code = "")
{
    // A successful prepare_set is expected to leave the project untouched (contentChanged 0); a
    // refused one is not checked. For example prepare ("t1", "c1") expects 0, prepare ("t2", "c4",
    // "TRANSACTION_BUSY") checks nothing.
    return ask ("prepare_set", transactionId, changeId, code, code[0] == 0 ? 0 : -1);
}

Step advance (juce::int64 milliseconds)
{
    // run adds the milliseconds to the clock, then ticks the bridge so lease expiry and recovery
    // can happen.
    Step step;
    step.kind = Step::Kind::advance;
    step.milliseconds = milliseconds;
    return step;
}

Step edit()
{
    // run replaces the project directly, as an edit in the editor would, without going through the
    // bridge.
    Step step;
    step.kind = Step::Kind::edit;
    return step;
}

Step project (const char* kick)
{
    // Checks the first section's kick row.
    Step step;
    step.kind = Step::Kind::expectProject;
    step.text = kick;
    return step;
}

Step status (const char* phase, const char* recoveryId = "", const char* recoveryError = "")
{
    // Checks phase, recovery id and recovery error from a get_transaction_status request.
    Step step;
    step.kind = Step::Kind::expectStatus;
    step.text = phase;
    step.recoveryId = recoveryId;
    step.recoveryError = recoveryError;
    return step;
}

// The three kick rows differ, so one check of the project tells which state it is in.
constexpr const char* original = "x...";
constexpr const char* prepared = "xxxx"; // what every prepare_set and set_json proposes
constexpr const char* edited = "...."; // an edit made in the editor

struct Sequence
{
    const char* name;
    std::vector<Step> steps;
};

std::vector<Sequence> sequences()
{
    // A lease lasts 30000 ms: 29999 ms after prepare_set or commit the phase holds, 1 ms more ends
    // it with recovery named after the transaction. After finalize, replays of commit and finalize
    // still answer ok, and rollback puts the original back; once rolled back or expired, commit
    // and finalize report DUPLICATE_TRANSACTION while rollback and abort_transaction still succeed
    // with no change. A finalized entry lives 30000 ms from finalize, not from commit.
    return {
        { "prepare, commit, finalize, then replays and rollback",
          { prepare ("t1", "c1"),
            status ("PREPARED"),
            project (original),
            ask ("commit", "t1", "c1", "", 1),
            project (prepared),
            status ("COMMITTED"),
            ask ("commit", "t1", "", "", 1),
            ask ("finalize", "t1", "c1", "", 0),
            status ("IDLE"),
            ask ("finalize", "t1", "c1", "", 0),
            ask ("commit", "t1", "c1", "", 1),
            ask ("rollback", "t1", "c1", "", 1),
            project (original),
            ask ("commit", "t1", "c1", "DUPLICATE_TRANSACTION", -1, "transactionId has already completed"),
            ask ("finalize", "t1", "c1", "DUPLICATE_TRANSACTION"),
            ask ("rollback", "t1", "c1", "", 0),
            ask ("abort_transaction", "t1", "c1", "", 0),
            ask ("prepare_set", "t1", "c9", "DUPLICATE_TRANSACTION", -1, "transactionId has already been used") } },

        { "one transaction at a time",
          { prepare ("t1", "c1"),
            ask ("set_json", "", "c2", "TRANSACTION_BUSY", -1, "Another MCP transaction is active"),
            ask ("undo", "", "c3", "TRANSACTION_BUSY"),
            prepare ("t2", "c4", "TRANSACTION_BUSY"),
            ask ("commit", "t2", "c4", "TRANSACTION_BUSY"),
            ask ("get_json", "", "", "", 0),
            ask ("abort_transaction", "t1", "c1", "", 0),
            status ("IDLE"),
            project (original),
            ask ("commit", "t1", "c1", "DUPLICATE_TRANSACTION") } },

        { "steps out of order",
          { ask ("commit", "t1", "", "TRANSACTION_NOT_FOUND", -1, "Transaction is not prepared"),
            ask ("finalize", "t1", "", "TRANSACTION_NOT_FOUND", -1, "Transaction is not active"),
            ask ("rollback", "t1", "", "TRANSACTION_NOT_FOUND", -1, "Transaction is not active"),
            prepare ("t1", "c1"),
            ask ("finalize", "t1", "c1", "TRANSACTION_NOT_COMMITTED", -1, "Transaction must be committed first"),
            ask ("finalize", "t9", "", "TRANSACTION_BUSY"),
            prepare ("t2", "c1", "TRANSACTION_BUSY"),
            ask ("rollback", "t1", "", "", 0),
            prepare ("t2", "c1", "DUPLICATE_CHANGE") } },

        { "change id must match the transaction",
          { prepare ("t1", "c1"),
            ask ("commit", "t1", "other", "CHANGE_ID_MISMATCH", -1, "changeId does not match the transaction"),
            ask ("commit", "t1", "", "", 1),
            ask ("finalize", "t1", "other", "CHANGE_ID_MISMATCH"),
            ask ("rollback", "t1", "other", "CHANGE_ID_MISMATCH"),
            ask ("finalize", "t1", "", "", 0),
            ask ("commit", "t1", "other", "CHANGE_ID_MISMATCH"),
            ask ("rollback", "t1", "other", "CHANGE_ID_MISMATCH") } },

        { "an edit after prepare_set stops the commit",
          { prepare ("t1", "c1"),
            edit(),
            ask ("commit", "t1", "c1", "TRANSACTION_CONFLICT", -1, "Project changed after prepare_set"),
            project (edited),
            status ("PREPARED") } },

        { "an edit after commit stops finalize and rollback",
          { prepare ("t1", "c1"),
            ask ("commit", "t1", "c1", "", 1),
            edit(),
            ask ("finalize", "t1", "c1", "TRANSACTION_CONFLICT", -1, "Project changed after commit"),
            ask ("rollback", "t1", "c1", "ROLLBACK_CONFLICT", -1, "Project changed after commit"),
            project (edited),
            status ("COMMITTED") } },

        { "a prepared lease runs out",
          { prepare ("t1", "c1"),
            advance (29999),
            status ("PREPARED"),
            advance (1),
            status ("IDLE", "t1", ""),
            ask ("commit", "t1", "c1", "DUPLICATE_TRANSACTION"),
            ask ("rollback", "t1", "c1", "", 0) } },

        { "a committed lease runs out and the project is put back",
          { prepare ("t1", "c1"),
            ask ("commit", "t1", "c1", "", 1),
            advance (29999),
            project (prepared),
            advance (1),
            project (original),
            status ("IDLE", "t1", "") } },

        { "a committed lease runs out after an edit, which stays",
          { prepare ("t1", "c1"),
            ask ("commit", "t1", "c1", "", 1),
            edit(),
            advance (30000),
            project (edited),
            status ("IDLE", "t1", "Committed project changed independently; automatic rollback was skipped"),
            ask ("rollback", "t1", "c1", "DUPLICATE_TRANSACTION") } },

        { "finalize, then undo, then rollback conflicts",
          { prepare ("t1", "c1"),
            ask ("commit", "t1", "c1", "", 1),
            ask ("finalize", "t1", "c1", "", 0),
            ask ("undo", "", "u1", "", 1),
            project (original),
            ask ("rollback", "t1", "c1", "ROLLBACK_CONFLICT", -1, "Project changed after finalize") } },

        { "finalize, then rollback drops the undo",
          { prepare ("t1", "c1"),
            ask ("commit", "t1", "c1", "", 1),
            ask ("finalize", "t1", "c1", "", 0),
            ask ("rollback", "t1", "c1", "", 1),
            project (original),
            ask ("undo", "", "u1", "NO_UNDO") } },

        { "a finalized entry expires 30 s after finalize",
          { prepare ("t1", "c1"),
            ask ("commit", "t1", "c1", "", 1),
            advance (10000),
            ask ("finalize", "t1", "c1", "", 0),
            advance (29999),
            ask ("commit", "t1", "c1", "", 1),
            advance (1),
            ask ("commit", "t1", "c1", "DUPLICATE_TRANSACTION"),
            ask ("finalize", "t1", "c1", "DUPLICATE_TRANSACTION"),
            ask ("rollback", "t1", "c1", "DUPLICATE_TRANSACTION"),
            project (prepared) } },
    };
}

class McpTransactions : public McpBridgeFixture
{
protected:
    // Non-send kinds return from the switch; send falls through to the request below.
    void run (const Step& step)
    {
        switch (step.kind)
        {
            case Step::Kind::advance:
                // Time only moves here; the bridge acts on it at the tick that follows.
                clockMs += step.milliseconds;
                bridge->tick();
                return;

            case Step::Kind::edit:
                project = makeProject ("Intro", edited);
                return;

            case Step::Kind::expectProject:
                // Compares against the fixture's project, which the bridge updates when it applies
                // a change.
                EXPECT_EQ (project["sections"][0]["kick"].toString(), step.text);
                return;

            case Step::Kind::expectStatus:
            {
                // The status is asked for like any request, so it also exercises the bridge's
                // answering path.
                const auto payload = send (makeRequest ("get_transaction_status"))["payload"];
                EXPECT_EQ (payload["phase"].toString(), step.text);
                EXPECT_EQ (payload["lastRecoveryTransactionId"].toString(), step.recoveryId);
                EXPECT_EQ (payload["lastRecoveryError"].toString(), step.recoveryError);
                return;
            }

            case Step::Kind::send:
                break;
        }

        auto request = makeRequest (step.operation);

        if (step.transactionId.isNotEmpty())
            request->setProperty ("transactionId", step.transactionId);

        if (step.changeId.isNotEmpty())
            request->setProperty ("changeId", step.changeId);

        // Only these two operations carry a project: a copy of the current one for sameProject,
        // else the prepared kick row, which makes a real change.
        if (step.operation == "prepare_set" || step.operation == "set_json")
            request->setProperty ("project", step.sameProject ? copyOf (project) : makeProject ("Intro", prepared));

        // The revision is always the current one, so a refusal in a sequence never comes from a
        // stale revision.
        if (step.operation == "prepare_set" || step.operation == "set_json" || step.operation == "undo")
            request->setProperty ("expectedRevision", currentRevision());

        const auto response = send (request);
        // The message is printed on a wrong code, to show why the bridge answered as it did.
        EXPECT_EQ (codeOf (response), step.expectedCode) << messageOf (response);

        if (step.expectedMessage.isNotEmpty())
        {
            EXPECT_EQ (messageOf (response), step.expectedMessage);
        }

        // contentChanged is compared only when the step asks for 0 or 1.
        if (step.contentChanged >= 0)
        {
            EXPECT_EQ ((bool) response["contentChanged"], step.contentChanged == 1);
        }
    }
};

TEST_F (McpTransactions, StateMachine)
{
    for (const auto& sequence : sequences())
    {
        SCOPED_TRACE (sequence.name);
        // Reset before each sequence so no transaction, revision or edit carries over.
        project = makeProject ("Intro", original);
        bridge = makeBridge();

        for (size_t i = 0; i < sequence.steps.size(); ++i)
        {
            // Steps are numbered from 1 in failure traces.
            SCOPED_TRACE ("step " + std::to_string (i + 1));
            run (sequence.steps[i]);
        }
    }
}

TEST_F (McpTransactions, StatusReportsTheCandidateAndItsRevision)
{
    // While idle there is no candidate: nextJson is void and leaseUntilMs is 0.
    auto status = send (makeRequest ("get_transaction_status"))["payload"];
    const juce::StringArray keys { "phase",
                                   "transactionId",
                                   "changeId",
                                   "leaseUntilMs",
                                   "currentRevision",
                                   "currentContentRevision",
                                   "currentJson",
                                   "nextRevision",
                                   "nextContentRevision",
                                   "nextJson",
                                   "lastRecoveryTransactionId",
                                   "lastRecoveryError" };
    juce::StringArray written;

    for (const auto& property : status.getDynamicObject()->getProperties())
        written.add (property.name.toString());

    // The keys must appear in exactly this order.
    EXPECT_EQ (written, keys);
    EXPECT_TRUE (status["nextJson"].isVoid());
    EXPECT_EQ ((int) status["leaseUntilMs"], 0);
    EXPECT_TRUE (status["currentJson"].isObject());

    // A prepare_set with the same project keeps nextRevision at currentRevision; a different one
    // proposes currentRevision + 1. Either way the lease ends 30000 ms after the current clock.
    for (const bool same : { true, false })
    {
        Step step = prepare (same ? "same" : "different", same ? "c-same" : "c-different");
        step.sameProject = same;
        run (step);

        status = send (makeRequest ("get_transaction_status"))["payload"];
        EXPECT_EQ ((juce::int64) status["nextRevision"], (juce::int64) status["currentRevision"] + (same ? 0 : 1));
        EXPECT_EQ ((juce::int64) status["leaseUntilMs"], clockMs + 30000);
        EXPECT_TRUE (status["nextJson"].isObject());

        // Rolling back a prepared transaction changes nothing, and frees the bridge for the next
        // round.
        run (ask ("rollback", same ? "same" : "different", "", "", 0));
    }
}

TEST_F (McpTransactions, CommitAndRecoveryTellTheProcessorAndRenewPresence)
{
    run (prepare ("t1", "c1"));
    run (ask ("commit", "t1", "c1", "", 1));
    // The commit tells the processor once, with its changeId.
    EXPECT_EQ (changeNotices, juce::StringArray ("c1"));
    const auto committedRevision = (int) readJsonFile (bridge->getPresenceFile())["revision"];

    // Lease expiry rolls the commit back, tells the processor again with the same changeId, and
    // writes presence with the next revision.
    clockMs += 30000;
    bridge->tick();
    EXPECT_EQ (changeNotices, juce::StringArray ({ "c1", "c1" }));
    EXPECT_EQ ((int) readJsonFile (bridge->getPresenceFile())["revision"], committedRevision + 1);
}

TEST_F (McpTransactions, FailedRecoveryIsRetriedEverySecond)
{
    run (prepare ("t1", "c1"));
    run (ask ("commit", "t1", "c1", "", 1));

    // Make applying the project fail when the lease runs out.
    failApply = true;
    clockMs += 30000;
    bridge->tick();
    // Recovery failed: the commit stays, with the error recorded.
    run (status ("COMMITTED", "t1", "The project could not be applied"));
    const auto attempts = applyCount;

    // 999 ms later there is no new attempt.
    clockMs += 999;
    bridge->tick();
    EXPECT_EQ (applyCount, attempts);

    // At a full second the retry runs, succeeds, restores the original and clears the error.
    failApply = false;
    clockMs += 1;
    bridge->tick();
    EXPECT_EQ (project["sections"][0]["kick"].toString(), original);
    run (status ("IDLE", "t1", ""));
}
TEST_F (McpTransactions, LeasesAndPresenceRunOnTheSteadyClockWhateverTheWallClockDoes)
{
    // A commit left without its finalize blocks set_json for one lease, presence is renewed every five seconds,
    // and both count steady time: a wall clock set back or forward between them changes neither, and only
    // dates what is written.
    juce::String lastRecovered;

    // The wall clock is first set back a minute, then forward an hour, the offsets adding up.
    for (const juce::int64 wallClockStep : { (juce::int64) -60000, (juce::int64) 3600000 })
    {
        SCOPED_TRACE (wallClockStep);
        const auto id = juce::String (wallClockStep);
        run (ask ("prepare_set", ("t" + id).toRawUTF8(), ("c" + id).toRawUTF8(), "", 0));
        run (ask ("commit", ("t" + id).toRawUTF8(), ("c" + id).toRawUTF8(), "", 1));
        const auto committedAt = clockMs;
        // The status reports the lease as its steady end plus the wall offset in force when asked.
        // For the first round this is committedAt + 30000 − 60000; for the second, committedAt +
        // 30000 + 3540000.
        const auto leaseEndsAt = committedAt + 30000 + wallClockStepMs + wallClockStep;
        wallClockStepMs += wallClockStep;

        // Ticks every 5000 ms up to 25000: presence is dated by steady time plus the wall offset,
        // and its lease reaches 15000 ms beyond that.
        for (juce::int64 elapsed = 5000; elapsed < 30000; elapsed += 5000)
        {
            clockMs = committedAt + elapsed;
            bridge->tick();
            EXPECT_EQ ((juce::int64) readJsonFile (bridge->getPresenceFile())["updatedAtMs"], clockMs + wallClockStepMs)
                << elapsed;
            EXPECT_EQ ((juce::int64) readJsonFile (bridge->getPresenceFile())["leaseUntilMs"],
                       clockMs + wallClockStepMs + 15000);
        }

        // 1 ms before the lease ends the commit still stands, and the recovery shown is the
        // previous round's.
        clockMs = committedAt + 29999;
        bridge->tick();
        run (status ("COMMITTED", lastRecovered.toRawUTF8()));
        EXPECT_EQ ((juce::int64) send (makeRequest ("get_transaction_status"))["payload"]["leaseUntilMs"], leaseEndsAt);

        // Exactly 30000 ms of steady time after commit the lease ends whatever the wall clock did,
        // and the project is put back.
        clockMs = committedAt + 30000;
        bridge->tick();
        run (status ("IDLE", ("t" + id).toRawUTF8()));
        EXPECT_EQ (project["sections"][0]["kick"].toString(), original);
        lastRecovered = "t" + id;
    }
}
} // namespace
