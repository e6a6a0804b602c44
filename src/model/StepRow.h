#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace Pimbra
{
/** One instrument row parsed from its step-row text: up to 32 steps with velocities and sub-hits.
    Plain value; fixed capacity. */
struct StepRow
{
    static constexpr int maxSteps = 32;
    static constexpr int minStepCount = 16;

    /** Sub-hits kept per step; a longer bracketed group is still one step, its extra
        characters are read past but not kept. */
    static constexpr int maxSubHitsPerStep = 64;

    StepRow();

    int velocities[maxSteps]; // 0 = rest, 1..127 = hit
    std::vector<int> ratchets[maxSteps]; // sub-hit velocities in play order; empty for a plain step
    int stepCount = minStepCount; // 16..32; the row loops on its own length

    /** True when the step lies inside the row's step count (and the 32-step capacity). Every edit
        below ignores steps outside the row. */
    bool containsStep (int step) const;

    /** Velocity 0 and an empty sub-hit list. */
    void clearStep (int step);

    /** When the list is not empty: the step's velocity becomes its first entry and its sub-hits the list. */
    void setStep (int step, const std::vector<int>& subHits);

    /** A short roll chosen by shapeNumber mod 6, with a = accent and g = ghost velocity:
        g a | a g | g g a | a g a | g a g a | g g a g a. */
    void setShapedRatchet (int step, int accentVelocity, int ghostVelocity, std::uint32_t shapeNumber);

    bool operator== (const StepRow& other) const;
    bool operator!= (const StepRow& other) const { return ! operator== (other); }
};

/** The velocity of a step letter: "x/X" 110, "g/G" 70, "a/A" 127, anything else 0 (a rest). */
int velocityOfStepLetter (char c);

/** Reads step-row text as stepRowFromText does, without building a row: calls
    visit (step, velocity, subHitLetters, subHitCount) for each step the text holds, in order, where a ratcheted
    step or a bracketed group gives the letters of its sub-hits (at most StepRow::maxSubHitsPerStep; a digit's
    are "x"s) and a plain step none (count 0). Returns the number of steps read (at most StepRow::maxSteps). */
template <typename Visit>
int forEachStepInText (const std::string& text, Visit&& visit);

/** Parses step-row text (bytes): ".", "x/X" 110, "g/G" 70, "a/A" 127, digits "2".."9" ratchets,
    "[...]" groups as one step; anything else is a rest. Accepts every input. */
StepRow stepRowFromText (const std::string& text);

/** The canonical text of the row's first stepCount steps (at least 16 characters); a group
    writes at most maxSubHitsPerStep sub-hits. */
std::string stepRowToText (const StepRow& row);

/** The letter for one velocity: "." (0 or below), "g" (1..99), "x" (100..119), "a" (120 and above). */
char velocityToStepLetter (int velocity);

//==============================================================================
template <typename Visit>
int forEachStepInText (const std::string& text, Visit&& visit)
{
    static constexpr char ratchetLetters[] = "xxxxxxxxx"; // a digit's sub-hits, each 110
    size_t position = 0;
    int step = 0;

    while (position < text.size() && step < StepRow::maxSteps)
    {
        const char c = text[position++];

        if (c == '[')
        {
            // An unterminated group swallows the rest of the text; a step keeps only the sub-hits it can use.
            const auto groupStart = position;
            position = std::min (text.find (']', position), text.size());
            const auto count = (int) std::min (position - groupStart, (size_t) StepRow::maxSubHitsPerStep);

            if (position < text.size())
                ++position; // the closing "]"

            visit (step, count > 0 ? velocityOfStepLetter (text[groupStart]) : 0, text.data() + groupStart, count);
        }
        else if (c >= '2' && c <= '9')
        {
            visit (step, velocityOfStepLetter ('x'), ratchetLetters, c - '0');
        }
        else
        {
            visit (step, velocityOfStepLetter (c), ratchetLetters, 0);
        }

        ++step;
    }

    return step;
}
} // namespace Pimbra
