/*
 * Drives the host's section parameter. The value is an atomic float; the step count and names come
 * from the engine, guarded by EngineUse so detachEngine can wait out calls in progress. Index and
 * value convert by rounding half to even.
 */
#include "processor/engine/SectionParameter.h"

#include "model/WhiteSpace.h"
#include "processor/engine/PatternEngine.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace
{
/** Ties go to the even neighbour, as the host-facing index rule requires, whatever rounding mode the
    calling thread runs in; NaN counts as 0. */
float roundHalfToEven (float x)
{
    if (std::isnan (x))
        return 0.0f;

    const float below = std::floor (x);
    const float fraction = x - below;

    if (fraction > 0.5f)
        return below + 1.0f;

    if (fraction < 0.5f)
        return below;

    // An even floor keeps the tie, an odd one moves up. For example, 2.5 gives 2, 3.5 gives 4, and
    // -0.5 (floor -1) gives 0.
    return std::fmod (below, 2.0f) == 0.0f ? below : below + 1.0f;
}

int clampedRoundedIndex (float scaled, int lastIndex)
{
    const float rounded = roundHalfToEven (scaled);

    if (rounded < 0.0f)
        return 0;

    // For example, with lastIndex 3 a scaled 5.7 rounds to 6 and is limited to 3.
    if (rounded > (float) lastIndex)
        return lastIndex;

    return (int) rounded;
}

/** The leading decimal integer of a text as the C library's atoi reads it (blanks, an optional sign,
    digits), but saturated instead of overflowing. */
long long leadingInteger (const char* text)
{
    // Skips a space and the characters tab to carriage return, the blanks of the C locale.
    while (*text == ' ' || (*text >= '\t' && *text <= '\r'))
        ++text;

    bool negative = false;

    if (*text == '+' || *text == '-')
        negative = (*text++ == '-');

    long long result = 0;

    for (; *text >= '0' && *text <= '9'; ++text)
        result = std::min<long long> (result * 10 + (*text - '0'), (long long) INT_MAX + 1);

    return negative ? -result : result;
}
} // namespace

SectionParameter::EngineUse::EngineUse (const SectionParameter& ownerToUse) : owner (ownerToUse)
{
    // The count is raised before the pointer is read. Either detachEngine's wait sees this call,
    // or the call reads the null it stored.
    owner.callsUsingEngine.fetch_add (1);
    engine = owner.engine.load();
}

SectionParameter::EngineUse::~EngineUse() { owner.callsUsingEngine.fetch_sub (1); }

//==============================================================================
SectionParameter::SectionParameter (const PatternEngine* liveEngine)
    : juce::RangedAudioParameter (juce::ParameterID { "activeChainSlot", 1 }, "Section"), engine (liveEngine)
{
}

SectionParameter::SectionParameter (const PatternEngine& liveEngine) : SectionParameter (&liveEngine) {}

SectionParameter::~SectionParameter() { detachEngine(); }

void SectionParameter::detachEngine() noexcept
{
    // Cleared before waiting, so no new call can pick the engine up while the count drains.
    engine.store (nullptr);

    // A call that picked the engine up before the store above finishes before the engine may go.
    while (callsUsingEngine.load() != 0)
        juce::Thread::yield();
}

float SectionParameter::getValue() const { return value.load (std::memory_order_relaxed); }

void SectionParameter::setValue (float newValue) { value.store (newValue, std::memory_order_relaxed); }

int SectionParameter::getNumSteps() const
{
    const EngineUse use (*this);

    // A detached engine answers 1, as for a project of one section.
    if (auto* liveEngine = use.get())
        return std::max (1, liveEngine->getSectionCount());

    return 1;
}

const juce::NormalisableRange<float>& SectionParameter::getNormalisableRange() const
{
    // Always 0..1; the discrete steps come from getNumSteps.
    static const juce::NormalisableRange<float> range (0.0f, 1.0f, 0.0f, 1.0f);
    return range;
}

float SectionParameter::indexToValue (int index, int numSections)
{
    if (numSections <= 1)
        return 0.0f;

    // For example, index 2 of 5 sections gives 2/4 = 0.5, and index 9 is limited to 4, giving 1.
    const int lastIndex = numSections - 1;
    return (float) juce::jlimit (0, lastIndex, index) / (float) lastIndex;
}

int SectionParameter::valueToIndex (float normalisedValue, int numSections)
{
    if (numSections <= 1)
        return 0;

    const int lastIndex = numSections - 1;
    // For example, with 5 sections 0.6 scales to 2.4 and gives 2, while 0.625 scales to 2.5 and
    // also gives 2 by the even rule.
    return clampedRoundedIndex ((float) lastIndex * normalisedValue, lastIndex);
}

float SectionParameter::indexToValue (int index) const { return indexToValue (index, getNumSteps()); }

int SectionParameter::valueToIndex (float normalisedValue) const
{
    return valueToIndex (normalisedValue, getNumSteps());
}

juce::String SectionParameter::getSectionNameOrNumber (int index) const
{
    juce::String sectionName;

    {
        const EngineUse use (*this);

        if (auto* liveEngine = use.get())
            sectionName = liveEngine->getSectionName (index);
    }

    // A section with an empty name, or no engine, reads as its 1-based number. For example, index
    // 0 reads "Section 1".
    return sectionName.isEmpty() ? "Section " + juce::String (index + 1) : sectionName;
}

juce::String SectionParameter::getText (float normalisedValue, int) const
{
    return getSectionNameOrNumber (valueToIndex (normalisedValue, getNumSteps()));
}

float SectionParameter::getValueForText (const juce::String& text) const
{
    const auto trimmed = Pimbra::trimWhiteSpace (text);
    const int numSections = getNumSteps();

    {
        const EngineUse use (*this);

        if (auto* liveEngine = use.get())
        {
            const int count = liveEngine->getSectionCount();

            for (int i = 0; i < count; ++i)
                if (Pimbra::namesReadAlike (liveEngine->getSectionName (i), text))
                    return indexToValue (i, numSections);
        }
    }

    // Only the leading digits count. For example, "3rd" reads as 3, and text with no digits reads
    // as 0.
    const auto number = leadingInteger (trimmed.toRawUTF8());

    if (number < 1 || numSections <= 1)
        return 0.0f;

    // A number past the last section is limited to it. For example, "2" with 5 sections gives
    // index 1 and value 0.25, and "9" with 4 sections gives index 3 and value 1.
    const auto index = (int) std::min<long long> (number, numSections) - 1;
    return (float) index / (float) (numSections - 1);
}
