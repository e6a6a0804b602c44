/*
 * Tests SectionParameter, a discrete host parameter that reads its step count and texts from the
 * section list of the PatternEngine it is given. A value maps to an index by scaling it to count
 * minus one and rounding half to even. Values outside the range clamp to the ends, and NaN maps to
 * 0. A section's text is its name, or "Section N" when the name is empty. The stored value is
 * never rewritten, so the same value can pick a different section after the list changes. After
 * detachEngine the parameter behaves as a single section.
 */
#include "EngineTestSupport.h"

#include "processor/engine/SectionParameter.h"

#include <limits>

using namespace EngineTestSupport;

namespace
{
class SectionParameterTest : public EngineTest
{
protected:
    PatternEngine engine;
    // Declared after the engine, so the engine is built first and the parameter's reference points
    // to a constructed object.
    SectionParameter parameter { engine };

    void setSectionNames (std::vector<juce::String> names)
    {
        SongMode::SectionedProject project;

        for (const auto& name : names)
        {
            SongMode::Section section;
            section.name = name;
            project.sections.push_back (section);
        }

        auto snapshot = std::make_shared<const SongMode::SectionedProject> (std::move (project));
        // The shared project snapshot is swapped while the engine lock is held, so readers see
        // either the whole old list or the whole new one.
        const PatternEngine::ScopedLock lock (engine.engineLock);
        engine.project = std::move (snapshot); // unnormalised on purpose: names may be empty
    }
};
} // namespace

TEST_F (SectionParameterTest, IdentityAndDefaults)
{
    EXPECT_EQ (parameter.getParameterID(), "activeChainSlot");
    EXPECT_EQ (parameter.getName (100), "Section");
    // With a length of 3, getName cuts "Section" down to "Sec".
    EXPECT_EQ (parameter.getName (3), "Sec");
    EXPECT_EQ (parameter.getLabel(), "");
    EXPECT_EQ (parameter.getDefaultValue(), 0.0f);
    EXPECT_EQ (parameter.getValue(), 0.0f);
    EXPECT_TRUE (parameter.isDiscrete());
    EXPECT_FALSE (parameter.isBoolean());
    EXPECT_TRUE (parameter.isAutomatable());
    EXPECT_EQ (parameter.getNormalisableRange().start, 0.0f);
    EXPECT_EQ (parameter.getNormalisableRange().end, 1.0f);
}

TEST_F (SectionParameterTest, OneSectionMapsEverythingToIndexZero)
{
    // A default engine has a single section, so there is one step.
    EXPECT_EQ (parameter.getNumSteps(), 1);

    for (const float value : { 0.0f, 0.5f, 1.0f, 1.7f, -3.0f })
        EXPECT_EQ (parameter.valueToIndex (value), 0) << value;

    for (const int index : { -1, 0, 1, 9 })
        EXPECT_EQ (parameter.indexToValue (index), 0.0f) << index;

    // The default single section has no name, so its text is the numbered fallback whatever the
    // value.
    EXPECT_EQ (parameter.getText (0.8f, 10), "Section 1");
}

TEST_F (SectionParameterTest, NoSectionsStillCountsOne)
{
    setSectionNames ({});
    EXPECT_EQ (parameter.getNumSteps(), 1);
    EXPECT_EQ (parameter.getText (0.0f, 10), "Section 1");
}

TEST_F (SectionParameterTest, ValueToIndexRoundsHalfToEven)
{
    setSectionNames ({ "A", "B", "C" });

    // Three sections scale the value by 2: 0.25 gives 0.5, which rounds to 0, while 0.26 gives
    // 0.52, which rounds to 1; 1.7 gives 3.4, which clamps to 2, and -0.4 clamps to 0.
    const std::pair<float, int> cases[] = {
        { 0.0f, 0 },  { 0.25f, 0 }, { 0.26f, 1 }, { 0.5f, 1 },
        { 0.75f, 2 }, // 1.5 goes to 2
        { 1.0f, 2 },  { 1.7f, 2 },  { -0.4f, 0 }, { std::numeric_limits<float>::quiet_NaN(), 0 },
    };

    for (const auto& [value, index] : cases)
        EXPECT_EQ (parameter.valueToIndex (value), index) << value;

    // indexToValue returns index / 2, with the index first clamped to 0..2, so -4 gives 0 and 8
    // gives 1.
    const std::pair<int, float> valueCases[] = { { 0, 0.0f }, { 1, 0.5f }, { 2, 1.0f }, { -4, 0.0f }, { 8, 1.0f } };

    for (const auto& [index, value] : valueCases)
        EXPECT_EQ (parameter.indexToValue (index), value) << index;

    for (int index = 0; index < 3; ++index)
        EXPECT_EQ (parameter.valueToIndex (parameter.indexToValue (index)), index);
}

TEST_F (SectionParameterTest, FourSectionsSpreadEvenly)
{
    setSectionNames ({ "A", "B", "C", "D" });

    EXPECT_EQ (parameter.getNumSteps(), 4);

    for (int index = 0; index < 4; ++index)
    {
        const float value = parameter.indexToValue (index);
        // With four sections the steps sit at thirds: 0, 1/3, 2/3 and 1.
        EXPECT_FLOAT_EQ (value, (float) index / 3.0f);
        EXPECT_EQ (parameter.valueToIndex (value), index);
        EXPECT_EQ (parameter.getValueForText (parameter.getText (value, 0)), value);
    }
}

TEST_F (SectionParameterTest, TextsOfNamedAndUnnamedSections)
{
    setSectionNames ({ "Intro", "Verse", "" });

    EXPECT_EQ (parameter.getText (0.0f, 2), "Intro"); // the length is ignored
    EXPECT_EQ (parameter.getText (0.5f, 0), "Verse");
    EXPECT_EQ (parameter.getText (1.0f, 0), "Section 3");
    EXPECT_EQ (parameter.getText (0.24f, 0), "Intro");

    // Names match after trimming and ignoring case. Numbers are 1-based and clamp, so "7" and the
    // 20-digit number pick the third section while "0" and "-2" pick the first. "2nd" reads as 2,
    // and "x" gives 0.
    const std::pair<juce::String, float> cases[] = {
        { "  verse ", 0.5f }, { "INTRO", 0.0f }, { "3", 1.0f },  { "7", 1.0f },   { "2", 0.5f },
        { "0", 0.0f },        { "x", 0.0f },     { "-2", 0.0f }, { "2nd", 0.5f }, { "99999999999999999999", 1.0f },
        { "", 1.0f }, // the empty text names the unnamed third section
    };

    for (const auto& [text, value] : cases)
        EXPECT_EQ (parameter.getValueForText (text), value) << text;
}

TEST_F (SectionParameterTest, SetValueStoresUnlimited)
{
    setSectionNames ({ "A", "B", "C" });

    // setValue keeps 1.7 as given without clamping, and only valueToIndex clamps it to the last
    // section.
    parameter.setValue (1.7f);
    EXPECT_EQ (parameter.getValue(), 1.7f);
    EXPECT_EQ (parameter.valueToIndex (parameter.getValue()), 2);
    EXPECT_EQ (parameter.getCurrentValueAsText(), "C");
}

TEST_F (SectionParameterTest, StoredValueFollowsTheSectionCount)
{
    setSectionNames ({ "A", "B", "C" });
    parameter.setValue (0.5f);
    EXPECT_EQ (parameter.valueToIndex (parameter.getValue()), 1);

    setSectionNames ({ "A", "B", "C", "D", "E" });
    EXPECT_EQ (parameter.getValue(), 0.5f); // never rewritten by the parameter
    // With five sections, 0.5 scales by 4 to 2, so the same stored value now picks "C" instead of
    // "B".
    EXPECT_EQ (parameter.valueToIndex (parameter.getValue()), 2);
}

TEST_F (SectionParameterTest, DetachedParameterNoLongerReachesTheEngine)
{
    setSectionNames ({ "A", "B", "C" });
    ASSERT_EQ (parameter.getNumSteps(), 3);

    parameter.detachEngine();

    // Once detached, every query answers as if there were one unnamed section.
    EXPECT_EQ (parameter.getNumSteps(), 1);
    EXPECT_EQ (parameter.getText (1.0f, 0), "Section 1");
    EXPECT_EQ (parameter.getValueForText ("B"), 0.0f);
    EXPECT_EQ (parameter.valueToIndex (1.0f), 0);
}

TEST_F (SectionParameterTest, ParameterOutlivesItsEngine)
{
    auto ownedEngine = std::make_unique<PatternEngine>();
    SectionParameter orphan (ownedEngine.get());

    // Detaching before the engine is freed means the later calls never reach the freed engine.
    orphan.detachEngine();
    ownedEngine.reset();

    EXPECT_EQ (orphan.getNumSteps(), 1);
    EXPECT_EQ (orphan.getText (0.0f, 0), "Section 1");
}
