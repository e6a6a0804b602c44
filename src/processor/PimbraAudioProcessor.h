#pragma once

#include "kit/bridge/McpPluginBridge.h"
#include "kit/services/GuardedTimer.h"
#include "kit/services/TelemetryClient.h"
#include "kit/services/UpdateChecker.h"
#include "model/SectionedProject.h"
#include "processor/engine/PatternEngine.h"
#include "processor/playback/HeldNoteList.h"
#include "processor/playback/MidiBlockWriter.h"
#include "processor/playback/NoteEvent.h"
#include "processor/playback/NoteOutput.h"
#include "processor/playback/PlaybackHandover.h"
#include "processor/playback/StepSequencer.h"
#include "processor/session/EditSession.h"
#include "processor/session/EditTransaction.h"
#include "processor/session/ModelChangeBroadcaster.h"
#include "processor/session/ProjectFileSession.h"
#include "processor/state/HostStateDocument.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

class SectionParameter;
struct ExportNoteEvent; // processor/export/MidiExportEvents.h

/** The plug-in instance: host parameters, the live pattern engine with the compiled playback it hands over, and
    the audio callback that plays the selected section's chain as MIDI in time with the host.

    Everything but processBlock, processBlockBypassed and the atomics' readers runs on the message
    thread. The members below are public because the editor, the grid, the state and the export read
    them directly; each says who may touch it. Every change of the live model is an intent of `session`.
*/
class PimbraAudioProcessor : public juce::AudioProcessor
{
public:
    PimbraAudioProcessor();
    ~PimbraAudioProcessor() override;

    //==============================================================================
    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) override;
    using juce::AudioProcessor::processBlock; // the double-precision form stays the framework's
    using juce::AudioProcessor::processBlockBypassed;

    /** The host bypassed the plug-in: the held notes get their note-offs instead of hanging, and the
        next unbypassed block reloads the current bar's slot. */
    void processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    /** A new window for this processor; the host owns and deletes it. Message thread. */
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    const juce::String getName() const override { return "Pimbra"; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return true; }
    double getTailLengthSeconds() const override { return 0.0; }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}

    /** "Default": VST3 hosts and validators refuse a program without a name. */
    const juce::String getProgramName (int) override { return "Default"; }
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    //==============================================================================
    /** The eleven groove, fill and mute parameters, in host order. */
    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    /** The plain value of "drift"; 0 when the parameter is missing. */
    float getDrift() const;

    /** The update checker's configuration: this product and version, the update document of the maker's web
        service (empty when the service is off), the settings folder "AMBREL/Pimbra". */
    static ambrel::UpdateChecker::Config makeUpdateCheckerConfig();

    /** The heartbeat's configuration; the format name comes from the plug-in wrapper ("vst3", ...). */
    static ambrel::TelemetryClient::Config makeTelemetryConfig (juce::AudioProcessor::WrapperType wrapper);

    /** "vst", "vst3", "au", "auv3", "aax", "standalone", "unity", "lv2", else "unknown". */
    static juce::String getFormatName (juce::AudioProcessor::WrapperType wrapper);

    /** A note-off at sample 0 for every held note, oldest first, then forgets them. Audio thread (or
        while the host runs no block). */
    void sendHeldNoteOffs (juce::MidiBuffer& midiMessages);

    //==============================================================================
    /** The section selector "activeChainSlot"; owned by the parameter list. */
    SectionParameter* sectionParameter = nullptr;

    /** Identifier "PimbraAPVTS", no undo manager. */
    juce::AudioProcessorValueTreeState parameters;

    /** Plain values of the groove and fill parameters; null when the id is missing (never after
        construction). Written by the host and the editor, read anywhere. */
    std::atomic<float>* humanizeParam = nullptr;
    std::atomic<float>* driftParam = nullptr;
    std::atomic<float>* chaosParam = nullptr;
    std::atomic<float>* speedParam = nullptr;
    std::atomic<float>* fillModeParam = nullptr;

    /** "muteBD" .. "muteOH", indexed by instrument row; a value above 0.5 mutes the row. */
    std::array<std::atomic<float>*, 6> muteParams {};

    /** Tells the window's views what kind of change the model went through (see the recording functions
        the session's intents, which announce once each, and markLiveStateChanged; every compile of the live engine's playback announces a
        livePattern change). Made before the live engine and destroyed after it. */
    ModelChangeBroadcaster modelChanges;

private:
    /** The live model itself. The processor hands it to the session's LiveModelWriter when it builds the session
        (see `session`), and that writer is the only holder of a mutable reference: every change of the live model
        is one of the session's intents. The audio callback never touches it: it plays the compiled form that
        publishPlayback hands over. */
    PatternEngine engine;

public:
    /** The live model as the editor, the grid, the session's reads, the export and the MCP callbacks read it: a
        read-only view of `engine`. */
    const PatternEngine& liveEngine { engine };

    /** Checks once per instance whether a newer version exists; the editor listens for its change messages. */
    ambrel::UpdateChecker updateChecker;

    /** Usage heartbeat and consent. The editor and the welcome dialog use its consent and heartbeat calls;
        the audio callback only countPlaybackSamples. Destroyed before the update checker. */
    ambrel::TelemetryClient telemetryClient;

    /** +1 on every state restore and project opened (the session's restoreHostState and openProject); a window that refreshed itself
        after its own load skips the announced refresh of a count it has already seen. */
    std::atomic<std::int64_t> stateLoadCounter { 0 };

    /** +1 whenever the live routing was changed from outside the editor. */
    std::atomic<std::int64_t> liveChangeCounter { 0 };

    /** juce::Time::getMillisecondCounter() of the last MCP change; 0 = none. */
    std::atomic<std::uint32_t> lastMcpEditMs { 0 };

    /** The assistant-tool file bridge; made last in the constructor and destroyed first, so its callbacks
        never reach a half-built or half-destroyed processor. Set only by construction and destruction. */
    std::unique_ptr<ambrel::McpPluginBridge> mcpBridge;

    /** Host tempo times the speed multiplier; 120 until the host reports a tempo. Audio thread writes. */
    std::atomic<double> currentTempo { 120.0 };

    /** Host position in quarter notes times the speed multiplier. Audio thread writes. */
    std::atomic<double> currentPosition { 0.0 };

    /** The host transport plays, as the last block said. Audio thread writes. */
    std::atomic<bool> playing { false };

    /** Blocks the audio callback was called for (bypassed ones too), wrapping. A host that stops by releasing its
        resources calls no more blocks and leaves `playing` as it was; the window sees this count stand still. Audio
        thread writes. */
    std::atomic<std::uint32_t> audioBlocksProcessed { 0 };

    /** Notes switched on and not yet off, oldest first. Audio thread, prepareToPlay and
        releaseResources only. */
    HeldNoteList heldNotes;

    /** What the held notes were last checked against for release. Audio thread only. */
    NoteOutput::SoundCheck heldNotesCheckedAgainst;

    /** Section and chain slot the last block played; -1 = none. Written by the audio callback; every other
        writer goes through requestPlayingReload, which makes the next block take its slot afresh from the
        compiled playback. */
    std::atomic<int> playingSectionIndex { -1 };
    std::atomic<int> playingChainSlot { -1 };

    /** 0..1 position inside the current host bar. Written by the audio callback alone (and prepareToPlay,
        which never runs beside it). */
    std::atomic<float> barProgress { 0.0f };

    //==============================================================================
    // Playback hand-over

    /** Compiles what the live engine plays (every section's chain with the live routing, and the current
        pattern) and hands it to the audio thread whole; the song is compiled again only when the project
        or the routing changed. The live engine calls it after each change; processor operations that make
        many changes hold it with ScopedPlaybackBatch and publish once. Any thread but the audio thread. */
    void publishPlayback();

    /** Holds publishPlayback until the matching endPlaybackBatch, which publishes once when the outermost batch
        ends, if anything inside asked for a publish. Any thread but the audio thread. */
    void beginPlaybackBatch() noexcept { playbackBatchDepth.fetch_add (1); }
    /** True when it published; with announce false the caller announces the livePattern change (a transaction
        announces it with the rest of its action). */
    bool endPlaybackBatch (bool announce = true);

    /** Holds publishPlayback for its lifetime and publishes once at its end. */
    class ScopedPlaybackBatch
    {
    public:
        explicit ScopedPlaybackBatch (PimbraAudioProcessor& ownerToHold);
        ~ScopedPlaybackBatch();

    private:
        PimbraAudioProcessor& owner;
        JUCE_DECLARE_NON_COPYABLE (ScopedPlaybackBatch)
    };

    /** The compiled form most recently handed to the audio thread. Message thread (tests, diagnostics). */
    std::shared_ptr<const CompiledPlayback> getPublishedPlayback() const { return playbackHandover.getLatest(); }

    //==============================================================================
    // Output profiles for the assistant bridge

    /** Runs one output-profile operation of the assistant bridge: the body of its product-resource callback
        (EditSession::runOutputProfileOperation). Message thread. */
    juce::Result handleProductResource (const juce::String& operation,
                                        const juce::var& payload,
                                        juce::var& payloadOut,
                                        juce::String& errorCodeOut,
                                        bool& contentChangedOut);

    /** Re-reads the shared profiles folder into the live engine when it changed
        (EditSession::reloadOutputProfilesIfChanged). Message thread. */
    void reloadOutputProfilesIfChanged();

    /** Replaces the steady clock by which the live engine times a selected profile's file that is gone
        (PatternEngine::setSteadyClock; tests set their own). Changes no model state. Message thread, before any
        reload. */
    void setProfileFileClock (PatternEngine::SteadyClock clock) { engine.setSteadyClock (std::move (clock)); }
    // End of output profiles for the assistant bridge
    //==============================================================================

    //==============================================================================
    // Edits, host state, portable project and MIDI file export

    /** Serialises every change and every whole-model read of the live model: a host may save or restore
        state from its own thread while the message thread edits. Every intent of the session, state save
        and restore, the portable-project export and the MIDI export take it; re-entrant. The audio thread
        never takes it. Lock order: modelLock, then the cross-instance lock of the profile store, then an
        engine's spin lock (see README).

        The pattern of an edit, for any new one: make an `EditTransaction` (it holds this lock and a playback
        batch), change the live engine through the session's LiveModelWriter (which uses the engine's own locked
        methods, never holding its spin lock across another call), call requestPlayingReload once, mark what the
        host state stores with EditTransaction::markSongChanged, announce what changed with
        EditTransaction::announce (the transaction tells the views once, when the action ends), and call
        updateHostDisplay only after the transaction ended.
        Every such edit is an intent of the session, or a part of one; a user action of several edits makes one
        transaction around them all.
    */
    juce::CriticalSection modelLock;

    /** The editing session: selection, staged edit, slot references and undo, and the intents every writer calls
        (see EditSession); it changes the live model through its own LiveModelWriter. Its fields are guarded by
        `modelLock`. */
    EditSession session { *this, engine };

    /** The project files (save, load, delete, the dirty state) as the session's intents, window or not. */
    ProjectFileSession projectFiles { *this };

    /** Tells the host, on the message thread, that the song it saves changed; the outermost EditTransaction that
        changed it posts here. */
    HostSongChangeNotice hostSongChangeNotice { [this] {
        updateHostDisplay (juce::AudioProcessorListener::ChangeDetails().withNonParameterStateChanged (true));
    } };

    /** Makes the next audio block take its slot afresh from newly compiled playback: the one place where
        anything but the audio callback writes the recorded section and slot (-1 into both). Publishes the
        live engine's playback (publishPlayback; the live engine's own methods publish too, this catches a
        change made to its members directly). Callers that changed the live model hold `modelLock` (the edit
        operations do). Any thread but the audio thread.
    */
    void requestPlayingReload();

    /** How many times the playback was compiled and handed to the audio thread since construction. Any thread. */
    std::int64_t getPlaybackCompileCount() const noexcept { return playbackCompiles.load(); }

    /** How many reloads were requested since construction. Any thread. */
    std::int64_t getPlayingReloadRequestCount() const noexcept { return playingReloadRequests.load(); }

    /** Records that the live state changed from outside the editor: `liveChangeCounter` + 1, `lastMcpEditMs`
        stamped, an outputRouting change announced, and with notifyHost the host told that its song changed
        (non-parameter state) through an EditTransaction: at once, or when the transaction this thread is inside
        ends. Message thread; with notifyHost never under a spin lock.
    */
    void markLiveStateChanged (bool notifyHost);

    /** Builds the "PimbraState" document from the live model and stores it in the framework's wrapper.
        Takes `modelLock`. */
    void writeState (juce::MemoryBlock& destData);

    /** What a save of the live model writes, before HostStateDocument keeps it within the payloads' budget.
        Takes `modelLock`. */
    HostStateDocument::WriteValues gatherStateValues();

    /** As gatherStateValues, with the project given instead of copied from the live engine: the session's writer
        took it out of the engine (LiveModelWriter::takeProjectToMeasure) and gives it back before the model lock
        is let go. */
    HostStateDocument::WriteValues gatherStateValuesWith (SongMode::SectionedProject&& project);

    /** Why the session refuses a project that the song could not save whole (EditSession::applyProjectJson). */
    static constexpr const char* projectTooLargeForStateMessage =
        "The project is too large to be saved with the song; remove sections or patterns.";

    /** The strict validation of a portable project (PortableProject::validatePortableProject); reads no
        processor state and changes nothing. Any thread.
    */
    static juce::Result validatePortableProject (const juce::var& portableProject);

    /** The song as the user has it (EditSession::getUsersSong) in the portable form. Takes `modelLock`, and the
        live engine's lock only to copy. Cannot fail. */
    juce::var exportPortableProject();

    /** Validates the portable project and makes it the live project, keeping this instance's output routing
        (profile, octave, note layers, channels) and resetting the fill, the selection, the staged edit and
        the playing slot (PortableProject::readPortableProject, then EditSession::openProject). On failure returns the validation message and
        changes nothing. Message thread.
    */
    juce::Result applyPortableProject (const juce::var& portableProject);

    /** Writes the export of the active chain (row -1 or -2: all rows; 0..5: one row) as a new file in the
        current user's private folder inside folder, never replacing a file; heldNotes makes each note sound
        until it is struck again instead of for its own step. Returns the file, or an empty File when the row
        has no name or the write failed. Message thread.
    */
    juce::File writeMidiFile (const juce::File& folder, int row, bool heldNotes);

    /** Appends the events of the active chain (rows 0..5 when row is negative, else that row) and returns
        the chain's length in ticks (ChainMidiExport). Takes `modelLock`.
    */
    int makeChainExportEvents (int row, std::vector<ExportNoteEvent>& events);
    // End of host state, portable project and MIDI file export
    //==============================================================================

    //==============================================================================
    // The assistant bridge's callbacks. Message thread, called by the bridge.

    /** The live project in portable form (exportPortableProject). */
    juce::var mcpExportJson();

    /** The portable project's strict validation; reads no processor state. */
    juce::Result mcpValidateJson (const juce::var& project);

    /** Makes the project the live one as applyPortableProject reads it, opened through the session's
        openProjectFromBridge (also used by the bridge to put a previous project back, which brings back the
        user's unwritten edit that the bridge's song replaced). The bridge applies, checks and
        rolls back inside one holdProject, so no host restore lands between them. Its validation is the check of a
        set_json: a project it refuses is answered as refused, with the message mcpValidateJson would give. */
    ambrel::McpApplyOutcome mcpApplyJson (const juce::var& project);

    /** The bridge's put-back (its undo, a rollback): the song the bridge's last opening replaced comes back from
        the session as it was (putBackSongBeforeBridge), whatever its rows; any other project as mcpApplyJson. */
    ambrel::McpApplyOutcome mcpPutBackJson (const juce::var& project);

    /** Re-reads changed profile files first (reloadOutputProfilesIfChanged), then: product "Pimbra", version
        JucePlugin_VersionString, an empty display name, the live project's active section name and section count, writable. */
    ambrel::McpPluginBridge::Description mcpDescribe();

    /** Stamps lastMcpEditMs; the apply has already bumped stateLoadCounter and requested the reload. */
    void mcpNoteEdit (const juce::String& changeId);

    /** Carries out an output-profile operation for the bridge (handleProductResource). */
    juce::Result mcpProductResource (const juce::String& operation,
                                     const juce::var& payload,
                                     ambrel::McpPluginBridge::ProductResourceResponse& response);

    /** The bridge's instance id (a lower-case dashed UUID), or empty without a bridge. */
    juce::String getMcpInstanceId() const;

    /** The seven callbacks, each a closure over this processor, and holdProject: one EditTransaction around a
        bridge operation, so that its read, apply, check and rollback see no other change in between. */
    ambrel::McpPluginBridge::Callbacks makeMcpCallbacks();
    // End of the assistant bridge's callbacks
    //==============================================================================

private:
    /** What the edit transaction in progress has gathered; EditTransaction's alone. Guarded by `modelLock`. */
    friend class EditTransaction;
    EditTransaction::State editTransactionState;

    HostStateDocument::WriteValues gatherValues (std::optional<SongMode::SectionedProject> project);

    /** Makes the session follow the host's "Section", "Chaotic Fill" and groove parameters with or without a window
        (what plays follows Section in the audio callback already; this brings the model a host saves and the bridge
        reads along, and the fill, which the callback never reads, into what plays). Started
        last in the constructor and stopped first in the destructor, as the bridge is: a host builds and destroys
        the processor on its own thread while the ticks run on the plug-in's message thread. */
    static constexpr int sectionFollowIntervalMs = 33;
    ambrel::GuardedTimer sectionAutomationFollower { [this] { session.followHostParameters(); } };

    /** Looks again at the selected profile's file while it is gone, so that a gap between a delete and a write
        is seen to end however the presence renewals fall (EditSession::lookAgainAtGoneSelectedProfile); twice
        a second keeps at least one look in every second whatever the timer's lateness. Started and stopped
        with the section follower. */
    static constexpr int goneProfileLookIntervalMs = 500;
    ambrel::GuardedTimer goneProfileFileLooks { [this] { session.lookAgainAtGoneSelectedProfile(); } };

    /** Set by prepareToPlay and releaseResources while notes are held; the next block sends their note-offs. */
    std::atomic<bool> releaseHeldNotesInNextBlock { false };

    std::atomic<std::int64_t> playingReloadRequests { 0 };
    std::atomic<std::int64_t> playbackCompiles { 0 };

    /** Audio-thread scratch, sized in prepareToPlay so that no block allocates: the events of the piece of
        the block being played, those of the steps just past it that drift moves into it, and room to sort the
        piece's events. */
    std::vector<NoteEvent> blockEvents;
    std::vector<NoteEvent> aheadEvents;
    std::vector<NoteEvent> laterEvents; // the piece's own hits moved past its end
    NoteOutput::SortScratch sortScratch;

    /** A hit that humanize or drift moved past the end of the block that played its step; it sounds in the
        block that holds its sample. */
    struct CarriedNote
    {
        NoteEvent event; // sampleOffset unused
        std::int64_t clockSample = 0; // on the playback clock
    };

    /** Audio thread. The playback clock counts samples from the block where the transport last started or
        jumped; the carried notes wait on it. The expected host position tells a block that continues the
        last one from a jump (locate, loop) or a start. */
    std::vector<CarriedNote> carriedNotes;
    std::int64_t playbackClock = 0;
    double expectedHostPosition = 0.0;
    bool playedLastBlock = false;
    bool lastPieceLookedAhead = false; // the piece before played the early hits of its successor's steps
    std::int64_t lastCheckedBar = 0; // the bar whose pattern the held notes were last checked against

    /** The compiled form the audio thread plays, and what it was compiled from (under compileLock). */
    PlaybackHandover playbackHandover;
    juce::CriticalSection compileLock;
    std::shared_ptr<const CompiledPlayback> lastCompiled;
    PatternEngine::PlaybackSource lastCompiledSource;
    std::uint64_t lastCompiledProjectRevision = 0;
    std::atomic<int> playbackBatchDepth { 0 };
    std::atomic<bool> playbackPublishPending { false }; // a publish was asked for inside a batch

    /** publishPlayback's compile and hand-over, without the announcement. */
    void compileAndPublish();

    void reserveAudioThreadLists();
    void countAudioBlock() noexcept;
    void endPlayback (MidiBlockWriter& midi);
    void sendHeldNoteOffs (MidiBlockWriter& midi);

    /** The notes of one block of numSamples samples, after the incoming MIDI is dropped. */
    void playBlock (int numSamples, MidiBlockWriter& midi);
    float readSpeedMultiplier() const noexcept;
    static float readParameter (const std::atomic<float>* parameter) noexcept;
    int readSelectedChainLength (const CompiledPlayback& playback, int& sectionIndex) const;
    void forgetCarriedNotes() noexcept;

    /** What plays in a bar: the chain slot of the bar, or the live engine's pattern without a chain. */
    struct BarPatterns
    {
        const CompiledPlayback* playback = nullptr;
        int sectionIndex = 0;
        int chainLength = 0;
        double multiplier = 1.0;

        const CompiledPattern& patternOfBar (std::int64_t bar) const noexcept;
        int slotOfBar (std::int64_t bar) const noexcept;
    };

    /** Plays a piece of the block (at most one host quarter note): its own hits, split at the bar line
        when it crosses one; the carried hits that fall into it; and the hits of the time just after it that
        drift moves into it. continues: the piece follows the one played before without a jump. */
    void playPiece (const BarPatterns& bars, const SequencerBlock& piece, bool continues, MidiBlockWriter& midi);
    /** Moves the piece's hits that timing moved past its end from laterEvents to the carried notes. */
    void carryLaterEvents();
    void takeCarriedNotes (int pieceEnd);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PimbraAudioProcessor)
};
