#pragma once

#include "processor/session/EditSnapshot.h"
#include "processor/session/GrooveValues.h"

#include <cstdint>
#include <optional>

/** The bookkeeping of the open edit gesture (a grid stroke or a groove knob's drag, press to release, or one wheel
    notch; gestures nest): how deep it is, whether the host replaced the model or a host save cut it off while it was
    open (its remaining strokes are dropped then: a gesture stays on the model and in the section it started in),
    whether a stroke of it changed the grid's pattern (staged and recorded at its end), the control of a wheel notch,
    and the editing state before its first knob move (what its one undo step is compared with). A plain value: the
    session holds it under the processor's `modelLock`. */
class OpenGesture
{
public:
    bool isOpen() const noexcept { return depth > 0; }

    /** A stroke may go on: no gesture is open, or the open one was neither cut off nor lost its model. */
    bool allowsStrokes() const noexcept { return depth == 0 || ! (lostItsModel || cutOff); }

    /** A gesture begins (an outermost one with its model intact); wheelControl names the control of a wheel notch,
        empty for any other gesture. */
    void begin (const juce::String& wheelControl = {});

    /** The control of the open gesture's wheel notch; empty for another gesture or none. */
    const juce::String& getWheelControl() const noexcept { return wheelControl; }

    /** A stroke of the open gesture changed the grid's pattern. */
    void strokeMade() noexcept { madeStroke = madeStroke || isOpen(); }

    /** What happened to an outermost gesture while it was open. */
    struct Ended
    {
        bool lostItsModel = false; // the host replaced the model
        bool cutOff = false; // a host save took a host section move
        bool strokeMade = false; // a stroke changed the grid's pattern: staged and recorded at the end
        juce::String wheelControl; // the control of a wheel notch, empty for another gesture
    };

    /** A gesture ends: what happened to it once the outermost one ends (its marks cleared), nothing while an outer
        one stays open or when none was open. */
    std::optional<Ended> end();

    /** The host replaced the model: the open gesture's rest is dropped; none open, nothing is marked. */
    void modelReplaced() noexcept { lostItsModel = isOpen(); }

    /** A host save took a host section move while the gesture was open: its rest is dropped. */
    void cutOffBySave() noexcept { cutOff = true; }

    bool hasKnobStart() const noexcept { return knobStart.has_value(); }

    /** The state before the gesture's first knob move, and the song's revision then (see SongRevisions). */
    void keepKnobStart (EditSnapshot before, std::uint64_t songRevision = 0)
    {
        knobStart = std::move (before);
        knobStartRevision = songRevision;
    }

    /** The song's revision before the first knob move: what a drag that ends where it began puts back. */
    std::uint64_t songRevisionAtKnobStart() const noexcept { return knobStartRevision; }

    /** The state before the first knob move, handed out once; nothing when no knob moved. */
    std::optional<EditSnapshot> takeKnobStart();

    void forgetKnobStart() noexcept { knobStart.reset(); }

    /** The host moved the groove of the section with that identity during the gesture: its start takes the move, so
        that a drag that ends where it began stays no step. */
    void takeHostGroove (std::uint64_t section, const GrooveValues& groove);

private:
    int depth = 0;
    bool lostItsModel = false;
    bool cutOff = false;
    bool madeStroke = false;
    juce::String wheelControl;
    std::optional<EditSnapshot> knobStart; // until the gesture ends
    std::uint64_t knobStartRevision = 0;
};
