/*
 * Checks StepRow's edits: setShapedRatchet builds a step's sub-hits from two velocities in a shape
 * picked by number, and edits aimed outside the row leave it unchanged.
 */
#include "model/StepRow.h"

#include <gtest/gtest.h>

using Pimbra::StepRow;

TEST (StepRowEdits, ShapedRatchetsFollowTheShapeNumber)
{
    const struct
    {
        std::uint32_t shapeNumber;
        std::vector<int> expected;
    } cases[] = {
        { 0, { 70, 127 } },          { 1, { 127, 70 } },
        { 2, { 70, 70, 127 } },      { 3, { 127, 70, 127 } },
        { 4, { 70, 127, 70, 127 } }, { 5, { 70, 70, 127, 70, 127 } },
        { 6, { 70, 127 } },          { 4294967295u, { 127, 70, 127 } },
    };

    // Six shapes cycle. Shape 6 gives the list of shape 0, and 4294967295, which leaves 3 after
    // division by six, gives that of shape 3. In each case the step velocity is the list's first
    // entry.
    for (const auto& c : cases)
    {
        StepRow row;
        row.setShapedRatchet (3, 127, 70, c.shapeNumber);
        EXPECT_EQ (row.ratchets[3], c.expected) << "shape " << c.shapeNumber;
        EXPECT_EQ (row.velocities[3], c.expected.front());
    }
}

TEST (StepRowEdits, EditsOutsideTheRowChangeNothing)
{
    auto row = Pimbra::stepRowFromText ("xxxxxxxxxxxxxxxx");
    const auto before = row;

    // Step 16 lies past a 16-step row and step 40 past every row, so these calls, like the empty
    // list for step 2, change nothing.
    row.setStep (16, { 127 });
    row.setStep (-1, { 127 });
    row.clearStep (16);
    row.setShapedRatchet (40, 127, 70, 2);
    row.setStep (2, {});
    EXPECT_EQ (row, before);

    row.clearStep (0);
    EXPECT_EQ (Pimbra::stepRowToText (row), ".xxxxxxxxxxxxxxx");
}
