/*
 * Converts between a StepRow and its step-row text, and defines the row's equality and edits.
 * stepRowFromText fills a fresh row through forEachStepInText. stepRowToText writes a rest as '.',
 * a plain hit as its velocity letter, an all-110 roll as its digit and any other roll as a
 * bracketed group. The edits go through containsStep, so no step outside the row's length changes.
 */
#include "model/StepRow.h"

#include <algorithm>

namespace Pimbra
{
namespace
{
    // A digit may stand for the roll only when it reads back the same: 2 to 9 sub-hits, each 110,
    // the velocity a digit gives.
    bool isPlainRatchet (const std::vector<int>& subHits)
    {
        return subHits.size() >= 2 && subHits.size() <= 9
               && std::all_of (subHits.begin(), subHits.end(), [] (int v) { return v == 110; });
    }
} // namespace

// The velocity array has no initialiser of its own, so every step starts here as a rest; the
// ratchets start empty.
StepRow::StepRow() { std::fill (std::begin (velocities), std::end (velocities), 0); }

bool StepRow::operator== (const StepRow& other) const
{
    // All 32 slots are compared, including those past stepCount.
    return stepCount == other.stepCount
           && std::equal (std::begin (velocities), std::end (velocities), std::begin (other.velocities))
           && std::equal (std::begin (ratchets), std::end (ratchets), std::begin (other.ratchets));
}

char velocityToStepLetter (int velocity)
{
    if (velocity <= 0)
        return '.';
    // The bands hold the letters' own velocities, so 70 gives 'g', 110 'x' and 127 'a', and a
    // letter survives a write and a read.
    if (velocity < 100)
        return 'g';
    if (velocity < 120)
        return 'x';
    return 'a';
}

int velocityOfStepLetter (char c)
{
    switch (c)
    {
        case 'x':
        case 'X':
            return 110;
        case 'g':
        case 'G':
            return 70;
        case 'a':
        case 'A':
            return 127;
        default:
            return 0;
    }
}

StepRow stepRowFromText (const std::string& text)
{
    StepRow row;
    const auto steps = forEachStepInText (text,
                                          [&row] (int step, int velocity, const char* subHitLetters, int subHitCount)
                                          {
                                              // A group's velocity is its first letter's: "[gx]"
                                              // gives 70, with sub-hits 70 and 110.
                                              row.velocities[step] = velocity;

                                              if (subHitCount == 0)
                                                  return;

                                              auto& subHits = row.ratchets[step];
                                              subHits.resize ((size_t) subHitCount);

                                              for (int k = 0; k < subHitCount; ++k)
                                                  subHits[(size_t) k] = velocityOfStepLetter (subHitLetters[k]);
                                          });

    // Short text still gives a 16-step row: "x..." gives stepCount 16, with steps 4 to 15 resting;
    // longer text keeps its length, up to 32.
    row.stepCount = std::max (steps, (int) StepRow::minStepCount);
    return row;
}

std::string stepRowToText (const StepRow& row)
{
    // The clamp writes at least 16 steps and never indexes past the arrays, whatever stepCount
    // holds.
    const int count = std::clamp (row.stepCount, (int) StepRow::minStepCount, (int) StepRow::maxSteps);
    std::string text;
    text.reserve ((size_t) count);

    for (int step = 0; step < count; ++step)
    {
        const int velocity = row.velocities[step];
        const auto& subHits = row.ratchets[step];

        // Velocity decides first, so a resting step writes '.' even when sub-hits remain.
        if (velocity <= 0)
        {
            text += '.';
        }
        else if (subHits.size() < 2)
        {
            // A single sub-hit is written as the step's letter alone and reads back as a plain
            // step.
            text += velocityToStepLetter (velocity);
        }
        else if (isPlainRatchet (subHits))
        {
            // Three sub-hits of 110 write '3'.
            text += (char) ('0' + (int) subHits.size());
        }
        else
        {
            text += '[';
            const auto written = std::min (subHits.size(), (size_t) StepRow::maxSubHitsPerStep);

            for (size_t i = 0; i < written; ++i)
                text += velocityToStepLetter (subHits[i]);

            text += ']';
        }
    }

    return text;
}
} // namespace Pimbra

//==============================================================================
namespace Pimbra
{
// The min keeps edits inside the 32-slot arrays even when stepCount is larger.
bool StepRow::containsStep (int step) const { return step >= 0 && step < std::min (stepCount, maxSteps); }

void StepRow::clearStep (int step)
{
    if (! containsStep (step))
        return;

    velocities[step] = 0;
    ratchets[step].clear();
}

void StepRow::setStep (int step, const std::vector<int>& subHits)
{
    // An empty list would leave no first hit to serve as the velocity, so it changes nothing.
    if (! containsStep (step) || subHits.empty())
        return;

    velocities[step] = subHits.front();
    ratchets[step] = subHits;
}

void StepRow::setShapedRatchet (int step, int accentVelocity, int ghostVelocity, std::uint32_t shapeNumber)
{
    const int a = accentVelocity;
    const int g = ghostVelocity;

    // Only the remainder matters: shapeNumber 9 gives 3, so a g a.
    switch (shapeNumber % 6)
    {
        case 0:
            setStep (step, { g, a });
            break;
        case 1:
            setStep (step, { a, g });
            break;
        case 2:
            setStep (step, { g, g, a });
            break;
        case 3:
            setStep (step, { a, g, a });
            break;
        case 4:
            setStep (step, { g, a, g, a });
            break;
        default:
            setStep (step, { g, g, a, g, a });
            break;
    }
}
} // namespace Pimbra
