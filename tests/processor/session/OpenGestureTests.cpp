// The open gesture's bookkeeping by itself: nesting, the marks a gesture collects while open, its knob start.
#include "processor/session/OpenGesture.h"

#include <gtest/gtest.h>

// Two begins need two ends. Marks set while the inner gesture is open survive to the outer end,
// and only the outer end returns a result.
TEST (OpenGestureTest, NestedGesturesEndOnceWithWhatHappenedMeanwhile)
{
    OpenGesture gesture;
    EXPECT_FALSE (gesture.isOpen());

    gesture.begin();
    gesture.begin();
    gesture.modelReplaced();
    gesture.cutOffBySave();
    // A replaced model or a save cut-off makes the open gesture refuse further strokes until it
    // ends.
    EXPECT_FALSE (gesture.allowsStrokes());

    // Ending the inner gesture returns nothing and leaves the gesture open.
    EXPECT_FALSE (gesture.end().has_value()) << "the outer gesture is still open";
    EXPECT_TRUE (gesture.isOpen());

    const auto ended = gesture.end();
    ASSERT_TRUE (ended.has_value());
    EXPECT_TRUE (ended->lostItsModel);
    EXPECT_TRUE (ended->cutOff);
    EXPECT_FALSE (gesture.isOpen());
    EXPECT_TRUE (gesture.allowsStrokes());

    gesture.begin();
    EXPECT_TRUE (gesture.allowsStrokes()) << "the next gesture starts with its marks cleared";
    const auto next = gesture.end();
    ASSERT_TRUE (next.has_value());
    EXPECT_FALSE (next->lostItsModel);
    EXPECT_FALSE (next->cutOff);
}

// modelReplaced only marks a gesture that is open; a replacement before begin is not carried into
// the gesture.
TEST (OpenGestureTest, AModelReplacedWithNoGestureOpenMarksNone)
{
    OpenGesture gesture;
    gesture.modelReplaced();
    gesture.begin();
    EXPECT_TRUE (gesture.allowsStrokes()) << "a replacement before the gesture leaves it whole";

    gesture.modelReplaced();
    EXPECT_FALSE (gesture.allowsStrokes());
    const auto ended = gesture.end();
    ASSERT_TRUE (ended.has_value());
    EXPECT_TRUE (ended->lostItsModel);
}

// keepKnobStart stores one snapshot; takeKnobStart hands it out and clears it, so a second take
// yields nothing.
TEST (OpenGestureTest, TheKnobStartIsHandedOutOnce)
{
    OpenGesture gesture;
    EXPECT_FALSE (gesture.takeKnobStart().has_value());

    EditSnapshot before;
    before.slotIndex = 3;
    gesture.keepKnobStart (before);
    EXPECT_TRUE (gesture.hasKnobStart());

    const auto taken = gesture.takeKnobStart();
    ASSERT_TRUE (taken.has_value());
    EXPECT_EQ (taken->slotIndex, 3);
    EXPECT_FALSE (gesture.hasKnobStart());
    EXPECT_FALSE (gesture.takeKnobStart().has_value());
}
