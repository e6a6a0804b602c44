#pragma once

#include "editor/EditorPatternFunctions.h"
#include "editor/MillisecondClock.h"
#include "editor/ProjectFileWorkflow.h"
#include "editor/SupportSnapshot.h"
#include "editor/UserPatternWorkflow.h"
#include "editor/components/DeviceProfileOverlay.h"
#include "editor/components/DrumGridComponent.h"
#include "editor/components/HelpComponent.h"
#include "editor/components/InstrumentRowComponent.h"
#include "editor/components/PresetSelectOverlay.h"
#include "editor/components/ProjectLibraryOverlay.h"
#include "editor/components/RowExportButton.h"
#include "editor/components/SectionStripComponent.h"
#include "editor/components/SongJsonOverlay.h"
#include "editor/components/SongRowComponent.h"
#include "editor/dialogs/ChainNameOverlay.h"
#include "editor/dialogs/ConfirmationOverlay.h"
#include "editor/dialogs/ProjectDirtyOverlay.h"
#include "editor/editing/EditSnapshot.h"
#include "editor/look/EditorButtonLookAndFeel.h"
#include "editor/look/SpeedSliderLookAndFeel.h"
#include "kit/dialogs/SupportDialog.h"
#include "kit/dialogs/WelcomeDialog.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <memory>
#include <optional>
#include <vector>

class PimbraAudioProcessor;
class KeyboardFocusMouseListener;

/** The plug-in's window. Every child lives at a fixed design size of 960 x 512 inside the ContentWrapper,
    which is scaled as a whole to the window's width; the scale is kept in the shared settings ("ui" /
    "scale"). The window shows the current pattern's grid with its row headers and mute or MIDI clip
    buttons, the groove knobs, the output profile and the status line, and keeps itself in step with the
    processor on a 33 ms timer. All model state stays in the processor: closing the window loses nothing
    but the view. Message thread only.
*/
class PimbraAudioProcessorEditor : public juce::AudioProcessorEditor, public juce::Timer, public juce::ChangeListener
{
public:
    using EditorButtonLookAndFeel = ::EditorButtonLookAndFeel;
    using SpeedSliderLookAndFeel = ::SpeedSliderLookAndFeel;
    using ChainNameOverlay = ::ChainNameOverlay;
    using ConfirmationOverlay = ::ConfirmationOverlay;
    using PatternDragGhost = ::PatternDragGhost;
    using ProjectDirtyOverlay = ::ProjectDirtyOverlay;
    using EditSnapshot = ::EditSnapshot;
    using UndoHistory = ::UndoHistory;

    /** Holds every control at the design size; the editor scales it as a whole. */
    struct ContentWrapper : public juce::Component
    {
        void paint (juce::Graphics& g) override;
        void resized() override;

        PimbraAudioProcessorEditor* owner = nullptr;
    };

    /** The window's resize corner; a double-click returns the window to 960 x 512. */
    struct ScaleResetCorner : public juce::ResizableCornerComponent
    {
        ScaleResetCorner (PimbraAudioProcessorEditor& editor, juce::ComponentBoundsConstrainer* boundsConstrainer);
        void mouseDoubleClick (const juce::MouseEvent& event) override;

        PimbraAudioProcessorEditor* owner = nullptr;
    };

    static constexpr int designWidth = 960;
    static constexpr int designHeight = 512;
    static constexpr int timerIntervalMs = 33;
    static constexpr int statusHoldMs = 2000;

    explicit PimbraAudioProcessorEditor (PimbraAudioProcessor& owner);
    ~PimbraAudioProcessorEditor() override;

    //==============================================================================
    void mouseEnter (const juce::MouseEvent& event) override;
    void mouseExit (const juce::MouseEvent& event) override;
    void paint (juce::Graphics& g) override;
    void resized() override;

    /** Places every child of the content wrapper in design pixels. */
    void layoutContent();

    /** One translucent rounded panel of the window's background. */
    void paintPanel (juce::Graphics& g, juce::Rectangle<int> panel) const;

    //==============================================================================
    // Timer and status line

    /** One 33 ms tick: follows the processor's counters, the mute and fill parameters, and chooses what the
        status line shows. */
    void timerCallback() override;

    /** Shows a status message in the colour for holdMs (2000 by default); the next tick places it. */
    void showStatusMessage (const juce::String& text, juce::Colour colour, int holdMs = statusHoldMs);

    /** Shows the text at once in the status line's place. */
    void showStatusLine (const juce::String& text, juce::Colour colour);

    /** The hint of the control under the mouse; shown by the next tick (empty: none). */
    void setHoverHint (const juce::String& text);

    /** Full refresh after the processor's state was replaced from outside. */
    void refreshAll();

    /** The clock the status holds are timed with; tests hand in their own. */
    void setClock (MillisecondClock newClock) { clock = std::move (newClock); }

    /** The stored window scale: the settings' "ui" / "scale", read as 1.0 when it is missing, not a number,
        below 0.5 or above 2. */
    static float readStoredScale();

    //==============================================================================
    // Groove and output controls

    void refreshGrooveLabels();
    void refreshProfileCombo();
    void selectOutputProfile();
    void refreshMuteIcons();
    void toggleVoiceExports();
    void refreshVoiceExportToggle();
    void syncFillState();

    //==============================================================================
    // Section and chain editing (EditorChainEditing.cpp). Every operation runs on the message thread, changes
    // the live model only through the processor's edit operations and refreshes both strips.

    /** Browser targets handed to openPatternBrowser and back to applyPatternChoice: 0 or more replaces that
        slot of the active chain. */
    enum BrowserTarget
    {
        appendTarget = -1,
        chooseOnePatternTarget = -3,
        sectionChainTarget = -4
    };

    /** The browser's pick of its "Init / Empty" entry. */
    static constexpr int initPatternPick = -2;

    /** Shows a slot of the active chain in the grid, the row headers and the groove knobs. */
    void loadChainSlot (int slot, bool moveHostParameter, bool keepStaged, bool resetUndo);
    void clickChainSlot (int slot);
    void selectSection (int section, bool moveHostParameter);
    void syncSectionName();
    void applyPatternChoice (int libraryPick, int target);
    bool replaceChainSlot (const Pimbra::PatternData& pattern, int libraryIndex, int slot);
    bool appendToChain (const Pimbra::PatternData& pattern, int libraryIndex);
    bool chooseOnePattern (const Pimbra::PatternData& pattern, int libraryIndex);
    bool replaceSectionChain (int section, const Pimbra::PatternData& pattern, int libraryIndex);
    void resetToInitProject();
    int currentLibraryIndex() const;
    int sectionLibraryIndex (int section) const;
    int speedIndexFromParameter() const;
    void pushSectionGrooveToParameters (const SongMode::Section& section);
    void storeGrooveInSection();
    void refreshSectionControls();
    void refreshSongRow();
    void hidePatternDragFeedback();
    void handleSlotClicked (int slot);
    void handleChainEditStarting();
    void handleChainEdited();
    void addToChainWithBrowser();
    void replaceSlotWithBrowser (int slot);
    void chooseOnePatternWithBrowser();
    void renameSlotWithDialog (int slot);
    void renameSlot (int slot, const juce::String& name);

    //==============================================================================
    // Staged editing with Write and Revert (EditorStagedEditing.cpp)

    void beginStagedEdit();
    void updateStagedEditState();
    void mirrorBaselineToProcessor();
    void commitEditedPatternToChain();
    void flushPendingEdits();
    void endStagedEdit (bool resetUndo);
    void writeStagedEdits();
    void revertStagedEdits();
    void handlePatternEdited();
    void applyProjectJson (const SongMode::SectionedProject& project);
    void applyChainJson (const std::vector<Pimbra::PatternData>& chain, const juce::String& sectionName);
    void applyPatternJson (const Pimbra::PatternData& pattern, const juce::String& sectionName);
    void renameActiveSection (const juce::String& name);
    void finishJsonApply();

    /** A knob's move (mouse or host) as a staged edit of the active section's groove. */
    void stageGrooveEdit();

    /** The fill turned on or off as a staged pattern edit. */
    void stageFillChange();

    /** When the processor holds no staged edit (a project load, an assistant change or a host state replaced
        it), forgets the editor's Revert target and slot references, so that no later Revert brings back a
        project from before that change. */
    void dropStaleStagedBaseline();

    /** Sets applyingState for its lifetime and restores the previous value: the editor's own pushes into the
        engine and the parameters stage nothing. */
    class ScopedApplyingState
    {
    public:
        explicit ScopedApplyingState (PimbraAudioProcessorEditor& editorToMark)
            : editor (editorToMark), previous (editorToMark.applyingState)
        {
            editor.applyingState = true;
        }
        ~ScopedApplyingState() { editor.applyingState = previous; }

    private:
        PimbraAudioProcessorEditor& editor;
        bool previous;
        JUCE_DECLARE_NON_COPYABLE (ScopedApplyingState)
    };

    //==============================================================================
    // Undo and redo (EditorUndo.cpp)

    EditSnapshot captureEditSnapshot();
    void recordUndoSnapshot();
    void resetUndoHistory();
    bool restoreEditSnapshot (const EditSnapshot& snapshot);
    void undo();
    void redo();

    /** Ctrl+S Write, Ctrl+Shift+S Revert (both only while staged), Ctrl+Z undo, Ctrl+Shift+Z redo; Space goes
        to the host. */
    bool keyPressed (const juce::KeyPress& key) override;

    //==============================================================================
    // Section operations and pattern drops (EditorSectionOperations.cpp)

    void addSection();
    void moveSection (int from, int to);
    void renameSectionWithDialog (int section);
    void renameSection (int section, const juce::String& name);
    void duplicateSection (int section);
    void clearSectionWithBrowser (int section);
    void deleteSectionWithConfirmation (int section);
    void deleteSection (int section);
    void handleSlotDragMove (int slot, juce::Point<int> screenPosition);
    bool dropPatternOnSection (int slot, juce::Point<int> screenPosition);
    void handleSlotDragEnd();

    //==============================================================================
    // Pattern library and project files (PimbraAudioProcessorEditorLibrary.cpp)

    /** Opens the pattern browser for a target (see BrowserTarget) and a title; the pick comes back through
        applyPatternChoice with that target. shownLibraryIndex >= 0 or initPatternPick is shown as current;
        anything else (callers pass -1) means the pattern of the selected slot (currentLibraryIndex()). */
    void openPatternBrowser (int target, int shownLibraryIndex, const juce::String& title);

    /** The "Projects" button. */
    void openProjectLibrary();

    /** Gives the keyboard focus to the full-window panel the component belongs to (the browser's search box,
        the project library); false when it belongs to none. */
    bool focusPanelOf (juce::Component* component);

    // Help, support, welcome, the JSON panel and the output profile editor (EditorPanelWiring.cpp)

    /** The combo box item that opens the output profile editor. */
    static constexpr int editProfilesItemId = 999;

    /** Makes the "?" and "{}" buttons, the help panel, the support and welcome dialogs, the JSON panel and the
        profile editor, hidden, with their hooks. Construction, before the children move into the wrapper. */
    void buildPanelsAndDialogs();

    /** Listens to the update checker, shows its state and the stored consent, and shows the welcome dialog
        when the kit asks for it. Construction, once the window has its size. */
    void finishPanelsAndDialogs();

    /** The "?" button: the help panel, with the update state, in front. */
    void openHelpPanel();

    /** The help button's face and the help panel's update notice from the update checker. */
    void refreshUpdateNotice();

    /** The update checker's change messages. */
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    /** The help panel's consent toggle: stores the choice, shows what was stored, asks for a heartbeat on
        consent. */
    void handleTelemetryConsentChanged (bool consent);

    /** After the welcome dialog stored the choice. */
    void handleWelcomeClosed (bool consent);

    /** The help panel's support link: hides the help panel and opens the support form. */
    void openSupportDialog();

    /** The support form closed: the help panel comes back in front. */
    void handleSupportDialogClosed();

    /** The current project as a one-line project file envelope for a support message; empty when the project
        does not validate in the portable form. */
    juce::String buildSupportSnapshot();

    /** The current project record (name, file, description) the snapshot is named after. */
    SupportSnapshot::ProjectRecord getSupportProjectRecord() const;

    /** The "{}" button: the JSON panel opens on the current project. */
    void exportSongJson();

    /** The combo box's "Edit Custom Profiles..." item: the profile editor on the active profile, in front. */
    void openProfileEditor();

    /** The full-window panels and dialogs in the order a layout brings the visible ones to the front. */
    std::vector<juce::Component*> getOverlaysInStackingOrder() const;

    /** The support form's configuration: this product, with the version and format of the heartbeat's. */
    static ambrel::SupportDialog::Config makeSupportConfig (const ambrel::TelemetryClient& telemetry);

    /** The welcome dialog's configuration: this product's description and the default terms page. */
    static ambrel::WelcomeDialog::Config makeWelcomeConfig();

    //==============================================================================
    // Members, in the order construction and destruction rely on
    std::unique_ptr<KeyboardFocusMouseListener> keyboardFocusListener;
    PimbraAudioProcessor& processorRef;

    juce::Label makerLabel;
    juce::Label productLabel;
    juce::OwnedArray<InstrumentRowComponent> instrumentRows;
    DrumGridComponent drumGrid;
    juce::OwnedArray<RowExportButton> rowExportButtons;
    std::unique_ptr<RowExportButton> exportAllButton;
    std::unique_ptr<juce::DrawableButton> voiceExportToggle;

    bool voiceExportsShown = false;
    std::unique_ptr<juce::Drawable> showExportsIcon, hideExportsIcon;
    juce::OwnedArray<juce::DrawableButton> muteButtons;
    juce::OwnedArray<juce::AudioProcessorValueTreeState::ButtonAttachment> muteAttachments;
    std::unique_ptr<juce::Drawable> speakerIcon, mutedIcon;
    std::array<juce::uint8, 6> muteIconStates {}; // 0 none yet, 1 speaker, 2 muted

    juce::ComboBox profileCombo;
    juce::Label statusLabel;
    juce::String hoverHint;
    juce::uint32 statusHoldUntil = 0;
    bool statusHoldActive = false; // the counter wraps, so 0 cannot stand for "no hold"

    juce::Rectangle<int> sectionsPanelBounds, gridPanelBounds, groovePanelBounds, outputsPanelBounds, statusPanelBounds,
        statusTextBounds;

    juce::Slider humanizeKnob;
    juce::Label humanizeCaption, humanizeValueLabel;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> humanizeAttachment;
    juce::Slider driftKnob;
    juce::Label driftCaption, driftValueLabel;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> driftAttachment;
    SpeedSliderLookAndFeel speedKnobLookAndFeel;
    EditorButtonLookAndFeel editorLookAndFeel;
    juce::Slider speedKnob;
    juce::Label speedCaption, speedValueLabel;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> speedAttachment;
    juce::Slider chaosKnob;
    juce::Label chaosCaption, chaosValueLabel;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> chaosAttachment;

    //==============================================================================
    // Editing members: the strips, Write and Revert, the staged baseline and the undo history
    UndoHistory undoHistory;
    bool restoringSnapshot = false;
    std::unique_ptr<SongRowComponent> chainStrip;
    std::unique_ptr<juce::TextButton> writeButton;
    std::unique_ptr<juce::TextButton> revertButton;
    juce::Label sectionsCaption;
    std::unique_ptr<SectionStripComponent> sectionStrip;
    juce::Label chainCaption;
    int chooseSectionIndex = -1;
    std::optional<EditSnapshot> newSectionSnapshot;
    std::optional<SongMode::SectionedProject> stagedBaseline;
    SlotReferenceMap slotReferences;
    // End of editing members
    //==============================================================================

    //==============================================================================
    // Panels and dialogs: help, support, welcome, the JSON panel and the output profile editor
    std::unique_ptr<juce::TextButton> helpButton;
    std::unique_ptr<HelpComponent> helpPanel;
    std::unique_ptr<ambrel::SupportDialog> supportDialog;
    std::unique_ptr<ambrel::WelcomeDialog> welcomeDialog;
    std::unique_ptr<DeviceProfileOverlay> profileEditor;
    std::unique_ptr<juce::TextButton> jsonButton;
    std::unique_ptr<SongJsonOverlay> jsonPanel;
    // End of panels and dialogs
    //==============================================================================

    std::unique_ptr<ProjectDirtyOverlay> unsavedProjectDialog;
    std::unique_ptr<ChainNameOverlay> nameDialog;
    std::unique_ptr<ConfirmationOverlay> confirmDialog;
    std::unique_ptr<PatternDragGhost> dragGhost;

    // Pattern library and project files: the panels, then the workflows that use them.
    std::unique_ptr<PresetSelectOverlay> patternBrowser;
    std::unique_ptr<ProjectLibraryOverlay> projectLibrary;
    std::unique_ptr<juce::TextButton> projectsButton;
    std::unique_ptr<ProjectFileWorkflow> projectFiles;
    std::unique_ptr<UserPatternWorkflow> userPatterns;

    bool applyingState = false;
    juce::int64 lastStateLoadCounter = 0, lastLiveChangeCounter = 0;

    ContentWrapper contentWrapper;
    std::unique_ptr<ScaleResetCorner> scaleResetCorner;

private:
    void buildKnob (juce::Slider& knob,
                    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment>& attachment,
                    juce::Label& caption,
                    juce::Label& valueLabel,
                    const juce::String& parameterId,
                    const juce::String& captionText,
                    juce::Colour colour);
    void speedChanged();
    void humanizeChanged();
    void driftChanged();
    void chaosChanged();
    void refreshRowHeaders();
    void buildEditingControls();
    void moveSectionParameterToActiveSection();
    void setParameterNotifying (const char* id, float normalisedValue);
    void publishStagedState (bool staged);
    void followSectionAutomation();
    void readStripHints (bool overlayVisible, juce::String& sectionHint, juce::String& chainHint);
    void refreshPlayingSlot (bool hostPlaying);
    bool isAnyOverlayVisible() const;
    float readParameter (const char* id, float fallback) const;
    juce::String hintFor (juce::Component* component) const;
    void storeScale (float scale);

    // Pattern library and project files
    void buildLibraryAndProjectPanels();
    void remapStoredLibraryIndices (const std::function<int (int)>& remap);

    MillisecondClock clock = systemMillisecondClock();

    // Construction sizes the window before it is finished (JUCE 7's setResizeLimits runs resized early);
    // the stored scale is written only once the window stands.
    bool scaleStoreEnabled = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PimbraAudioProcessorEditor)
};
