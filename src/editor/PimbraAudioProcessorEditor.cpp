/*
 * Builds and runs the plugin's main window: six drum rows with mute and export buttons, the drum
 * grid, four groove knobs, the output profile combo and the status line, plus overlays made by
 * helper wiring objects. Every child lives in a content wrapper laid out in design coordinates and
 * scaled by an affine transform, so layout never depends on the window's real size. The stored
 * scale is read once at opening and written only for resizes the user makes through the corner.
 * The processor's model-change announcements drive the refreshes, while a timer polls dirty state,
 * transport and hints and picks one status line per tick. A mouse listener over every child
 * decides where the keyboard focus goes.
 */
#include "editor/PimbraAudioProcessorEditor.h"

#include "editor/GrooveLabels.h"
#include "editor/StatusLinePriority.h"
#include "editor/look/EditorPalette.h"
#include "kit/services/SettingsStore.h"
#include "processor/PimbraAudioProcessor.h"

#include <cmath>

namespace
{
// Relative folder used by the settings store both for the opening read and for every scale write.
constexpr const char* settingsFolder = "AMBREL/Pimbra";
const juce::Identifier uiSection ("ui");
const juce::Identifier scaleKey ("scale");

// Indexed by row 0..5 together with muteHintNames, so both lists must stay in the same row order.
const char* const muteParameterIds[] = { "muteBD", "muteSN", "muteD1", "muteD2", "muteCH", "muteOH" };
const char* const muteHintNames[] = { "Kick", "Snare", "Drum 1", "Drum 2", "Closed Hat", "Open Hat" };

// Colour of the hover hints and the knob captions, and the status label's colour when it is
// cleared.
const juce::Colour hintColour (0xffa5adcb);

// Wraps one path in a 24 by 24 SVG with the given fill; returns null when the text does not parse
// as XML.
std::unique_ptr<juce::Drawable> makeIcon (const char* fill, const char* pathData)
{
    const auto svg = juce::String ("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\"><path fill=\"")
                     + fill + "\" d=\"" + pathData + "\"/></svg>";

    if (const auto xml = juce::parseXML (svg))
        return juce::Drawable::createFromSVG (*xml);

    return {};
}

std::unique_ptr<juce::Drawable> makeSpeakerIcon()
{
    return makeIcon ("#AAB1EA",
                     "M3 9v6h4l5 5V4L7 9H3zm13.5 3c0-1.77-1.02-3.29-2.5-4.03v8.05c1.48-.73 2.5-2.25 2.5-4.02z");
}

std::unique_ptr<juce::Drawable> makeMutedIcon()
{
    return makeIcon ("#D5798A",
                     "M16.5 12c0-1.77-1.02-3.29-2.5-4.03v2.21l2.45 2.45c.03-.2.05-.41.05-.63zm2.5 0c0 .94-.2 1.82-.54 "
                     "2.64l1.51 1.51C20.63 14.91 21 13.5 21 12c0-4.28-2.99-7.86-7-8.77v2.06c2.89.86 5 3.54 5 "
                     "6.71zM4.27 3L3 4.27 7.73 9H3v6h4l5 5v-6.73l4.25 4.25c-.67.52-1.42.93-2.25 1.18v2.06c1.38-.31 "
                     "2.63-.95 3.69-1.81L19.73 21 21 19.73l-9-9L4.27 3zM12 4L9.91 6.09 12 8.18V4z");
}

/** Half away from zero, as the row boundaries are laid out. */
int roundHalfAwayFromZero (float value) { return (int) std::lround (value); }
} // namespace

/** Gives the keyboard focus back to the editor after a click anywhere but in a text field, so that the
    window's shortcuts keep working. */
class KeyboardFocusMouseListener : public juce::MouseListener
{
public:
    explicit KeyboardFocusMouseListener (PimbraAudioProcessorEditor& editorToFocus) : editor (editorToFocus) {}

    // The focus is chosen before the keeper hears that the click was handled, so it already knows
    // what to keep.
    void mouseDown (const juce::MouseEvent& event) override
    {
        chooseFocus (event);
        editor.focusKeeper.clickHandled();
    }

    // The release is reported as well, so the keeper sees both ends of every click.
    void mouseUp (const juce::MouseEvent&) override { editor.focusKeeper.clickHandled(); }

private:
    void chooseFocus (const juce::MouseEvent& event)
    {
        // The field took the focus itself, or will get it when the window regains the system's focus.
        for (auto* component = event.eventComponent; component != nullptr; component = component->getParentComponent())
        {
            // Walks up from the clicked component, so a click on a text editor's inner child still
            // finds the field.
            if (auto* field = dynamic_cast<juce::TextEditor*> (component))
            {
                editor.focusKeeper.remember (*field);
                return;
            }
        }

        // Inside a full-window panel the panel keeps the focus, so that its keys work and the window's
        // shortcuts do not act on what lies under it.
        if (editor.libraryWiring.focusPanelOf (event.eventComponent))
            return;

        // A press that opened a panel or dialog (the strips' "+" act on mouse-down) leaves the focus where the
        // panel put it.
        if (editor.isAnyOverlayVisible() && ! isInsideOverlay (event.eventComponent))
            return;

        // The keeper is told the window is the intended owner before the grab, so a later focus
        // change can be put back.
        editor.focusKeeper.remember (editor);
        editor.grabKeyboardFocus();
    }

    // True when the component is one of the overlays or lies anywhere inside one.
    bool isInsideOverlay (juce::Component* component) const
    {
        for (auto* overlay : editor.getOverlaysInStackingOrder())
            if (overlay != nullptr && (overlay == component || overlay->isParentOf (component)))
                return true;

        return false;
    }

    PimbraAudioProcessorEditor& editor;
};

//==============================================================================
PimbraAudioProcessorEditor::ScaleResetCorner::ScaleResetCorner (PimbraAudioProcessorEditor& editor,
                                                                juce::ComponentBoundsConstrainer* boundsConstrainer)
    : juce::ResizableCornerComponent (&editor, boundsConstrainer)
{
}

// The base class starts the resize first; then the flag is reset and the size at the press is
// recorded for comparison on release.
void PimbraAudioProcessorEditor::ScaleResetCorner::mouseDown (const juce::MouseEvent& event)
{
    juce::ResizableCornerComponent::mouseDown (event);

    dragChangedSize = false;
    if (owner != nullptr)
        sizeAtPress = owner->getLocalBounds();
}

void PimbraAudioProcessorEditor::ScaleResetCorner::mouseDrag (const juce::MouseEvent& event)
{
    juce::ResizableCornerComponent::mouseDrag (event);

    // Noted as it happens: a host that answers sizes late may have put the window back to the size it had at
    // the press by the time the button is released, and answer the drag's last size after that.
    if (owner != nullptr && owner->getLocalBounds() != sizeAtPress)
        dragChangedSize = true;
}

// Either test suffices, so a drag whose size the host undid before the release is still stored.
void PimbraAudioProcessorEditor::ScaleResetCorner::mouseUp (const juce::MouseEvent& event)
{
    juce::ResizableCornerComponent::mouseUp (event);

    // A press that moved nothing leaves the stored scale as it was, even while the host shows another.
    if (owner != nullptr && (dragChangedSize || owner->getLocalBounds() != sizeAtPress))
        owner->scaleStore.userResized();

    // Reset so the next press starts clean even when no mouseDown arrives first.
    dragChangedSize = false;
}

// Sets the design size (scale 1.0) directly and stores it as the user's own choice, the same as a
// drag.
void PimbraAudioProcessorEditor::ScaleResetCorner::mouseDoubleClick (const juce::MouseEvent&)
{
    if (owner == nullptr)
        return;

    owner->setBounds (owner->getX(), owner->getY(), designWidth, designHeight);
    owner->scaleStore.userResized();
}

// Runs when the wrapper's bounds change; since resized always gives it the design size,
// layoutContent works in design coordinates.
void PimbraAudioProcessorEditor::ContentWrapper::resized()
{
    if (owner != nullptr)
        owner->layoutContent();
}

void PimbraAudioProcessorEditor::ContentWrapper::paint (juce::Graphics& g)
{
    if (owner == nullptr)
        return;

    // The wrapper paints its own background because the window's paint lies outside the scaled
    // area.
    g.fillAll (juce::Colour (EditorPalette::windowBackground));

    for (const auto& panel : { owner->sectionsPanelBounds,
                               owner->gridPanelBounds,
                               owner->groovePanelBounds,
                               owner->outputsPanelBounds,
                               owner->statusPanelBounds })
        owner->paintPanel (g, panel);

    // Row separators for the grid, matching the row boundaries of layoutContent: both use the grid
    // inset by 6 px, so the height here minus 12 equals gridInner's height.
    const auto grid = owner->gridPanelBounds;
    if (grid.getWidth() > 0 && grid.getHeight() > 0)
    {
        // For the 280 px grid: (280 - 12) / 6 = 44.67 per row.
        const auto rowHeight = (float) juce::jmax (0, grid.getHeight() - 12) / 6.0f;
        g.setColour (juce::Colour (0x575b6078));

        for (int k = 1; k <= 5; ++k)
        {
            // k = 1 gives 126 + 6 + round(44.67) = 177, which is exactly the top of row 1 in
            // layoutContent (132 + 45).
            const auto y = grid.getY() + 6 + roundHalfAwayFromZero ((float) k * rowHeight);
            g.fillRect (grid.getX() + 1, y, juce::jmax (1, grid.getWidth() - 1) - 1, 1);
        }
    }

    const auto outputs = owner->outputsPanelBounds;
    if (outputs.getWidth() > 0 && outputs.getHeight() > 0)
    {
        g.setColour (juce::Colour (0xb8cad3f5));
        g.setFont (juce::Font (12.0f, juce::Font::bold));
        // The caption's height is capped at 18 px: for the 62 px outputs panel, 62 - 14 = 48
        // becomes 18.
        g.drawText ("Outputs",
                    juce::Rectangle<int> (outputs.getX() + 10,
                                          outputs.getY() + 7,
                                          juce::jmax (0, outputs.getWidth() - 20),
                                          juce::jmin (juce::jmax (0, outputs.getHeight() - 14), 18)),
                    juce::Justification::centredLeft,
                    false);
    }
}

//==============================================================================
PimbraAudioProcessorEditor::PimbraAudioProcessorEditor (PimbraAudioProcessor& owner)
    : juce::AudioProcessorEditor (owner), processorRef (owner), drumGrid (owner)
{
    // The window's own look and feel colours its popup menus; it is detached again in the
    // destructor before the member goes away.
    setLookAndFeel (&editorLookAndFeel);
    editorLookAndFeel.setColour (juce::PopupMenu::backgroundColourId, juce::Colour (EditorPalette::windowBackground));
    editorLookAndFeel.setColour (juce::PopupMenu::textColourId, EditorPalette::text);
    editorLookAndFeel.setColour (juce::PopupMenu::highlightedBackgroundColourId,
                                 juce::Colour (EditorPalette::menuHighlight));
    editorLookAndFeel.setColour (juce::PopupMenu::highlightedTextColourId,
                                 juce::Colour (EditorPalette::menuHighlightedText));

    // The listener is added for every nested child, so a click anywhere in the window passes
    // through the focus logic.
    setWantsKeyboardFocus (true);
    keyboardFocusListener = std::make_unique<KeyboardFocusMouseListener> (*this);
    addMouseListener (keyboardFocusListener.get(), true);

    makerLabel.setText ("AMBREL", juce::dontSendNotification);
    makerLabel.setFont (juce::Font (14.0f, juce::Font::bold));
    makerLabel.setColour (juce::Label::textColourId, juce::Colour (0xa88bd5ca));
    makerLabel.setJustificationType (juce::Justification::centredLeft);
    addAndMakeVisible (makerLabel);

    productLabel.setText ("PIMBRA", juce::dontSendNotification);
    productLabel.setFont (juce::Font (20.0f, juce::Font::bold));
    productLabel.setColour (juce::Label::textColourId, EditorPalette::text);
    productLabel.setJustificationType (juce::Justification::centredLeft);
    addAndMakeVisible (productLabel);

    const auto hoverCallback = [this] (const juce::String& text) { setHoverHint (text); };
    const auto statusCallback = [this] (const juce::String& text) { showStatusMessage (text, EditorPalette::accent); };

    // Each row gets a header, an export button and a mute button; layoutContent shows only one of
    // the latter two at a time.
    for (int row = 0; row < 6; ++row)
    {
        auto* header = instrumentRows.add (std::make_unique<InstrumentRowComponent> (row, owner));
        addAndMakeVisible (header);

        auto* exportButton = rowExportButtons.add (std::make_unique<RowExportButton> (owner, row, hoverCallback));
        exportButton->onStatusMessage = statusCallback;
        addAndMakeVisible (exportButton);
        // The export buttons start hidden or shown according to voiceExportsShown; the mutes get
        // the opposite in layoutContent.
        exportButton->setVisible (voiceExportsShown);

        auto* mute =
            muteButtons.add (std::make_unique<juce::DrawableButton> ("Mute", juce::DrawableButton::ImageFitted));
        mute->setMouseCursor (juce::MouseCursor::PointingHandCursor);
        mute->setClickingTogglesState (true);
        // A mute is attached only when its parameter exists; without one the button toggles but
        // drives nothing.
        if (owner.parameters.getParameter (muteParameterIds[row]) != nullptr)
            muteAttachments.add (
                std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (owner.parameters,
                                                                                        muteParameterIds[row],
                                                                                        *mute));
        // The window listens to each mute only for hover hints; mouseEnter turns them into the
        // mute's hint.
        mute->addMouseListener (this, false);
        addAndMakeVisible (mute);
    }

    addAndMakeVisible (drumGrid);
    drumGrid.addMouseListener (this, false);

    exportAllButton = std::make_unique<RowExportButton> (owner, -2, hoverCallback);
    exportAllButton->onStatusMessage = statusCallback;
    addAndMakeVisible (*exportAllButton);

    voiceExportToggle =
        std::make_unique<juce::DrawableButton> ("IndividualExportToggle", juce::DrawableButton::ImageFitted);
    voiceExportToggle->setMouseCursor (juce::MouseCursor::PointingHandCursor);
    voiceExportToggle->addMouseListener (this, false);
    voiceExportToggle->onClick = [this] { toggleVoiceExports(); };
    // Sets the toggle's first icon and tooltip before it is shown.
    refreshVoiceExportToggle();
    addAndMakeVisible (*voiceExportToggle);

    refreshRowHeaders();

    profileCombo.setColour (juce::ComboBox::backgroundColourId, juce::Colour (EditorPalette::profileComboBackground));
    profileCombo.setColour (juce::ComboBox::outlineColourId, EditorPalette::outline);
    profileCombo.setColour (juce::ComboBox::textColourId, EditorPalette::text);
    profileCombo.setColour (juce::ComboBox::arrowColourId, EditorPalette::accent);
    profileCombo.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    profileCombo.addMouseListener (this, true); // its text label takes the pointer
    addAndMakeVisible (profileCombo);
    refreshProfileCombo();
    // The handler is set after the first fill, and each fill uses dontSendNotification, so only a
    // user choice reaches selectOutputProfile.
    profileCombo.onChange = [this] { selectOutputProfile(); };

    refreshMuteIcons();

    statusLabel.setColour (juce::Label::textColourId, hintColour);
    statusLabel.setFont (juce::Font (12.5f));
    statusLabel.setJustificationType (juce::Justification::centredLeft);
    // The label lets clicks pass through, but the window still listens to it for hover events.
    statusLabel.setInterceptsMouseClicks (false, false);
    statusLabel.addMouseListener (this, false);
    addAndMakeVisible (statusLabel);

    buildKnob (humanizeKnob,
               humanizeAttachment,
               humanizeCaption,
               humanizeValueLabel,
               "humanize",
               "HUMANIZE",
               EditorPalette::accent);
    humanizeKnob.onValueChange = [this] { humanizeChanged(); };
    buildKnob (driftKnob, driftAttachment, driftCaption, driftValueLabel, "drift", "DRIFT", EditorPalette::accent);
    driftKnob.onValueChange = [this] { driftChanged(); };
    // The speed knob gets its own look and feel before it is built; the destructor detaches it.
    speedKnob.setLookAndFeel (&speedKnobLookAndFeel);
    buildKnob (speedKnob,
               speedAttachment,
               speedCaption,
               speedValueLabel,
               "speed",
               "SPEED",
               EditorPalette::secondaryAccent);
    speedKnob.onValueChange = [this] { speedChanged(); };
    buildKnob (chaosKnob,
               chaosAttachment,
               chaosCaption,
               chaosValueLabel,
               "chaos",
               "CHAOS",
               EditorPalette::secondaryAccent);
    chaosKnob.onValueChange = [this] { chaosChanged(); };
    refreshGrooveLabels();

    // The timer is the single place where the status line, mute icons, playing slot and playhead
    // are brought up to date.
    startTimer (timerIntervalMs);

    // Editing: the strips, Write and Revert, and the staged edit the processor kept (EditingControls).
    editingControls.buildEditingControls();

    // Help, support, welcome, the JSON panel and the profile editor (PanelWiring).
    panelWiring.buildPanelsAndDialogs();

    // The dialogs are added hidden; they are shown only when a flow opens them.
    unsavedProjectDialog = std::make_unique<ProjectDirtyOverlay>();
    addChildComponent (*unsavedProjectDialog);
    nameDialog = std::make_unique<ChainNameOverlay>();
    addChildComponent (*nameDialog);
    confirmDialog = std::make_unique<ConfirmationOverlay>();
    addChildComponent (*confirmDialog);

    libraryWiring.buildLibraryAndProjectPanels();

    // Every child moves into the wrapper, last created first, keeping its visibility.
    contentWrapper.owner = this;
    addAndMakeVisible (contentWrapper);
    // Walking backwards means each removal only shifts children already moved, so the remaining
    // indices stay valid.
    for (int index = getNumChildComponents() - 1; index >= 0; --index)
    {
        auto* child = getChildComponent (index);
        if (child == &contentWrapper)
            continue;

        removeChildComponent (child);
        contentWrapper.addChildComponent (child);
    }

    // The drag ghost is added after the move, so it sits above every moved child in the wrapper.
    dragGhost = std::make_unique<PatternDragGhost>();
    contentWrapper.addChildComponent (*dragGhost);

    setResizable (true, false);
    // The constrainer keeps the design's aspect ratio for drags through the corner; a host may
    // still set any shape, which resized handles.
    getConstrainer()->setFixedAspectRatio ((double) designWidth / (double) designHeight);
    // The settings are read once here and serve both the stored scale and the telemetry section
    // passed to the panels below.
    const auto settingsAtOpening = readSettingsAtOpening();
    const auto scale = readStoredScale (settingsAtOpening);
    setResizeLimits (designWidth / 2, designHeight / 2, designWidth * 2, designHeight * 2);

    // The corner is a direct child of the window rather than of the wrapper, so the transform
    // never scales it and it stays 18 px.
    scaleResetCorner = std::make_unique<ScaleResetCorner> (*this, getConstrainer());
    scaleResetCorner->owner = this;
    addAndMakeVisible (*scaleResetCorner);

    // The resize limits have already given the window their minimum size, so at the smallest stored scale this
    // changes nothing and resized, which places the corner, has to be called here.
    const auto sizeBefore = getBounds();
    // The stored scale multiplies the design size, truncated to whole pixels; a stored 0.5 gives
    // exactly the minimum set by the resize limits.
    setSize ((int) (scale * (float) designWidth), (int) (scale * (float) designHeight));
    if (getBounds() == sizeBefore)
        resized();

    panelWiring.finishPanelsAndDialogs (ambrel::SettingsStore::sectionOf (settingsAtOpening, "telemetry"));

    // The current load count is recorded first, so a later whole-model change refreshes everything
    // only after a new state load.
    lastStateLoadCounter = owner.stateLoadCounter.load();
    owner.modelChanges.addListener (this);

    // The dirty state is shown at once instead of waiting for the first timer tick.
    projectFiles->refreshDirtyState();
}

PimbraAudioProcessorEditor::~PimbraAudioProcessorEditor()
{
    // A resize of the user's that the host had no time to answer is stored as it shows now.
    scaleStore.storePending();

    // A window closed mid-drag must not hold the session's section switches back.
    endKnobGesture();
    // The window stops hearing model changes before any of the views they would refresh are
    // destroyed.
    processorRef.modelChanges.removeListener (this);
    removeMouseListener (keyboardFocusListener.get());
    setLookAndFeel (nullptr);

    // The helper-built panels and buttons go first, while the rest of the window still exists.
    userPatterns.reset();
    projectFiles.reset();
    patternBrowser.reset();
    projectLibrary.reset();
    projectsButton.reset();

    profileEditor.reset();
    unsavedProjectDialog.reset();
    jsonPanel.reset();
    confirmDialog.reset();
    // Every overlay goes here, while the window still stands: the focus keeper asks for the one in front
    // whenever the focus moves, as it does while children leave.
    nameDialog.reset();
    supportDialog.reset();
    welcomeDialog.reset();
    sectionStrip.reset();

    // The timer is stopped before the help panel and status label change, so no tick touches them
    // half torn down.
    stopTimer();
    statusLabel.removeMouseListener (this);
    // The update checker's listener is removed before the help panel, which shows its state, is
    // reset.
    processorRef.updateChecker.removeChangeListener (this);

    helpPanel.reset();

    exportAllButton.reset();
    voiceExportToggle.reset();
    helpButton.reset();

    // The knob drops its look and feel before the member holding that look and feel is destroyed.
    speedKnob.setLookAndFeel (nullptr);
    scaleResetCorner.reset();
}

void PimbraAudioProcessorEditor::buildKnob (
    juce::Slider& knob,
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment>& attachment,
    juce::Label& caption,
    juce::Label& valueLabel,
    const juce::String& parameterId,
    const juce::String& captionText,
    juce::Colour colour)
{
    // Every knob is a rotary vertical drag without a text box; its value is shown in the separate
    // value label.
    knob.setSliderStyle (juce::Slider::RotaryVerticalDrag);
    knob.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    knob.setColour (juce::Slider::rotarySliderFillColourId, colour);
    knob.setColour (juce::Slider::thumbColourId, colour);
    knob.setColour (juce::Slider::rotarySliderOutlineColourId, juce::Colour (EditorPalette::knobTrack));
    addAndMakeVisible (knob);

    // The value-change handler is set by the caller after the attachment, so that the attachment's first
    // push of the parameter's value runs no handler.
    if (processorRef.parameters.getParameter (parameterId) != nullptr)
        attachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (processorRef.parameters,
                                                                                             parameterId,
                                                                                             knob);
    // The window listens to the knob only for hover hints.
    knob.addMouseListener (this, false);

    // A drag moves the parameter many times; the host hears once, at the release, that its song changed. It
    // stays in the section it started in: a host switch waits for the release, a host restore drops its rest.
    // A turn with no button held is a wheel notch: a run of them on the knob is one undo step.
    knob.onDragStart = [this, &knob, parameterId]
    {
        // Only the first start of a gesture opens it; a start while one is open, such as a wheel
        // notch during a drag, joins the open one.
        if (knobGesture.has_value())
            return;

        // With the button held it is a drag gesture; otherwise a wheel notch keyed by the
        // parameter id, so a run of notches is merged into one undo step.
        if (knob.isMouseButtonDown())
            knobGesture.emplace (processorRef.session);
        else
            knobGesture.emplace (processorRef.session, EditSession::WheelNotch { parameterId });
    };
    knob.onDragEnd = [this] { endKnobGesture(); };

    caption.setText (captionText, juce::dontSendNotification);
    caption.setColour (juce::Label::textColourId, hintColour);
    caption.setFont (juce::Font (11.0f));
    caption.setJustificationType (juce::Justification::centredRight);
    addAndMakeVisible (caption);

    valueLabel.setFont (juce::Font (11.0f, juce::Font::bold));
    valueLabel.setJustificationType (juce::Justification::centredRight);
    addAndMakeVisible (valueLabel);
}

//==============================================================================
std::optional<juce::var> PimbraAudioProcessorEditor::readSettingsAtOpening()
{
    // Hosts may open the window on a thread the framework does not take for the message thread; the bound is
    // the opening's own, so it never becomes the longer one meant for worker threads.
    return ambrel::SettingsStore (settingsFolder, openingLockTimeoutMs).readAll();
}

// Reads the "ui" section's "scale"; a missing section reads as an empty var, which gives the
// default.
float PimbraAudioProcessorEditor::readStoredScale (const std::optional<juce::var>& settings)
{
    const auto ui = ambrel::SettingsStore::sectionOf (settings, uiSection).value_or (juce::var());
    const auto value = ui.getProperty (scaleKey, {});
    // Only numeric values count: a string "1.25" reads as 0, which then falls back to 1.0.
    const auto stored = value.isDouble() || value.isInt() || value.isInt64() ? (float) (double) value : 0.0f;

    // The accepted range 0.5..2.0 matches the resize limits; a NaN, infinite or out-of-range value
    // such as 3 gives scale 1.0, while 0.75 is kept.
    if (! std::isfinite (stored) || stored < 0.5f || stored > 2.0f)
        return 1.0f;

    return stored;
}

bool PimbraAudioProcessorEditor::storeScale (double scale)
{
    // Unlike the opening read, this uses the store's default lock timeout; the result tells
    // whether the value was written.
    return ambrel::SettingsStore (settingsFolder).setValue (uiSection, scaleKey, scale);
}

void PimbraAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (EditorPalette::windowBackground));
}

float PimbraAudioProcessorEditor::shownScale() const
{
    // The smaller of the two ratios is used so the whole design fits: a window twice the design
    // width but the same height gives scale 1.
    return juce::jmin ((float) getWidth() / (float) designWidth, (float) getHeight() / (float) designHeight);
}

void PimbraAudioProcessorEditor::resized()
{
    // A host may give the window any shape without asking the constrainer: the design fits whole and is centred.
    // What the host sets on its own is only shown; the user's own resize through the corner stores the scale.
    const auto scale = shownScale();
    // The leftover space is split on both sides: the design is centred with equal bars left and
    // right or top and bottom.
    const auto left = ((float) getWidth() - scale * (float) designWidth) * 0.5f;
    const auto top = ((float) getHeight() - scale * (float) designHeight) * 0.5f;
    // Scale first, then translate in window pixels, so the offset is not scaled again.
    contentWrapper.setTransform (juce::AffineTransform::scale (scale).translated (left, top));
    contentWrapper.setBounds (0, 0, designWidth, designHeight);

    if (scaleResetCorner != nullptr)
    {
        // The corner is placed in window pixels and brought to the front, above the scaled
        // wrapper.
        scaleResetCorner->setBounds (getWidth() - 18, getHeight() - 18, 18, 18);
        scaleResetCorner->toFront (false);
    }

    // The store is only told that the window's size changed; only userResized marks a size as the
    // user's to store.
    scaleStore.windowResized();
}

void PimbraAudioProcessorEditor::focusGained (FocusChangeType)
{
    // When the focus keeper has already put the focus back where it belongs, nothing else is done.
    if (focusKeeper.focusChanged())
        return;

    // A click on the window around an open dialog leaves the keys with the dialog.
    for (juce::Component* dialog : { (juce::Component*) confirmDialog.get(),
                                     (juce::Component*) nameDialog.get(),
                                     (juce::Component*) unsavedProjectDialog.get() })
    {
        // The first visible dialog in this order takes the keys, so a confirmation takes them
        // ahead of the other two.
        if (dialog != nullptr && dialog->isVisible())
        {
            dialog->grabKeyboardFocus();
            return;
        }
    }
}

void PimbraAudioProcessorEditor::focusLost (FocusChangeType) { focusKeeper.focusChanged(); }

void PimbraAudioProcessorEditor::focusOfChildComponentChanged (FocusChangeType) { focusKeeper.focusChanged(); }

void PimbraAudioProcessorEditor::paintPanel (juce::Graphics& g, juce::Rectangle<int> panel) const
{
    if (panel.getWidth() < 1 || panel.getHeight() < 1)
        return;

    // The box is moved by half a pixel and shrunk by one, so the 1 px outline lands on pixel
    // centres inside the panel.
    const juce::Rectangle<float> box ((float) panel.getX() + 0.5f,
                                      (float) panel.getY() + 0.5f,
                                      (float) juce::jmax (0, panel.getWidth() - 1),
                                      (float) juce::jmax (0, panel.getHeight() - 1));
    g.setColour (juce::Colour (0x8524273a));
    g.fillRoundedRectangle (box, 6.0f);
    g.setColour (juce::Colour (0xd1494d64));
    g.drawRoundedRectangle (box, 6.0f, 1.0f);
}

// All positions are fixed design coordinates; the wrapper's transform does the scaling. Controls
// built by the helpers are checked for null before they are placed.
void PimbraAudioProcessorEditor::layoutContent()
{
    makerLabel.setBounds (10, 10, 58, 30);
    productLabel.setBounds (72, 10, 108, 30);

    sectionsPanelBounds = { 10, 46, 940, 74 };
    gridPanelBounds = { 10, 126, 940, 280 };
    groovePanelBounds = { 10, 412, 632, 62 };
    outputsPanelBounds = { 650, 412, 300, 62 };
    statusPanelBounds = { 10, 480, 940, 22 };
    // The status text is inset 12 px at the sides and 2 px at top and bottom inside its panel.
    statusTextBounds = statusPanelBounds.reduced (12, 2);

    // Sections panel: captions on the left, Write and Revert on the right, the two strips between.
    sectionsCaption.setBounds (16, 55, 48, 22);
    chainCaption.setBounds (16, 87, 48, 24);
    if (writeButton != nullptr)
        writeButton->setBounds (872, 55, 72, 22);
    if (revertButton != nullptr)
        revertButton->setBounds (872, 87, 72, 24);
    if (sectionStrip != nullptr)
        sectionStrip->setBounds (64, 51, 802, 30);
    if (chainStrip != nullptr)
        chainStrip->setBounds (64, 83, 802, 32);

    // The label starts with no area; the timer gives it bounds only when a status line is chosen.
    statusLabel.setBounds ({});
    statusLabel.toFront (false);

    // Groove panel: four cells of a 54 px caption column and a knob enlarged by 3 px on every side.
    const auto grooveInner = groovePanelBounds.reduced (14, 5);
    // The 632 px panel minus 14 px each side leaves 604; taking three 6 px gaps gives (604 - 18) /
    // 4 = 146 per cell.
    const auto cellWidth = (grooveInner.getWidth() - 18) / 4;
    struct KnobGroup
    {
        juce::Label& caption;
        juce::Label& value;
        juce::Slider& knob;
    };
    const KnobGroup groups[] = { { speedCaption, speedValueLabel, speedKnob },
                                 { humanizeCaption, humanizeValueLabel, humanizeKnob },
                                 { driftCaption, driftValueLabel, driftKnob },
                                 { chaosCaption, chaosValueLabel, chaosKnob } };
    auto cells = grooveInner;
    for (int index = 0; index < 4; ++index)
    {
        // The last cell takes whatever is left: 604 - 3 * 146 - 18 = 148 px.
        auto cell = index < 3 ? cells.removeFromLeft (cellWidth) : cells;
        if (index < 3)
            cells.removeFromLeft (6);

        groups[index].caption.setBounds (cell.getX(), cell.getY(), 54, 20);
        groups[index].value.setBounds (cell.getX(), cell.getY() + 20, 54, 32);
        // The knob fills the cell to the right of the 54 px caption column, grown by 3 px on every
        // side.
        groups[index].knob.setBounds (cell.withTrimmedLeft (54).expanded (3));
    }

    // Outputs panel: a 32 px column of the voice-export toggle and the all-rows export on the right.
    auto outputsInner = outputsPanelBounds.reduced (10, 6);
    // The outputs panel reduced by 10 px at the sides leaves 280 px; the right 32 px hold the
    // toggle above the all-rows export.
    auto column = outputsInner.removeFromRight (32);
    if (voiceExportToggle != nullptr)
        voiceExportToggle->setBounds (column.removeFromTop (18).reduced (5, 2));
    else
        column.removeFromTop (18);
    column.removeFromTop (2);
    if (exportAllButton != nullptr)
        exportAllButton->setBounds (column.removeFromTop (30).reduced (2));

    // Leaves room for the "Outputs" caption that the wrapper paints at the top of the panel.
    outputsInner.removeFromTop (16 + 4);
    const auto comboRow = outputsInner.removeFromTop (30).withTrimmedRight (8);
    profileCombo.setBounds (comboRow.withSizeKeepingCentre (comboRow.getWidth(), 26));

    // Grid panel: row headers on the left, mute or export buttons on the right, the grid between.
    const auto gridInner = gridPanelBounds.reduced (6);
    // The grid sits between the 160 px row headers and the 30 px button column, with a 5 px gap:
    // 928 - 195 = 733 px wide.
    drumGrid.setBounds (gridInner.getX() + 160 + 5,
                        gridInner.getY(),
                        gridInner.getWidth() - 160 - 5 - 30,
                        gridInner.getHeight());

    for (int row = 0; row < instrumentRows.size(); ++row)
    {
        // With a grid height of 268, the row tops are 0, 45, 89, 134, 179 and 223, so row heights
        // alternate between 44 and 45 px and the last row ends exactly at 268.
        const auto top = roundHalfAwayFromZero ((float) row * (float) gridInner.getHeight() / 6.0f);
        const auto bottom = roundHalfAwayFromZero ((float) (row + 1) * (float) gridInner.getHeight() / 6.0f);
        const auto height = juce::jmax (0, bottom - top);

        instrumentRows[row]->setBounds (gridInner.getX(), gridInner.getY() + top, 160, height);

        if (auto* exportButton = rowExportButtons[row])
        {
            // The export and mute buttons share the fixed x near the right edge, inset vertically
            // so a 45 px row gives an export button 27 px tall.
            exportButton->setBounds (918, gridInner.getY() + 9 + top, 22, juce::jmax (0, height - 18));
            exportButton->setVisible (voiceExportsShown);
        }

        if (auto* mute = muteButtons[row])
        {
            mute->setBounds (919, gridInner.getY() + 10 + top, 20, juce::jmax (0, height - 20));
            // Each row shows either its mute or its export button, never both.
            mute->setVisible (! voiceExportsShown);
        }
    }

    if (projectsButton != nullptr)
        projectsButton->setBounds (810, 12, 74, 26);
    if (jsonButton != nullptr)
        jsonButton->setBounds (888, 12, 30, 26);
    if (helpButton != nullptr)
        helpButton->setBounds (922, 12, 28, 26);

    // Visible overlays cover the whole design area and come to the front in list order, so later
    // entries in the list end up on top.
    for (juce::Component* overlay : getOverlaysInStackingOrder())
    {
        if (overlay != nullptr && overlay->isVisible())
        {
            overlay->setBounds (0, 0, designWidth, designHeight);
            overlay->toFront (true);
        }
    }
}

//==============================================================================
void PimbraAudioProcessorEditor::showStatusMessage (const juce::String& text, juce::Colour colour, int holdMs)
{
    // The text is set but the label keeps its bounds; the timer's held-message branch gives it
    // room on the next tick.
    statusLabel.setText (text, juce::dontSendNotification);
    statusLabel.setColour (juce::Label::textColourId, colour);
    // The message is held until now plus holdMs on the window's clock; a negative hold counts as
    // zero.
    statusHoldUntil = clock() + (juce::uint32) juce::jmax (0, holdMs);
    statusHoldActive = true;
}

void PimbraAudioProcessorEditor::showStatusLine (const juce::String& text, juce::Colour colour)
{
    // A plain status line also clears any cursor or tooltip a previous line left.
    statusLabel.setBounds (statusTextBounds);
    statusLabel.setInterceptsMouseClicks (false, false);
    statusLabel.setMouseCursor (juce::MouseCursor::NormalCursor);
    statusLabel.setTooltip ({});
    statusLabel.setText (text, juce::dontSendNotification);
    statusLabel.setColour (juce::Label::textColourId, colour);
}

void PimbraAudioProcessorEditor::setHoverHint (const juce::String& text) { hoverHint = text; }

// The list runs from back to front; getFrontOverlay and layoutContent both rely on this order.
std::vector<juce::Component*> PimbraAudioProcessorEditor::getOverlaysInStackingOrder() const
{
    return { jsonPanel.get(),  projectLibrary.get(), unsavedProjectDialog.get(), patternBrowser.get(),
             helpPanel.get(),  supportDialog.get(),  welcomeDialog.get(),        profileEditor.get(),
             nameDialog.get(), confirmDialog.get() };
}

juce::Component* PimbraAudioProcessorEditor::getFrontOverlay() const
{
    juce::Component* front = nullptr;

    // The last visible overlay in the list is the one in front; none visible gives null.
    for (auto* overlay : getOverlaysInStackingOrder())
        if (overlay != nullptr && overlay->isVisible())
            front = overlay;

    return front;
}

bool PimbraAudioProcessorEditor::isAnyOverlayVisible() const
{
    for (const juce::Component* overlay : getOverlaysInStackingOrder())
        if (overlay != nullptr && overlay->isVisible())
            return true;

    return false;
}

void PimbraAudioProcessorEditor::modelChanged (ModelChanges changes)
{
    // Whoever asked for the change (this window, the host, the assistant bridge), the views show it from here only.
    if (changes.contains (ModelChange::wholeModel))
    {
        // A whole-model change without a new state load is skipped, so only an actual restore
        // refreshes every view.
        if (const auto loads = processorRef.stateLoadCounter.load(); loads != lastStateLoadCounter)
        {
            lastStateLoadCounter = loads;
            refreshAll();
        }
    }

    // Session edits refresh the editing views only, not the profile combo or mute icons.
    if (changes.contains (ModelChange::editSession))
        refreshEditingViews();

    // Another profile brings other note choices; a note or channel choice keeps them.
    if (changes.contains (ModelChange::outputRouting))
    {
        refreshProfileCombo();

        for (auto* header : instrumentRows)
        {
            // The note and channel choices are rebuilt for the new profile and each header
            // repaints.
            header->refreshChoices();
            header->repaint();
        }

        drumGrid.repaint();
    }
}

void PimbraAudioProcessorEditor::timerCallback()
{
    if (projectFiles != nullptr)
        projectFiles->refreshDirtyState();

    const auto overlayVisible = isAnyOverlayVisible();
    // An open overlay clears the hover hint, so a hint from a control behind it does not show.
    if (overlayVisible)
        hoverHint = {};

    juce::String sectionStripHint, chainStripHint;
    editingControls.readStripHints (overlayVisible, sectionStripHint, chainStripHint);
    // Transport activity is worked out from the play flag, the count of processed audio blocks and
    // the clock.
    const auto transportMoves =
        transportActivity.update (processorRef.playing.load(), processorRef.audioBlocksProcessed.load(), clock());

    StatusLineState state;
    state.now = clock();
    state.holdActive = statusHoldActive;
    state.holdUntil = statusHoldUntil;
    state.lastMcpEditMs = processorRef.lastMcpEditMs.load();
    state.hoverHint = hoverHint;
    state.sectionStripHint = sectionStripHint;
    state.chainStripHint = chainStripHint;
    state.stagedEdits = processorRef.session.isStaged();

    // chooseStatusLine picks one line by priority from the state gathered above.
    switch (chooseStatusLine (state))
    {
        case StatusLineChoice::heldMessage:
            // A held message keeps its text and colour; it only gets its bounds back.
            statusLabel.setBounds (statusTextBounds);
            statusLabel.setInterceptsMouseClicks (false, false);
            statusLabel.setMouseCursor (juce::MouseCursor::NormalCursor);
            statusLabel.setTooltip ({});
            break;
        case StatusLineChoice::mcpNotice:
            // Any choice other than the held message ends the hold, so an old message does not
            // come back later.
            statusHoldActive = false;
            showStatusLine ("Status: Updated by Ambrel MCP", EditorPalette::accent);
            break;
        case StatusLineChoice::hoverHint:
            statusHoldActive = false;
            showStatusLine (hoverHint, hintColour);
            break;
        case StatusLineChoice::sectionStripHint:
            statusHoldActive = false;
            showStatusLine (sectionStripHint, hintColour);
            break;
        case StatusLineChoice::chainStripHint:
            statusHoldActive = false;
            showStatusLine (chainStripHint, hintColour);
            break;
        case StatusLineChoice::stagedNotice:
            statusHoldActive = false;
            showStatusLine ("Status: Project edited - Write or Revert", EditorPalette::warning);
            break;
        case StatusLineChoice::hidden:
            statusHoldActive = false;
            // Hidden means no bounds, no text and the hint colour, ready for the next line.
            statusLabel.setBounds ({});
            statusLabel.setText ({}, juce::dontSendNotification);
            statusLabel.setColour (juce::Label::textColourId, hintColour);
            statusLabel.setInterceptsMouseClicks (false, false);
            statusLabel.setMouseCursor (juce::MouseCursor::NormalCursor);
            statusLabel.setTooltip ({});
            break;
    }

    // The mute icons are polled here because a host can change a mute parameter at any time.
    refreshMuteIcons();
    editingControls.refreshPlayingSlot (transportMoves);
    drumGrid.followPlayhead (transportMoves);
}

void PimbraAudioProcessorEditor::refreshAll()
{
    // Only reads: a restored staged edit stays staged, as it was saved, and the history is the session's (a restore
    // or an apply restarted it; an apply it refused put it back).
    refreshEditingViews();
    refreshProfileCombo();
    refreshMuteIcons();

    for (auto* header : instrumentRows)
        header->refreshChoices();

    // A full relayout follows, since voice export visibility and the row headers may have changed
    // with the restored state.
    layoutContent();
}

void PimbraAudioProcessorEditor::refreshEditingViews()
{
    chainEditing.refreshSongRow();
    refreshGrooveLabels();
    refreshRowHeaders();
    drumGrid.repaint();

    // The dirty state is checked at once after an edit rather than at the next tick.
    if (projectFiles != nullptr)
        projectFiles->refreshDirtyState();
}

void PimbraAudioProcessorEditor::refreshRowHeaders()
{
    for (auto* header : instrumentRows)
    {
        header->selectCurrentChoice();
        header->repaint();
    }
}

juce::String PimbraAudioProcessorEditor::hintFor (juce::Component* component) const
{
    if (component == &drumGrid)
        return juce::String::fromUTF8 (
            "Click Normal \xc2\xb7 Ctrl Calm \xc2\xb7 Shift Accent \xc2\xb7 Right-click Remove "
            "\xc2\xb7 Ctrl Right-click Revert \xc2\xb7 Scroll Ratchet");
    // The help and JSON buttons are checked for null before comparing, since they may not exist
    // yet when a hint is asked for.
    if (component != nullptr && component == helpButton.get())
        return processorRef.updateChecker.isUpdateAvailable() ? "Update available - open Help & Privacy"
                                                              : "Open Help & Privacy dialog";
    if (component != nullptr && component == jsonButton.get())
        return "Import or export pattern and chain JSON";
    if (component == voiceExportToggle.get())
        return voiceExportsShown ? "Hide individual voice exports" : "Show individual voice exports";
    // The combo's inner label counts as the combo, because the pointer lands on it.
    if (component == &profileCombo || profileCombo.isParentOf (component))
        return "Select drum machine MIDI notes, or create custom profiles";
    if (component == &humanizeKnob)
        return "Humanize: Push/pull notes off grid to create static mechanical swing";
    if (component == &driftKnob)
        return "Analogue Drift: Brownian modulation of timing and velocity across loop iterations";
    if (component == &chaosKnob)
        return "Realtime Chaos: probability of dropping hits and rolling calm notes across loop iterations";
    if (component == &speedKnob)
        return "Section Speed: step division of this section, from 1/8 to 1/32";
    if (component == writeButton.get())
        return "Write the edited section";
    if (component == revertButton.get())
        return "Revert the section changes";
    if (component != nullptr && component == projectsButton.get())
        return "Save, load, or delete local projects";

    // A mute's hint reads its parameter at hover time, so it says whether the row is muted now.
    for (int row = 0; row < muteButtons.size(); ++row)
        if (component == muteButtons[row])
            return juce::String (muteHintNames[row])
                   + (readParameter (muteParameterIds[row], 0.0f) > 0.5f ? " [MUTED]" : " - click to mute");

    return {};
}

void PimbraAudioProcessorEditor::mouseEnter (const juce::MouseEvent& event)
{
    // A component with no hint of its own keeps the previous hint rather than clearing it.
    if (const auto hint = hintFor (event.eventComponent); hint.isNotEmpty())
        hoverHint = hint;

    // The line is shown at once on entry instead of waiting for the timer.
    if (hoverHint.isNotEmpty())
        showStatusLine (hoverHint, hintColour);
}

void PimbraAudioProcessorEditor::mouseExit (const juce::MouseEvent&) { hoverHint = {}; }

//==============================================================================
float PimbraAudioProcessorEditor::readParameter (const char* id, float fallback) const
{
    // Reads the parameter's raw atomic value; an unknown id gives the fallback.
    if (auto* value = processorRef.parameters.getRawParameterValue (id))
        return value->load();

    return fallback;
}

void PimbraAudioProcessorEditor::followGrooveKnob()
{
    // Only the user's own turn (inside the knob's drag, wheel or double-click gesture) is an edit of the window: the
    // session takes it, and the host hears once, at the gesture's end. A host move only shows here: the session
    // follows it by itself and tells the host nothing.
    if (knobGesture.has_value())
        processorRef.session.takeGrooveFromKnob();
}

void PimbraAudioProcessorEditor::endKnobGesture() { knobGesture.reset(); }

void PimbraAudioProcessorEditor::speedChanged()
{
    // The label follows every change, from the user or the host; only followGrooveKnob tells user
    // turns apart.
    speedValueLabel.setText (GrooveLabels::speedDivisionName (GrooveLabels::speedIndexFor (speedKnob.getValue())),
                             juce::dontSendNotification);
    followGrooveKnob();
}

void PimbraAudioProcessorEditor::humanizeChanged()
{
    humanizeValueLabel.setText (GrooveLabels::humanizeWord (GrooveLabels::onAmountGrid (humanizeKnob.getValue())),
                                juce::dontSendNotification);
    followGrooveKnob();
}

void PimbraAudioProcessorEditor::driftChanged()
{
    // The value is put on the amount grid before it sets the text and the colour.
    const auto value = GrooveLabels::onAmountGrid (driftKnob.getValue());
    driftValueLabel.setText (GrooveLabels::percentText (value), juce::dontSendNotification);
    styleKnob (driftKnob, driftValueLabel, GrooveLabels::driftColour (value));
    followGrooveKnob();
}

void PimbraAudioProcessorEditor::chaosChanged()
{
    const auto value = GrooveLabels::onAmountGrid (chaosKnob.getValue());
    chaosValueLabel.setText (GrooveLabels::percentText (value), juce::dontSendNotification);
    styleKnob (chaosKnob, chaosValueLabel, GrooveLabels::chaosColour (value));
    followGrooveKnob();
}

void PimbraAudioProcessorEditor::refreshGrooveLabels()
{
    const auto speed = readParameter ("speed", 2.0f);
    const auto humanize = GrooveLabels::onAmountGrid (readParameter ("humanize", 0.0f));
    const auto drift = GrooveLabels::onAmountGrid (readParameter ("drift", 0.0f));
    const auto chaos = GrooveLabels::onAmountGrid (readParameter ("chaos", 0.0f));

    // The knob values are set with dontSendNotification, so no change handler runs and no gesture
    // is started.
    speedKnob.setValue (speed, juce::dontSendNotification);
    speedValueLabel.setText (GrooveLabels::speedDivisionName (GrooveLabels::speedIndexFor (speed)),
                             juce::dontSendNotification);
    speedValueLabel.setColour (juce::Label::textColourId, EditorPalette::secondaryAccent);

    humanizeKnob.setValue (humanize, juce::dontSendNotification);
    humanizeValueLabel.setText (GrooveLabels::humanizeWord (humanize), juce::dontSendNotification);
    humanizeValueLabel.setColour (juce::Label::textColourId, EditorPalette::accent);

    driftKnob.setValue (drift, juce::dontSendNotification);
    driftValueLabel.setText (GrooveLabels::percentText (drift), juce::dontSendNotification);
    styleKnob (driftKnob, driftValueLabel, GrooveLabels::driftColour (drift));

    chaosKnob.setValue (chaos, juce::dontSendNotification);
    chaosValueLabel.setText (GrooveLabels::percentText (chaos), juce::dontSendNotification);
    styleKnob (chaosKnob, chaosValueLabel, GrooveLabels::chaosColour (chaos));
}

void PimbraAudioProcessorEditor::refreshProfileCombo()
{
    // The combo is rebuilt from scratch each time, without announcing the change.
    profileCombo.clear (juce::dontSendNotification);

    const auto store = processorRef.liveEngine.getOutputProfiles();
    int selectedIndex = 0;

    for (size_t index = 0; index < store->profiles.size(); ++index)
    {
        const auto& profile = store->profiles[index];
        // An unnamed profile gets no item, but its index still counts, so every item id is its
        // profile index plus one.
        if (profile.name.isNotEmpty())
            profileCombo.addItem (profile.name, (int) index + 1);
        // When no profile matches the stored selection, the first profile is selected.
        if (profile.id == store->selectedId)
            selectedIndex = (int) index;
    }

    profileCombo.addSeparator();
    profileCombo.addItem ("Edit Custom Profiles...", editProfilesItemId);

    profileCombo.setSelectedId (selectedIndex + 1, juce::dontSendNotification);

    // A left-out profile file or a selection kept or ended for its file is said once, when it is new.
    if (const auto notices = store->describeNotices(); notices != shownProfileNotices)
    {
        shownProfileNotices = notices;

        if (! notices.isEmpty())
            showStatusMessage (
                "Status: " + notices[0]
                    + (notices.size() > 1 ? " (and " + juce::String (notices.size() - 1) + " more)" : juce::String()),
                EditorPalette::warning);
    }
}

void PimbraAudioProcessorEditor::selectOutputProfile()
{
    const auto itemId = profileCombo.getSelectedId();

    // The edit item opens the profile editor and selects no profile.
    if (itemId == editProfilesItemId)
    {
        openProfileEditor();
        return;
    }
    const auto store = processorRef.liveEngine.getOutputProfiles();
    const auto& profiles = store->profiles;

    // An id outside the profile list, such as none selected (0), does nothing.
    if (itemId < 1 || itemId > (int) profiles.size())
        return;

    const auto profileId = profiles[(size_t) itemId - 1].id;

    // The session restarts the history for the new routing; the row headers follow its announcement.
    processorRef.session.selectOutputProfile (profileId);
}

void PimbraAudioProcessorEditor::refreshMuteIcons()
{
    // The icons are made once and reused by every mute button.
    if (speakerIcon == nullptr)
        speakerIcon = makeSpeakerIcon();
    if (mutedIcon == nullptr)
        mutedIcon = makeMutedIcon();

    for (int row = 0; row < muteButtons.size() && row < 6; ++row)
    {
        // State 2 is muted and 1 unmuted; only a row whose state changed gets new images.
        const juce::uint8 state = readParameter (muteParameterIds[row], 0.0f) > 0.5f ? 2 : 1;
        if (state == muteIconStates[(size_t) row])
            continue;

        muteIconStates[(size_t) row] = state;
        muteButtons[row]->setImages (state == 2 ? mutedIcon.get() : speakerIcon.get());

        // The hint of the button under the pointer follows its new state at once.
        if (muteButtons[row]->isMouseOver() && hoverHint.isNotEmpty())
            hoverHint = hintFor (muteButtons[row]);
    }
}

void PimbraAudioProcessorEditor::toggleVoiceExports()
{
    // The toggle changes the layout too: the export buttons and the mutes swap places in
    // layoutContent.
    voiceExportsShown = ! voiceExportsShown;
    refreshVoiceExportToggle();
    hoverHint = voiceExportsShown ? "Hide individual voice exports" : "Show individual voice exports";
    layoutContent();
}

void PimbraAudioProcessorEditor::refreshVoiceExportToggle()
{
    // Nothing happens until the toggle exists, as when this is called before the toggle is built.
    if (voiceExportToggle == nullptr)
        return;

    if (showExportsIcon == nullptr)
        showExportsIcon = makeIcon ("#B7BDF8", "M7.41 14.59 12 10l4.59 4.59L18 13.17l-6-6-6 6z");
    if (hideExportsIcon == nullptr)
        hideExportsIcon = makeIcon ("#B7BDF8", "M5 11h14v2H5z");

    // The icon shows the action the next click takes: hide while the exports are shown, show while
    // they are hidden.
    voiceExportToggle->setImages (voiceExportsShown ? hideExportsIcon.get() : showExportsIcon.get());
    voiceExportToggle->setTooltip (voiceExportsShown ? "Hide individual voice exports"
                                                     : "Show individual voice exports");
}
