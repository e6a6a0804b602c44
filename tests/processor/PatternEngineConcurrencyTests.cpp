/*
 * Checks that the engine's spin lock knows which thread holds it, that each public engine
 * operation leaves the lock free when it returns, and that an editing thread and a reading thread
 * running at once both finish. The stress test runs two std::async tasks that share three atomics.
 * The editor starts only once blocksWalked is non-zero. The reader loops until stop is set, which
 * happens after the editor finishes or its wait times out.
 */
#include "EngineTestSupport.h"

#include "processor/engine/SectionParameter.h"

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

using namespace EngineTestSupport;

namespace
{
// Empty fixture; it only groups these tests under EngineTest's setup.
class PatternEngineConcurrency : public EngineTest
{
};
} // namespace

TEST_F (PatternEngineConcurrency, SpinLockKnowsItsHolder)
{
    EngineSpinLock lock;
    EXPECT_FALSE (lock.isHeldByCurrentThread());

    {
        const EngineSpinLock::ScopedLockType hold (lock);
        EXPECT_TRUE (lock.isHeldByCurrentThread());

        // The query runs on another thread while hold is still in scope, because get() blocks
        // until that thread returns; tryEnter there must fail and must not report the lock as its
        // own.
        auto otherThread = std::async (std::launch::async,
                                       [&] { return std::make_pair (lock.isHeldByCurrentThread(), lock.tryEnter()); });
        const auto [heldThere, enteredThere] = otherThread.get();
        EXPECT_FALSE (heldThere);
        EXPECT_FALSE (enteredThere);
    }

    EXPECT_FALSE (lock.isHeldByCurrentThread());
    // Once the scoped hold is gone, tryEnter succeeds and takes the lock, so exit() is needed to
    // leave it free for the fixture.
    EXPECT_TRUE (lock.tryEnter());
    lock.exit();
}

TEST_F (PatternEngineConcurrency, EveryLockingOperationReleasesTheLock)
{
    PatternEngine engine;
    engine.loadPattern (TestPatterns::make ("P", { { 0, "x...x..." }, { 1, "....x" } }));

    // Some lambdas nest calls, such as setActiveChain around getCurrentPattern, so the inner call
    // and the outer call must each release the lock.
    const std::function<void()> operations[] = {
        [&] { engine.getCurrentPattern(); },
        [&] { engine.setStep (0, 2, 90); },
        [&] { engine.changeRatchet (0, 2, 2); },
        [&] { engine.revertStep (0, 2); },
        [&] { engine.getStepAtBeat (0, 1.5); },
        [&] { engine.setNoteLayerNote (0, 35); },
        [&] {
            engine.setChannelMap ({ { 0, 2 } });
        },
        [&] { engine.setActiveOutputProfile ("multi_channel", true, false); },
        [&] { engine.setActiveOutputProfile ("gm_standard", false, true); },
        [&] { engine.setFillActive (true); },
        [&] {
            engine.loadPattern (TestPatterns::make ("Q", { { 2, "x.x." } }));
        },
        [&] { engine.setFillActive (false); },
        [&] { engine.setActiveChain ({ engine.getCurrentPattern() }); },
        [&] { engine.setSectionedProject (engine.getSectionedProject()); },
        [&] { engine.getSectionName (0); },
        [&] { engine.reloadOutputProfiles (nullptr, true); },
        [&] { engine.clearClockDivisions(); },
    };

    for (size_t i = 0; i < std::size (operations); ++i)
    {
        operations[i]();
        // The index is streamed into the message so that a failure names the operation that left
        // the lock taken.
        EXPECT_TRUE (lockIsFree (engine)) << "operation " << i;
        EXPECT_FALSE (engine.engineLock.isHeldByCurrentThread()) << "operation " << i;
    }
}

TEST_F (PatternEngineConcurrency, EditorAndAudioThreadsNeverDeadlock)
{
    PatternEngine engine;
    SectionParameter parameter (engine);
    engine.loadPattern (TestPatterns::make ("Start", { { 0, "a.......a......." }, { 1, "....a.......a..." } }));

    std::atomic<bool> stop { false };
    std::atomic<long> blocksWalked { 0 };
    std::atomic<long> inconsistentRows { 0 };

    // The "audio thread": walks the rows under the lock as the sequencer does, reads the routing without
    // allocating, and asks the section parameter for its index. Like a real one it leaves the processor
    // between blocks, so that the lock is not held in a loop that starves the editing thread.
    auto audio = std::async (std::launch::async,
                             [&]
                             {
                                 // Reused across blocks and filled by each
                                 // getNoteLayerNotesUnlocked call, so the loop does not build a
                                 // new list per row.
                                 NoteLayerNoteList notes;

                                 do
                                 {
                                     {
                                         // The scoped lock covers only the row walk and the
                                         // sections read; the calls after this block run with the
                                         // lock already released.
                                         const PatternEngine::ScopedLock lock (engine.engineLock);

                                         for (const auto& [row, stepRow] : engine.rows)
                                         {
                                             // Every row this test loads is expected to have 16 to
                                             // 32 steps, so any other count is read as a row seen
                                             // half-replaced by the editor.
                                             if (stepRow.stepCount < 16 || stepRow.stepCount > 32)
                                                 ++inconsistentRows;

                                             // The Unlocked variants take the held ScopedLock as
                                             // an argument, so they can only be called from inside
                                             // this locked block.
                                             engine.getNoteLayerNotesUnlocked (lock, row, notes);
                                             (void) engine.getInstrumentChannelUnlocked (lock, row);
                                         }

                                         (void) engine.project->sections.size();
                                     }

                                     (void) engine.octaveOffset.load();
                                     (void) parameter.valueToIndex (parameter.getValue());
                                     (void) engine.hasInstrumentRow (3);
                                     ++blocksWalked;
                                     // Yielding after each block gives the editing thread a chance
                                     // to take the lock between walks.
                                     std::this_thread::yield();
                                 } while (! stop.load());
                             });

    // The "message thread": every kind of edit, many times, once the audio thread runs (on a loaded machine
    // it may start late, and edits made before it would test nothing, or leave it with no block walked).
    auto editor =
        std::async (std::launch::async,
                    [&]
                    {
                        // Spins until the reader has walked one block, so that every edit overlaps
                        // with reading.
                        while (blocksWalked.load() == 0)
                            std::this_thread::yield();

                        for (int i = 0; i < 400; ++i)
                        {
                            // Rows 0 to 5 and steps 0 to 15 are cycled, and velocity takes the
                            // values 0, 60 and 120 in turn.
                            engine.setStep (i % 6, i % 16, (i % 3) * 60);
                            engine.changeRatchet (i % 6, (i * 7) % 16, (i % 2) != 0 ? 1 : -1);
                            engine.revertStep (i % 6, i % 16);
                            // Offsets from -4 to 4.
                            engine.setOctaveOffset (i % 9 - 4);
                            engine.setFillActive ((i % 4) < 2);

                            // Every tenth pass replaces the whole pattern, so the reader sees rows
                            // swapped out during its walk.
                            if (i % 10 == 0)
                                engine.loadPattern (TestPatterns::make ("P" + std::to_string (i),
                                                                        { { i % 6, "x.x.x.x.g.g.a.a.[xa]" } }));

                            if (i % 25 == 0)
                            {
                                // On passes 0, 25, …, 375 the first section is copied onto the
                                // end, so the section count keeps growing while the parameter is
                                // set to index 0, 1 or 2.
                                auto project = engine.getSectionedProject();
                                project.sections.push_back (project.sections.front());
                                engine.setSectionedProject (project);
                                parameter.setValue (parameter.indexToValue (i % 3));
                            }

                            // Passes 0, 100, 200 and 300 pick multi_channel; passes 50, 150, 250
                            // and 350 pick gm_standard.
                            if (i % 50 == 0)
                                engine.setActiveOutputProfile ((i % 100) == 0 ? "multi_channel" : "gm_standard");

                            (void) parameter.getText (0.5f, 0);
                        }
                    });

    // The editor is waited on first, and stop is set only afterwards, so the reader keeps walking
    // during every edit yet still ends if the editor hangs.
    const auto editorStatus = editor.wait_for (std::chrono::seconds (60));
    stop.store (true);
    const auto audioStatus = audio.wait_for (std::chrono::seconds (60));

    // The destructor of a future from std::async waits for its task, so a task that is really
    // stuck still blocks at the end of the test after this assertion fails.
    ASSERT_EQ (editorStatus, std::future_status::ready) << "the editing thread is stuck";
    ASSERT_EQ (audioStatus, std::future_status::ready) << "the reading thread is stuck";
    EXPECT_GT (blocksWalked.load(), 0);
    EXPECT_EQ (inconsistentRows.load(), 0);
    EXPECT_TRUE (lockIsFree (engine));
}
