/*
 * Simulates a play head that moves on block by block and reports itself as a PositionInfo. advance
 * counts only while playing, and getPosition leaves out whatever the reports flags switch off.
 */
#include "HostTransport.h"

void HostTransport::advance (int numSamples, double sampleRate)
{
    if (! isPlaying)
        return;

    timeInSamples += numSamples;

    if (sampleRate > 0.0)
        positionQuarterNotes += (double) numSamples / sampleRate * tempo / 60.0;
}

juce::Optional<juce::AudioPlayHead::PositionInfo> HostTransport::getPosition() const
{
    if (! reportsPosition)
        return {};

    PositionInfo info;
    info.setIsPlaying (isPlaying);
    info.setTimeInSamples (timeInSamples);
    info.setTimeSignature (TimeSignature { timeSignatureNumerator, timeSignatureDenominator });

    if (reportsTempo)
        info.setBpm (tempo);

    if (reportsQuarterNotes)
    {
        info.setPpqPosition (positionQuarterNotes);

        // Quarter notes per bar: a 6/8 signature gives 4 × 6 / 8 = 3. jmax keeps a zero
        // denominator from dividing.
        const auto beatsPerBar = 4.0 * timeSignatureNumerator / juce::jmax (1, timeSignatureDenominator);
        if (beatsPerBar > 0.0)
            info.setPpqPositionOfLastBarStart (std::floor (positionQuarterNotes / beatsPerBar) * beatsPerBar);
    }

    return info;
}
