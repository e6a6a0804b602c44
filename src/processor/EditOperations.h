#pragma once

#include "model/DeviceProfile.h"
#include "model/PatternData.h"
#include "model/SectionedProject.h"
#include "processor/playback/NoteLayerMasks.h"

#include <juce_core/juce_core.h>

#include <map>
#include <optional>
#include <vector>

class PimbraAudioProcessor;

/** A change of the live output routing; members left empty stay as they are. Applied in member order. */
struct RoutingChange
{
    std::optional<NoteLayerMasks> noteLayerMasks; // the current and the reference masks
    std::map<int, int> noteLayerNotes; // row 0..5 -> the one note that sounds on it
    std::map<int, int> channels; // row 0..5 -> MIDI channel 1..16 (others are ignored)
    std::optional<int> octaveOffset; // limited to -4..4

    static RoutingChange withNoteLayerMasks (const NoteLayerMasks& masks)
    {
        RoutingChange change;
        change.noteLayerMasks = masks;
        return change;
    }

    static RoutingChange withNoteLayerNote (int row, int note)
    {
        RoutingChange change;
        change.noteLayerNotes[row] = note;
        return change;
    }

    static RoutingChange withChannels (const std::map<int, int>& channels)
    {
        RoutingChange change;
        change.channels = channels;
        return change;
    }

    static RoutingChange withOctaveOffset (int offset)
    {
        RoutingChange change;
        change.octaveOffset = offset;
        return change;
    }
};

/** The editing session's tool for changing the live model (EditSession holds the one instance, privately): every
    writer calls an intent of the session, and the intents change the model through these operations only.

    Every operation is an EditTransaction: it holds the processor's `modelLock` for its whole change, so that a
    host saving state from its own thread sees the model before or after an edit, never halfway, and the audio
    thread gets it compiled once. Run inside a caller's transaction (one user action of several operations), it
    joins that one. It changes the live engine through its own locked methods; asks the audio callback once to
    take its slot afresh from the newly compiled playback (PimbraAudioProcessor::requestPlayingReload); and marks
    what the host state stores as changed, so that the outermost transaction tells the host once that its song
    changed (a state restore, the host's own song, tells it nothing). The host also hears when the section
    selector's texts changed (the number or the names of the sections). An operation that refuses its input, or
    that would change nothing, changes nothing and tells nobody.

    On the thread of the session's intent (a host restore runs on whichever thread the host restores from). Never
    called while the calling thread holds an engine's spin lock.
*/
class EditOperations
{
public:
    explicit EditOperations (PimbraAudioProcessor& owner);

    //==============================================================================
    // The whole model

    /** Makes the project (normalised) the live project and moves the section selector to its active section. */
    void replaceProject (const SongMode::SectionedProject& project);

    //==============================================================================
    // Sections and chains

    /** Replaces the active section's chain (stored as given: no length limit, routing kept). */
    void setActiveChain (const std::vector<Pimbra::PatternData>& chain);

    /** Stores the pattern in the slot of the active chain; false, nothing changed, for a slot outside it. */
    bool setChainPattern (int slot, const Pimbra::PatternData& pattern);

    /** Replaces one section; false, nothing changed, for an index outside the project. */
    bool setSection (int sectionIndex, const SongMode::Section& section);

    /** Makes the section active (project and section selector, notifying the host); false, nothing
        changed, for an index outside the project. With moveSelector false the section selector is left as it
        is: the host moved it itself (automation) and gets no value back. */
    bool selectSection (int sectionIndex, bool moveSelector = true);

    //==============================================================================
    // The live pattern

    /** Loads the pattern into the live engine with its reference (none: itself) and library index (-1:
        none); an active chaotic fill is made again for it. */
    void loadPattern (const Pimbra::PatternData& pattern,
                      const std::optional<Pimbra::PatternData>& reference = std::nullopt,
                      int libraryIndex = -1);

    /** Loads a chain slot's pattern as the editor shows it: against its reference (none: itself) with its
        library index; masksToKeep (when given) replace the pattern's note layers, so that the note choices
        of the row headers survive a change of slot; a pattern without clock divisions clears the engine's. */
    void loadChainPattern (const Pimbra::PatternData& pattern,
                           const std::optional<Pimbra::PatternData>& reference,
                           int libraryIndex,
                           const std::optional<NoteLayerMasks>& masksToKeep);

    /** Sets a step's velocity (0 or less clears it); see PatternEngine::setStep. True when the step changed
        (nothing is requested otherwise). */
    bool setStep (int row, int step, int velocity);

    /** Adds or removes sub-hits; see PatternEngine::changeRatchet. True when the step changed (nothing is
        requested otherwise). */
    bool changeRatchet (int row, int step, int delta);

    /** Copies the reference step back; true when the step changed (nothing is requested otherwise). */
    bool revertStep (int row, int step);

    /** Turns the chaotic fill on or off; false when it cannot start (the pattern has no row). The "fillMode"
        host parameter is its caller's. */
    bool setChaoticFill (bool on);

    //==============================================================================
    // Output routing

    /** Changes note layers, channels and octave in one step. True when the routing changed; a change to what
        already is changes, compiles and tells nothing. */
    bool changeRouting (const RoutingChange& change);

    /** Makes the output profile with that id the live engine's active one, with its default note layers
        (nothing is kept for a rollback); false when no profile has the id. */
    bool selectOutputProfile (const juce::String& profileId);

    //==============================================================================
    // Output profile files (the profile editor)

    /** Writes the user profile's file and puts the new list into the live engine. The file work runs on a store
        of its own, outside the engine's spin lock and under the store's cross-instance lock; the new list is
        then swapped in. An existing user profile with the id is written over. False, nothing changed, when
        the store refuses (an id against its rule, a factory id, the lock not obtained within its 1 s bound, a
        write failure); failure, when given, then holds the store's reason if it gave one (the busy lock). */
    bool saveUserOutputProfile (const DeviceProfile& profile, juce::String* failure = nullptr);

    /** Deletes the user profile with exactly that id, as saveUserOutputProfile writes one. When it was the
        active profile the live engine falls back to "gm_standard" and the host is told. False, nothing changed,
        when no user profile has the id or the store refuses (failure as for saveUserOutputProfile). */
    bool deleteUserOutputProfile (const juce::String& profileId, juce::String* failure = nullptr);

private:
    void moveSectionSelectorToActiveSection (bool notifyHost);

    PimbraAudioProcessor& processor;

    JUCE_DECLARE_NON_COPYABLE (EditOperations)
};
