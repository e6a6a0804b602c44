/*
 * Builds the top-bar JSON and help buttons and the JSON, help, support, welcome and device-profile
 * panels as children of the editor, wires their callbacks to the editor and the processor, and
 * handles what those callbacks need: the update notice, telemetry consent, the support snapshot,
 * the JSON export and opening the profile editor. buildPanelsAndDialogs must run before
 * finishPanelsAndDialogs, which reads the help panel and the welcome dialog it made and registers
 * the editor with the update checker. Full-window panels are given the editor's design size and
 * brought to the front. The consent toggle always shows the value the telemetry client stored, or
 * takes no clicks when that could not be read.
 */
#include "editor/PanelWiring.h"
#include "editor/PimbraAudioProcessorEditor.h"
#include "editor/look/EditorPalette.h"
#include "processor/PimbraAudioProcessor.h"

namespace
{
// Gives the top-bar buttons the same colours and hand cursor as the "Projects" button.
void styleTopBarButton (juce::TextButton& button)
{
    button.setColour (juce::TextButton::buttonColourId, juce::Colour (0xff24273a));
    button.setColour (juce::TextButton::buttonOnColourId, juce::Colour (EditorPalette::buttonOn));
    button.setColour (juce::TextButton::textColourOffId, juce::Colour (0xffcad3f5));
    button.setColour (juce::TextButton::textColourOnId, juce::Colour (0xffcad3f5));
    button.setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

// Covers the editor's whole design area and takes the keyboard focus as it comes to the front.
void showInFront (juce::Component& overlay)
{
    overlay.setBounds (0, 0, PimbraAudioProcessorEditor::designWidth, PimbraAudioProcessorEditor::designHeight);
    overlay.setVisible (true);
    overlay.toFront (true);
}
} // namespace

PanelWiring::PanelWiring (PimbraAudioProcessorEditor& owner, PimbraAudioProcessor& processorToWire)
    : editor (owner), processor (processorToWire)
{
}

// Version and format come from the telemetry client's configuration, so the support dialog reports
// the same values the client does.
ambrel::SupportDialog::Config PanelWiring::makeSupportConfig (const ambrel::TelemetryClient& telemetry)
{
    ambrel::SupportDialog::Config config;
    config.productId = "pimbra";
    config.productName = "Pimbra";
    config.version = telemetry.getConfig().version;
    config.format = telemetry.getConfig().format;
    return config;
}

ambrel::WelcomeDialog::Config PanelWiring::makeWelcomeConfig()
{
    ambrel::WelcomeDialog::Config config;
    config.description = "Pimbra turns drum patterns into editable song sections and MIDI.";
    return config;
}

void PanelWiring::buildPanelsAndDialogs()
{
    editor.jsonPanel = std::make_unique<SongJsonOverlay>();
    // A pattern and a project are applied by the editor itself, a chain through its stagedEditing
    // member.
    editor.jsonPanel->onApplyPattern = [this] (const Pimbra::PatternData& pattern, const juce::String& section)
    { editor.applyPatternJson (pattern, section); };
    editor.jsonPanel->onApplyChain = [this] (const SongMode::SongChain& chain, const juce::String& section)
    { editor.stagedEditing.applyChainJson (chain.sequence, section); };
    editor.jsonPanel->onApplyProject = [this] (const SongMode::SectionedProject& project)
    { return editor.applyProjectJson (project); };
    editor.addChildComponent (*editor.jsonPanel);

    editor.jsonButton = std::make_unique<juce::TextButton> ("{}");
    styleTopBarButton (*editor.jsonButton);
    editor.jsonButton->addMouseListener (&editor, false);
    editor.jsonButton->onClick = [this] { exportSongJson(); };
    editor.addAndMakeVisible (*editor.jsonButton);

    editor.helpButton = std::make_unique<juce::TextButton> ("?");
    styleTopBarButton (*editor.helpButton);
    editor.helpButton->addMouseListener (&editor, false);
    editor.helpButton->onClick = [this] { openHelpPanel(); };
    editor.addAndMakeVisible (*editor.helpButton);

    editor.helpPanel = std::make_unique<HelpComponent>();
    editor.helpPanel->setInstanceId (processor.getMcpInstanceId());
    editor.helpPanel->onClose = [this] { editor.helpPanel->setVisible (false); };
    editor.helpPanel->onTelemetryConsentChanged = [this] (bool consent) { handleTelemetryConsentChanged (consent); };
    editor.helpPanel->onContactSupport = [this] { openSupportDialog(); };
    editor.addChildComponent (*editor.helpPanel);

    editor.supportDialog = std::make_unique<ambrel::SupportDialog> (makeSupportConfig (processor.telemetryClient));
    // The snapshot is built only when the dialog asks for it, so it holds the project as it is at
    // that moment.
    editor.supportDialog->getProjectJson = [this] { return buildSupportSnapshot(); };
    editor.supportDialog->onClose = [this] { handleSupportDialogClosed(); };
    editor.addChildComponent (*editor.supportDialog);

    editor.welcomeDialog = std::make_unique<ambrel::WelcomeDialog> (processor.telemetryClient, makeWelcomeConfig());
    editor.welcomeDialog->onClose = [this] (bool consent) { handleWelcomeClosed (consent); };
    editor.addChildComponent (*editor.welcomeDialog);

    editor.profileEditor = std::make_unique<DeviceProfileOverlay> (processor);
    editor.profileEditor->onProfilesChanged = [this] { editor.refreshProfileCombo(); };
    editor.addChildComponent (*editor.profileEditor);
}

// telemetrySection is the stored telemetry settings, if any; the consent toggle and the welcome
// dialog's decision are both read from it.
void PanelWiring::finishPanelsAndDialogs (const std::optional<juce::var>& telemetrySection)
{
    auto& telemetry = processor.telemetryClient;
    processor.updateChecker.addChangeListener (&editor);
    refreshUpdateNotice();
    showConsent (telemetry.telemetryEnabledIn (telemetrySection));

    // Opening the window asks for a heartbeat; the client's once-a-day rule and the consent decide.
    heartbeatRequest.onDue = [&telemetry = processor.telemetryClient] { telemetry.requestHeartbeat(); };
    // The request is delayed by heartbeatDelayMs through heartbeatRequest's timer; the callback
    // holds the telemetry client by reference.
    heartbeatRequest.startTimer (heartbeatDelayMs);

    if (editor.welcomeDialog != nullptr)
    {
        editor.welcomeDialog->setBounds (0,
                                         0,
                                         PimbraAudioProcessorEditor::designWidth,
                                         PimbraAudioProcessorEditor::designHeight);
        // The layout runs again only when the dialog was actually shown.
        if (editor.welcomeDialog->showIfNeeded (telemetry.welcomeStateIn (telemetrySection)))
            editor.layoutContent();
    }
}

//==============================================================================
void PanelWiring::openHelpPanel()
{
    // The update information is set again on each opening, so the panel shows the checker's state
    // at that moment even if no change message came.
    if (editor.helpPanel == nullptr)
        return;

    auto& checker = processor.updateChecker;
    if (checker.isUpdateAvailable())
        editor.helpPanel->setUpdateInfo (checker.getLatestVersion(), checker.getDownloadUrl());
    else
        editor.helpPanel->setUpdateInfo ({}, {});

    showStoredConsent();
    showInFront (*editor.helpPanel);
}

void PanelWiring::refreshUpdateNotice()
{
    auto& checker = processor.updateChecker;
    // With an update the button reads "!" in pink with dark text; otherwise "?" in the normal
    // top-bar colours. The help panel gets the same information or empty values.
    const bool available = checker.isUpdateAvailable();

    if (editor.helpButton != nullptr)
    {
        editor.helpButton->setButtonText (available ? "!" : "?");
        editor.helpButton->setColour (juce::TextButton::buttonColourId,
                                      juce::Colour (available ? 0xfff5bde6 : 0xff24273a));
        editor.helpButton->setColour (juce::TextButton::buttonOnColourId,
                                      juce::Colour (available ? 0xfff0c6c6 : 0xff30364a));
        const auto textColour = juce::Colour (available ? 0xff181926 : 0xffcad3f5);
        editor.helpButton->setColour (juce::TextButton::textColourOffId, textColour);
        editor.helpButton->setColour (juce::TextButton::textColourOnId, textColour);
        editor.helpButton->setTooltip (available ? "Update available - open Help & Privacy"
                                                 : "Open Help & Privacy dialog");
    }

    if (editor.helpPanel != nullptr)
    {
        if (available)
            editor.helpPanel->setUpdateInfo (checker.getLatestVersion(), checker.getDownloadUrl());
        else
            editor.helpPanel->setUpdateInfo ({}, {});
    }
}

void PanelWiring::handleUpdateCheckerChange (juce::ChangeBroadcaster* source)
{
    // Change messages from any other broadcaster are ignored.
    if (source == &processor.updateChecker)
        refreshUpdateNotice();
}

//==============================================================================
void PanelWiring::handleTelemetryConsentChanged (bool consent)
{
    // A heartbeat is requested only when consent is given; withdrawing consent sends none.
    auto& telemetry = processor.telemetryClient;
    telemetry.setTelemetryEnabled (consent);

    // The toggle shows what was stored, not merely what was clicked.
    showStoredConsent();

    if (consent)
        telemetry.requestHeartbeat();
}

void PanelWiring::handleWelcomeClosed (bool consent)
{
    // Consent given in the welcome dialog asks for a heartbeat just as the help toggle does.
    showStoredConsent();

    if (consent)
        processor.telemetryClient.requestHeartbeat();
}

void PanelWiring::showStoredConsent()
{
    if (editor.helpPanel == nullptr)
        return;

    // Reads the stored setting again rather than trusting the toggle, so a failed write shows as
    // the old value or a disabled toggle.
    showConsent (processor.telemetryClient.readTelemetryEnabled());
}

void PanelWiring::showConsent (std::optional<bool> enabled)
{
    if (editor.helpPanel == nullptr)
        return;

    // Settings that could not be read say nothing about the choice: the toggle keeps its state but takes no
    // click until opening the help panel again reads it.
    auto& toggle = editor.helpPanel->consentToggle;
    toggle.setEnabled (enabled.has_value());

    if (enabled.has_value())
        toggle.setToggleState (*enabled, juce::dontSendNotification);
}

void PanelWiring::openSupportDialog()
{
    // The help panel is hidden while the support dialog is open; handleSupportDialogClosed brings
    // it back in front.
    if (editor.helpPanel != nullptr)
        editor.helpPanel->setVisible (false);

    if (editor.supportDialog == nullptr)
        return;

    editor.supportDialog->setBounds (0,
                                     0,
                                     PimbraAudioProcessorEditor::designWidth,
                                     PimbraAudioProcessorEditor::designHeight);
    editor.supportDialog->open ({});
}

void PanelWiring::handleSupportDialogClosed()
{
    if (editor.helpPanel != nullptr)
        showInFront (*editor.helpPanel);
}

SupportSnapshot::ProjectRecord PanelWiring::getSupportProjectRecord() const
{
    // Without the project-file workflow the snapshot gets an empty record.
    if (editor.projectFiles == nullptr)
        return {};

    const auto current = editor.projectFiles->currentProject();
    return { current.name, current.file, current.description };
}

juce::String PanelWiring::buildSupportSnapshot()
{
    return SupportSnapshot::build (processor, getSupportProjectRecord());
}

//==============================================================================
void PanelWiring::exportSongJson()
{
    // Each export shows the user's song afresh, with the status text cleared and the outline put
    // back to its normal colour.
    if (editor.jsonPanel == nullptr)
        return;

    // The model's lock is held only for the copy; normalising and writing run on it.
    auto project = processor.session.getUsersSong();
    project.normalise();

    editor.jsonPanel->setJsonText (project.toJson (false));
    editor.jsonPanel->statusLabel.setText ({}, juce::dontSendNotification);
    editor.jsonPanel->jsonEditor.setColour (juce::TextEditor::outlineColourId, juce::Colour (0xff5b6078));

    // The panel covers its parent's bounds, when it has a parent, not the fixed design size.
    if (auto* parent = editor.jsonPanel->getParentComponent())
        editor.jsonPanel->setBounds (parent->getLocalBounds());

    editor.jsonPanel->setVisible (true);
    editor.jsonPanel->toFront (true);
    editor.jsonPanel->jsonEditor.grabKeyboardFocus();
}

void PanelWiring::openProfileEditor()
{
    // Take in what other instances or the assistant bridge wrote since the list was last read.
    processor.reloadOutputProfilesIfChanged();
    // The reload and the combo refresh happen even when the profile editor does not exist.
    editor.refreshProfileCombo();

    if (editor.profileEditor == nullptr)
        return;

    editor.profileEditor->refreshProfileList();
    // The list is reselected on the engine's active output profile each time the editor opens.
    editor.profileEditor->selectProfileById (processor.liveEngine.getActiveOutputProfileId());
    showInFront (*editor.profileEditor);
}
