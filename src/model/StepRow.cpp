#include "model/StepRow.h"

#include <algorithm>

namespace Pimbra
{
namespace
{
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

    bool isPlainRatchet (const std::vector<int>& subHits)
    {
        return subHits.size() >= 2 && subHits.size() <= 9
               && std::all_of (subHits.begin(), subHits.end(), [] (int v) { return v == 110; });
    }
} // namespace

StepRow::StepRow() { std::fill (std::begin (velocities), std::end (velocities), 0); }

bool StepRow::operator== (const StepRow& other) const
{
    return stepCount == other.stepCount
           && std::equal (std::begin (velocities), std::end (velocities), std::begin (other.velocities))
           && std::equal (std::begin (ratchets), std::end (ratchets), std::begin (other.ratchets));
}

char velocityToStepLetter (int velocity)
{
    if (velocity <= 0)
        return '.';
    if (velocity < 100)
        return 'g';
    if (velocity < 120)
        return 'x';
    return 'a';
}

StepRow stepRowFromText (const std::string& text)
{
    StepRow row;
    size_t position = 0;
    int step = 0;

    while (position < text.size() && step < StepRow::maxSteps)
    {
        const char c = text[position++];

        if (c == '[')
        {
            // Sized at once: rows full of groups of sub-hits make a long song's compile.
            const auto groupEnd = std::min (text.find (']', position), text.size());
            std::vector<int> subHits;
            subHits.reserve (std::min (groupEnd - position, (size_t) StepRow::maxSubHitsPerStep));

            while (position < text.size() && text[position] != ']')
            {
                // An unterminated group swallows the rest of the text; keep only what a step can use.
                if ((int) subHits.size() < StepRow::maxSubHitsPerStep)
                    subHits.push_back (velocityOfStepLetter (text[position]));

                ++position;
            }

            if (position < text.size())
                ++position; // the closing "]"

            if (! subHits.empty())
            {
                row.velocities[step] = subHits.front();
                row.ratchets[step] = std::move (subHits);
            }
        }
        else if (c >= '2' && c <= '9')
        {
            row.velocities[step] = 110;
            row.ratchets[step].assign ((size_t) (c - '0'), 110);
        }
        else
        {
            row.velocities[step] = velocityOfStepLetter (c);
        }

        ++step;
    }

    row.stepCount = std::max (step, (int) StepRow::minStepCount);
    return row;
}

std::string stepRowToText (const StepRow& row)
{
    const int count = std::clamp (row.stepCount, (int) StepRow::minStepCount, (int) StepRow::maxSteps);
    std::string text;
    text.reserve ((size_t) count);

    for (int step = 0; step < count; ++step)
    {
        const int velocity = row.velocities[step];
        const auto& subHits = row.ratchets[step];

        if (velocity <= 0)
        {
            text += '.';
        }
        else if (subHits.size() < 2)
        {
            text += velocityToStepLetter (velocity);
        }
        else if (isPlainRatchet (subHits))
        {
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
    if (! containsStep (step) || subHits.empty())
        return;

    velocities[step] = subHits.front();
    ratchets[step] = subHits;
}

void StepRow::setShapedRatchet (int step, int accentVelocity, int ghostVelocity, std::uint32_t shapeNumber)
{
    const int a = accentVelocity;
    const int g = ghostVelocity;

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
