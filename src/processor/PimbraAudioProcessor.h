#pragma once

#include "kit/services/TelemetryClient.h"
#include "kit/services/UpdateChecker.h"
#include "model/SectionedProject.h"
#include "processor/EditOperations.h"
#include "processor/engine/PatternEngine.h"
#include "processor/playback/NoteEvent.h"
#include "processor/playback/StepSequencer.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

class SectionParameter;
struct ExportNoteEvent; // processor/export/MidiExportEvents.h

/** The plug-in instance: host parameters, the live and the playing pattern engine, and the audio
    callback that plays the selected section's chain as MIDI in time with the host.

    Everything but processBlock, processBlockBypassed and the atomics' readers runs on the message
    thread. The members below are public because the editor, the grid, the state and the export read
    them directly; each says who may touch it. Every change of the live model goes through `edits`.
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

    /** Moves libraryIndex to the front of recentPatterns (no duplicates, at most 10). Message thread. */
    void addRecentPattern (int libraryIndex);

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

    /** The model the editor, the grid and the MCP callbacks read. Changed only through `edits`. */
    PatternEngine liveEngine;

    /** The model the audio callback plays; reloaded from the live project when the bar's slot changes. */
    PatternEngine playingEngine;

    /** Checks once per instance whether a newer version exists; the editor listens for its change messages. */
    ambrel::UpdateChecker updateChecker;

    /** Usage heartbeat and consent. The editor and the welcome dialog use its consent and heartbeat calls;
        the audio callback only countPlaybackSamples. Destroyed before the update checker. */
    ambrel::TelemetryClient telemetryClient;

    /** +1 on every state restore and portable-project apply; the editor rebuilds its views on a change. */
    std::atomic<std::int64_t> stateLoadCounter { 0 };

    /** +1 whenever the live routing was changed from outside the editor. */
    std::atomic<std::int64_t> liveChangeCounter { 0 };

    /** juce::Time::getMillisecondCounter() of the last MCP change; 0 = none. */
    std::atomic<std::uint32_t> lastMcpEditMs { 0 };

    /** Host tempo times the speed multiplier; 120 until the host reports a tempo. Audio thread writes. */
    std::atomic<double> currentTempo { 120.0 };

    /** Host position in quarter notes times the speed multiplier. Audio thread writes. */
    std::atomic<double> currentPosition { 0.0 };

    /** The host transport plays. Audio thread writes. */
    std::atomic<bool> playing { false };

    /** Notes switched on and not yet off, oldest first. Audio thread, prepareToPlay and
        releaseResources only. */
    std::vector<HeldNote> heldNotes;

    /** Section and chain slot the playing engine holds; -1 = none. Written by the audio callback; every other
        writer goes through requestPlayingReload. */
    std::atomic<int> playingSectionIndex { -1 };
    std::atomic<int> playingChainSlot { -1 };

    /** 0..1 position inside the current host bar. Audio thread writes. */
    std::atomic<float> barProgress { 0.0f };

    /** Message-thread state of the editor's staged editing and pattern browser. */
    juce::String activeSectionName;
    int selectedPatternIndex = -1; // library index chosen in the pattern browser; -1 = none
    int selectedSongSlotIndex = 0; // chain slot selected in the editor
    bool patternBufferDirty = false; // a staged section edit waits for Write or Revert
    std::optional<SongMode::SectionedProject> stagedProjectBaseline; // the Revert target
    std::deque<int> recentPatterns; // newest first, at most 10

    static constexpr int maxRecentPatterns = 10;

    //==============================================================================
    // Output profiles for the assistant bridge (PimbraAudioProcessorProfiles.cpp)

    /** Runs one output-profile operation of the assistant bridge (OutputProfileOperations): the body of its
        product-resource callback. Writes the response payload, the error code and the content-changed flag
        through the references (void, empty and false on entry). Takes modelLock for the whole operation, asks
        the audio callback to reload its slot after a change and, once the lock is released, records the change
        with markLiveStateChanged. Message thread.
    */
    juce::Result handleProductResource (const juce::String& operation,
                                        const juce::var& payload,
                                        juce::var& payloadOut,
                                        juce::String& errorCodeOut,
                                        bool& contentChangedOut);

    /** Switches both engines to an output profile, re-reading changed profile files first; the flags keep the
        old profile's masks for a later switch back and restore the new one's kept masks. When the playing
        engine refuses, the live engine stays exactly as it was. Takes modelLock and asks the audio callback to
        reload its slot. False when no profile has that id. Message thread.
    */
    bool setActiveOutputProfile (const juce::String& profileId, bool preserveForRollback, bool restoreSavedNoteLayers);

    /** Re-reads the shared profiles folder into both engines when it changed (under modelLock), then records
        the change with markLiveStateChanged; the host is told only when the selected profile's routing changed
        or it vanished, and then the audio callback reloads its slot. Message thread.
    */
    void reloadOutputProfilesIfChanged();
    // End of output profiles for the assistant bridge
    //==============================================================================

    //==============================================================================
    // Edits, host state, portable project and MIDI file export

    /** Serialises every change and every whole-model read of the live model: a host may save or restore
        state from its own thread while the message thread edits. Every edit operation (`edits`), state save
        and restore, the portable-project export and the MIDI export take it; re-entrant. The audio thread
        never takes it. Lock order: modelLock, then the cross-instance lock of the profile store, then an
        engine's spin lock (see README).

        The pattern of an edit, for any new one: take `const juce::ScopedLock modelScope (modelLock)`, change
        the live engine through its own locked methods (never holding its spin lock across another call),
        call requestPlayingReload once, bump the counter the change calls for (markLiveStateChanged for
        routing changed from outside the editor), and call updateHostDisplay or markLiveStateChanged only
        after releasing the lock.
    */
    juce::CriticalSection modelLock;

    /** The one way to change the live model (see EditOperations). */
    EditOperations edits { *this };

    /** Makes the next audio block reload the playing engine from the live project: the one place where
        anything but the audio callback writes the recorded section and slot (-1 into both). Callers that
        changed the live model hold `modelLock` (the edit operations do). Any thread but the audio thread;
        lock-free.
    */
    void requestPlayingReload() noexcept;

    /** How many reloads were requested since construction. Any thread. */
    std::int64_t getPlayingReloadRequestCount() const noexcept { return playingReloadRequests.load(); }

    /** Records that the live state changed from outside the editor: `liveChangeCounter` + 1, `lastMcpEditMs`
        stamped, and with notifyHost the host told that its song changed (non-parameter state). Message
        thread; never under `modelLock` or a spin lock, since the host may call back.
    */
    void markLiveStateChanged (bool notifyHost);

    /** Builds the "PimbraState" document from the live model and stores it in the framework's wrapper.
        Takes `modelLock`. */
    void writeState (juce::MemoryBlock& destData);

    /** The pattern used where a restored chain would be empty (see HostStateDocument). Message thread. */
    Pimbra::PatternData makeFallbackChainPattern (const std::optional<Pimbra::PatternData>& restoredLivePattern);

    /** The strict validation of a portable project (PortableProject::validatePortableProject); reads no
        processor state and changes nothing. Any thread.
    */
    static juce::Result validatePortableProject (const juce::var& portableProject);

    /** The live project in the portable form. Takes `modelLock`, and the live engine's lock only to copy.
        Cannot fail. */
    juce::var exportPortableProject();

    /** Validates the portable project and makes it the live project, keeping this instance's output routing
        (profile, octave, note layers, channels) and resetting the fill, the selection, the staged edit and
        the playing slot (EditOperations::applyPortableProject). On failure returns the validation message and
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

private:
    /** Set by prepareToPlay and releaseResources while notes are held; the next block sends their note-offs. */
    std::atomic<bool> releaseHeldNotesInNextBlock { false };

    std::atomic<std::int64_t> playingReloadRequests { 0 };

    /** Audio-thread scratch, sized in prepareToPlay so that blocks that load no slot allocate nothing. */
    std::vector<NoteEvent> blockEvents;
    BlockRouting blockRouting;

    void reserveAudioThreadLists();
    void endPlayback (juce::MidiBuffer& midiMessages);
    float readSpeedMultiplier() const noexcept;
    static float readParameter (const std::atomic<float>* parameter) noexcept;
    int readSelectedChainLength (int& sectionIndex);
    bool loadPlayingSlot (int sectionIndex, int slot);
    void syncPlayingRouting();
    PatternEngine& engineForSlot (int sectionIndex, int slot);

    /** Plays a piece of the block (at most one host quarter note) from the chain slot of its bar, split at
        the bar line when it crosses one. hostPosition is the host's quarter-note position at its start. */
    void playChainPiece (const SequencerBlock& piece,
                         double hostPosition,
                         int sectionIndex,
                         int chainLength,
                         double multiplier,
                         juce::MidiBuffer& midiMessages);
    void playSegment (PatternEngine& engine, SequencerBlock segment, juce::MidiBuffer& midiMessages);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PimbraAudioProcessor)
};
