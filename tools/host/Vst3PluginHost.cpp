/*
 * Hosts a VST3 bundle through JUCE's plug-in format manager and drives it block by block on the
 * calling thread. load creates the first plug-in class the bundle declares, prepares it, and sizes
 * one audio buffer and one MIDI buffer that every processBlock call clears and reuses. Bus and
 * program queries reach past JUCE to the plug-in's IComponent through an extensions visitor, while
 * parameter queries and changes go through JUCE's parameter objects. processBlock stamps each
 * emitted MIDI event with block, sample and quarter-note positions, then advances its counters and
 * the transport, so blocks must run in order against one transport. State passes through
 * Vst3StateEnvelope so callers deal only in the plug-in's own chunk.
 */
#include "Vst3PluginHost.h"
#include "Vst3StateEnvelope.h"

#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivstunits.h>

namespace
{
// Reads the zero-terminated UTF-16 text of a VST3 fixed-size name field.
juce::String fromString128 (const Steinberg::Vst::String128 text)
{
    return juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (text)));
}

// Records the IComponent only when the instance turns out to be a VST3 client; for any other
// instance the pointer stays null, which callers treat as having no component to query.
struct ComponentFinder final : juce::ExtensionsVisitor
{
    void visitVST3Client (const VST3Client& client) override { component = client.getIComponentPtr(); }

    Steinberg::Vst::IComponent* component = nullptr;
};
} // namespace

std::unique_ptr<Vst3PluginHost>
    Vst3PluginHost::load (const juce::File& bundle, double rate, int size, juce::String& error)
{
    if (! bundle.exists())
    {
        error = "No plug-in at " + bundle.getFullPathName();
        return nullptr;
    }

    // The constructor is private, so the host is created with new inside this factory.
    std::unique_ptr<Vst3PluginHost> host (new Vst3PluginHost());
    host->sampleRate = rate;
    // A block size of zero or below becomes 1, so the buffers and the per-block counters always
    // cover at least one sample.
    host->blockSize = juce::jmax (1, size);

    // The format manager takes ownership of the format; the raw pointer is kept only to scan the
    // bundle below.
    auto* format = new juce::VST3PluginFormat();
    host->formatManager.addFormat (format);

    juce::OwnedArray<juce::PluginDescription> found;
    format->findAllTypesForFile (found, bundle.getFullPathName());

    if (found.isEmpty())
    {
        error = "No VST3 plug-in class found in " + bundle.getFullPathName();
        return nullptr;
    }

    // Only the first class found is hosted; any other classes in the bundle are ignored.
    host->description = *found.getFirst();
    host->plugin = host->formatManager.createPluginInstance (host->description, rate, host->blockSize, error);

    if (host->plugin == nullptr)
    {
        // createPluginInstance can return null without filling in the error, so a fallback message
        // keeps the caller from getting an empty one.
        if (error.isEmpty())
            error = "The plug-in could not be created";
        return nullptr;
    }

    // Buses are enabled before prepareToPlay so the channel totals read below count all of them.
    host->plugin->enableAllBuses();
    host->plugin->setNonRealtime (false);
    host->plugin->prepareToPlay (rate, host->blockSize);

    // One buffer serves input and output, so it takes the wider of the two and at least one
    // channel; 0 inputs and 2 outputs give 2 channels.
    const auto channels =
        juce::jmax (1, host->plugin->getTotalNumInputChannels(), host->plugin->getTotalNumOutputChannels());
    host->audio.setSize (channels, host->blockSize);
    host->midi.ensureSize (8192);
    return host;
}

Vst3PluginHost::~Vst3PluginHost()
{
    // A host that load abandons before creating the plug-in is destroyed with plugin still null.
    // The play head is cleared because it points at the caller's transport.
    if (plugin != nullptr)
    {
        plugin->releaseResources();
        plugin->setPlayHead (nullptr);
    }
}

std::vector<juce::String> Vst3PluginHost::getProgramNames() const
{
    ComponentFinder finder;
    plugin->getExtensions (finder);
    std::vector<juce::String> names;

    if (finder.component == nullptr)
        return names;

    using namespace Steinberg::Vst;
    IUnitInfo* units = nullptr;

    // queryInterface adds a reference to the interface it returns, which is released once the
    // names are read.
    if (finder.component->queryInterface (IUnitInfo::iid, reinterpret_cast<void**> (&units)) != Steinberg::kResultOk
        || units == nullptr)
        return names;

    ProgramListInfo list {};

    // Only the first program list is read, and its id addresses every name in it.
    if (units->getProgramListCount() > 0 && units->getProgramListInfo (0, list) == Steinberg::kResultOk)
    {
        for (Steinberg::int32 i = 0; i < list.programCount; ++i)
        {
            // Starts zeroed, so an entry the plug-in does not fill comes out as an empty string.
            String128 name {};
            units->getProgramName (list.id, i, name);
            names.push_back (fromString128 (name));
        }
    }

    units->release();
    return names;
}

std::vector<HostedBusInfo> Vst3PluginHost::getBuses() const
{
    ComponentFinder finder;
    plugin->getExtensions (finder);

    std::vector<HostedBusInfo> buses;

    if (finder.component == nullptr)
        return buses;

    using namespace Steinberg::Vst;

    // Inputs come before outputs and, within each, audio buses before event buses.
    for (const auto direction : { kInput, kOutput })
    {
        for (const auto mediaType : { kAudio, kEvent })
        {
            const auto count = finder.component->getBusCount (mediaType, direction);

            for (Steinberg::int32 i = 0; i < count; ++i)
            {
                BusInfo info {};

                // A bus whose info cannot be read is skipped, so the list can be shorter than the
                // counts reported.
                if (finder.component->getBusInfo (mediaType, direction, i, info) != Steinberg::kResultOk)
                    continue;

                HostedBusInfo bus;
                bus.isInput = direction == kInput;
                bus.isEventBus = mediaType == kEvent;
                bus.name = fromString128 (info.name);
                bus.numChannels = (int) info.channelCount;
                bus.activeByDefault = (info.flags & BusInfo::kDefaultActive) != 0;
                buses.push_back (bus);
            }
        }
    }

    return buses;
}

std::vector<HostedParameterInfo> Vst3PluginHost::getParameters() const
{
    std::vector<HostedParameterInfo> result;
    const auto& parameters = plugin->getParameters();

    for (int i = 0; i < parameters.size(); ++i)
    {
        auto* parameter = parameters.getUnchecked (i);
        HostedParameterInfo info;
        info.index = i;
        info.name = parameter->getName (128);
        info.defaultValue = parameter->getDefaultValue();
        info.numSteps = parameter->getNumSteps();
        info.isDiscrete = parameter->isDiscrete();
        info.isBoolean = parameter->isBoolean();
        info.isAutomatable = parameter->isAutomatable();
        // The texts at normalised 0, 1 and the default show how the plug-in labels its range, each
        // cut to 128 characters.
        info.textAtMinimum = parameter->getText (0.0f, 128);
        info.textAtMaximum = parameter->getText (1.0f, 128);
        info.textAtDefault = parameter->getText (info.defaultValue, 128);

        // Only parameters JUCE's hosting wraps carry an ID; others keep an empty one.
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameter))
            info.id = hosted->getParameterID();

        result.push_back (info);
    }

    return result;
}

int Vst3PluginHost::findParameter (const juce::String& name) const
{
    const auto& parameters = plugin->getParameters();

    // The first parameter whose name, cut to 128 characters, equals the given name exactly wins.
    for (int i = 0; i < parameters.size(); ++i)
        if (parameters.getUnchecked (i)->getName (128) == name)
            return i;

    return -1;
}

bool Vst3PluginHost::setParameter (int index, float normalisedValue)
{
    const auto& parameters = plugin->getParameters();

    // Also rejects the -1 findParameter returns, so the name-based overloads fail for unknown
    // names.
    if (! juce::isPositiveAndBelow (index, parameters.size()))
        return false;

    auto* parameter = parameters.getUnchecked (index);
    // A gesture around the change mirrors a host's automation; the value is clamped to 0..1 first.
    parameter->beginChangeGesture();
    parameter->setValueNotifyingHost (juce::jlimit (0.0f, 1.0f, normalisedValue));
    parameter->endChangeGesture();
    return true;
}

bool Vst3PluginHost::setParameter (const juce::String& name, float normalisedValue)
{
    return setParameter (findParameter (name), normalisedValue);
}

bool Vst3PluginHost::setParameterFromText (const juce::String& name, const juce::String& text)
{
    const auto index = findParameter (name);

    if (index < 0)
        return false;

    return setParameter (index, plugin->getParameters().getUnchecked (index)->getValueForText (text));
}

std::vector<HostedMidiEvent> Vst3PluginHost::play (HostTransport& transport, int numBlocks)
{
    std::vector<HostedMidiEvent> events;

    for (int i = 0; i < numBlocks; ++i)
        processBlock (transport, events);

    return events;
}

void Vst3PluginHost::processBlock (HostTransport& transport, std::vector<HostedMidiEvent>& events, bool bypassed)
{
    // Set on every block so the plug-in reads this transport; position and playing state are
    // captured before processing because advance moves them afterwards.
    plugin->setPlayHead (&transport);
    const auto blockStartQuarterNotes = transport.positionQuarterNotes;
    const auto blockPlaying = transport.isPlaying;
    // At 120 bpm and 48000 Hz this is 120 / 60 / 48000 ≈ 0.0000417, so an event at offset 480
    // lands 0.02 quarter notes after the block start; while stopped it is 0 and every event keeps
    // the block start.
    const auto quarterNotesPerSample = blockPlaying ? transport.tempo / 60.0 / sampleRate : 0.0;
    // The plug-in sees silence and no incoming MIDI; whatever it writes replaces both.
    audio.clear();
    midi.clear();

    if (bypassed)
        plugin->processBlockBypassed (audio, midi);
    else
        plugin->processBlock (audio, midi);

    // A running maximum over output channels that is never reset between blocks.
    for (int channel = 0; channel < plugin->getTotalNumOutputChannels(); ++channel)
        peakOutputLevel = juce::jmax (peakOutputLevel, audio.getMagnitude (channel, 0, blockSize));

    for (const auto metadata : midi)
    {
        HostedMidiEvent event;
        event.blockIndex = blocksProcessed;
        event.offsetInBlock = metadata.samplePosition;
        event.samplePosition = samplesProcessed + metadata.samplePosition;
        event.message = metadata.getMessage();
        event.quarterNotes = blockStartQuarterNotes + metadata.samplePosition * quarterNotesPerSample;
        event.transportPlaying = blockPlaying;
        events.push_back (event);
    }

    ++blocksProcessed;
    // Counters advance by the full block size whatever the plug-in emitted.
    samplesProcessed += blockSize;
    transport.advance (blockSize, sampleRate);
}

juce::MemoryBlock Vst3PluginHost::getState()
{
    juce::MemoryBlock state;
    plugin->getStateInformation (state);
    // Yields an empty block when JUCE's document carries no component state.
    return Vst3StateEnvelope::unwrapComponentState (state); // the plug-in's own chunk, as a DAW stores it
}

void Vst3PluginHost::setState (const juce::MemoryBlock& state)
{
    // JUCE's hosting expects its own document around the component state, not the plug-in's chunk.
    const auto hostState = Vst3StateEnvelope::wrapComponentState (state);
    plugin->setStateInformation (hostState.getData(), (int) hostState.getSize());
}
