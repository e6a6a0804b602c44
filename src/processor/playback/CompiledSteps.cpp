/*
 * Lays out a step row as one flat list of one-byte hit velocities, either from a StepRow or
 * straight from its text. Both ways count the hits first so the list is allocated once. Both fill
 * firstHitOfStep with each step's first index and pad the entries past stepCount with the list
 * size. Both set firstHit and endHit before the list moves into the shared hits.
 */
#include "processor/playback/CompiledSteps.h"

#include <juce_core/juce_core.h>

#include <array>

namespace
{
/** A hit's velocity, limited to what a hit holds. */
std::uint8_t hitVelocity (int velocity) noexcept
{
    // For example, -5 gives 0 and 300 gives 255.
    return (std::uint8_t) juce::jlimit (0, CompiledSteps::Hit::maxVelocity, velocity);
}
} // namespace

CompiledSteps::CompiledSteps (const Pimbra::StepRow& row)
    : stepCount (juce::jlimit (1, Pimbra::StepRow::maxSteps, row.stepCount))
{
    size_t numHits = 0;

    // A step with 0 or 1 sub-hits still takes one hit. Ratchet sizes 0, 3 and 1 give 1 + 3 + 1 = 5
    // hits.
    for (int step = 0; step < stepCount; ++step)
        numHits += std::max ((size_t) 1, row.ratchets[step].size());

    auto list = std::make_shared<std::vector<Hit>>();
    list->reserve (numHits);

    for (int step = 0; step < stepCount; ++step)
    {
        firstHitOfStep[(size_t) step] = (std::uint32_t) list->size();

        const auto& subHits = row.ratchets[step];
        const auto stepVelocity = row.velocities[step];
        stepVelocities[(size_t) step] = stepVelocity;

        // A plain step's single hit carries the step's own velocity.
        if (subHits.size() < 2)
        {
            list->push_back ({ hitVelocity (stepVelocity) });
            continue;
        }

        // Silent sub-hits keep their place too, so that a sub-hit's place follows from its time. A step holds
        // at most 64 sub-hits.
        const auto count = std::min ((int) subHits.size(), Pimbra::StepRow::maxSubHitsPerStep);

        for (int k = 0; k < count; ++k)
            list->push_back ({ hitVelocity (subHits[(size_t) k]) });
    }

    // For 16 steps and 20 hits, entries 16 and on hold 20, so hitsOf (stepCount) is 0.
    for (auto step = (size_t) stepCount; step < firstHitOfStep.size(); ++step)
        firstHitOfStep[step] = (std::uint32_t) list->size();

    // Moving the shared_ptr leaves the vector where it is, so these pointers stay valid.
    firstHit = list->data();
    endHit = list->data() + list->size();
    hits = std::move (list);
}

CompiledSteps CompiledSteps::fromText (const std::string& text)
{
    // Letters give only 0, 70, 110 and 127, all within a hit's range, so no hit needs limiting here.
    static const auto velocityOfLetter = []
    {
        std::array<std::uint8_t, 256> velocities {};

        for (int c = 0; c < 256; ++c)
            velocities[(size_t) c] = (std::uint8_t) Pimbra::velocityOfStepLetter ((char) c);

        return velocities;
    }();

    // One walk counts the hits, so that the list is made once at its size; the next lays them out.
    size_t numHits = 0;
    // The walk returns the number of steps the text holds.
    const auto stepsInText = Pimbra::forEachStepInText (text,
                                                        [&numHits] (int, int, const char*, int subHitCount)
                                                        { numHits += subHitCount < 2 ? 1 : (size_t) subHitCount; });

    CompiledSteps compiled { Unlaid {} };
    // Text with fewer steps than minStepCount is padded with rests, one hit each.
    compiled.stepCount = std::max (stepsInText, (int) Pimbra::StepRow::minStepCount);
    numHits += (size_t) (compiled.stepCount - stepsInText); // the rests up to the shortest row

    auto list = std::make_shared<std::vector<Hit>> (numHits);
    auto* hit = list->data();

    Pimbra::forEachStepInText (text,
                               [&] (int step, int velocity, const char* subHitLetters, int subHitCount)
                               {
                                   // The hit's index is taken before this step writes anything.
                                   compiled.firstHitOfStep[(size_t) step] = (std::uint32_t) (hit - list->data());
                                   compiled.stepVelocities[(size_t) step] = velocity;

                                   // A plain step stores its step velocity unlimited, and the
                                   // letter velocities stay within a byte.
                                   if (subHitCount < 2)
                                   {
                                       *hit++ = { (std::uint8_t) velocity };
                                       return;
                                   }

                                   // Indexing through unsigned char keeps a negative char from
                                   // reading before the table.
                                   for (int k = 0; k < subHitCount; ++k)
                                       *hit++ = { velocityOfLetter[(unsigned char) subHitLetters[k]] };
                               });

    for (auto step = stepsInText; step < compiled.stepCount; ++step)
    {
        compiled.firstHitOfStep[(size_t) step] = (std::uint32_t) (hit - list->data());
        *hit++ = { 0 };
    }

    // The second walk must write exactly the hits the first walk counted plus the padding rests.
    jassert (hit == list->data() + list->size());

    for (auto step = (size_t) compiled.stepCount; step < compiled.firstHitOfStep.size(); ++step)
        compiled.firstHitOfStep[step] = (std::uint32_t) list->size();

    compiled.firstHit = list->data();
    compiled.endHit = list->data() + list->size();
    compiled.hits = std::move (list);
    return compiled;
}
