#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** The host side of a transport: what a DAW's play head reports to a plug-in, block by block.

    Tests and the command-line host set the fields, hand the transport to a plug-in as its play
    head and call advance() after every block so the position moves as a playing DAW's does.
    Not thread-safe: one thread sets the fields and runs the blocks.
*/
class HostTransport : public juce::AudioPlayHead
{
public:
    double tempo = 120.0; // beats per minute
    double positionQuarterNotes = 0.0; // may be negative (pre-roll)
    int timeSignatureNumerator = 4;
    int timeSignatureDenominator = 4;
    bool isPlaying = false;
    bool reportsPosition = true; // false: getPosition returns nothing
    bool reportsTempo = true; // false: the position carries no tempo
    bool reportsQuarterNotes = true; // false: the position carries no quarter-note position
    int64_t timeInSamples = 0;

    /** Moves the position on by one block when playing (the host's clock at the given rate). */
    void advance (int numSamples, double sampleRate);

    juce::Optional<PositionInfo> getPosition() const override;
};
