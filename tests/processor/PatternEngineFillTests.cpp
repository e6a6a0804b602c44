/*
 * Exercises the engine's fill mode. In fill mode, setFillActive swaps the current pattern for
 * PatternEngine::makeChaosVariation of it and keeps the unvaried pattern as the fill base. The
 * fixture holds one engine and a three-row backbeat, and changedSteps reads fillChangedSteps under
 * engineLock. The tests check that edits made while the fill is on land in the base and the
 * variation is rebuilt over it, and that turning the fill off restores the edited base. They also
 * check that repeated or on-off-on requests are stable, and that a load while on either re-varies
 * the new pattern or, when it has no rows, ends the fill.
 */
#include "EngineTestSupport.h"

using namespace EngineTestSupport;

namespace
{
class PatternEngineFill : public EngineTest
{
protected:
    PatternEngine engine;

    // Built by an immediately invoked lambda so the section can be set after TestPatterns::make;
    // rows 0, 1 and 4 each get a 16-step line.
    Pimbra::PatternData backbeat = []
    {
        auto pattern =
            TestPatterns::make ("Backbeat",
                                { { 0, "a.......a......." }, { 1, "....a.......a..." }, { 4, "x.x.x.x.x.x.x.x." } });
        pattern.section = "Basic Patterns";
        return pattern;
    }();

    // Copies fillChangedSteps while holding engineLock and returns the copy, so the lock is
    // released before the test compares it.
    PatternEngine::StepSetMap changedSteps()
    {
        const PatternEngine::ScopedLock lock (engine.engineLock);
        return engine.fillChangedSteps;
    }
};
} // namespace

TEST_F (PatternEngineFill, TurningOnPlaysTheVariation)
{
    engine.loadPattern (backbeat);
    const auto before = engine.getCurrentPattern();

    // setFillActive returns true when the request takes effect; lockIsFree then checks that the
    // call left engineLock released.
    EXPECT_TRUE (engine.setFillActive (true));
    EXPECT_TRUE (engine.isFillActive());
    EXPECT_TRUE (lockIsFree (engine));

    const auto current = engine.getCurrentPattern();
    EXPECT_EQ (current.name, "Backbeat - Chaos");
    EXPECT_EQ (current.section, "Basic Patterns");
    // Only the step strings are varied: makeChaosVariation is static and depends only on its
    // argument, so applying it to the saved pattern must give exactly what the engine plays.
    EXPECT_EQ (current.instruments, PatternEngine::makeChaosVariation (before).instruments);
    EXPECT_EQ (current.note_layers, before.note_layers);
    // The base is kept whole, name and section included, in an optional that is empty while the
    // fill is off.
    EXPECT_EQ (engine.getFillBasePattern(), std::optional<Pimbra::PatternData> (before));

    // The changed steps are the sounding steps that differ from the base: BD 14, SN 13, CH 14 here.
    const PatternEngine::StepSetMap expected { { 0, { 14 } }, { 1, { 13 } }, { 4, { 14 } } };
    EXPECT_EQ (changedSteps(), expected);

    // The reference is varied too, so the variation adds no steps of its own.
    const PatternEngine::ScopedLock lock (engine.engineLock);
    EXPECT_TRUE (engine.addedSteps.empty());
}

TEST_F (PatternEngineFill, EditsWhileOnGoUnderTheFillAndComeBackWhenItEnds)
{
    // The same edits made on an engine without a fill are what the pattern under the fill must become.
    const auto reference = TestPatterns::make ("Reference", { { 0, "a..............." } });
    // A second engine without a fill gets every edit too; its current pattern is what the base
    // under the fill must be after each edit.
    PatternEngine plain;

    for (auto* each : { &engine, &plain })
    {
        // Both start from the backbeat with a one-hit reference, library index 3 and row 1 set to
        // note 40, so they differ only in the fill.
        each->loadPatternWithReference (backbeat, reference, 3);
        each->setNoteLayerNote (1, 40);
    }

    ASSERT_TRUE (engine.setFillActive (true));

    struct Edit
    {
        const char* name;
        std::function<bool (PatternEngine&)> make;
    };

    // Row 4 step 1 is empty in the backbeat, and row 1 step 13 is a step the variation changed.
    // Row 0 step 8 is a hit the one-hit reference lacks, so reverting it clears it. A velocity of
    // 0 clears row 4 step 2.
    const std::vector<Edit> edits {
        { "a hit set where the fill has none", [] (PatternEngine& e) { return e.setStep (4, 1, 127); } },
        { "sub-hits on a step only the fill sounds", [] (PatternEngine& e) { return e.changeRatchet (1, 13, 3); } },
        { "a step reverted to the base's reference", [] (PatternEngine& e) { return e.revertStep (0, 8); } },
        { "a hit cleared", [] (PatternEngine& e) { return e.setStep (4, 2, 0); } },
        { "another note chosen for a row",
          [] (PatternEngine& e)
          {
              e.setNoteLayerNote (1, 38);
              // setNoteLayerNote gives no result here, so the lambda reports success itself.
              return true;
          } },
    };

    for (const auto& edit : edits)
    {
        SCOPED_TRACE (edit.name);
        // The plain engine is edited first, so under is the pattern after this edit; the ASSERT
        // stops the loop if the edit is refused there.
        ASSERT_TRUE (edit.make (plain));
        EXPECT_TRUE (edit.make (engine));

        // The fill plays on, made again over the edited pattern.
        const auto under = plain.getCurrentPattern();
        EXPECT_TRUE (engine.isFillActive());
        EXPECT_EQ (engine.getFillBasePattern(), std::optional<Pimbra::PatternData> (under));
        EXPECT_EQ (engine.getCurrentPattern().instruments, PatternEngine::makeChaosVariation (under).instruments);
        EXPECT_TRUE (lockIsFree (engine));
    }

    // Row 4 step 1 already holds 127 from the first edit, so the same request finds nothing to
    // change and returns false.
    EXPECT_FALSE (engine.setStep (4, 1, 127)) << "an edit that changes nothing under the fill changes nothing";

    EXPECT_TRUE (engine.setFillActive (false));
    EXPECT_EQ (engine.getCurrentPattern(), plain.getCurrentPattern());
    EXPECT_EQ (engine.libraryIndex, 3);
    EXPECT_FALSE (engine.getFillBasePattern().has_value());
    EXPECT_TRUE (changedSteps().empty());

    // Dropping empty row entries keeps a leftover empty set on one engine from making the two
    // otherwise equal maps differ.
    const auto comparedRows = [] (PatternEngine& each)
    {
        const PatternEngine::ScopedLock lock (each.engineLock);
        auto added = each.addedSteps; // a row whose last added step went may keep an empty entry

        for (auto row = added.begin(); row != added.end();)
            row = row->second.empty() ? added.erase (row) : std::next (row);

        return std::pair (each.referenceRows, added);
    };
    EXPECT_EQ (comparedRows (engine), comparedRows (plain));
}

TEST_F (PatternEngineFill, RepeatedRequestsChangeNothing)
{
    engine.loadPattern (backbeat);
    EXPECT_TRUE (engine.setFillActive (false)); // already off

    ASSERT_TRUE (engine.setFillActive (true));
    const auto variation = engine.getCurrentPattern();
    // A second on request still reports true but must not vary the variation again.
    EXPECT_TRUE (engine.setFillActive (true)); // already on: not varied twice
    EXPECT_EQ (engine.getCurrentPattern(), variation);
}

TEST_F (PatternEngineFill, OnOffOnGivesTheSameVariation)
{
    engine.loadPattern (backbeat);

    ASSERT_TRUE (engine.setFillActive (true));
    const auto first = engine.getCurrentPattern();
    ASSERT_TRUE (engine.setFillActive (false));
    ASSERT_TRUE (engine.setFillActive (true));

    EXPECT_EQ (engine.getCurrentPattern(), first);
}

TEST_F (PatternEngineFill, PatternWithoutRowsCannotBeFilled)
{
    // A new engine holds the empty Init pattern, so it has no active rows and the fill is refused,
    // leaving Init in place.
    EXPECT_FALSE (engine.getActiveRowCount());
    EXPECT_FALSE (engine.setFillActive (true));
    EXPECT_FALSE (engine.isFillActive());
    EXPECT_EQ (engine.getCurrentPattern().name, "Init");

    engine.loadPattern (backbeat);
    EXPECT_TRUE (engine.getActiveRowCount());
}

TEST_F (PatternEngineFill, LoadingWhileOnVariesTheNewPattern)
{
    engine.loadPattern (backbeat);
    ASSERT_TRUE (engine.setFillActive (true));

    auto other = TestPatterns::make ("Other", { { 1, "x...x...x...x..." }, { 2, "..g...g...g...g." } });
    engine.loadPattern (other);

    EXPECT_TRUE (engine.isFillActive());
    // The expected base is what a plain engine makes of the same load, since the engine rebuilds a
    // loaded pattern from its rows and masks.
    const auto loadedBase = [&]
    {
        PatternEngine plain;
        plain.loadPattern (other);
        return plain.getCurrentPattern();
    }();

    EXPECT_EQ (engine.getFillBasePattern(), std::optional<Pimbra::PatternData> (loadedBase));
    EXPECT_EQ (engine.getCurrentPattern().instruments, PatternEngine::makeChaosVariation (loadedBase).instruments);
    EXPECT_EQ (engine.getCurrentPattern().name, "Other - Chaos");

    ASSERT_TRUE (engine.setFillActive (false));
    EXPECT_EQ (engine.getCurrentPattern(), loadedBase); // the loaded pattern, not the earlier one
}

TEST_F (PatternEngineFill, LoadingAPatternWithoutRowsEndsTheFill)
{
    engine.loadPattern (backbeat);
    ASSERT_TRUE (engine.setFillActive (true));

    // A pattern with no rows cannot be varied, so this load ends the fill and drops the base and
    // the changed steps.
    engine.loadPattern (TestPatterns::make ("Silent", {}));

    EXPECT_FALSE (engine.isFillActive());
    EXPECT_FALSE (engine.getFillBasePattern().has_value());
    EXPECT_TRUE (changedSteps().empty());
    EXPECT_EQ (engine.getCurrentPattern().name, "Silent");

    EXPECT_TRUE (engine.setFillActive (false));
    EXPECT_EQ (engine.getCurrentPattern().name, "Silent"); // nothing restored
}

TEST_F (PatternEngineFill, ActiveRowCountLooksAtTheStoredBaseWhileOn)
{
    engine.loadPattern (backbeat);
    ASSERT_TRUE (engine.setFillActive (true));

    {
        const PatternEngine::ScopedLock lock (engine.engineLock);
        // Clears the live, varied rows; the count must still come from the stored base, which has
        // three rows.
        engine.rows.clear();
    }

    EXPECT_TRUE (engine.getActiveRowCount());
}
