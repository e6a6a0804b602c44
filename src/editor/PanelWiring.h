#pragma once

#include "editor/SupportSnapshot.h"
#include "kit/dialogs/SupportDialog.h"
#include "kit/dialogs/WelcomeDialog.h"

#include <juce_gui_basics/juce_gui_basics.h>

class PimbraAudioProcessor;
class PimbraAudioProcessorEditor;

/** The window's help, support, welcome, JSON panel and output profile editor: makes the panels and their
    buttons (the window owns them), wires their hooks, and opens them in front. The window owns one. Message
    thread only. */
class PanelWiring
{
public:
    PanelWiring (PimbraAudioProcessorEditor& owner, PimbraAudioProcessor& processorToWire);

    /** Makes the "?" and "{}" buttons, the help panel, the support and welcome dialogs, the JSON panel and the
        profile editor, hidden, with their hooks. Construction, before the children move into the wrapper. */
    void buildPanelsAndDialogs();

    /** Listens to the update checker, shows its state and the stored consent, shows the welcome dialog when
        the kit asks for it, and asks for a heartbeat heartbeatDelayMs later. Construction, once the window has
        its size; the consent and the welcome come from the "telemetry" section the window read as it opened
        (empty: the settings could not be read, and neither is guessed). */
    void finishPanelsAndDialogs (const std::optional<juce::var>& telemetrySection);

    /** The "?" button: the help panel, with the update state, in front. */
    void openHelpPanel();

    /** The help button's face and the help panel's update notice from the update checker. */
    void refreshUpdateNotice();

    /** The update checker's change messages (the window is the listener). */
    void handleUpdateCheckerChange (juce::ChangeBroadcaster* source);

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

    /** The support form's configuration: this product, with the version and format of the heartbeat's. */
    static ambrel::SupportDialog::Config makeSupportConfig (const ambrel::TelemetryClient& telemetry);

    /** The welcome dialog's configuration: this product's description and the default terms page. */
    static ambrel::WelcomeDialog::Config makeWelcomeConfig();

    /** How long after the window opens it asks for a heartbeat. */
    static constexpr int heartbeatDelayMs = 250;

private:
    /** The help panel's toggle from a fresh read of the consent; disabled, keeping its state, while the
        settings cannot be read. */
    void showStoredConsent();

    /** The help panel's toggle from a consent already read (empty: disabled, keeping its state). */
    void showConsent (std::optional<bool> enabled);

    /** Fires once; owned by the window, so a window closed before it fires leaves nothing pending behind. */
    struct OneShotTimer : juce::Timer
    {
        std::function<void()> onDue;

        void timerCallback() override
        {
            stopTimer();

            if (onDue != nullptr)
                onDue();
        }
    };

    PimbraAudioProcessorEditor& editor;
    PimbraAudioProcessor& processor;
    OneShotTimer heartbeatRequest;

    JUCE_DECLARE_NON_COPYABLE (PanelWiring)
};
