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
#include <cstring>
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
    for itself there; here it is counted instead. A restart from another thread waits until the load is done. */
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
    tresult PLUGIN_API performEdit (Vst::ParamID, Vst::ParamValue) override { return kResultOk; }
    tresult PLUGIN_API endEdit (Vst::ParamID) override { return kResultOk; }

    tresult PLUGIN_API restartComponent (int32 flags) override
    {
        if (loadingThread.load() == std::this_thread::get_id())
        {
            ++restartsInsideLoad;
            return kResultFalse;
        }

        const std::lock_guard<std::mutex> hostLock (lock);

        if ((flags & Vst::kParamValuesChanged) != 0)
            ++valueRestartsAfterLoad;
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

    std::atomic<int> restartsInsideLoad { 0 };
    std::atomic<int> valueRestartsAfterLoad { 0 };

private:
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

    /** The plug-in asks for another size; the host agrees and remembers it. */
    tresult PLUGIN_API resizeView (IPlugView*, ViewRect* newSize) override
    {
        if (newSize != nullptr)
            requestedSizes.push_back (*newSize);
        return kResultTrue;
    }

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

    /** The plug-in's view, attached to the host window at the size the view asks for. */
    void openView()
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

        view = controller->createView (Vst::ViewType::kEditor);
        ASSERT_NE (view, nullptr);
        ASSERT_EQ (view->isPlatformTypeSupported (kPlatformTypeX11EmbedWindowID), kResultTrue);
        ASSERT_EQ (view->setFrame (&frame), kResultOk);

        ViewRect size {};
        ASSERT_EQ (view->getSize (&size), kResultOk);
        EXPECT_EQ (size.getWidth(), 960);
        EXPECT_EQ (size.getHeight(), 512);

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

    Vst::ParamID humanize = 0;
    for (int32 index = 0; index < controller->getParameterCount(); ++index)
    {
        Vst::ParameterInfo info {};
        if (controller->getParameterInfo (index, info) == kResultOk
            && juce::String (juce::CharPointer_UTF16 ((const juce::CharPointer_UTF16::CharType*) info.title))
                   == "Humanize")
            humanize = info.id;
    }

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

    handler.loadPreset (
        [&]
        {
            BytesStream forComponent (saved.bytes), forController (saved.bytes);
            EXPECT_EQ (component->setState (&forComponent), kResultOk);
            // The framework's controller answers kNotImplemented once it has taken the values.
            controller->setComponentState (&forController);
        });

    EXPECT_EQ (handler.restartsInsideLoad.load(), 0) << "the plug-in restarted the host inside its own preset load";

    // The restart still reaches the host, on its own thread once the load returned, and shows the preset.
    EXPECT_TRUE (
        GuiTestBench::pumpMessagesUntil ([&] { return handler.valueRestartsAfterLoad.load() > restartsBefore; }))
        << "the host never heard that the values changed";
    EXPECT_NEAR (controller->getParamNormalized (humanize), 0.25, 0.001);
    shownOnceSettled ("HostedEditorAfterPresetLoad");
}
