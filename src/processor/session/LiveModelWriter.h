#pragma once

#include "model/DeviceProfile.h"
#include "model/PatternData.h"
#include "model/SectionedProject.h"
#include "processor/OutputProfileOperations.h"
#include "processor/playback/NoteLayerMasks.h"
#include "processor/session/RoutingChange.h"
#include "processor/session/SlotReferences.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_core/juce_core.h>

#include <atomic>
#include <optional>
#include <vector>

class PimbraAudioProcessor;

namespace HostStateDocument
{
struct ReadValues;
}

/** What a host state restore brings back of the session's own fields, read and checked against the restored
    model. */
struct RestoredSelection
{
    int selectedPatternIndex = -1;
    int selectedSlot = 0;
    bool staged = false;
    std::optional<SongMode::SectionedProject> baseline; // only while staged
    SlotReferenceMap references; // only with the baseline
};

/** The editing session's one writer (EditSession holds the one instance, privately): every change of the live
    engine and every move of a host parameter that an intent makes goes through here. It knows nothing of the
    session: it writes what it is told and reports what it did; the session decides what to write.

    Every operation is an EditTransaction: it holds the processor's `modelLock` for its whole change, so that a
    host saving state from its own thread sees the model before or after an edit, never halfway, and the audio
    thread gets it compiled once. Run inside a caller's transaction (one user action of several operations), it
    joins that one. It changes the live engine through its own locked methods; asks the audio callback once to
    take its slot afresh from the newly compiled playback (PimbraAudioProcessor::requestPlayingReload); and marks
    what the host state stores as changed, so that the outermost transaction tells the host once that its song
    changed (a state restore, the host's own song, tells it nothing). The host also hears when the section
    selector's texts changed (the number or the names of the sections). An operation that refuses its input, or
    that would change nothing, changes nothing and tells nobody.

    Parameter moves can be held (holdParameterMoves) while an apply may still be put back: the host hears of them
    only once they are published. While the writer moves a parameter itself, isMovingParameters() is true, so
    that the session does not take its own move for the host's.

    On the thread of the session's intent (a host restore runs on whichever thread the host restores from). Never
    called while the calling thread holds an engine's spin lock.
*/
class LiveModelWriter
{
public:
    /** What a change of the active section does to the host's "Section" parameter: it moves to the section, or it
        stays (the host moved it itself, by automation, and gets no value back). */
    enum class Selector
    {
        stays,
        moves
    };

    /** liveEngine is the processor's live engine; the writer is the one holder of a mutable reference to it. */
    LiveModelWriter (PimbraAudioProcessor& owner, PatternEngine& liveEngine);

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

    /** Makes the section active, the section selector moved as asked (notifying the host); false, nothing
        changed, for an index outside the project. */
    bool selectSection (int sectionIndex, Selector selector);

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

    /** Re-reads changed profile files into the live engine; when the selected profile's routing changed, the next
        block reloads the playing slot. Whether the routing changed, or nothing when the folder was unchanged. */
    std::optional<bool> reloadChangedProfiles();

    /** While the selected profile's file is gone, looks at it again; true once it has stayed gone long enough
        that the folder is to be read again (PatternEngine::lookAgainAtGoneSelectedFile). */
    bool lookAgainAtGoneSelectedFile();

    /** Runs one of the assistant bridge's output-profile operations on the live engine (see
        OutputProfileOperations::handle); the host hears once when it changed what its song stores. */
    juce::Result runOutputProfileOperation (const juce::String& operation,
                                            const juce::var& payload,
                                            juce::var& payloadOut,
                                            juce::String& errorCodeOut,
                                            bool& contentChangedOut);

    /** How many changes of the live routing from outside the window (profile operations, folder reloads) were
        made since the last call. */
    int takeOutsideRoutingChanges() noexcept;

    //==============================================================================
    // The pattern library

    /** Reads the user pattern file into the live library again. */
    void reloadPatternLibrary();

    /** Deletes a user pattern from its file and the live library; false when none has the name and category. */
    bool deleteUserPattern (const juce::String& name, const juce::String& category);

    //==============================================================================
    // The whole model replaced

    /** Makes a host state's song live (the read values are taken from: the song's texts are held once), with its
        parameters, routing and shown pattern, telling the host nothing: it is the host's own song. Returns what
        the session gets back of its own fields. */
    RestoredSelection restoreHostState (HostStateDocument::ReadValues& state);

    /** Takes the restored project out of the engine to be measured (or cut to what a save keeps) without copying
        it (PatternEngine::takeSectionedProject); putBackRestoredProject gives it back before the model lock is let
        go. */
    SongMode::SectionedProject takeProjectToMeasure();

    /** Puts back a restored project that was taken out of the engine to be measured (or cut to what a save
        keeps), and the section selector with it, quietly. */
    void putBackRestoredProject (SongMode::SectionedProject&& project);

    /** Opens a song (normalised, with at least one section) in place of the live one: the instance keeps its
        output routing, the fill ends, the fill, section and groove parameters move to the song's active section,
        and that section's first pattern is shown. The host hears that its song changed. */
    void openSong (const SongMode::SectionedProject& project);

    //==============================================================================
    // Host parameters

    /** The parameter's value as the writer has moved it so far (held moves included). */
    float valueOf (const juce::RangedAudioParameter& parameter) const;
    /** The plain value of the parameter with that id as moved so far, else what raw holds (0 without it). */
    float plainValueOf (const char* parameterId, const std::atomic<float>* raw) const;

    /** Moves the parameter with that id when it does not already hold the value, telling the host. */
    void moveParameter (const char* parameterId, float normalisedValue);

    /** Moves the speed, humanize, drift and chaos parameters to the section's values. */
    void moveGrooveParametersTo (const SongMode::Section& section);

    /** Moves the "Section" parameter to the live engine's active section, as one gesture, when it names another. */
    void moveSectionSelectorToActiveSection();

    /** From here until takeHeldParameterMoves, parameter moves are held instead of told to the host. */
    void holdParameterMoves();

    /** A parameter move held back while an apply may still be put back. */
    struct HeldParameterMove
    {
        juce::RangedAudioParameter* parameter = nullptr;
        float normalisedValue = 0.0f;
        bool asGesture = false;
    };

    /** Ends holding and hands over what was held. */
    std::vector<HeldParameterMove> takeHeldParameterMoves();

    /** Tells the host of held moves (the apply was kept), each only when it still moves its parameter, and moves
        the section selector to the active section. */
    void publishParameterMoves (const std::vector<HeldParameterMove>& moves);

    /** True while the writer itself moves a parameter: a parameter listener hearing of it is hearing the
        session, not the host. */
    bool isMovingParameters() const noexcept { return movingParameters; }

private:
    /** How a selector move reaches the host. */
    enum class SelectorMove
    {
        quietly, // the host's own value comes back: no notice
        notifyingHost // as a plain parameter change
    };

    void moveSectionSelector (SelectorMove);
    /** Tells the host of the move, or holds it while moves are held. */
    void tellParameterMove (juce::RangedAudioParameter& parameter, float normalisedValue, bool asGesture);
    void resetParametersForRestoredSong (const HostStateDocument::ReadValues& state);
    void markOutsideRoutingChange (bool notifyHost);

    PimbraAudioProcessor& processor;
    PatternEngine& engine; // the live engine; every other holder has the processor's read-only view
    OutputProfileOperations profileOperations;
    int outsideRoutingChanges = 0; // under `modelLock`
    std::optional<std::vector<HeldParameterMove>> heldMoves; // under `modelLock`: set while an apply is tried
    bool movingParameters = false; // under `modelLock`

    JUCE_DECLARE_NON_COPYABLE (LiveModelWriter)
};
