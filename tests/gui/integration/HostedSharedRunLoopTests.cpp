#include "gui/support/GuiTestBench.h"
#include "integration/HostedPimbra.h"
#include "kit/services/SettingsStore.h"
#include "kit/services/TelemetryClient.h"
#include "processor/PimbraAudioProcessor.h"

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/gui/iplugview.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstmessage.h>

#include <algorithm>
#include <map>
#include <vector>

namespace
{
using namespace Steinberg;

/** A DAW's one run loop, shared by every plug-in window it opens: the plug-ins' descriptors are watched by this
    process's message loop. Lives on the test's stack, so its reference count is not used. */
class SharedRunLoop final : public Linux::IRunLoop
{
public:
    ~SharedRunLoop()
    {
        for (const auto& entry : handlers)
            juce::LinuxEventLoop::unregisterFdCallback (entry.first);
    }

    tresult PLUGIN_API queryInterface (const TUID, void** object) override
    {
        *object = nullptr;
        return kNoInterface;
    }

    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

    tresult PLUGIN_API registerEventHandler (Linux::IEventHandler* handler, Linux::FileDescriptor fd) override
    {
        if (handler == nullptr)
            return kInvalidArgument;

        auto& list = handlers[fd];
        if (list.empty())
            juce::LinuxEventLoop::registerFdCallback (fd,
                                                      [this] (int descriptor)
                                                      {
                                                          // A handler may change the lists while it runs.
                                                          const auto called = handlers[descriptor];
                                                          for (auto* h : called)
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

    // The framework's plug-in windows ask for no timers of their host: their timers post to a descriptor.
    tresult PLUGIN_API registerTimer (Linux::ITimerHandler*, Linux::TimerInterval) override { return kNotImplemented; }
    tresult PLUGIN_API unregisterTimer (Linux::ITimerHandler*) override { return kNotImplemented; }

    /** Descriptors some plug-in window has asked this loop to watch. */
    size_t watchedDescriptors() const { return handlers.size(); }

private:
    std::map<int, std::vector<Linux::IEventHandler*>> handlers;
};

/** The frame of one plug-in window; every frame hands out the host's one run loop. */
class WindowFrame final : public IPlugFrame
{
public:
    explicit WindowFrame (SharedRunLoop& loopToShare) : loop (loopToShare) {}

    tresult PLUGIN_API queryInterface (const TUID requested, void** object) override
    {
        if (FUnknownPrivate::iidEqual (requested, IPlugFrame::iid)
            || FUnknownPrivate::iidEqual (requested, FUnknown::iid))
        {
            *object = static_cast<IPlugFrame*> (this);
            return kResultOk;
        }

        if (FUnknownPrivate::iidEqual (requested, Linux::IRunLoop::iid))
        {
            *object = static_cast<Linux::IRunLoop*> (&loop);
            return kResultOk;
        }

        *object = nullptr;
        return kNoInterface;
    }

    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
    tresult PLUGIN_API resizeView (IPlugView*, ViewRect*) override { return kResultTrue; }

private:
    SharedRunLoop& loop;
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

/** One plug-in instance as a DAW holds it: the component loaded through the framework's hosting, and an edit
    controller from the module's factory, connected to it, whose view the test attaches and removes itself. */
class HostedInstance
{
public:
    explicit HostedInstance (SharedRunLoop& loop) : frame (loop)
    {
        juce::String error;
        host = Vst3PluginHost::load (juce::File (PIMBRA_VST3_BUNDLE_PATH), 48000.0, 512, error);
        EXPECT_NE (host, nullptr) << error;
    }

    ~HostedInstance()
    {
        closeView();

        if (controllerPoint != nullptr && componentPoint != nullptr)
            controllerPoint->disconnect (componentPoint);
        if (controllerPoint != nullptr)
            controllerPoint->release();
        if (componentPoint != nullptr)
            componentPoint->release();
        if (controller != nullptr)
        {
            controller->terminate();
            controller->release();
        }

        host.reset();
    }

    /** Makes the view and attaches it to a host window at the top left of the screen, shifted by offset. */
    void openView (juce::Point<int> offset)
    {
        ASSERT_NE (host, nullptr);
        ComponentFinder finder;
        host->getPlugin().getExtensions (finder);
        ASSERT_NE (finder.component, nullptr);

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
        ASSERT_EQ (view->setFrame (&frame), kResultOk);

        ViewRect size {};
        ASSERT_EQ (view->getSize (&size), kResultOk);
        window = std::make_unique<HostWindow>();
        window->setBounds (offset.x, offset.y, size.getWidth(), size.getHeight());
        window->addToDesktop (juce::ComponentPeer::windowIsTemporary);
        window->setVisible (true);
        GuiTestBench::pumpMessages (50);

        ASSERT_EQ (view->attached (window->getWindowHandle(), kPlatformTypeX11EmbedWindowID), kResultOk);
    }

    /** Removes the view from its window and releases it, as a host closing the plug-in's window does. */
    void closeView()
    {
        if (view == nullptr)
            return;

        view->removed();
        view->setFrame (nullptr);
        view->release();
        view = nullptr;
        window.reset();
        GuiTestBench::pumpMessages (20);
    }

    /** The host makes its window wider and tells the view; true once the plug-in has painted the new area
        (the design stays at its height and centred, so the area's right end is the window's background). That
        needs the plug-in's window events and repaint timer to be served through the host's loop. */
    bool paintsAfterWideningTo (int width)
    {
        const auto height = window->getHeight();
        window->setSize (width, height);
        ViewRect grown { 0, 0, width, height };
        if (view->onSize (&grown) != kResultTrue)
            return false;

        const auto background = juce::Colour (0xff181926);
        return GuiTestBench::pumpMessagesUntil (
            [&]
            {
                const auto shown = GuiTestBench::captureScreen (window->getScreenBounds());
                return GuiTestBench::colourNear (shown.getPixelAt (2, height / 2), background)
                       && GuiTestBench::colourNear (shown.getPixelAt (width - 10, height / 2), background);
            },
            10000);
    }

    std::unique_ptr<Vst3PluginHost> host;

private:
    WindowFrame frame;
    juce::DynamicLibrary module;
    Vst::IEditController* controller = nullptr;
    Vst::IConnectionPoint* controllerPoint = nullptr;
    Vst::IConnectionPoint* componentPoint = nullptr;
    IPlugView* view = nullptr;
    std::unique_ptr<HostWindow> window;
};

class HostedSharedRunLoopTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The first-run welcome would cover the windows; the settings file is the user's, shared by both.
        ambrel::TelemetryClient (PimbraAudioProcessor::makeTelemetryConfig (juce::AudioProcessor::wrapperType_VST3))
            .markWelcomeSeen();
        ambrel::SettingsStore ("AMBREL/Pimbra").setValue ("ui", "scale", 1.0);
    }

    SharedRunLoop runLoop; // outlives the instances, as a DAW's loop does
};
} // namespace

TEST_F (HostedSharedRunLoopTest, DeletingOneInstanceLeavesTheOtherWindowServedByTheHostsLoop)
{
    auto first = std::make_unique<HostedInstance> (runLoop);
    auto second = std::make_unique<HostedInstance> (runLoop);
    first->openView ({ 0, 0 });
    if (HasFatalFailure())
        return;
    second->openView ({ 0, 560 });
    if (HasFatalFailure())
        return;
    ASSERT_TRUE (first->paintsAfterWideningTo (1100)) << "both windows open";
    ASSERT_GT (runLoop.watchedDescriptors(), 0u);

    // The second window closes and its instance is deleted.
    second->closeView();
    second.reset();

    EXPECT_GT (runLoop.watchedDescriptors(), 0u) << "the first window's descriptors are still watched";
    EXPECT_TRUE (first->paintsAfterWideningTo (1250)) << "the first window still repaints";
}
