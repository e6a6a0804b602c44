#pragma once

#include "kit/dialogs/DialogCardDrawing.h"
#include "kit/dialogs/LongWordWrapGuard.h"
#include "kit/dialogs/SupportRequestClient.h"
#include "kit/services/ServiceEndpoints.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace ambrel
{

/** The "Contact support" form: a reply address, a description and, on request, a snapshot of the current
    project, sent to the maker's support endpoint through a SupportRequestClient.

    The owner adds it as a hidden child covering its whole window, sets getProjectJson and onClose, and calls
    open(). It dims the window and draws a centred card. Cancel, Close and Escape (also while a text field has
    the focus) cancel a request under way, hide the dialog and call onClose. Message thread.
*/
class SupportDialog : public juce::Component
{
public:
    struct Config
    {
        juce::String productId;
        juce::String productName;
        juce::String version;
        juce::String format;
        juce::String includeProjectLabel = "Include current project JSON";
        juce::String endpointUrl = ServiceEndpoints::makeUrl (ServiceEndpoints::supportPath);
    };

    static constexpr int maxEmailLength = 254;
    static constexpr int maxDescriptionLength = 4000;
    static constexpr int minDescriptionLength = 10;

    explicit SupportDialog (Config config);
    ~SupportDialog() override;

    /** The project snapshot to attach, asked only when the toggle is on; empty stops the sending. */
    std::function<juce::String()> getProjectJson;

    /** Called after the dialog hid itself (Cancel, Close, Escape). */
    std::function<void()> onClose;

    /** Resets the form with the trimmed address, shows the dialog in front and focuses the address field. */
    void open (const juce::String& replyEmail);

    /** The Send button's action: checks the form and starts the request. */
    void sendRequest();

    /** Shows the outcome of a request. */
    void showResponse (const SupportResponse& response);

    bool keyPressed (const juce::KeyPress& key) override;
    void paint (juce::Graphics& g) override;
    void resized() override;

    /** The colours and font of the dialog's text fields. */
    static void styleTextEditor (juce::TextEditor& editor);

    /** Status line: empty means none. */
    const juce::String& getStatusText() const noexcept { return statusText; }
    bool isStatusError() const noexcept { return statusIsError; }
    bool wasSent() const noexcept { return sent; }

    juce::Rectangle<int> getCardBounds() const noexcept { return cardBounds; }

    // Palette.
    static constexpr juce::uint32 veilColour = DialogCardDrawing::veilColour;
    static constexpr juce::uint32 cardColour = DialogCardDrawing::cardColour;
    static constexpr juce::uint32 titleBandColour = DialogCardDrawing::titleBandColour;
    static constexpr juce::uint32 buttonBandColour = 0xff24273a;
    static constexpr juce::uint32 cancelColour = 0xff2b3042;
    static constexpr juce::uint32 hoverColour = 0xff30364a;
    static constexpr juce::uint32 outlineColour = 0xff5b6078;
    static constexpr juce::uint32 textColour = 0xffcad3f5;
    static constexpr juce::uint32 labelColour = 0xffa5adcb;
    static constexpr juce::uint32 accentColour = 0xff8bd5ca;
    static constexpr juce::uint32 errorColour = 0xffed8796;

    struct DialogButtonLookAndFeel : public juce::LookAndFeel_V4
    {
        void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour&, bool, bool) override;
        void drawButtonText (juce::Graphics&, juce::TextButton&, bool, bool) override;
    };

    struct ToggleLookAndFeel : public juce::LookAndFeel_V4
    {
        void drawToggleButton (juce::Graphics&, juce::ToggleButton&, bool, bool) override;
    };

    struct RoundedInputLookAndFeel : public juce::LookAndFeel_V4
    {
        void fillTextEditorBackground (juce::Graphics&, int width, int height, juce::TextEditor&) override;
        void drawTextEditorOutline (juce::Graphics&, int width, int height, juce::TextEditor&) override;
    };

    // The form, for the owner's and tests' inspection.
    juce::TextEditor emailField;
    juce::TextEditor descriptionField;
    juce::ToggleButton includeProjectToggle;
    juce::TextButton cancelButton;
    juce::TextButton sendButton;

private:
    void closeDialog();
    void setFormEnabled (bool enabled);
    void setStatus (const juce::String& text, bool isError);
    std::function<void (const SupportResponse&)> makeResponseHandler();

    /** A text field takes Escape for itself; this hands it to the dialog before the field sees it. */
    struct EscapeFromFields final : juce::KeyListener
    {
        explicit EscapeFromFields (SupportDialog& dialog) : owner (dialog) {}
        bool keyPressed (const juce::KeyPress& key, juce::Component*) override { return owner.keyPressed (key); }
        SupportDialog& owner;
    };

    const Config config;
    SupportRequestClient client;
    EscapeFromFields escapeFromFields { *this };

    DialogButtonLookAndFeel buttonLook;
    ToggleLookAndFeel toggleLook;
    RoundedInputLookAndFeel inputLook;

    // Holds the description's length limit; declared after the field, which it must not outlive.
    LongWordWrapGuard descriptionWrap { descriptionField, maxDescriptionLength };

    juce::String statusText;
    bool statusIsError = false;
    bool sent = false;

    juce::Rectangle<int> cardBounds, titleBounds, buttonBandBounds;
    juce::Rectangle<int> emailLabelBounds, descriptionLabelBounds, informationBounds, statusBounds;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SupportDialog)
};

} // namespace ambrel
