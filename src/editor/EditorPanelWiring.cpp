/*
 * Creates the top-bar JSON and help buttons and the overlays they lead to (song JSON, help,
 * support, welcome and output-profile editor), and answers their callbacks. buildPanelsAndDialogs
 * adds the overlays hidden with addChildComponent. finishPanelsAndDialogs then subscribes to the
 * update checker, sets the consent toggle and may show the welcome dialog, so it must run after
 * the build. Consent from the help toggle or the welcome dialog goes to the processor's telemetry
 * client, and the toggle is then set from what the client stored. The help button and panel follow
 * update availability through refreshUpdateNotice.
 */
#include "editor/PimbraAudioProcessorEditor.h"
#include "editor/look/EditorPalette.h"
#include "processor/PimbraAudioProcessor.h"

namespace
{
// Top-bar look: dark fill, the palette's buttonOn colour when on, one text colour for both states
// and a pointing cursor.
void styleTopBarButton (juce::TextButton& button)
{
    button.setColour (juce::TextButton::buttonColourId, juce::Colour (0xff24273a));
    button.setColour (juce::TextButton::buttonOnColourId, juce::Colour (EditorPalette::buttonOn));
    button.setColour (juce::TextButton::textColourOffId, juce::Colour (0xffcad3f5));
    button.setColour (juce::TextButton::textColourOnId, juce::Colour (0xffcad3f5));
    button.setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

// Sizes an overlay to the full design area rather than its parent's bounds, shows it and brings it
// to the front with focus.
void showInFront (juce::Component& overlay)
{
    overlay.setBounds (0, 0, PimbraAudioProcessorEditor::designWidth, PimbraAudioProcessorEditor::designHeight);
    overlay.setVisible (true);
    overlay.toFront (true);
}
} // namespace

// Version and format come from the telemetry client's config, so support requests carry the same
// values as telemetry.
ambrel::SupportDialog::Config PimbraAudioProcessorEditor::makeSupportConfig (const ambrel::TelemetryClient& telemetry)
{
    ambrel::SupportDialog::Config config;
    config.productId = "pimbra";
    config.productName = "Pimbra";
    config.version = telemetry.getConfig().version;
    config.format = telemetry.getConfig().format;
    return config;
}

ambrel::WelcomeDialog::Config PimbraAudioProcessorEditor::makeWelcomeConfig()
{
    ambrel::WelcomeDialog::Config config;
    config.description = "Pimbra turns drum patterns into editable song sections and MIDI.";
    return config;
}

void PimbraAudioProcessorEditor::buildPanelsAndDialogs()
{
    jsonPanel = std::make_unique<SongJsonOverlay>();
    // The three apply actions route to editor methods; a chain passes on only its sequence, with
    // the target section name.
    jsonPanel->onApplyPattern = [this] (const Pimbra::PatternData& pattern, const juce::String& section)
    { applyPatternJson (pattern, section); };
    jsonPanel->onApplyChain = [this] (const SongMode::SongChain& chain, const juce::String& section)
    { applyChainJson (chain.sequence, section); };
    jsonPanel->onApplyProject = [this] (const SongMode::SectionedProject& project) { applyProjectJson (project); };
    addChildComponent (*jsonPanel);

    jsonButton = std::make_unique<juce::TextButton> ("{}");
    styleTopBarButton (*jsonButton);
    jsonButton->addMouseListener (this, false);
    jsonButton->onClick = [this] { exportSongJson(); };
    addAndMakeVisible (*jsonButton);

    helpButton = std::make_unique<juce::TextButton> ("?");
    styleTopBarButton (*helpButton);
    helpButton->addMouseListener (this, false);
    helpButton->onClick = [this] { openHelpPanel(); };
    addAndMakeVisible (*helpButton);

    helpPanel = std::make_unique<HelpComponent>();
    helpPanel->setInstanceId (processorRef.getMcpInstanceId());
    // Closing only hides the panel; the object stays for the next openHelpPanel.
    helpPanel->onClose = [this] { helpPanel->setVisible (false); };
    helpPanel->onTelemetryConsentChanged = [this] (bool consent) { handleTelemetryConsentChanged (consent); };
    helpPanel->onContactSupport = [this] { openSupportDialog(); };
    addChildComponent (*helpPanel);

    supportDialog = std::make_unique<ambrel::SupportDialog> (makeSupportConfig (processorRef.telemetryClient));
    // The project snapshot is built when the dialog asks for it, not when the dialog is created.
    supportDialog->getProjectJson = [this] { return buildSupportSnapshot(); };
    supportDialog->onClose = [this] { handleSupportDialogClosed(); };
    addChildComponent (*supportDialog);

    welcomeDialog = std::make_unique<ambrel::WelcomeDialog> (processorRef.telemetryClient, makeWelcomeConfig());
    welcomeDialog->onClose = [this] (bool consent) { handleWelcomeClosed (consent); };
    addChildComponent (*welcomeDialog);

    profileEditor = std::make_unique<DeviceProfileOverlay> (processorRef);
    profileEditor->onProfilesChanged = [this] { refreshProfileCombo(); };
    addChildComponent (*profileEditor);
}

// Uses helpPanel and welcomeDialog, so it runs after buildPanelsAndDialogs. The notice is
// refreshed once here so the help button is right before the first change broadcast.
void PimbraAudioProcessorEditor::finishPanelsAndDialogs()
{
    processorRef.updateChecker.addChangeListener (this);
    refreshUpdateNotice();

    if (helpPanel != nullptr)
        helpPanel->consentToggle.setToggleState (processorRef.telemetryClient.isTelemetryEnabled(),
                                                 juce::dontSendNotification);

    if (welcomeDialog != nullptr)
    {
        // Sized before showIfNeeded so it covers the design area if it appears; layoutContent runs
        // only when it was shown.
        welcomeDialog->setBounds (0, 0, designWidth, designHeight);
        if (welcomeDialog->showIfNeeded())
            layoutContent();
    }
}

//==============================================================================
void PimbraAudioProcessorEditor::openHelpPanel()
{
    // Update details are set on every opening, so a check that finished while the panel was closed
    // shows; empty strings clear them.
    if (helpPanel == nullptr)
        return;

    auto& checker = processorRef.updateChecker;
    if (checker.isUpdateAvailable())
        helpPanel->setUpdateInfo (checker.getLatestVersion(), checker.getDownloadUrl());
    else
        helpPanel->setUpdateInfo ({}, {});

    showInFront (*helpPanel);
}

// Switches the help button between two looks: with an update available it reads "!" on a light
// fill with dark text and an update tooltip, otherwise "?" in the top-bar colours. The help
// panel's update info is set or cleared to match.
void PimbraAudioProcessorEditor::refreshUpdateNotice()
{
    auto& checker = processorRef.updateChecker;
    const bool available = checker.isUpdateAvailable();

    if (helpButton != nullptr)
    {
        helpButton->setButtonText (available ? "!" : "?");
        helpButton->setColour (juce::TextButton::buttonColourId, juce::Colour (available ? 0xfff5bde6 : 0xff24273a));
        helpButton->setColour (juce::TextButton::buttonOnColourId, juce::Colour (available ? 0xfff0c6c6 : 0xff30364a));
        const auto textColour = juce::Colour (available ? 0xff181926 : 0xffcad3f5);
        helpButton->setColour (juce::TextButton::textColourOffId, textColour);
        helpButton->setColour (juce::TextButton::textColourOnId, textColour);
        helpButton->setTooltip (available ? "Update available - open Help & Privacy" : "Open Help & Privacy dialog");
    }

    if (helpPanel != nullptr)
    {
        if (available)
            helpPanel->setUpdateInfo (checker.getLatestVersion(), checker.getDownloadUrl());
        else
            helpPanel->setUpdateInfo ({}, {});
    }
}

void PimbraAudioProcessorEditor::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    // Only the update checker's broadcasts are acted on; any other source is ignored.
    if (source == &processorRef.updateChecker)
        refreshUpdateNotice();
}

//==============================================================================
void PimbraAudioProcessorEditor::handleTelemetryConsentChanged (bool consent)
{
    auto& telemetry = processorRef.telemetryClient;
    telemetry.setTelemetryEnabled (consent);

    // The toggle shows what was stored, not merely what was clicked.
    if (helpPanel != nullptr)
        helpPanel->consentToggle.setToggleState (telemetry.isTelemetryEnabled(), juce::dontSendNotification);

    // A heartbeat is requested only on opting in, after the client has stored the new setting.
    if (consent)
        telemetry.requestHeartbeat();
}

void PimbraAudioProcessorEditor::handleWelcomeClosed (bool consent)
{
    // Nothing is set on the client here; the toggle is only brought in line with what the client
    // reports, and a heartbeat is requested on consent.
    auto& telemetry = processorRef.telemetryClient;

    if (helpPanel != nullptr)
        helpPanel->consentToggle.setToggleState (telemetry.isTelemetryEnabled(), juce::dontSendNotification);

    if (consent)
        telemetry.requestHeartbeat();
}

void PimbraAudioProcessorEditor::openSupportDialog()
{
    // Help is hidden while support is open; handleSupportDialogClosed brings it back on close.
    if (helpPanel != nullptr)
        helpPanel->setVisible (false);

    if (supportDialog == nullptr)
        return;

    supportDialog->setBounds (0, 0, designWidth, designHeight);
    supportDialog->open ({});
}

void PimbraAudioProcessorEditor::handleSupportDialogClosed()
{
    if (helpPanel != nullptr)
        showInFront (*helpPanel);
}

SupportSnapshot::ProjectRecord PimbraAudioProcessorEditor::getSupportProjectRecord() const
{
    // Without projectFiles the support snapshot gets an empty project record.
    if (projectFiles == nullptr)
        return {};

    return { projectFiles->currentProjectName,
             projectFiles->currentProjectFile,
             projectFiles->currentProjectDescription };
}

juce::String PimbraAudioProcessorEditor::buildSupportSnapshot()
{
    return SupportSnapshot::build (processorRef, getSupportProjectRecord());
}

//==============================================================================
void PimbraAudioProcessorEditor::exportSongJson()
{
    if (jsonPanel == nullptr)
        return;

    // The engine's lock is held only for the copy; normalising and writing run on it.
    auto project = processorRef.liveEngine.getSectionedProject();
    // Normalised on the local copy, so the live project is left as it is.
    project.normalise();

    jsonPanel->jsonEditor.setText (project.toJson (false), false);
    // Each export clears the last status and resets the outline to the neutral colour; the text is
    // set without a change message.
    jsonPanel->statusLabel.setText ({}, juce::dontSendNotification);
    jsonPanel->jsonEditor.setColour (juce::TextEditor::outlineColourId, juce::Colour (0xff5b6078));

    // Unlike showInFront, this panel takes its parent's bounds.
    if (auto* parent = jsonPanel->getParentComponent())
        jsonPanel->setBounds (parent->getLocalBounds());

    jsonPanel->setVisible (true);
    jsonPanel->toFront (true);
    jsonPanel->jsonEditor.grabKeyboardFocus();
}

void PimbraAudioProcessorEditor::openProfileEditor()
{
    // Take in what other instances or the assistant bridge wrote since the list was last read.
    processorRef.reloadOutputProfilesIfChanged();
    // The combo is refreshed before the null check, so it takes in reloaded profiles even without
    // a profile editor.
    refreshProfileCombo();

    if (profileEditor == nullptr)
        return;

    profileEditor->refreshProfileList();
    profileEditor->selectProfileById (processorRef.liveEngine.getActiveOutputProfileId());
    showInFront (*profileEditor);
}
