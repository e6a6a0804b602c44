/*
 * Checks the processor's static factories for the update-checker and telemetry configs against a
 * base address read from an environment variable. Checks that a base address the service refuses
 * leaves both endpoints empty. Checks that each plugin wrapper type gets its own format name.
 * Checks that the audio callback counts only playing blocks towards the telemetry client's
 * playback threshold. Each test sets the variable through a ScopedEnvironmentVariable that lives
 * only for that test's body.
 */
#include "kit/services/ServiceEndpoints.h"
#include "support/ProcessorTestRunner.h"
#include "support/ScopedEnvironmentVariable.h"
#include "support/TemporaryUserFolders.h"

#include <gtest/gtest.h>

namespace
{
TEST (ProcessorWebServices, ConfigurationsNameThisProductAndTheConfiguredService)
{
    // Both endpoints are this base joined with a fixed path: the update path ends in the product
    // id plus ".json", and the telemetry path is the heartbeat route.
    const ScopedEnvironmentVariable base (ambrel::ServiceEndpoints::environmentVariable, "https://api.ambrel.example");

    const auto update = PimbraAudioProcessor::makeUpdateCheckerConfig();
    EXPECT_EQ (update.productId, "pimbra");
    EXPECT_EQ (update.productName, "Pimbra");
    EXPECT_EQ (update.currentVersion, "1.1.0");
    EXPECT_EQ (update.endpointUrl, "https://api.ambrel.example/api/updates/pimbra.json");
    EXPECT_EQ (update.settingsFolder, "AMBREL/Pimbra");

    const auto telemetry = PimbraAudioProcessor::makeTelemetryConfig (juce::AudioProcessor::wrapperType_VST3);
    EXPECT_EQ (telemetry.productId, "pimbra");
    EXPECT_EQ (telemetry.productName, "Pimbra");
    EXPECT_EQ (telemetry.version, "1.1.0");
    EXPECT_EQ (telemetry.endpointUrl, "https://api.ambrel.example/api/telemetry/heartbeat");
    EXPECT_EQ (telemetry.settingsFolder, "AMBREL/Pimbra");
    EXPECT_EQ (telemetry.format, "vst3");
    EXPECT_EQ (telemetry.consentVersion, "2026-07-10");
    EXPECT_EQ (telemetry.welcomeVersion, "2026-07-10");
    EXPECT_FALSE (telemetry.internalBuild);
    EXPECT_EQ (telemetry.startDelayMs, 15000);
    EXPECT_EQ (telemetry.timeoutMs, 10000);
}

TEST (ProcessorWebServices, AServiceThatIsOffLeavesTheEndpointsEmpty)
{
    // With this plain-http base, both configs come back with an empty endpoint rather than a
    // joined address.
    const ScopedEnvironmentVariable base (ambrel::ServiceEndpoints::environmentVariable, "http://updates.example");
    EXPECT_EQ (PimbraAudioProcessor::makeUpdateCheckerConfig().endpointUrl, "");
    EXPECT_EQ (PimbraAudioProcessor::makeTelemetryConfig (juce::AudioProcessor::wrapperType_VST3).endpointUrl, "");
}

TEST (ProcessorWebServices, FormatNamesFollowTheWrapper)
{
    using P = juce::AudioProcessor;
    // Each wrapper type has a lowercase name, and an undefined wrapper maps to "unknown".
    const std::pair<P::WrapperType, const char*> cases[] = {
        { P::wrapperType_VST, "vst" },           { P::wrapperType_VST3, "vst3" },
        { P::wrapperType_AudioUnit, "au" },      { P::wrapperType_AudioUnitv3, "auv3" },
        { P::wrapperType_AAX, "aax" },           { P::wrapperType_Standalone, "standalone" },
        { P::wrapperType_Unity, "unity" },       { P::wrapperType_LV2, "lv2" },
        { P::wrapperType_Undefined, "unknown" },
    };

    for (const auto& [wrapper, name] : cases)
        EXPECT_EQ (PimbraAudioProcessor::getFormatName (wrapper), juce::String (name));
}

TEST (ProcessorWebServices, TheCallbackCountsPlayingBlocksForTheHeartbeat)
{
    TemporaryUserFolders userFolders;
    PimbraAudioProcessor processor;
    ProcessorTestRunner runner (processor, 48000.0, 512);
    processor.telemetryClient.stopTimer(); // the test looks at the count itself

    runner.transport.isPlaying = false;
    // Stopped transport: a thousand blocks add nothing to the playback count.
    runner.runBlocks (1000);
    EXPECT_FALSE (processor.telemetryClient.isPlaybackThresholdCrossed());

    // Five seconds at 48 kHz are 468.75 blocks of 512.
    runner.transport.isPlaying = true;
    // 468 blocks are 239616 samples, about 4.99 s, which is still under the threshold; the 469th
    // block brings the total to 240128 samples, about 5.003 s, and crosses it.
    runner.runBlocks (468);
    EXPECT_FALSE (processor.telemetryClient.isPlaybackThresholdCrossed());
    runner.runBlocks (1);
    EXPECT_TRUE (processor.telemetryClient.isPlaybackThresholdCrossed());

    // A new preparation starts the count again.
    processor.prepareToPlay (48000.0, 512);
    // The timer is stopped again after preparing, as at the start, so that only the count itself
    // is checked.
    processor.telemetryClient.stopTimer();
    EXPECT_FALSE (processor.telemetryClient.isPlaybackThresholdCrossed());
}
} // namespace
