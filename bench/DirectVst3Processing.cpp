/*
 * Drives a VST3 plug-in's IAudioProcessor directly. attach reaches the IComponent through JUCE's
 * extensions visitor, queries its audio processor, and builds one zeroed float buffer per output
 * channel of every output bus, along with event lists and empty parameter-change objects.
 * timedBlock turns the HostTransport's position into a ProcessContext, clears the output events,
 * points ProcessData at those fixed buffers, and times only the process call before advancing the
 * transport one block. Buffers holds all of this state, so every pointer handed to the plug-in
 * stays valid from block to block.
 */
#include "DirectVst3Processing.h"

#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivstevents.h>
#include <pluginterfaces/vst/ivstparameterchanges.h>
#include <pluginterfaces/vst/ivstprocesscontext.h>

#include <chrono>
#include <vector>

namespace
{
using namespace Steinberg;

/** The objects below live as long as the processing and are never handed out for keeps: counting is moot. */
template <typename Interface>
struct HostOwned : Interface
{
    // Answers only the wrapped interface and FUnknown. Any other id gets a null object and
    // kNoInterface.
    tresult PLUGIN_API queryInterface (const TUID wanted, void** object) override
    {
        if (FUnknownPrivate::iidEqual (wanted, Interface::iid) || FUnknownPrivate::iidEqual (wanted, FUnknown::iid))
        {
            *object = static_cast<Interface*> (this);
            return kResultOk;
        }

        *object = nullptr;
        return kNoInterface;
    }

    // The count stays at 1 and release never deletes, because these objects are members of Buffers
    // and die with it.
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
};

/** A DAW's event list: room made once, each event appended at constant cost. */
struct EventList final : HostOwned<Vst::IEventList>
{
    EventList() { events.reserve (capacity); }

    int32 PLUGIN_API getEventCount() override { return (int32) events.size(); }

    tresult PLUGIN_API getEvent (int32 index, Vst::Event& event) override
    {
        if (index < 0 || index >= (int32) events.size())
            return kInvalidArgument;

        event = events[(size_t) index];
        return kResultOk;
    }

    tresult PLUGIN_API addEvent (Vst::Event& event) override
    {
        // Once 16384 events are held, further events are refused instead of growing the vector, so
        // no block reallocates while it is being timed.
        if (events.size() >= capacity)
            return kResultFalse;

        events.push_back (event);
        return kResultOk;
    }

    static constexpr size_t capacity = 16384;
    std::vector<Vst::Event> events;
};

/** No parameter changes come in, and changes going out are not kept. */
struct NoParameterChanges final : HostOwned<Vst::IParameterChanges>
{
    int32 PLUGIN_API getParameterCount() override { return 0; }
    Vst::IParamValueQueue* PLUGIN_API getParameterData (int32) override { return nullptr; }
    // The plug-in gets no queue back, so any outgoing change it tries to report is dropped.
    Vst::IParamValueQueue* PLUGIN_API addParameterData (const Vst::ParamID&, int32& index) override
    {
        index = 0;
        return nullptr;
    }
};

struct ComponentFinder final : juce::ExtensionsVisitor
{
    // Keeps the raw IComponent pointer without taking a reference of its own.
    void visitVST3Client (const VST3Client& client) override { component = client.getIComponentPtr(); }

    Vst::IComponent* component = nullptr;
};

/** What the transport reports, in the form a VST3 host passes it with every block. */
Vst::ProcessContext toProcessContext (const HostTransport& transport, double sampleRate)
{
    Vst::ProcessContext context {};
    context.sampleRate = sampleRate;

    const auto position = transport.getPosition();

    // Without a position, the context carries only the sample rate and no state flags, so the
    // plug-in sees no timing information.
    if (! position.hasValue())
        return context;

    // A missing sample time falls back to 0. Continuous time mirrors project time, so it is marked
    // valid whenever a position exists.
    context.projectTimeSamples = position->getTimeInSamples().orFallback (0);
    context.continousTimeSamples = context.projectTimeSamples;
    context.state |= Vst::ProcessContext::kContTimeValid;

    if (position->getIsPlaying())
        context.state |= Vst::ProcessContext::kPlaying;

    if (const auto tempo = position->getBpm())
    {
        context.tempo = *tempo;
        context.state |= Vst::ProcessContext::kTempoValid;
    }

    if (const auto signature = position->getTimeSignature())
    {
        context.timeSigNumerator = signature->numerator;
        context.timeSigDenominator = signature->denominator;
        context.state |= Vst::ProcessContext::kTimeSigValid;
    }

    if (const auto quarterNotes = position->getPpqPosition())
    {
        context.projectTimeMusic = *quarterNotes;
        context.state |= Vst::ProcessContext::kProjectTimeMusicValid;
    }

    if (const auto barStart = position->getPpqPositionOfLastBarStart())
    {
        context.barPositionMusic = *barStart;
        context.state |= Vst::ProcessContext::kBarPositionValid;
    }

    return context;
}
} // namespace

struct DirectVst3Processing::Buffers
{
    Vst::IAudioProcessor* processor = nullptr;
    double sampleRate = 48000.0;
    int blockSize = 512;
    std::vector<std::vector<float>> channels;
    std::vector<std::vector<float*>> channelPointers; // per output bus
    std::vector<Vst::AudioBusBuffers> outputBuses;
    EventList inputEvents, outputEvents;
    NoParameterChanges inputChanges, outputChanges;
    Vst::ProcessContext context {};
};

std::unique_ptr<DirectVst3Processing>
    DirectVst3Processing::attach (juce::AudioPluginInstance& plugin, double sampleRate, int blockSize)
{
    ComponentFinder finder;
    plugin.getExtensions (finder);

    if (finder.component == nullptr)
        return nullptr;

    Vst::IAudioProcessor* processor = nullptr;

    // A successful query adds a reference to the processor, which the destructor releases.
    if (finder.component->queryInterface (Vst::IAudioProcessor::iid, reinterpret_cast<void**> (&processor)) != kResultOk
        || processor == nullptr)
        return nullptr;

    std::unique_ptr<DirectVst3Processing> direct (new DirectVst3Processing());
    direct->buffers = std::make_unique<Buffers>();
    auto& buffers = *direct->buffers;
    buffers.processor = processor;
    buffers.sampleRate = sampleRate;
    buffers.blockSize = blockSize;

    // Every output bus gets its buffers, as a DAW passes all of them whether active or not.
    const auto busCount = finder.component->getBusCount (Vst::kAudio, Vst::kOutput);
    // jmax keeps a negative bus count from becoming a huge size_t.
    buffers.channelPointers.resize ((size_t) juce::jmax (0, busCount));

    for (int32 bus = 0; bus < busCount; ++bus)
    {
        Vst::BusInfo info {};
        finder.component->getBusInfo (Vst::kAudio, Vst::kOutput, bus, info);

        for (int32 channel = 0; channel < info.channelCount; ++channel)
        {
            // When the outer vector reallocates, it moves its inner vectors, whose heap buffers
            // stay put, so data pointers taken earlier remain valid.
            buffers.channels.emplace_back ((size_t) blockSize, 0.0f);
            buffers.channelPointers[(size_t) bus].push_back (buffers.channels.back().data());
        }
    }

    // Bus structs are built only after every pointer list is complete, because pushing into a list
    // later could move the array that channelBuffers32 points at.
    for (auto& pointers : buffers.channelPointers)
    {
        Vst::AudioBusBuffers bus {};
        bus.numChannels = (int32) pointers.size();
        bus.channelBuffers32 = pointers.data();
        buffers.outputBuses.push_back (bus);
    }

    return direct;
}

DirectVst3Processing::~DirectVst3Processing()
{
    if (buffers != nullptr && buffers->processor != nullptr)
        buffers->processor->release();
}

double DirectVst3Processing::timedBlock (HostTransport& transport)
{
    auto& b = *buffers;
    b.context = toProcessContext (transport, b.sampleRate);
    // Cleared each block so the count covers only the last block and the 16384 limit never fills
    // up across blocks.
    b.outputEvents.events.clear();

    Vst::ProcessData data;
    data.processMode = Vst::kRealtime;
    data.symbolicSampleSize = Vst::kSample32;
    data.numSamples = b.blockSize;
    data.numOutputs = (int32) b.outputBuses.size();
    data.outputs = b.outputBuses.data();
    data.inputParameterChanges = &b.inputChanges;
    data.outputParameterChanges = &b.outputChanges;
    data.inputEvents = &b.inputEvents;
    data.outputEvents = &b.outputEvents;
    data.processContext = &b.context;

    // Only the process call is timed. The context conversion and the transport's advance lie
    // outside the measured span.
    const auto start = std::chrono::steady_clock::now();
    b.processor->process (data);
    const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();

    // The transport moves on by one block after timing, so the next call starts where this block
    // ended.
    transport.advance (b.blockSize, b.sampleRate);
    return seconds;
}

// Counts the events from the most recent timedBlock. It needs a successfully attached instance,
// since buffers is dereferenced unchecked.
int DirectVst3Processing::getNumOutputEvents() const noexcept { return (int) buffers->outputEvents.events.size(); }
