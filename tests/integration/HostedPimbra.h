#pragma once

#include "HostTransport.h"
#include "PimbraStateChunk.h"
#include "Vst3PluginHost.h"
#include "model/SectionedProject.h"
#include "support/MidiEventQueries.h"

#include <gtest/gtest.h>

/** Loads the built Pimbra.vst3 through JUCE's VST3 hosting, as a DAW does, at 48 kHz in blocks of 512. */
class HostedPimbraTest : public ::testing::Test
{
protected:
    static constexpr double sampleRate = 48000.0;
    static constexpr int blockSize = 512;
    static constexpr int samplesPerQuarter = 24000; // at 120 BPM

    void SetUp() override
    {
        juce::String error;
        host = Vst3PluginHost::load (juce::File (PIMBRA_VST3_BUNDLE_PATH), sampleRate, blockSize, error);
        ASSERT_NE (host, nullptr) << error;
        transport.tempo = 120.0;
    }

    void TearDown() override { host.reset(); }

    /** Blocks covering the given number of quarter notes at the transport's tempo. */
    int blocksFor (double quarterNotes) const
    {
        return (int) std::ceil (quarterNotes * 60.0 / transport.tempo * sampleRate / blockSize);
    }

    std::vector<HostedMidiEvent> playQuarterNotes (double quarterNotes)
    {
        transport.isPlaying = true;
        return host->play (transport, blocksFor (quarterNotes));
    }

    /** Hands the plug-in a saved state whose project is the given one, as a host restoring a song does.
        True when the state the plug-in then saves carries the project's first pattern. */
    bool restoreProject (const SongMode::SectionedProject& project)
    {
        host->setState (makePimbraStateChunk (project.toJson (true)));

        const auto saved = host->getState();
        const auto restored = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());

        if (restored == nullptr || project.sections.empty() || project.sections[0].sequence.empty())
            return false;

        const auto name = juce::String (project.sections[0].sequence[0].name);
        return restored->toString().contains (name);
    }

    std::unique_ptr<Vst3PluginHost> host;
    HostTransport transport;
};

/** Hands the plug-in the project through its saved state; the test stops when the plug-in did not take it. */
#define PIMBRA_RESTORE_PROJECT(project) \
    ASSERT_TRUE (restoreProject (project)) << "the plug-in did not restore the project"
