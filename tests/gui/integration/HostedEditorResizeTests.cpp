#include "ScreenInput.h"
#include "editor/PimbraAudioProcessorEditor.h"
#include "gui/support/GuiTestBench.h"
#include "integration/HostedPimbra.h"
#include "kit/services/SettingsStore.h"
#include "kit/services/TelemetryClient.h"
#include "processor/PimbraAudioProcessor.h"

#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/gui/iplugview.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstmessage.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
using namespace Steinberg;

/** A host's stream over bytes in memory. Lives on the stack of one test, so its reference count is not used. */
class BytesStream final : public IBStream
{
public:
    explicit BytesStream (std::vector<char> initialBytes = {}) : bytes (std::move (initialBytes)) {}

    tresult PLUGIN_API queryInterface (const TUID interfaceId, void** object) override
    {
        if (FUnknownPrivate::iidEqual (interfaceId, IBStream::iid)
            || FUnknownPrivate::iidEqual (interfaceId, FUnknown::iid))
        {
            *object = static_cast<IBStream*> (this);
            return kResultOk;
        }

        *object = nullptr;
        return kNoInterface;
    }

    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

    tresult PLUGIN_API read (void* buffer, int32 numBytes, int32* numBytesRead) override
    {
        const auto available = (int64) bytes.size() - position;
        const auto count = (int32) std::clamp<int64> (available, 0, std::max (numBytes, 0));
        std::memcpy (buffer, bytes.data() + position, (size_t) count);
        position += count;

        if (numBytesRead != nullptr)
            *numBytesRead = count;
        return kResultOk;
    }

    tresult PLUGIN_API write (void* buffer, int32 numBytes, int32* numBytesWritten) override
    {
        if (numBytes < 0)
            return kInvalidArgument;

        bytes.resize (std::max (bytes.size(), (size_t) (position + numBytes)));
        std::memcpy (bytes.data() + position, buffer, (size_t) numBytes);
        position += numBytes;

        if (numBytesWritten != nullptr)
            *numBytesWritten = numBytes;
        return kResultOk;
    }

    tresult PLUGIN_API seek (int64 offset, int32 mode, int64* result) override
    {
        const auto base = mode == kIBSeekCur ? position : mode == kIBSeekEnd ? (int64) bytes.size() : 0;
        const auto target = base + offset;

        if (target < 0 || target > (int64) bytes.size())
            return kInvalidArgument;

        position = target;

        if (result != nullptr)
            *result = position;
        return kResultOk;
    }

    tresult PLUGIN_API tell (int64* result) override
    {
        if (result == nullptr)
            return kInvalidArgument;

        *result = position;
        return kResultOk;
    }

    std::vector<char> bytes;

private:
    int64 position = 0;
};

/** A host's component handler that, as Ardour 7.3 does, holds a lock of its own while it loads a preset and
    takes the same lock in restartComponent. A restart from inside the load, on the loading thread, would wait
    for itself there; here it is counted instead. A restart from another thread waits until the load is done.

    It also keeps the host's own view of the parameters as Ardour 7.3 does: read back from the controller at the end
    of a state load when setComponentState answers kResultOk (the states are in step), and at every
    restartComponent (kParamValuesChanged) and performEdit. A view that changes once a preset's load has returned
    marks the preset modified, which that host's preset box shows with a star. */
class LockingComponentHandler final : public Vst::IComponentHandler
{
public:
    tresult PLUGIN_API queryInterface (const TUID interfaceId, void** object) override
    {
        if (FUnknownPrivate::iidEqual (interfaceId, Vst::IComponentHandler::iid)
            || FUnknownPrivate::iidEqual (interfaceId, FUnknown::iid))
        {
            *object = static_cast<Vst::IComponentHandler*> (this);
            return kResultOk;
        }

        *object = nullptr;
        return kNoInterface;
    }

    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

    tresult PLUGIN_API beginEdit (Vst::ParamID) override { return kResultOk; }
    tresult PLUGIN_API performEdit (Vst::ParamID id, Vst::ParamValue value) override
    {
        // The framework's component keeps its own controller quiet while it sets its state; this second controller
        // is not that one, so what it reports from inside the component's setState is not a host's to see.
        if (! settingComponentState)
            showValue (id, value);
        return kResultOk;
    }
    tresult PLUGIN_API endEdit (Vst::ParamID) override { return kResultOk; }

    tresult PLUGIN_API restartComponent (int32 flags) override
    {
        {
            const std::lock_guard<std::mutex> recordLock (recordedLock);
            restarts.push_back ({ std::this_thread::get_id(), flags });
        }

        if (loadingThread.load() == std::this_thread::get_id())
        {
            ++restartsInsideLoad;
            return kResultFalse;
        }

        const std::lock_guard<std::mutex> hostLock (lock);

        if ((flags & Vst::kParamValuesChanged) != 0)
        {
            ++valueRestartsAfterLoad;
            readValuesBack();
        }
        return kResultOk;
    }

    /** Runs the load while holding the lock that restartComponent takes. */
    template <typename Load>
    void loadPreset (Load&& load)
    {
        const std::lock_guard<std::mutex> hostLock (lock);
        loadingThread = std::this_thread::get_id();
        load();
        loadingThread = std::thread::id();
    }

    /** The host's preset load: the component's state set, then the controller's, under the host's lock; the
        values are read back within it when the controller says the states are in step. */
    void loadPresetState (Vst::IComponent& component, Vst::IEditController& controller, const std::vector<char>& state)
    {
        loadPreset (
            [&]
            {
                BytesStream forComponent (state), forController (state);
                settingComponentState = true;
                EXPECT_EQ (component.setState (&forComponent), kResultOk);
                settingComponentState = false;

                if (controller.setComponentState (&forController) == kResultOk)
                    readValuesBack();
            });

        presetModified = false;
    }

    /** The host starts showing what this controller says of these parameters. */
    void showParameters (Vst::IEditController& controller, const std::vector<Vst::ParamID>& ids)
    {
        viewedController = &controller;
        const std::lock_guard<std::mutex> viewLock (shownLock);
        shown.clear();
        for (const auto id : ids)
            shown[id] = controller.getParamNormalized (id);
    }

    /** The value the host shows for the parameter. */
    double shownValue (Vst::ParamID id) const
    {
        const std::lock_guard<std::mutex> viewLock (shownLock);
        return shown.at (id);
    }

    /** A value the host shows changed since the last preset load returned. */
    std::atomic<bool> presetModified { false };

    struct Restart
    {
        std::thread::id thread;
        int32 flags;
    };

    /** Every restart the plug-in asked for so far, with the thread it came on. */
    std::vector<Restart> recordedRestarts() const
    {
        const std::lock_guard<std::mutex> recordLock (recordedLock);
        return restarts;
    }

    std::atomic<int> restartsInsideLoad { 0 };
    std::atomic<int> valueRestartsAfterLoad { 0 };

private:
    void readValuesBack()
    {
        if (viewedController == nullptr)
            return;

        std::vector<std::pair<Vst::ParamID, double>> values;
        {
            const std::lock_guard<std::mutex> viewLock (shownLock);
            for (const auto& entry : shown)
                values.emplace_back (entry.first, viewedController->getParamNormalized (entry.first));
        }

        for (const auto& [id, value] : values)
            showValue (id, value);
    }

    void showValue (Vst::ParamID id, double value)
    {
        const std::lock_guard<std::mutex> viewLock (shownLock);
        const auto found = shown.find (id);

        if (found == shown.end() || found->second == value)
            return;

        found->second = value;
        presetModified = true;
    }

    std::atomic<bool> settingComponentState { false };
    Vst::IEditController* viewedController = nullptr;
    mutable std::mutex shownLock;
    std::map<Vst::ParamID, double> shown;
    mutable std::mutex recordedLock;
    std::vector<Restart> restarts;
    std::mutex lock;
    std::atomic<std::thread::id> loadingThread {};
};

/** The host's side of a plug-in view on Linux: the frame the view reports to, and the run loop through which
    the plug-in's window events reach it (served by this process's message loop). Lives on the stack of one
    test, so its reference count is not used. */
class HostFrame final : public IPlugFrame, public Linux::IRunLoop
{
public:
    ~HostFrame()
    {
        for (const auto& entry : handlers)
            juce::LinuxEventLoop::unregisterFdCallback (entry.first);
    }

    tresult PLUGIN_API queryInterface (const TUID iid, void** object) override
    {
        if (FUnknownPrivate::iidEqual (iid, IPlugFrame::iid) || FUnknownPrivate::iidEqual (iid, FUnknown::iid))
        {
            *object = static_cast<IPlugFrame*> (this);
            return kResultOk;
        }

        if (FUnknownPrivate::iidEqual (iid, Linux::IRunLoop::iid))
        {
            *object = static_cast<Linux::IRunLoop*> (this);
            return kResultOk;
        }

        *object = nullptr;
        return kNoInterface;
    }

    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

    /** The plug-in asks for another size; the host agrees and remembers it, and answers it when told to. */
    tresult PLUGIN_API resizeView (IPlugView*, ViewRect* newSize) override
    {
        if (newSize != nullptr)
        {
            requestedSizes.push_back (*newSize);
            if (answer != nullptr)
                answer (*newSize);
        }
        return kResultTrue;
    }

    /** How the host answers a size the plug-in asked for (nullptr: it only agrees). */
    std::function<void (ViewRect)> answer;

    tresult PLUGIN_API registerEventHandler (Linux::IEventHandler* handler, Linux::FileDescriptor fd) override
    {
        if (handler == nullptr)
            return kInvalidArgument;

        auto& list = handlers[fd];
        if (list.empty())
            juce::LinuxEventLoop::registerFdCallback (fd,
                                                      [this] (int descriptor)
                                                      {
                                                          for (auto* h : handlers[descriptor])
                                                              h->onFDIsSet (descriptor);
                                                      });
        list.push_back (handler);
        return kResultTrue;
    }

    tresult PLUGIN_API unregisterEventHandler (Linux::IEventHandler* handler) override
    {
        for (auto entry = handlers.begin(); entry != handlers.end();)
        {
            auto& list = entry->second;
            list.erase (std::remove (list.begin(), list.end(), handler), list.end());

            if (list.empty())
            {
                juce::LinuxEventLoop::unregisterFdCallback (entry->first);
                entry = handlers.erase (entry);
            }
            else
            {
                ++entry;
            }
        }

        return kResultTrue;
    }

    // The framework's plug-in windows ask for no timers of their host.
    tresult PLUGIN_API registerTimer (Linux::ITimerHandler*, Linux::TimerInterval) override { return kNotImplemented; }
    tresult PLUGIN_API unregisterTimer (Linux::ITimerHandler*) override { return kNotImplemented; }

    std::vector<ViewRect> requestedSizes;

private:
    std::map<int, std::vector<Linux::IEventHandler*>> handlers;
};

/** A host window the plug-in's view is attached to, as a DAW's plug-in window holds it. */
struct HostWindow : public juce::Component
{
    HostWindow() { setOpaque (true); }
    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::black); }
};

struct ComponentFinder final : juce::ExtensionsVisitor
{
    void visitVST3Client (const VST3Client& client) override
    {
        component = static_cast<Vst::IComponent*> (client.getIComponentPtr());
    }

    Vst::IComponent* component = nullptr;
};

/** The plug-in's editor view made and driven over the VST3 interfaces directly, as a host without the framework
    does: a second edit controller from the module's factory, connected to the hosted component, makes the view;
    the test then sizes it with onSize alone, never asking checkSizeConstraint first. */
class HostedEditorResizeTest : public HostedPimbraTest
{
protected:
    void SetUp() override
    {
        HostedPimbraTest::SetUp();

        // The first-run welcome would cover the window; the settings file is the user's, shared by both.
        ambrel::TelemetryClient (PimbraAudioProcessor::makeTelemetryConfig (juce::AudioProcessor::wrapperType_VST3))
            .markWelcomeSeen();
        ambrel::SettingsStore ("AMBREL/Pimbra").setValue ("ui", "scale", 1.0);
    }

    void TearDown() override
    {
        if (view != nullptr)
        {
            view->removed();
            view->setFrame (nullptr);
            view->release();
        }

        if (controllerPoint != nullptr && componentPoint != nullptr)
            controllerPoint->disconnect (componentPoint);
        if (controllerPoint != nullptr)
            controllerPoint->release();
        if (componentPoint != nullptr)
            componentPoint->release();
        if (controller != nullptr)
        {
            controller->setComponentHandler (nullptr);
            controller->terminate();
            controller->release();
        }

        window.reset();
        GuiTestBench::pumpMessages (20);
        ambrel::SettingsStore ("AMBREL/Pimbra").setValue ("ui", "scale", 1.0);
        HostedPimbraTest::TearDown();
    }

    /** A second edit controller from the module's factory, connected to the hosted component, as a host without
        the framework makes it. */
    void connectController()
    {
        ComponentFinder finder;
        host->getPlugin().getExtensions (finder);
        ASSERT_NE (finder.component, nullptr);
        component = finder.component;

        TUID controllerClass {};
        ASSERT_EQ (finder.component->getControllerClassId (controllerClass), kResultOk);

        const auto binary =
            juce::File (PIMBRA_VST3_BUNDLE_PATH).getChildFile ("Contents/x86_64-linux/Pimbra.so").getFullPathName();
        ASSERT_TRUE (module.open (binary)) << binary;
        using GetFactory = IPluginFactory*(PLUGIN_API*) ();
        auto getFactory = reinterpret_cast<GetFactory> (module.getFunction ("GetPluginFactory"));
        ASSERT_NE (getFactory, nullptr);
        auto* factory = getFactory();
        ASSERT_NE (factory, nullptr);

        ASSERT_EQ (factory->createInstance (controllerClass, Vst::IEditController::iid, (void**) &controller),
                   kResultOk);
        factory->release();
        ASSERT_EQ (controller->initialize (nullptr), kResultOk);

        ASSERT_EQ (controller->queryInterface (Vst::IConnectionPoint::iid, (void**) &controllerPoint), kResultOk);
        ASSERT_EQ (finder.component->queryInterface (Vst::IConnectionPoint::iid, (void**) &componentPoint), kResultOk);
        ASSERT_EQ (controllerPoint->connect (componentPoint), kResultOk);
    }

    /** The plug-in's view, attached to the host window at the size the view asks for, which is the design size
        times the stored scale. */
    void openView (double expectedScale = 1.0)
    {
        connectController();
        if (HasFatalFailure())
            return;

        view = controller->createView (Vst::ViewType::kEditor);
        ASSERT_NE (view, nullptr);
        ASSERT_EQ (view->isPlatformTypeSupported (kPlatformTypeX11EmbedWindowID), kResultTrue);
        ASSERT_EQ (view->setFrame (&frame), kResultOk);

        ViewRect size {};
        ASSERT_EQ (view->getSize (&size), kResultOk);
        EXPECT_EQ (size.getWidth(), (int) (960 * expectedScale));
        EXPECT_EQ (size.getHeight(), (int) (512 * expectedScale));

        window = std::make_unique<HostWindow>();
        window->setSize (size.getWidth(), size.getHeight());
        window->addToDesktop (juce::ComponentPeer::windowIsTemporary);
        window->setVisible (true);
        GuiTestBench::pumpMessages (50);

        ASSERT_EQ (view->attached (window->getWindowHandle(), kPlatformTypeX11EmbedWindowID), kResultOk);
    }

    /** The host window's picture once the plug-in has painted its background into it. */
    juce::Image shownOnceSettled (const juce::String& name)
    {
        GuiTestBench::pumpMessagesUntil (
            [this]
            {
                const auto shown = GuiTestBench::captureScreen (window->getScreenBounds());
                return GuiTestBench::colourNear (shown.getPixelAt (2, 2), juce::Colour (0xff181926));
            });
        GuiTestBench::pumpMessages (300); // whatever the plug-in still had to paint
        return GuiTestBench::saveScreenCapture (window->getScreenBounds(), name);
    }

    double storedScale() const { return ambrel::SettingsStore ("AMBREL/Pimbra").getDouble ("ui", "scale", 0.0); }

    /** The id the second controller gives the parameter with this title, or kNoParamId. */
    Vst::ParamID parameterId (const juce::String& title) const
    {
        for (int32 index = 0; index < controller->getParameterCount(); ++index)
        {
            Vst::ParameterInfo info {};
            if (controller->getParameterInfo (index, info) == kResultOk
                && juce::String (juce::CharPointer_UTF16 ((const juce::CharPointer_UTF16::CharType*) info.title))
                       == title)
                return info.id;
        }

        return Vst::kNoParamId;
    }

    /** Presets a host saved, each setting parameters apart from the other's, picked in turn while the transport
        plays, as a user trying presets does: when each load returns the host shows the preset's values, and
        nothing the host shows moves afterwards (the preset stays unmodified). */
    void checkPresetPicksShowTheirValuesWithinTheLoad()
    {
        ASSERT_EQ (controller->setComponentHandler (&handler), kResultOk);

        using Values = std::map<juce::String, float>;
        const std::vector<Values> presets { { { "Humanize", 0.25f }, { "Speed", 1.0f }, { "Chaos", 0.5f } },
                                            { { "Humanize", 0.75f }, { "Speed", 0.25f }, { "Chaos", 0.0f } } };
        std::vector<std::vector<char>> states;
        transport.isPlaying = true;

        for (const auto& preset : presets)
        {
            for (const auto& [name, value] : preset)
                ASSERT_TRUE (host->setParameter (name, value)) << name;
            host->play (transport, 1);

            BytesStream saved;
            ASSERT_EQ (component->getState (&saved), kResultOk);
            states.push_back (saved.bytes);
        }

        std::vector<Vst::ParamID> ids;
        for (const auto& entry : presets.front())
            ids.push_back (parameterId (entry.first));
        handler.showParameters (*controller, ids);

        for (int pick = 0; pick < 4; ++pick)
        {
            SCOPED_TRACE ("pick " + juce::String (pick + 1));
            const auto& preset = presets[(size_t) pick % 2];
            const auto restartsBefore = handler.recordedRestarts().size();
            handler.loadPresetState (*component, *controller, states[(size_t) pick % 2]);

            for (const auto& [name, value] : preset)
                EXPECT_NEAR (handler.shownValue (parameterId (name)), value, 1.0e-6)
                    << "the host shows another " << name << " when the preset's load returns";

            // The load's restart reaches the host, inside the load or once the host's loop runs again, and what
            // the host then reads back is still the preset.
            const auto valueRestarted = [&]
            {
                const auto restarts = handler.recordedRestarts();
                return std::any_of (restarts.begin() + (std::ptrdiff_t) restartsBefore,
                                    restarts.end(),
                                    [] (const auto& restart)
                                    { return (restart.flags & Vst::kParamValuesChanged) != 0; });
            };
            EXPECT_TRUE (GuiTestBench::pumpMessagesUntil (valueRestarted, 5000)) << "the host never heard of the load";
            host->play (transport, 2);
            GuiTestBench::pumpMessages (100);
            EXPECT_FALSE (handler.presetModified.load()) << "a value the host shows moved after the load returned";
        }
    }

    /** The host window follows the size the plug-in asked for last, as hosts do. */
    void followTheViewsSize()
    {
        ASSERT_FALSE (frame.requestedSizes.empty());
        auto size = frame.requestedSizes.back();
        window->setSize (size.getWidth(), size.getHeight());
        ASSERT_EQ (view->onSize (&size), kResultTrue);
        GuiTestBench::pumpMessages (100);
    }

    /** The host sets a size of its own. */
    void hostSetsSize (int width, int height)
    {
        window->setSize (width, height);
        ViewRect rect { 0, 0, width, height };
        ASSERT_EQ (view->onSize (&rect), kResultTrue);
        GuiTestBench::pumpMessages (100);
    }

    /** The user drags the view's resize corner with the display's pointer by the given distance, in steps. */
    void dragCorner (juce::Point<int> by)
    {
        const auto corner =
            window->getScreenPosition() + juce::Point<int> (window->getWidth() - 9, window->getHeight() - 9);
        ScreenInput::moveTo (corner);
        GuiTestBench::pumpMessages (50);
        ScreenInput::press (corner);
        GuiTestBench::pumpMessages (50);
        for (int move = 1; move <= 8; ++move)
        {
            ScreenInput::moveTo (corner + by * move / 8);
            GuiTestBench::pumpMessages (30);
        }
        ScreenInput::release (corner + by);
        GuiTestBench::pumpMessages (50);
    }

    /** The user double-clicks the view's resize corner with the display's pointer. */
    void doubleClickCorner()
    {
        const auto corner =
            window->getScreenPosition() + juce::Point<int> (window->getWidth() - 9, window->getHeight() - 9);
        ScreenInput::moveTo (corner);
        GuiTestBench::pumpMessages (50);
        ScreenInput::click (corner);
        ScreenInput::click (corner);
        GuiTestBench::pumpMessages (50);
    }

    juce::DynamicLibrary module;
    HostFrame frame;
    LockingComponentHandler handler;
    Vst::IComponent* component = nullptr;
    Vst::IEditController* controller = nullptr;
    Vst::IConnectionPoint* controllerPoint = nullptr;
    Vst::IConnectionPoint* componentPoint = nullptr;
    IPlugView* view = nullptr;
    std::unique_ptr<HostWindow> window;
};

/** Pixels of the two same-sized pictures whose colours differ by more than font smoothing does. */
int countDifferingPixels (const juce::Image& a, const juce::Image& b)
{
    int differing = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (! GuiTestBench::colourNear (a.getPixelAt (x, y), b.getPixelAt (x, y), 24))
                ++differing;
    return differing;
}
} // namespace

TEST_F (HostedEditorResizeTest, AHostThatSizesTheViewWithoutAskingStillShowsEveryControl)
{
    openView();
    if (HasFatalFailure())
        return;

    // The host makes its window wide and low and tells the view, without asking the view's constraint first.
    constexpr int width = 1500, height = 600;
    window->setSize (width, height);
    ViewRect wideAndLow { 0, 0, width, height };
    ASSERT_EQ (view->onSize (&wideAndLow), kResultTrue);
    const auto shown = shownOnceSettled ("HostedEditorWideAndLow");

    // The same editor built in this process at the same size shows where every control lies.
    PimbraAudioProcessor twin;
    twin.telemetryClient.markWelcomeSeen();
    std::unique_ptr<PimbraAudioProcessorEditor> twinEditor (
        dynamic_cast<PimbraAudioProcessorEditor*> (twin.createEditor()));
    ASSERT_NE (twinEditor, nullptr);
    twinEditor->setSize (width, height);

    const juce::Rectangle<int> viewArea (0, 0, width, height);
    int controls = 0;
    for (auto* child : twinEditor->contentWrapper.getChildren())
    {
        if (! child->isVisible() || child->getBounds().isEmpty())
            continue;

        ++controls;
        const auto area = twinEditor->getLocalArea (child, child->getLocalBounds());
        EXPECT_TRUE (viewArea.contains (area)) << child->getName() << " " << area.toString();
    }
    EXPECT_GT (controls, 30) << "the knobs, strips, grid, headers and buttons were looked at";

    // The hosted view shows what the twin shows: the design at 600 / 512, centred between two empty margins.
    const auto expected = GuiTestBench::saveSnapshot (*twinEditor, "HostedEditorWideAndLowTwin");
    ASSERT_EQ (shown.getWidth(), expected.getWidth());
    ASSERT_EQ (shown.getHeight(), expected.getHeight());
    EXPECT_LT (countDifferingPixels (shown, expected), width * height / 50);

    const auto statusPanel = twinEditor->getLocalArea (&twinEditor->contentWrapper, twinEditor->statusPanelBounds);
    EXPECT_GT (statusPanel.getX(), 150) << "centred";
    EXPECT_LE (statusPanel.getBottom(), height);
    const auto panel = juce::Colour (0xff181926).overlaidWith (juce::Colour (0x8524273a));
    EXPECT_PIXEL_NEAR (shown, statusPanel.getX() + 12, statusPanel.getCentreY(), panel.getARGB())
        << "the status panel is on screen";
    EXPECT_PIXEL_NEAR (shown, 40, height / 2, 0xff181926u) << "the margin left of the design is the background";
}

TEST_F (HostedEditorResizeTest, SizesTheHostSetsAreShownAndOnlyTheUsersCornerDragIsStored)
{
    ASSERT_TRUE (ScreenInput::isAvailable()) << "the display offers no synthesised input";
    openView();
    if (HasFatalFailure())
        return;

    shownOnceSettled ("HostedEditorBeforeHostSizes");
    const auto storedScale = [] { return ambrel::SettingsStore ("AMBREL/Pimbra").getDouble ("ui", "scale", 0.0); };

    // The host sets sizes on its own, its minimum among them (as a host shrinking a window it opens may): each is
    // shown, none becomes the user's scale.
    struct HostSize
    {
        int width, height;
    };
    for (const auto size :
         { HostSize { 480, 256 }, HostSize { 1500, 600 }, HostSize { 1920, 1024 }, HostSize { 960, 512 } })
    {
        window->setSize (size.width, size.height);
        ViewRect rect { 0, 0, size.width, size.height };
        ASSERT_EQ (view->onSize (&rect), kResultTrue);
        GuiTestBench::pumpMessages (50);
        EXPECT_DOUBLE_EQ (storedScale(), 1.0) << size.width << " x " << size.height;
    }
    shownOnceSettled ("HostedEditorBackAtDesignSize");

    // The user drags the resize corner with the display's pointer, down and right by a quarter of the size.
    const auto corner = window->getScreenPosition() + juce::Point<int> (960 - 9, 512 - 9);
    ScreenInput::moveTo (corner);
    GuiTestBench::pumpMessages (50);
    ScreenInput::press (corner);
    GuiTestBench::pumpMessages (50);
    for (int move = 1; move <= 8; ++move)
    {
        ScreenInput::moveTo (corner + juce::Point<int> (240 * move / 8, 128 * move / 8));
        GuiTestBench::pumpMessages (30);
    }
    ScreenInput::release (corner + juce::Point<int> (240, 128));
    GuiTestBench::pumpMessagesUntil ([&] { return storedScale() != 1.0; });

    ASSERT_FALSE (frame.requestedSizes.empty()) << "the drag never asked the host for another size";
    EXPECT_EQ (frame.requestedSizes.back().getWidth(), 1200);
    EXPECT_EQ (frame.requestedSizes.back().getHeight(), 640);
    EXPECT_DOUBLE_EQ (storedScale(), 1.25) << "the user's own resize is the stored scale";

    // The host follows the user's size, as hosts do; a later size of its own is again only shown.
    window->setSize (1200, 640);
    ViewRect followed { 0, 0, 1200, 640 };
    ASSERT_EQ (view->onSize (&followed), kResultTrue);
    shownOnceSettled ("HostedEditorAfterTheUsersDrag");
    window->setSize (480, 256);
    ViewRect shrunk { 0, 0, 480, 256 };
    ASSERT_EQ (view->onSize (&shrunk), kResultTrue);
    GuiTestBench::pumpMessages (50);
    EXPECT_DOUBLE_EQ (storedScale(), 1.25);
}

TEST_F (HostedEditorResizeTest, APresetLoadedWithTheWindowOpenRestartsTheHostOnlyOnceTheLoadReturned)
{
    // The host's preset load runs on its own thread, which drives the plug-in's window through its run loop.
    openView();
    if (HasFatalFailure())
        return;

    ASSERT_EQ (controller->setComponentHandler (&handler), kResultOk);
    const auto humanize = parameterId ("Humanize");

    const auto setHumanize = [this] (float normalised)
    {
        ASSERT_TRUE (host->setParameter ("Humanize", normalised));
        host->play (transport, 1);
    };

    setHumanize (0.25f);
    BytesStream saved;
    ASSERT_EQ (component->getState (&saved), kResultOk);
    setHumanize (0.75f);
    GuiTestBench::pumpMessages (50);
    const auto restartsBefore = handler.valueRestartsAfterLoad.load();

    handler.loadPresetState (*component, *controller, saved.bytes);
    EXPECT_EQ (handler.restartsInsideLoad.load(), 0) << "the plug-in restarted the host inside its own preset load";

    // The restart still reaches the host, on its own thread once the load returned, and shows the preset.
    EXPECT_TRUE (
        GuiTestBench::pumpMessagesUntil ([&] { return handler.valueRestartsAfterLoad.load() > restartsBefore; }))
        << "the host never heard that the values changed";
    EXPECT_NEAR (controller->getParamNormalized (humanize), 0.25, 0.001);
    shownOnceSettled ("HostedEditorAfterPresetLoad");
}

TEST_F (HostedEditorResizeTest, PresetPicksShowTheirValuesToTheHostWithinTheLoadWithTheWindowOpen)
{
    // The host's loads run on its own thread, which drives the plug-in's window through its run loop.
    openView();
    if (HasFatalFailure())
        return;

    checkPresetPicksShowTheirValuesWithinTheLoad();
    EXPECT_EQ (handler.restartsInsideLoad.load(), 0) << "the plug-in restarted the host inside its preset load";
}

TEST_F (HostedEditorResizeTest, PresetPicksShowTheirValuesToTheHostWithinTheLoadWithTheWindowNeverOpened)
{
    // Without a window the plug-in's own message thread runs and the host's loads come on the host's thread; a host
    // other than Ardour is restarted inside the load there, so the values come from the load's own read.
    connectController();
    if (HasFatalFailure())
        return;

    checkPresetPicksShowTheirValuesWithinTheLoad();
}

TEST_F (HostedEditorResizeTest, AStateSetAsTheWindowClosesRestartsTheHostOnlyOnItsOwnThread)
{
    // The host's thread sets a state while the window is open and closes the window before its loop runs again,
    // as a host loading a project into an instance whose window it closes in the same turn does.
    openView();
    if (HasFatalFailure())
        return;

    ASSERT_EQ (controller->setComponentHandler (&handler), kResultOk);
    BytesStream saved;
    ASSERT_EQ (component->getState (&saved), kResultOk);
    GuiTestBench::pumpMessages (50);

    const auto hostThread = std::this_thread::get_id();
    const auto valueRestarts = [this]
    {
        int count = 0;
        for (const auto& restart : handler.recordedRestarts())
            if ((restart.flags & Vst::kParamValuesChanged) != 0)
                ++count;
        return count;
    };
    const auto restartsBefore = valueRestarts();

    BytesStream forController (saved.bytes);
    controller->setComponentState (&forController);
    view->removed();
    view->setFrame (nullptr);
    view->release();
    view = nullptr;

    // The plug-in's own message thread now runs what was still queued; the host's loop runs too.
    EXPECT_TRUE (GuiTestBench::pumpMessagesUntil ([&] { return valueRestarts() > restartsBefore; }, 3000))
        << "the host never heard that the values changed";
    GuiTestBench::pumpMessages (200);

    // With the window closed, the host's thread sets a state again.
    const auto restartsWhileOpen = valueRestarts();
    BytesStream again (saved.bytes);
    controller->setComponentState (&again);
    GuiTestBench::pumpMessages (200);
    EXPECT_GT (valueRestarts(), restartsWhileOpen) << "the state set with the window closed restarted nothing";

    const auto restarts = handler.recordedRestarts();
    ASSERT_FALSE (restarts.empty());
    for (const auto& restart : restarts)
        EXPECT_EQ (restart.thread, hostThread) << "restartComponent (" << restart.flags << ") came on another thread";
}

namespace
{
class HostedEditorCornerTest : public HostedEditorResizeTest
{
protected:
    /** The corner of a window opened at the stored scale: a drag by the given distance resizes the view to the
        given width and stores its scale, also after the host set the stored scale's size again, and a
        double-click returns the view to the design size and stores 1. */
    void checkTheCornerFrom (double stored, juce::Point<int> drag, int width)
    {
        ASSERT_TRUE (ScreenInput::isAvailable()) << "the display offers no synthesised input";
        ambrel::SettingsStore ("AMBREL/Pimbra").setValue ("ui", "scale", stored);
        openView (stored);
        if (HasFatalFailure())
            return;

        const auto name = "HostedEditorCornerFrom" + juce::String (stored, 1).replaceCharacter ('.', '_');
        shownOnceSettled (name);
        const auto scaleAfterDrag = width / 960.0;
        const auto storedIs = [this] (double scale)
        { return GuiTestBench::pumpMessagesUntil ([&] { return std::abs (storedScale() - scale) < 1.0e-6; }, 5000); };

        for (const auto* when : { "in a fresh window", "after the host set the size again" })
        {
            SCOPED_TRACE (when);
            // Each drag starts from the scale the window opened with, so the wait below ends on this drag's own
            // store rather than on the one before it (which would leave this one pending as the host moves).
            ambrel::SettingsStore ("AMBREL/Pimbra").setValue ("ui", "scale", stored);
            frame.requestedSizes.clear();
            dragCorner (drag);
            ASSERT_FALSE (frame.requestedSizes.empty()) << "the corner did not resize the view";
            EXPECT_EQ (frame.requestedSizes.back().getWidth(), width);
            EXPECT_TRUE (storedIs (scaleAfterDrag)) << storedScale();
            followTheViewsSize();
            shownOnceSettled (name + "Dragged");

            // The host puts the window back at the stored scale's size on its own; that is not stored.
            hostSetsSize ((int) (960 * stored), (int) (512 * stored));
            // Well past the time the window's size takes to rest after a resize of the user's.
            GuiTestBench::pumpMessages (1000);
            EXPECT_NEAR (storedScale(), scaleAfterDrag, 1.0e-6);
        }

        frame.requestedSizes.clear();
        doubleClickCorner();
        ASSERT_FALSE (frame.requestedSizes.empty()) << "the double-click did not resize the view";
        EXPECT_EQ (frame.requestedSizes.back().getWidth(), 960);
        EXPECT_EQ (frame.requestedSizes.back().getHeight(), 512);
        EXPECT_TRUE (storedIs (1.0)) << storedScale();
    }
};
} // namespace

TEST_F (HostedEditorCornerTest, TheCornerWorksFromTheSmallestStoredScale)
{
    checkTheCornerFrom (0.5, { 240, 128 }, 720);
}

TEST_F (HostedEditorCornerTest, TheCornerWorksFromTheLargestStoredScale)
{
    checkTheCornerFrom (2.0, { -480, -256 }, 1440);
}

TEST_F (HostedEditorResizeTest, EveryCornerDragIsStoredAsTheWindowShowsItOnceTheHostAnswered)
{
    // A host that takes a size at once and then answers late, as its window manager makes it: first with its
    // window's size from before the request (the view goes back to it for a moment), then with the size asked for.
    ASSERT_TRUE (ScreenInput::isAvailable()) << "the display offers no synthesised input";
    openView();
    if (HasFatalFailure())
        return;

    // The answers still on their way when the test ends are dropped.
    struct Open
    {
        std::shared_ptr<bool> flag = std::make_shared<bool> (true);
        ~Open() { *flag = false; }
    } whileOpen;
    auto open = whileOpen.flag;
    frame.answer = [this, open] (ViewRect asked)
    {
        auto before = ViewRect { 0, 0, window->getWidth(), window->getHeight() };
        window->setSize (asked.getWidth(), asked.getHeight());
        view->onSize (&asked);
        juce::Timer::callAfterDelay (20,
                                     [this, open, before]() mutable
                                     {
                                         if (*open && view != nullptr)
                                             view->onSize (&before);
                                     });
        juce::Timer::callAfterDelay (150,
                                     [this, open, asked]() mutable
                                     {
                                         if (! *open || view == nullptr)
                                             return;
                                         window->setSize (asked.getWidth(), asked.getHeight());
                                         view->onSize (&asked);
                                     });
    };
    shownOnceSettled ("HostedEditorBeforeRepeatedDrags");

    // Growing and shrinking drags of several lengths, each one quick move of the pointer.
    const int widthChanges[] = { 120, -60, 240, -180, 48, -96, 300, -360, 96, -108 };
    int drag = 0;
    for (const auto change : widthChanges)
    {
        SCOPED_TRACE ("drag " + juce::String (++drag) + " by " + juce::String (change));
        const auto widthBefore = window->getWidth();
        frame.requestedSizes.clear();

        const auto corner = window->getScreenPosition() + juce::Point<int> (widthBefore - 9, window->getHeight() - 9);
        ScreenInput::moveTo (corner);
        GuiTestBench::pumpMessages (50);
        ScreenInput::press (corner);
        GuiTestBench::pumpMessages (50);
        ScreenInput::moveTo (corner + juce::Point<int> (change, change * 512 / 960));
        GuiTestBench::pumpMessages (60);
        ScreenInput::release (corner + juce::Point<int> (change, change * 512 / 960));

        // Once the host's answers are in, the window shows the size asked for last, and that scale is stored.
        GuiTestBench::pumpMessages (400);
        ASSERT_FALSE (frame.requestedSizes.empty()) << "the drag never asked the host for another size";
        const auto shown = frame.requestedSizes.back();
        EXPECT_NE (shown.getWidth(), widthBefore);
        EXPECT_EQ (window->getWidth(), shown.getWidth());
        const auto shownScale = std::min (shown.getWidth() / 960.0, shown.getHeight() / 512.0);
        EXPECT_TRUE (
            GuiTestBench::pumpMessagesUntil ([&] { return std::abs (storedScale() - shownScale) < 1.0e-6; }, 3000))
            << storedScale() << " stored, " << shownScale << " shown";
    }

    frame.answer = nullptr;
}
