#pragma once

#include "model/PatternData.h"
#include "model/SectionedProject.h"
#include "processor/session/EditSnapshot.h"
#include "processor/session/HostFollower.h"
#include "processor/session/LiveModelWriter.h"
#include "processor/session/OpenGesture.h"
#include "processor/session/SectionOperations.h"
#include "processor/session/Selection.h"
#include "processor/session/SlotReferences.h"
#include "processor/session/SongMark.h"
#include "processor/session/StagedEdit.h"
#include "processor/session/UndoHistory.h"
#include "processor/session/WheelRun.h"

#include <juce_events/juce_events.h>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class EditTransaction;
class PimbraAudioProcessor;

namespace HostStateDocument
{
struct ReadValues;
}

namespace juce
{
class RangedAudioParameter;
}

/** The editing session: the one command layer through which the grid, the strips, the panels, the project files,
    the assistant bridge, the host state and automation change what the user edits. It owns the selection (selected
    chain slot, selected library pattern, recent patterns; the active section is the engine's), the staged edit
    (flag and Revert baseline), the slot references and the undo history, and it follows the "Section" automation
    with or without a window.

    Every action is one EditTransaction: one hold of `modelLock`, one compile of the playback and one notice to the
    host, so a host saving the song from its own thread sees the session before or after an action, never part of
    it. The fields are guarded by `modelLock`: read them through the getters (each takes the lock) or getFields.

    Every change of the user's to the song (a stroke's or knob's step, the routing, a section, chain or slot edit, a
    placement, an import) goes through one private protocol, changeSong, which orders the flush, the staging, the
    writer's change, the slot shown, the comparison with the Revert target and the undo step; Write, Revert and the
    choice of what is shown (a slot, a section) end or keep the staged edit around it.

    Its public face is its intents and read-only views; it changes the live model and the host parameters through
    its own LiveModelWriter, which nothing else holds. Each intent announces once, from its transaction, what it
    changed (the processor's `modelChanges`), and an intent that changes nothing announces and tells nothing.

    Actions run on the message thread; the host state restore runs on the host's thread. A window hears of every
    change, its own included, through the processor's `modelChanges`.
*/
class EditSession
{
public:
    /** liveEngine is the processor's live engine, handed on to the session's writer alone. */
    EditSession (PimbraAudioProcessor& owner, PatternEngine& liveEngine);

    /** What the session stores, read out of its parts (the selection, the staged edit, the slot references) as
        one copy. */
    struct Fields
    {
        int selectedPatternIndex = -1; // library index last picked into the selected slot; -1 none
        int selectedSongSlotIndex = 0; // chain slot the grid shows; -1 none
        bool patternBufferDirty = false; // a staged edit waits for Write or Revert
        std::optional<SongMode::SectionedProject> stagedProjectBaseline; // the Revert target
        std::deque<int> recentPatterns; // newest first, at most maxRecentPatterns
        SlotReferenceMap slotReferences; // what each staged slot's edits compare against
    };

    static constexpr int maxRecentPatterns = Selection::maxRecentPatterns;

    //==============================================================================
    // Reading (any thread but the audio thread; each takes `modelLock`)

    Fields getFields() const;

    /** What a save writes of the session's fields: the Revert target only while staged, and in place of the slot
        references their origins in it, worked out here rather than the references copied out. */
    struct SavedFields
    {
        int selectedPatternIndex = -1;
        int selectedSongSlotIndex = 0;
        bool patternBufferDirty = false;
        std::optional<SongMode::SectionedProject> stagedProjectBaseline;
        std::vector<SlotOrigin> slotOrigins;
    };

    SavedFields getSavedFields() const;

    /** The active section's name as the engine holds it ("Section 1" for an unnamed one). */
    juce::String getActiveSectionName() const;
    int getSelectedPatternIndex() const;
    int getSelectedSlot() const;
    bool isStaged() const;
    std::optional<SongMode::SectionedProject> getStagedBaseline() const;
    std::deque<int> getRecentPatterns() const;
    SlotReferenceMap getSlotReferences() const;
    UndoHistory getUndoHistory() const;

    /** The song as the user has it: the slot a running "Chaotic Fill" plays from holds the pattern under the fill
        (what the assistant bridge and the JSON panel export). */
    SongMode::SectionedProject getUsersSong() const;

    /** The song the session holds and its revision, read together (the project files' dirty state and the
        identity their dialogs hold). */
    SongMark getSongMark() const;

    //==============================================================================
    // Staged editing: Write accepts, Revert puts the baseline back

    /** Write: keeps the live project and shows the selected slot against it. A running "Chaotic Fill" stays as the
        host set it: the slot keeps the pattern under it, and the fill goes on over that. */
    void writeStagedEdits();

    /** Revert: the baseline becomes the live project again. */
    void revertStagedEdits();

    //==============================================================================
    // The grid and the row headers

    /** One cell of the grid: the step changes and the selected slot takes the pattern, staged. False, nothing
        changed and nothing staged, when the step already was so (or the row is missing and the step is cleared).
        While the "Chaotic Fill" runs, this and the two edits below change the pattern under it, and the fill is made
        again over the result (PatternEngine::setStep). */
    bool setStep (int row, int step, int velocity);
    /** Sub-hits added or removed (see PatternEngine::changeRatchet), staged as setStep; false, nothing changed and
        nothing staged, when the step stays as it was. */
    bool changeRatchet (int row, int step, int delta);
    bool revertStep (int row, int step);

    /** Grid edits made outside a Gesture (whose strokes the session stages and records at its end): staged,
        compared, and one undo step recorded. */
    void finishPatternEdit();

    /** Selects an output profile: the live engine routes through it with its default note layers, the host hears
        once, every view hears of the routing (ModelChange::outputRouting) and undo starts afresh. False, nothing
        changed or told, for the profile already active or an unknown id. Message thread. */
    bool selectOutputProfile (const juce::String& profileId);

    /** Changes the output routing (a row's note or channel, the note layers, the octave): the pattern on screen
        goes into its slot, staged, with one undo step, in one action that tells the host once; every view hears of
        the routing (ModelChange::outputRouting), whoever asked. False, nothing changed, told or recorded, when the
        routing already was so. */
    bool changeRouting (const RoutingChange& change);

    //==============================================================================
    // Undo and redo of the user's own steps: complete editing states (64 steps each)

    /** Undo or redo one step of the user's: what the user changed comes back, and every value the host owns
        (HostOwnedValues) stays as the host set it unless the step itself changed it, which then shows what it
        showed on the step's other side; a parameter moves only when its value changes. A row's channel or the
        octave that the step changed comes back with it. A step that would change nothing is passed over. The kind
        of the step undone or redone, nothing when there is no step that changes anything. */
    std::optional<StepKind> undo();
    std::optional<StepKind> redo();

    //==============================================================================
    // Chains and sections

    /** The user's choice of a section: it becomes active and shows its first slot, the host's "Section" parameter
        moved to it; false when it already is active or does not exist. */
    bool selectSection (int section);

    /** Where a dragged slot lands: onto a section, or into the gap before a section (index: that section's). */
    struct DropPlace
    {
        enum Kind
        {
            ontoSection,
            intoGap
        };

        Kind kind = ontoSection;
        int index = 0;
    };

    /** Drops a slot of the active chain at the place, as one staged change; the pattern's reference goes with it
        and the target section becomes active. */
    SectionOperations::DropResult::Kind dropSlot (int slot, DropPlace place);

    //==============================================================================
    // The whole model, the routing from outside the window and the output profiles: one transaction each

    /** Restores a host state chunk (the "PimbraState" document): the body of setStateInformation. The session takes
        what was restored as one replacement of the model (a restored staged edit stays staged as it was saved) and
        undo starts afresh; the host is told nothing, it is the host's own song. A chunk that is not one changes
        nothing. `stateLoadCounter` grows by one and the views hear of a whole new model either way. Any thread but
        the audio thread. */
    void restoreHostState (const void* data, int sizeInBytes);

    /** Opens a song read elsewhere (a portable project the assistant bridge or a project file gave, read by
        PortableProject::readPortableProject) in place of the live one, stored as given (normalised): the instance
        keeps its output routing (profile, octave, note layers, channels); the fill ends; the groove and section
        parameters move to its active section; the grid shows that section's first pattern; nothing is selected or
        staged and undo starts afresh. The host hears once that its song changed; `stateLoadCounter` grows by one. */
    void openProject (const SongMode::SectionedProject& project);

    /** Opens a song the assistant bridge sent (its set_json, or its undo or rollback putting a song back), as
        openProject does. The song it replaces is kept with the user's editing around it (the staged edit with its
        Revert target, the slot references, the slot shown, the undo history): when the bridge next puts back that
        very song, those come back with it, as a host restore of a staged state brings its edit back. */
    void openProjectFromBridge (const SongMode::SectionedProject& project);

    /** Puts back the song the bridge's last opening replaced, with the user's editing around it, when the portable
        project is that song's portable form; true when it did. The song comes back as the session kept it, so one
        the portable form's strict check would refuse (rows of other than 16 steps) comes back too. False, changing
        nothing, for any other project. */
    bool putBackSongBeforeBridge (const juce::var& portableProject);

    /** Writes the user profile's file and puts the new list into the live engine (an existing user profile with the
        id is written over); the host hears when it was the active profile, whose routing the song holds. Fails,
        changing nothing, with the store's reason (an id against its rule, a factory id or name, the lock not
        obtained within its bound, a write failure; profileRefusedMessage where it gave none). Message thread. */
    juce::Result saveOutputProfile (const DeviceProfile& profile);

    /** Deletes the user profile with exactly that id. When it was the active profile the live engine falls back to
        "gm_standard", the host hears of it and undo starts afresh, as after selectOutputProfile. Fails, changing
        nothing, with the store's reason (profileRefusedMessage for an id no user profile has). Message thread. */
    juce::Result deleteOutputProfile (const juce::String& profileId);

    /** Why a save or delete failed when the store gave no reason of its own (an id against its rule or a factory id,
        a missing profile, a folder that is a link, a write failure). */
    static constexpr const char* profileRefusedMessage = "the profiles folder refused the change";

    /** Runs one output-profile operation of the assistant bridge (OutputProfileOperations), writing the response
        payload, the error code and the content-changed flag through the references (void, empty and false on
        entry), in one transaction: the audio callback reloads its slot after a change, the host hears once when
        the operation changed what its song stores (the active profile or its routing), the window hears of each
        change as from outside (`liveChangeCounter`), and undo starts afresh when the active profile changed.
        Message thread. */
    juce::Result runOutputProfileOperation (const juce::String& operation,
                                            const juce::var& payload,
                                            juce::var& payloadOut,
                                            juce::String& errorCodeOut,
                                            bool& contentChangedOut);

    /** Re-reads the shared profiles folder into the live engine when it changed (another instance saved or
        deleted a profile): the window hears of it as from outside; the host is told only when the selected
        profile's routing changed or it vanished (undo then starts afresh for the fall-back profile). An unchanged
        folder changes and tells nothing. Message thread. */
    void reloadOutputProfilesIfChanged();

    /** While the selected profile's file is gone, looks at it again (PatternEngine::lookAgainAtGoneSelectedFile)
        and, once it has stayed gone one presence period without a break, ends the selection as
        reloadOutputProfilesIfChanged does. Run at least once a second. Message thread. */
    void lookAgainAtGoneSelectedProfile();

    /** The instance is built: undo starts from its state. */
    void instanceStarted();

    //==============================================================================
    // Following the host and the grid's gestures

    /** Follows the host's "Section", "Chaotic Fill" and groove parameters with or without a window, in one
        transaction: another section as followSectionAutomation does; the fill switched as the parameter asks (set
        back to off when the pattern has nothing to vary) and staged as a grid edit, with no undo step (undo and redo
        keep the fill as the host has it); a groove value that moved since
        the session last saw it stored in the active section, staged, with no undo step (the host's value, kept
        through undo and redo). What follows the host tells the host nothing. Does nothing inside another action
        (the next call sees what it left), and opens no transaction when nothing moved. True when it changed
        anything; announces ModelChange::editSession then. Message thread: the processor's follower ticks it.
    */
    bool followHostParameters();

    /** The user turned a groove knob in the window (its parameter already moved): the active section takes the
        groove, staged, and the values moved are the user's again. Inside a gesture (a knob's drag, wheel or
        double-click) the whole gesture is one undo step and one notice to the host at its end, none when it ends
        where it began; outside one, the move is a step of its own. False when no groove value moved since the
        session last saw them. Message thread. */
    bool takeGrooveFromKnob();

    /** Before the host saves the song: a groove or "Section" move of the host's that the follower has not taken
        yet is taken now, as its next tick would take it, so that the save holds every move made before it. A
        section move taken during a gesture cuts the gesture off there (a gesture stays in the section it started
        in): what it made so far is its undo step, and its rest is dropped. Tells the host nothing of the host's
        own moves. Any thread but the audio thread. */
    void takePendingHostMovesForSave();

    //==============================================================================
    // Sections and library patterns placed into the project: one staged change and one undo step each

    /** What a section intent did. */
    enum class SectionEditOutcome
    {
        done,
        projectFull, // a new section would pass SectionOperations::maxSections: nothing changed
        refused, // an invalid index, a move onto its own place, the last section: nothing changed
        gone // the section named is no longer in the song: nothing changed
    };

    /** A section as it was when a dialog, a menu or a view opened for it. model names the project it was taken from,
        as SlotTarget's does: once the host restored a song, a project was applied or the sections were rearranged,
        the target is gone. */
    struct SectionTarget
    {
        int section = 0;
        std::uint64_t model = 0;
    };

    /** The section as things stand now. */
    SectionTarget targetOfSection (int section) const;

    static constexpr const char* sectionGoneMessage = "Status: That section is no longer in the song";

    /** Renames the target section as a staged change with an undo step of its own; gone when it is no longer in the
        song, refused for an empty name. */
    SectionEditOutcome renameSection (const SectionTarget& target, const juce::String& name);

    /** Deletes the target section as one staged change with an undo step (references follow their sections; the
        first slot of the section made active is shown); refused for the last section, gone when it is no longer in
        the song. */
    SectionEditOutcome deleteSection (const SectionTarget& target);

    /** The active chain as a view shows it, with the identity its moves are made against. */
    struct ShownChain
    {
        SectionTarget target;
        std::vector<Pimbra::PatternData> chain;
        int selectedSlot = 0;
    };

    ShownChain getShownChain() const;

    /** A chain strip's move, copy or delete made on the chain that `shown` named, in that section whether or not it
        is still the active one: origins[i] is the slot whose pattern goes to slot i (origins outside the chain are
        ignored); references follow their slots; an emptied chain removes its section (the last one gets the Init
        pattern); selectedSlot is the slot to show afterwards. Gone, changing nothing, once that section is no
        longer in the song or its chain no longer has the length the strip saw. */
    SectionEditOutcome applyChainEdit (const ShownChain& shown, const std::vector<int>& origins, int selectedSlot);

    /** Appends a section after the others with the Init pattern and makes it active. Picking its first pattern
        next (placeLibraryPattern with a sectionChain target for it) completes the same undo step. */
    SectionEditOutcome addSection();
    SectionEditOutcome moveSection (int from, int to);
    SectionEditOutcome duplicateSection (int section);

    /** Where a library pattern goes, as recorded when the browser opened: a slot, the end of a chain, a chain
        cleared to one pattern, a section's whole chain (made active), or the Init project. section and slot name
        the target as it was then, so a pick lands there whatever became active in between. */
    struct PlacementTarget
    {
        enum Kind
        {
            replaceSlot,
            append,
            chooseOne,
            sectionChain,
            initProject
        };

        Kind kind = append;
        int section = 0;
        int slot = -1;
        std::uint64_t model = 0; // the project it was taken from (see SlotTarget); 0 for the project as it is now
    };

    enum class PlacementOutcome
    {
        placed,
        chainFull, // the chain already holds SectionOperations::maxChainLength patterns
        refused, // the pick is no library pattern, or the slot or section named is not in the project
        gone // the project the target was taken from was replaced or rearranged: nothing changed
    };

    /** A target of the active section (its selected slot where the kind needs one). */
    PlacementTarget targetInActiveSection (PlacementTarget::Kind kind, int slot = -1) const;

    /** The pick that stands for "Init / Empty" wherever a library index is asked for (the browser's entry, a
        pick, a section's shown pattern). */
    static constexpr int placeInitPattern = -2;

    /** Places the library pattern libraryPick (or the Init pattern for placeInitPattern) into the target named when
        the browser opened, as one staged change: its reference is the placed pattern, the recent patterns take a
        library pattern, and a pattern placed into the active section is shown. "Init / Empty" picked for the end of
        a chain starts a new project instead. Refused for any other index. */
    PlacementOutcome placeLibraryPattern (const PlacementTarget& target, int libraryPick);

    //==============================================================================
    // A chain slot named when a menu or dialog opened for it: the action lands there on confirmation

    /** A slot of a section, as it was when a menu or dialog opened for it. model names the project it was taken
        from: once the host restored a song, a project was applied or the sections were rearranged, the target is
        gone. */
    struct SlotTarget
    {
        int section = 0;
        int slot = 0;
        std::uint64_t model = 0;
    };

    /** A slot of the active section as things stand now. */
    SlotTarget targetOfSlot (int slot) const;

    enum class SlotActionOutcome
    {
        done,
        gone, // the target's section or slot is no longer in the song: nothing changed
        refused // an empty name: nothing changed
    };

    static constexpr const char* slotGoneMessage = "Status: That pattern is no longer in the song";

    /** Renames the target's pattern as a staged change, in its own section whatever section is active. */
    SlotActionOutcome renameSlot (const SlotTarget& target, const juce::String& name);

    /** Removes the target's pattern from its section's chain as one staged change (a chain left empty removes its
        section, as for the active one); references follow their slots. */
    SlotActionOutcome deleteSlot (const SlotTarget& target);

    //==============================================================================
    // The user's own patterns: each writes the user pattern file and reloads the library in one transaction

    /** Saves the target's pattern (in the active section with its staged grid edits) under the trimmed name and
        category, replacing a user pattern of that name and category in place. Fails with the status to show, or
        with slotGoneMessage when the target is gone. */
    juce::Result saveUserPattern (const SlotTarget& target, const juce::String& name, const juce::String& category);

    /** Renames a user pattern; newLibraryIndex receives its index in the reloaded library. Library indices move:
        the recent patterns are cleared and every stored index names the same pattern again (or none). */
    juce::Result renameUserPattern (const juce::String& oldName,
                                    const juce::String& oldCategory,
                                    const juce::String& newName,
                                    const juce::String& newCategory,
                                    int& newLibraryIndex);

    /** Deletes a user pattern; indices move as for a rename. */
    juce::Result deleteUserPattern (const juce::String& name, const juce::String& category);

    /** One wheel notch of a control: `control` names it (a groove parameter's id, a grid cell), so that a run of
        notches on it is one undo step. */
    struct WheelNotch
    {
        juce::String control;
    };

    /** One edit gesture, a grid gesture or a groove knob's drag (press to release) or one wheel notch, from
        construction to destruction: its edits tell the host once, at its end, where the grid's strokes are staged
        and recorded as one undo step (a run of wheel notches on one control with no pause over
        WheelRun::longestPause is one step). While one is open a section switch from the host waits for its end, and
        once the host replaced the model its remaining strokes and knob moves are dropped (the groove parameters go
        back to what the host restored at its end): a gesture stays in the section it started in. Message thread;
        gestures nest. */
    class Gesture
    {
    public:
        explicit Gesture (EditSession& sessionToHold) : session (sessionToHold) { session.beginEditGesture ({}); }
        Gesture (EditSession& sessionToHold, const WheelNotch& notch) : session (sessionToHold)
        {
            session.beginEditGesture (notch.control);
        }
        ~Gesture() { session.endEditGesture(); }

    private:
        EditSession& session;

        JUCE_DECLARE_NON_COPYABLE (Gesture)
    };

    /** The slots of the active chain, below stripPatternCount, that differ from the pattern they are compared with:
        the chain strip's "edited" dots, the same comparison as the grid's change marks. */
    std::vector<int> getEditedSlots (int stripPatternCount) const;

    //==============================================================================
    // The JSON panel's imports: each one undo step, not left staged

    /** Applies a project (every empty chain gets the Init pattern) as an edit of the song: one undo step, which
        openProject is not (that one replaces the song). Fails, changing nothing, with more than 32 sections, or with
        projectTooLargeForStateMessage when the song would not save whole with exactly the project this stores. */
    juce::Result applyProjectJson (const SongMode::SectionedProject& project);

    /** The active section's chain becomes the chain (an empty one the Init pattern), the section renamed to
        sectionName unless it is empty. */
    void applyChainJson (const std::vector<Pimbra::PatternData>& chain, const juce::String& sectionName);

    /** The active section's chain becomes the pattern alone, the section renamed to sectionName unless empty. */
    void applyPatternJson (const Pimbra::PatternData& pattern, const juce::String& sectionName);

    static constexpr const char* tooManySectionsMessage = "A project holds at most 32 sections.";

    //==============================================================================
    // The window's choices: what a click, a menu, the browser or a project file save asks for, each decided here

    /** What a click on a chain slot asks of the window next. */
    struct SlotClick
    {
        bool opensBrowser = false; // the slot was the one shown: the browser opens to replace it
        PlacementTarget browserTarget; // where that browser's pick goes, named now
    };

    /** A click on a chain slot: another slot is shown (pending edits flushed, staged edits stay staged, the undo
        history restarted); the slot already shown changes nothing (a running fill ends) and is offered to the
        browser for a replacement. */
    SlotClick clickSlot (int slot);

    /** The slot menu's Replace for the slot it opened for: shown as a click shows it while its section is the
        active one, and named for the browser's pick in its own section whatever becomes active before the pick.
        Nothing (the target is gone) once its section or slot is no longer in the song. */
    std::optional<PlacementTarget> replacementTargetFor (const SlotTarget& target);

    /** The slot menu's Copy: a copy of the target's pattern goes just after it in its own section's chain, compared
        with what the original is compared with, as one staged change with an undo step; in the active section the
        copy is shown. refused when that chain is full. */
    SlotActionOutcome copySlot (const SlotTarget& target);

    /** Whether deleteSection would delete the section now: its own operation tried on a copy; nothing changes. */
    bool canDeleteSection (int section) const;

    /** A project file save begins: the host's moves not yet followed and the grid's pending edits go into the live
        project, which is returned as the file is to hold it. */
    SongMode::SectionedProject projectForSave();

    /** The file now holds savedProject: a staged edit becomes final (no Revert target, undo starts afresh) when the
        live project still equals what was saved; a change made since stays staged. The song's mark once the file
        holds it, or nothing when the live project moved on since it was read for the file. */
    std::optional<SongMark> projectSaved (const SongMode::SectionedProject& savedProject);

private:
    //==============================================================================
    // The parts of the intents

    /** The current editing state as the undo history stores it. */
    EditSnapshot captureEditSnapshot() const;
    /** The same as the first state of a history that starts afresh (see ::captureFirstEditSnapshot). */
    EditSnapshot captureFirstEditSnapshot() const;

    /** What showing a slot does to the host's "Section" parameter: it stays, or moves to the active section. */
    using Selector = LiveModelWriter::Selector;

    /** Makes a section active and shows its first slot, the selector moved as asked; false when it already is or
        does not exist. The user's switch (the selector moves) starts undo afresh; the host's keeps the history. */
    bool showSection (int section, Selector selector);

    /** Whether an action keeps a staged edit staged or ends it (the project as it is, no Revert target). */
    enum class Staging
    {
        ends,
        kept
    };

    /** Whether an action leaves the undo history as it is or starts it afresh from the state it leaves. */
    enum class Undo
    {
        continues,
        startsAfresh
    };

    /** What a section edit shows: the active section from its first slot, or only the section selector moved. */
    enum class SectionShown
    {
        fromFirstSlot,
        selectorOnly
    };

    /** Whether a section edit records one undo step of its own. */
    enum class UndoStep
    {
        none,
        recorded
    };

    /** A placement into a section not shown: into one slot, or as the section's whole chain (its slots' references
        go). */
    enum class HiddenPlacement
    {
        intoSlot,
        wholeChain
    };

    /** Staging::kept while an edit is staged, else Staging::ends. */
    Staging stagingAsNow() const;

    /** One change of the user's to the song, as changeSong makes it: its writes, what the grid shows once they are
        made, and what the undo history keeps of it. */
    struct SongChange
    {
        /** What the grid shows once the change is made. */
        enum class Shows
        {
            gridPattern, // the grid's own pattern, which goes into its slot (a stroke, a knob, the routing)
            slot, // `slot` of the active chain, loaded against its reference, with `libraryIndex` selected
            sectionSelector, // the grid as it was; the host's "Section" moves to the active section
            nothingNew // a section not shown changed: the grid and the selection stay
        };

        /** What the undo history keeps of the change. */
        enum class Step
        {
            recorded, // one step of its kind
            later, // no step yet: a later one takes it in (a gesture's end, or the user's next step)
            atGestureEnd, // a stroke: neither compared nor recorded until its gesture ends
            startsAfresh // the history starts from the state the change leaves
        };

        static SongChange ofGridPattern (StepKind kind = StepKind::pattern, Step step = Step::recorded);
        static SongChange showingSlot (int slot, int libraryIndex, StepKind kind, Step step = Step::recorded);
        static SongChange outOfView (StepKind kind);

        std::function<void()> apply = {}; // the writes, with the slot references following them
        std::optional<SongMode::SectionedProject> revertTarget = {}; // the song before the plan's own writes, when
            // they changed it already (an edit under a running fill); else the song as the change begins
        Shows shows = Shows::gridPattern;
        int slot = 0;
        Selector selector = Selector::moves;
        int libraryIndex = -1;
        Staging staging = Staging::kept; // ends: the change is left as the song, not staged (an import)
        Step step = Step::recorded;
        StepKind kind = StepKind::pattern;
    };

    /** Where the user's step begins. */
    enum class StepBegins
    {
        withFlush, // pending edits flushed first, after the host's latest moves
        withThisMove, // the change is the user's own move of the grid or a parameter: no flush takes it for the host's
        earlier // the moves the step gathers opened it (a gesture's end)
    };

    /** The one way an intent changes the song, in one transaction: the step begins; `plan` looks at the song as it
        then stands and describes the change, or nothing when it refuses (nothing else happens, and a step it opened
        is closed again); the staged edit begins against its Revert target, taken before the change; the change is
        made; what it shows is loaded, the host's groove and "Section" parameters moving once to the section shown;
        the song is compared with the Revert target; and the undo history keeps the change as its step says. True
        when the plan gave a change. */
    bool changeSong (StepBegins begins, const std::function<std::optional<SongChange>()>& plan);
    /** A chain edit (see applyChainEdit) of a section that is not shown, as a change: the grid stays. */
    std::optional<SongChange> chainEditOutOfView (int section, const std::vector<int>& origins);
    /** What the change shows, once it is made. */
    void showChange (EditTransaction&, const SongChange& change);

    /** The project made by a section operation, as a change. sectionOrigins[i] is the section that section i was
        before (-1 new), so references follow their sections; empty drops every reference. */
    SongChange sectionEdit (const SongMode::SectionedProject& project,
                            const std::vector<int>& sectionOrigins,
                            SectionShown shown = SectionShown::fromFirstSlot);

    /** The model was replaced (a host state restore with what it read, or a project opened with nothing selected
        and nothing staged): the session takes those fields and undo starts afresh. */
    void modelReplaced (EditTransaction& transaction, RestoredSelection restored);
    void modelReplaced (EditTransaction& transaction);
    /** The restored fields alone, so that a save made inside the restore sees them (the Revert target moves in: a
        song near the state's limit is held once). */
    void takeRestoredSelection (RestoredSelection&& restored);
    /** What follows a replaced model once the session holds its fields: undo afresh, gestures cut off. */
    void startAfreshOnReplacedModel (EditTransaction& transaction);
    /** `stateLoadCounter` + 1 and a wholeModel change announced by the transaction. */
    void noteWholeModelLoaded (EditTransaction&);
    /** The song (normalised) opened in place of the live one, as a replaced model, with nothing selected or
        staged. */
    void replaceSong (EditTransaction&, const SongMode::SectionedProject& project);
    /** The restore inside the caller's transaction; false for a chunk that is not a host state. */
    bool restoreChunk (EditTransaction&, const void* data, int sizeInBytes);
    /** A restored song that would save more than a save keeps is cut to what it keeps (see
        HostStateDocument::keepWithinBudget), with the session's fields. */
    void keepRestoredSongWithinBudget (const HostStateDocument::ReadValues& read);
    /** After the active profile changed: the steps recorded before would undo into another routing. */
    void outputProfileSwitched (EditTransaction&);
    /** The window hears of routing changes it did not make: `liveChangeCounter` + changes, the time stamped. */
    void noteOutsideRoutingChanges (EditTransaction&, int changes);
    /** Follows the host's "Section" parameter: a value that names another section makes it active, as a click
        on it would, and announces ModelChange::editSession. True when it changed the section. */
    bool followSectionAutomation();

    void renameActiveSection (const juce::String& name);
    /** The live model and the parameters as a state the processor saved, told to nobody; the session's own
        state is the caller's to put back. */
    void putBackModel (const juce::MemoryBlock& savedState);
    /** A JSON import of the active section's chain (with its name), as a change. */
    SongChange chainImport (std::vector<Pimbra::PatternData> chain, const juce::String& sectionName);
    void begin (EditTransaction&);
    void update (EditTransaction&);
    void commitPatternToSlot (EditTransaction&);
    /** The grid's pattern as the slot holding `held` keeps it: with that slot's tags. */
    Pimbra::PatternData gridPatternAsHeldBy (const Pimbra::PatternData& held) const;
    /** The open gesture's first knob move: the state before it (and the song's revision) is kept. */
    void keepKnobStart();
    /** The state with the grid's pattern in its slot, as commitPatternToSlot puts it there. */
    void withGridPatternInItsSlot (EditSnapshot& snapshot) const;
    void storeGrooveInSection (EditTransaction&);
    /** When staged: the grid's pattern into its slot and the groove into the active section, then compares. */
    void flush (EditTransaction&);
    /** Ends staging without changing the project. */
    void end (EditTransaction&, Undo undo);
    /** The user's step that began at the state kept by openStep (the state recorded last when none was kept)
        ends here: recorded as one undo step of the kind. */
    void record (EditTransaction&, StepKind kind = StepKind::pattern);
    /** A step of the user's begins: the state as it stands, with the host's moves so far, is what the step's undo
        brings back. Kept until the step is recorded; nothing when a step is already open. */
    void openStep();
    /** A stroke on the grid (`make` changes the grid's pattern; false when it changed nothing): the slot takes it,
        staged; the gesture's end compares and records. */
    bool stroke (const std::function<bool()>& make);
    void resetHistory (EditTransaction&);
    void restore (EditTransaction&, const EditSnapshot& snapshot);
    /** One step of undo or redo made live, the host's own values kept as they are. */
    std::optional<StepKind> travel (EditTransaction&, UndoHistory::Direction);
    /** A host move (or a knob dragged back to where it began) changed the live project only: the song's mark stays
        where it stood at revisionBefore. */
    void keepSongMarkForHostMove (std::uint64_t revisionBefore);
    /** Whether showing a slot ends the host's "Chaotic Fill" (a slot the user picks) or leaves the parameter as
        the host set it, for the fill to go on over the slot's pattern (a Revert). */
    enum class HostsFill
    {
        ends,
        stays
    };

    /** Shows a slot of the active chain: loads it against its reference, selects it and moves the groove
        parameters to the section's. False for a slot outside the chain. */
    bool load (EditTransaction&,
               int slot,
               Selector selector,
               Staging staging,
               Undo undo,
               HostsFill hostsFill = HostsFill::ends);
    void setStaged (EditTransaction&, bool staged);
    /** The song as it stands (see projectUnderFill), or the given one, becomes the Revert target. */
    void takeBaseline (EditTransaction&);
    void takeBaseline (EditTransaction&, SongMode::SectionedProject project);
    /** The pattern under the running "Chaotic Fill" (with the slot's tags) when the shown slot of the project's
        active section holds the fill; nothing otherwise. */
    std::optional<Pimbra::PatternData> patternUnderFill (const SongMode::SectionedProject& project) const;
    /** The live project as the user made it: the shown slot holds the pattern under a running fill, not the fill. */
    SongMode::SectionedProject projectUnderFill() const;
    /** A running fill ends, the shown slot getting back the pattern under it; the "fillMode" parameter is the
        caller's. */
    void liftFill();

    /** A fill lifted off the song for a change of its structure: where the song's mark stood and whether the
        action had marked a change for the host before the lift. */
    struct LiftedFill
    {
        std::uint64_t songRevision = 0;
        bool songChangeMarked = false;
    };

    /** Lifts a running fill (liftFill) so that a change is made on the user's song; nothing when none runs. */
    std::optional<LiftedFill> liftFillForChange (EditTransaction&);
    /** A change refused after the lift: the host's fill is laid again over the same pattern, the song's mark and
        the host's notice as they were. */
    void layLiftedFillAgain (EditTransaction&, const LiftedFill& lifted);
    void ensureActiveChainNotEmpty (EditTransaction&);
    /** The selection's slot and library index; the host is told when they change. */
    void selectSlot (EditTransaction&, int slot, int libraryIndex);

    int speedIndexFromParameter() const;
    SongMode::SectionedProject withGrooveParameters (SongMode::SectionedProject project) const;
    /** The groove parameters move to the section's values, which the follower then takes as seen. */
    void pushSectionGrooveToParameters (const SongMode::Section& section);

    GrooveValues readGrooveParameters() const;
    void noteGrooveParametersSeen();
    /** The identity of the live active section (0 without sections). */
    std::uint64_t activeSectionIdentity() const;
    /** A move of the host's goes into the start of the step under way and into the state the next step begins
        from, so that no step of the user's counts it as its own. */
    void takeHostMoveIntoSteps (const std::function<void (EditSnapshot&)>& take);
    /** Whether the follower has anything to take (checked before it opens a transaction). Under `modelLock`. */
    bool hostMovedAnything() const;
    /** The index of the section the host's "Section" parameter names when that is another existing section. */
    std::optional<int> pendingSectionMove() const;
    bool followFill (EditTransaction&);
    /** A host groove move: staged into the active section, no undo step. */
    bool followHostGroove (EditTransaction&);
    /** The user's knob move: staged into the active section; one undo step, at once outside a gesture, else at
        the gesture's end (finishKnobGesture). */
    bool takeUserGroove();
    /** The end of a gesture that turned a knob: one undo step and one notice to the host, none when the state is
        as it was at the gesture's start. */
    void finishKnobGesture();
    /** What the open gesture made so far becomes one undo step; true when a knob it turned changed the state. */
    bool closeGestureStep (EditTransaction&);
    bool strokeAllowed() const;
    /** The open and the end of a Gesture. */
    void beginEditGesture (const juce::String& wheelControl);
    void endEditGesture();
    /** The drop's writes: the project it made, with the slot references following their patterns. */
    void applyDrop (int slot,
                    DropPlace place,
                    const SongMode::SectionedProject& before,
                    const SongMode::SectionedProject& project,
                    const SectionOperations::DropResult& result);
    /** The active chain rearranged: applyChainEdit of the shown chain once it is known to be the active one. */
    void applyChainEdit (const std::vector<int>& origins, int selectedSlot);
    /** Shows a clicked slot of the active chain: pending edits flushed, staged edits kept, undo afresh. Nothing for
        the slot already shown unless a fill runs (it ends). True when it changed the slot shown. */
    bool showClickedSlot (int slot);
    /** Places a pattern (libraryIndex: the library's index of it, -1 none) into the target (see
        placeLibraryPattern). */
    PlacementOutcome placePattern (const PlacementTarget& target, const Pimbra::PatternData& pattern, int libraryIndex);
    /** True while the target's section and slot still exist in the project it was taken from. */
    bool targetExists (const SlotTarget&) const;
    /** The user pattern file gets the pattern under the trimmed name and category (see saveUserPattern). */
    juce::Result saveAsUserPattern (EditTransaction&,
                                    Pimbra::PatternData pattern,
                                    const juce::String& trimmedName,
                                    const juce::String& trimmedCategory);

    /** What a section operation made of the project, and how it is applied when done. */
    struct SectionEdit
    {
        SectionEditOutcome outcome = SectionEditOutcome::refused;
        std::vector<int> sectionOrigins = {};
        SectionShown shown = SectionShown::fromFirstSlot;
        Undo undo = Undo::continues;
        UndoStep step = UndoStep::none;
    };

    /** Runs the operation on the live project, pending edits flushed first, and makes what it made one staged
        change (sectionEdit). */
    SectionEditOutcome
        editSections (const std::function<SectionEdit (SongMode::SectionedProject&, int count)>& operation);
    /** A library pattern placed (see placeLibraryPattern), as a change of the flushed song; nothing when refused. */
    std::optional<SongChange> placementIntoSlot (const PlacementTarget&, const Pimbra::PatternData&, int libraryIndex);
    std::optional<SongChange> placementAppended (const PlacementTarget&,
                                                 const Pimbra::PatternData&,
                                                 int libraryIndex,
                                                 PlacementOutcome& outcome);
    std::optional<SongChange>
        placementAsOnlyPattern (const PlacementTarget&, const Pimbra::PatternData&, int libraryIndex);
    std::optional<SongChange> placementAsSectionChain (int section, const Pimbra::PatternData&, int libraryIndex);
    SongChange initProject();
    /** A placement into a section that is not shown: the grid and the selection stay as they are. */
    std::optional<SongChange>
        placementOutOfView (int section, std::vector<Pimbra::PatternData> chain, int slot, HiddenPlacement placement);
    /** The chain with the placed pattern at slot becomes the active one, the slot shown; the placed pattern is the
        slot's reference. */
    SongChange placementShown (std::vector<Pimbra::PatternData> chain,
                               int slot,
                               const Pimbra::PatternData& pattern,
                               int libraryIndex,
                               SongChange::Step step);
    /** Every stored library index names the same pattern again after the library moved (or none). */
    void followLibraryIndices (EditTransaction&, const std::function<int (int)>& remap);

    PimbraAudioProcessor& processor;
    LiveModelWriter writer; // every write to the live engine and the host parameters
    /** What the session held when the assistant bridge opened a song over it. */
    struct BridgeOpening
    {
        SongMode::SectionedProject replaced; // the song as the engine held it
        Selection selection;
        SlotReferenceMap slotReferences;
        StagedEdit stagedEdit;
        UndoHistory undoHistory;
        SongMark mark; // which song it was, and how far edited
    };

    /** The song the bridge's last opening replaced comes back with the user's editing around it, as the same song
        at the same revision. */
    void putBackBeforeBridge (EditTransaction&, const BridgeOpening& opening);

    /** Everything the session itself holds, one value, so that a trial can be put back whole. */
    struct State
    {
        Selection selection;
        SlotReferenceMap slotReferences; // what each staged slot's edits compare against
        StagedEdit stagedEdit;
        UndoHistory undoHistory; // the user's own steps
        HostFollower hostFollower; // the groove parameters as the session saw them last
        std::optional<EditSnapshot> stepStart; // the state before the user's step under way (see openStep)
        OpenGesture gesture;
        WheelRun wheelRun; // the wheel notches the newest undo step is made of
        std::uint64_t modelIdentity = 1; // changes whenever section indices stop naming what they named (a restore,
            // a project apply, sections rearranged)
        std::uint64_t songIdentity = 1; // changes whenever a restore or an opened project replaces the song
        std::optional<std::pair<int, EditSnapshot>> addedSection; // the section addSection made and the state just
            // after, until its pick
        std::shared_ptr<const BridgeOpening> bridgeOpening; // what the bridge's last opening replaced, until the
            // model is replaced otherwise
    };

    State state; // guarded by `modelLock`
    bool restoringSnapshot = false;
    juce::String endingWheelNotch; // the control of the wheel notch whose gesture is ending

    JUCE_DECLARE_NON_COPYABLE (EditSession)
};
