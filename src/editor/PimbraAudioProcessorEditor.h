#pragma once

#include "editor/ChainEditing.h"
#include "editor/EditingControls.h"
#include "editor/LibraryPanelWiring.h"
#include "editor/MillisecondClock.h"
#include "editor/PanelWiring.h"
#include "editor/PatternPlacement.h"
#include "editor/ProjectFileWorkflow.h"
#include "editor/SectionEditing.h"
#include "editor/StagedEditing.h"
#include "editor/SupportSnapshot.h"
#include "editor/TransportActivity.h"
#include "editor/UndoController.h"
#include "editor/UserPatternWorkflow.h"
#include "editor/UserScaleStore.h"
#include "editor/WindowFocusKeeper.h"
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
#include "editor/look/EditorButtonLookAndFeel.h"
#include "editor/look/SpeedSliderLookAndFeel.h"
#include "kit/dialogs/SupportDialog.h"
#include "kit/dialogs/WelcomeDialog.h"
#include "processor/session/EditSession.h"
#include "processor/session/EditSnapshot.h"
#include "processor/session/ModelChangeBroadcaster.h"
#include "processor/session/PatternFunctions.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <memory>
#include <optional>
#include <vector>

class PimbraAudioProcessor;
class KeyboardFocusMouseListener;

/** The plug-in's window. Every child lives at a fixed design size of 960 x 512 inside the ContentWrapper,
    which is scaled as a whole to fit the window and centred in it; the scale is kept in the shared settings ("ui" /
    "scale"). The window shows the current pattern's grid with its row headers and mute or MIDI clip
    buttons, the groove knobs, the output profile and the status line, and keeps itself in step with the
    processor: the processor's change announcements refresh what each kind of change affects, and a 33 ms timer
    follows automation, the fill parameter, the status line and the playheads. An idle window paints nothing.
    All model state stays in the processor: closing the window loses nothing but the view. Message thread only.
*/
class PimbraAudioProcessorEditor : public juce::AudioProcessorEditor,
                                   public juce::Timer,
                                   public juce::ChangeListener,
                                   private ModelChangeBroadcaster::Listener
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

    /** The window's resize corner; a double-click returns the window to 960 x 512. The user's resize through it
        (a drag that changed the size, or the double-click) is the only one that stores the window scale: the
        scale the window shows once the host has answered (scaleStore). */
    struct ScaleResetCorner : public juce::ResizableCornerComponent
    {
        ScaleResetCorner (PimbraAudioProcessorEditor& editor, juce::ComponentBoundsConstrainer* boundsConstrainer);
        void mouseDown (const juce::MouseEvent& event) override;
        void mouseDrag (const juce::MouseEvent& event) override;
        void mouseUp (const juce::MouseEvent& event) override;
        void mouseDoubleClick (const juce::MouseEvent& event) override;

        PimbraAudioProcessorEditor* owner = nullptr;
        juce::Rectangle<int> sizeAtPress;
        bool dragChangedSize = false;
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

    /** The window got the keyboard focus: back from the system (the host, a popup menu), it goes where the
        user left it (see WindowFocusKeeper); from a click on the window, an open dialog keeps the keys. */
    void focusGained (FocusChangeType cause) override;
    void focusLost (FocusChangeType cause) override;
    void focusOfChildComponentChanged (FocusChangeType cause) override;

    /** Places every child of the content wrapper in design pixels. */
    void layoutContent();

    /** One translucent rounded panel of the window's background. */
    void paintPanel (juce::Graphics& g, juce::Rectangle<int> panel) const;

    //==============================================================================
    // Timer and status line

    /** One 33 ms tick: follows the section automation, the mute and fill parameters and the playheads, and
        chooses what the status line shows. */
    void timerCallback() override;

    /** Shows a status message in the colour for holdMs (2000 by default); the next tick places it. */
    void showStatusMessage (const juce::String& text, juce::Colour colour, int holdMs = statusHoldMs);

    /** Shows the text at once in the status line's place. */
    void showStatusLine (const juce::String& text, juce::Colour colour);

    /** The hint of the control under the mouse; shown by the next tick (empty: none). */
    void setHoverHint (const juce::String& text);

    /** Every view reads the model again: after the processor's state was replaced. Only reads. */
    void refreshAll();

    /** The strips, the groove labels, the row headers, the grid and the project's dirty mark show the session's
        state again. Only reads. */
    void refreshEditingViews();

    /** The clock the status holds are timed with; tests hand in their own. */
    void setClock (MillisecondClock newClock) { clock = std::move (newClock); }

    /** The stored window scale: the "ui" / "scale" of settings read by readSettingsAtOpening, taken as 1.0
        when the settings could not be read or it is missing, not a number, below 0.5 or above 2. */
    static float readStoredScale (const std::optional<juce::var>& settings);

    /** The settings file's whole object, read once as the window opens, from a single wait for its locks of at
        most openingLockTimeoutMs whatever thread the host opens the window on; empty when it could not be
        read. Everything the opening shows from the settings comes from this one read. */
    static std::optional<juce::var> readSettingsAtOpening();

    /** Longest wait for the settings' locks while the window opens. */
    static constexpr int openingLockTimeoutMs = 1000;

    //==============================================================================
    // Groove and output controls

    void refreshGrooveLabels();
    void refreshProfileCombo();
    void selectOutputProfile();
    void refreshMuteIcons();
    void toggleVoiceExports();
    void refreshVoiceExportToggle();
    void followGrooveKnob();
    /** The release of a knob's drag (or the window closing during one). */
    void endKnobGesture();

    //==============================================================================
    // Section and chain editing (ChainEditing, PatternPlacement). Every operation runs on the message thread and asks
    // an intent of the processor's editing session; the views follow the session's announcement (modelChanged).

    /** Browser targets handed to openPatternBrowser and back to applyPatternChoice: 0 or more replaces that
        slot of the active chain. */
    enum BrowserTarget
    {
        appendTarget = -1,
        chooseOnePatternTarget = -3,
        sectionChainTarget = -4
    };

    void selectSection (int section) { chainEditing.selectSection (section); }
    void applyPatternChoice (int libraryPick, int target) { patternPlacement.applyPatternChoice (libraryPick, target); }
    void handleSlotClicked (int slot) { chainEditing.handleSlotClicked (slot); }
    void addToChainWithBrowser() { patternPlacement.addToChainWithBrowser(); }
    void replaceSlotWithBrowser (int slot) { patternPlacement.replaceSlotWithBrowser (slot); }
    void chooseOnePatternWithBrowser() { patternPlacement.chooseOnePatternWithBrowser(); }
    void renameSlotWithDialog (int slot) { chainEditing.renameSlotWithDialog (slot); }

    //==============================================================================
    // Staged editing with Write and Revert (StagedEditing)

    void writeStagedEdits() { stagedEditing.writeStagedEdits(); }
    void revertStagedEdits() { stagedEditing.revertStagedEdits(); }
    juce::Result applyProjectJson (const SongMode::SectionedProject& project)
    {
        return stagedEditing.applyProjectJson (project);
    }
    void applyPatternJson (const Pimbra::PatternData& pattern, const juce::String& sectionName)
    {
        stagedEditing.applyPatternJson (pattern, sectionName);
    }

    //==============================================================================
    // Undo and redo (UndoController)

    void undo() { undoController.undo(); }
    void redo() { undoController.redo(); }

    /** The window's shortcuts (UndoController::handleShortcut). */
    bool keyPressed (const juce::KeyPress& key) override { return undoController.handleShortcut (key); }

    //==============================================================================
    // Section operations and pattern drops (SectionEditing)

    void addSection() { sectionEditing.addSection(); }
    void moveSection (int from, int to) { sectionEditing.moveSection (from, to); }
    void renameSection (int section, const juce::String& name) { sectionEditing.renameSection (section, name); }
    void duplicateSection (int section) { sectionEditing.duplicateSection (section); }
    void clearSectionWithBrowser (int section) { sectionEditing.clearSectionWithBrowser (section); }
    void deleteSectionWithConfirmation (int section) { sectionEditing.deleteSectionWithConfirmation (section); }
    void deleteSection (int section) { sectionEditing.deleteSection (section); }
    bool dropPatternOnSection (int slot, juce::Point<int> screenPosition)
    {
        return sectionEditing.dropPatternOnSection (slot, screenPosition);
    }

    //==============================================================================
    // Pattern library and project files (LibraryPanelWiring)

    void openPatternBrowser (int target, int shownLibraryIndex, const juce::String& title)
    {
        libraryWiring.openPatternBrowser (target, shownLibraryIndex, title);
    }
    void openProjectLibrary() { libraryWiring.openProjectLibrary(); }

    // Help, support, welcome, the JSON panel and the output profile editor (PanelWiring)

    /** The combo box item that opens the output profile editor. */
    static constexpr int editProfilesItemId = 999;

    void openHelpPanel() { panelWiring.openHelpPanel(); }
    void changeListenerCallback (juce::ChangeBroadcaster* source) override
    {
        panelWiring.handleUpdateCheckerChange (source);
    }
    juce::String buildSupportSnapshot() { return panelWiring.buildSupportSnapshot(); }
    void exportSongJson() { panelWiring.exportSongJson(); }
    void openProfileEditor() { panelWiring.openProfileEditor(); }
    static ambrel::WelcomeDialog::Config makeWelcomeConfig() { return PanelWiring::makeWelcomeConfig(); }

    /** The full-window panels and dialogs in the order a layout brings the visible ones to the front. */
    std::vector<juce::Component*> getOverlaysInStackingOrder() const;

    //==============================================================================
    // Members, in the order construction and destruction rely on
    std::unique_ptr<KeyboardFocusMouseListener> keyboardFocusListener;
    WindowFocusKeeper focusKeeper { *this, [this] { return getFrontOverlay(); } };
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
    juce::StringArray shownProfileNotices; // what the profile list last said about left-out files, shown once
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
    std::optional<EditSession::Gesture> knobGesture; // from the press on a knob to its release

    //==============================================================================
    // The workflow units: each holds only this window and the processor, so they may come before the
    // components they reach; all of them outlive those components' hooks.
    UndoController undoController { *this, processorRef };
    StagedEditing stagedEditing { *this, processorRef };
    ChainEditing chainEditing { *this, processorRef };
    PatternPlacement patternPlacement { *this, processorRef };
    SectionEditing sectionEditing { *this, processorRef };
    EditingControls editingControls { *this, processorRef };
    PanelWiring panelWiring { *this, processorRef };
    LibraryPanelWiring libraryWiring { *this, processorRef };

    // Editing members: the strips, Write and Revert
    std::unique_ptr<SongRowComponent> chainStrip;
    std::unique_ptr<juce::TextButton> writeButton;
    std::unique_ptr<juce::TextButton> revertButton;
    juce::Label sectionsCaption;
    std::unique_ptr<SectionStripComponent> sectionStrip;
    juce::Label chainCaption;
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

    juce::int64 lastStateLoadCounter = 0; // the last whole-model load this window refreshed for

    /** Whether the host's transport is moving, as the playheads show it. */
    TransportActivity transportActivity;

    ContentWrapper contentWrapper;
    std::unique_ptr<ScaleResetCorner> scaleResetCorner;

    /** Stores the scale the user left through the corner, once the host has answered the new size (the only
        writer of the stored scale). */
    UserScaleStore scaleStore { [this] { return shownScale(); }, [] (double scale) { return storeScale (scale); } };

private:
    /** Refreshes what the announced kinds of change affect. */
    void modelChanged (ModelChanges changes) override;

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
    bool isAnyOverlayVisible() const;
    juce::Component* getFrontOverlay() const;
    float readParameter (const char* id, float fallback) const;
    juce::String hintFor (juce::Component* component) const;
    /** The scale at which the window shows its design: the smaller of width / 960 and height / 512. */
    float shownScale() const;
    /** Writes the window scale to the settings; false when the settings could not be written. */
    static bool storeScale (double scale);

    MillisecondClock clock = systemMillisecondClock();

    friend class ChainEditing;
    friend class EditingControls;
    friend class KeyboardFocusMouseListener;
    friend class LibraryPanelWiring;
    friend class PanelWiring;
    friend class PatternPlacement;
    friend class SectionEditing;
    friend class StagedEditing;
    friend class UndoController;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PimbraAudioProcessorEditor)
};
