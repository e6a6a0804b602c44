#include "integration/HostedPimbra.h"

#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstmessage.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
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

struct ComponentFinder final : juce::ExtensionsVisitor
{
    void visitVST3Client (const VST3Client& client) override
    {
        component = static_cast<Vst::IComponent*> (client.getIComponentPtr());
    }

    Vst::IComponent* component = nullptr;
};

/** The hosted component with a second edit controller from the module's factory, connected to it and reporting
    to a handler of the test's own, as a host without the framework drives the plug-in over its interfaces. */
class PluginPresetLoadTest : public HostedPimbraTest
{
protected:
    void SetUp() override
    {
        HostedPimbraTest::SetUp();

        ComponentFinder finder;
        host->getPlugin().getExtensions (finder);
        ASSERT_NE (finder.component, nullptr);
        component = finder.component;

        TUID controllerClass {};
        ASSERT_EQ (component->getControllerClassId (controllerClass), kResultOk);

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
        ASSERT_EQ (controller->setComponentHandler (&handler), kResultOk);

        ASSERT_EQ (controller->queryInterface (Vst::IConnectionPoint::iid, (void**) &controllerPoint), kResultOk);
        ASSERT_EQ (component->queryInterface (Vst::IConnectionPoint::iid, (void**) &componentPoint), kResultOk);
        ASSERT_EQ (controllerPoint->connect (componentPoint), kResultOk);
    }

    void TearDown() override
    {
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

        HostedPimbraTest::TearDown();
    }

    /** The controller's id of the parameter with this title. */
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

        ADD_FAILURE() << "no parameter " << title;
        return 0;
    }

    /** What the component saves, as a host stores it in a preset file. */
    std::vector<char> componentState()
    {
        BytesStream stream;
        EXPECT_EQ (component->getState (&stream), kResultOk);
        return stream.bytes;
    }

    /** Sets the parameter as the host's automation does and runs a block, so the plug-in has it. */
    void setHumanize (float normalised)
    {
        ASSERT_TRUE (host->setParameter ("Humanize", normalised));
        transport.isPlaying = false;
        host->play (transport, 1);
    }

    juce::DynamicLibrary module;
    LockingComponentHandler handler;
    Vst::IComponent* component = nullptr;
    Vst::IEditController* controller = nullptr;
    Vst::IConnectionPoint* controllerPoint = nullptr;
    Vst::IConnectionPoint* componentPoint = nullptr;
};
} // namespace

TEST_F (PluginPresetLoadTest, AHostHoldingItsLockWhileLoadingAPresetHearsOfTheNewValuesAfterTheLoad)
{
    const auto humanize = parameterId ("Humanize");
    setHumanize (0.25f);
    const auto preset = componentState();
    ASSERT_FALSE (preset.empty());
    setHumanize (0.75f);
    ASSERT_FALSE (HasFatalFailure());

    // The host's preset load: the component's state, then the same bytes to the controller, under its lock.
    handler.loadPreset (
        [&]
        {
            BytesStream forComponent (preset), forController (preset);
            EXPECT_EQ (component->setState (&forComponent), kResultOk);
            // The framework's controller answers kNotImplemented once it has taken the values.
            controller->setComponentState (&forController);
        });

    EXPECT_EQ (handler.restartsInsideLoad.load(), 0) << "the plug-in restarted the host inside its own preset load";

    // The restart still reaches the host, once its call has returned, and the controller shows the preset.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (5);
    while (handler.valueRestartsAfterLoad.load() == 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for (std::chrono::milliseconds (5));

    EXPECT_GE (handler.valueRestartsAfterLoad.load(), 1) << "the host never heard that the values changed";
    EXPECT_NEAR (controller->getParamNormalized (humanize), 0.25, 0.001);
}
