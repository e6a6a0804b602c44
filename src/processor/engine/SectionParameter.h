#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

class PatternEngine;

/** The host parameter "activeChainSlot" ("Section"): selects which section of the live engine's project
    the audio callback plays. Its steps are the live engine's sections (at least one) and its value text is
    the section's name; the normalised values of n sections are 0, 1/(n-1), ..., 1.

    The engine is not owned. The processor destroys its engines before the parameter list (which owns this
    parameter), so it calls detachEngine() first; afterwards the parameter answers as for a project of one
    unnamed section. The section queries lock the engine briefly through its methods: never call them while
    holding that engine's lock.
*/
class SectionParameter : public juce::RangedAudioParameter
{
public:
    explicit SectionParameter (const PatternEngine* liveEngine);
    explicit SectionParameter (const PatternEngine& liveEngine);
    ~SectionParameter() override;

    /** Stops every use of the engine; returns once no call on another thread is still using it. */
    void detachEngine() noexcept;

    /** The stored normalised value, unlimited. Any thread; lock-free. */
    float getValue() const override;

    /** Stores the value unchanged (no limiting). Any thread; lock-free. */
    void setValue (float newValue) override;

    float getDefaultValue() const override { return 0.0f; }

    /** The live engine's section count, at least 1. */
    int getNumSteps() const override;

    bool isDiscrete() const override { return true; }
    bool isBoolean() const override { return false; }

    /** The section name for the value, or "Section " and its number when the name is empty. The length is
        ignored. */
    juce::String getText (float normalisedValue, int maximumLength) const override;

    /** The value of the first section whose name reads alike (Pimbra::namesReadAlike: runs of white space as one,
        the ends and the case of A-Z aside, the same in every locale), else of the 1-based section number the text
        starts with (0 for none). */
    float getValueForText (const juce::String& text) const override;

    const juce::NormalisableRange<float>& getNormalisableRange() const override;

    /** 0 for one section; otherwise the index limited to 0..n-1, divided by n-1. */
    float indexToValue (int index) const;

    /** 0 for one section; otherwise (n-1) * value rounded half to even and limited to 0..n-1. Reads the
        section count through the engine's lock (a host may call it from its own threads; the audio callback
        uses the static form with the count of its compiled playback). */
    int valueToIndex (float normalisedValue) const;

    /** The conversions for a given section count, without asking the engine. */
    static float indexToValue (int index, int numSections);
    static int valueToIndex (float normalisedValue, int numSections);

private:
    /** Keeps the engine alive for one call: detachEngine() waits until every holder has finished. */
    class EngineUse
    {
    public:
        explicit EngineUse (const SectionParameter& owner);
        ~EngineUse();

        const PatternEngine* get() const noexcept { return engine; }

    private:
        const SectionParameter& owner;
        const PatternEngine* engine = nullptr;
    };

    juce::String getSectionNameOrNumber (int index) const;

    mutable std::atomic<const PatternEngine*> engine;
    mutable std::atomic<int> callsUsingEngine { 0 };
    std::atomic<float> value { 0.0f };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SectionParameter)
};
