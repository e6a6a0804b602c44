#include "HostedBridge.h"
#include "Vst3PluginHost.h"
#include "processor/PimbraAudioProcessor.h"
#include "support/TemporaryUserFolders.h"

#include <benchmark/benchmark.h>

#include <algorithm>

namespace
{
constexpr int roundTripRequests = 200;
constexpr int floodRequests = 1000;

std::unique_ptr<Vst3PluginHost> loadHostedPimbra (benchmark::State& state)
{
    juce::String error;
    auto host = Vst3PluginHost::load (juce::File (PIMBRA_VST3_BUNDLE_PATH), 48000.0, 512, error);

    if (host == nullptr)
        state.SkipWithError (error.toRawUTF8());

    return host;
}

double percentile (std::vector<double> values, double fraction)
{
    std::sort (values.begin(), values.end());
    const auto index = (size_t) std::min ((double) values.size() - 1.0, fraction * (double) values.size());
    return values[index];
}

/** Request file written to response file complete, one request at a time, through a hosted instance whose
    bridge ticks every 100 ms. A tool that wrote its next request right after an answer would always land just
    after a tick; a random pause first makes each request land anywhere in the period, as an independent
    tool's do. */
void BM_BridgeRoundTrip_Hosted (benchmark::State& state)
{
    TemporaryUserFolders folders;
    auto host = loadHostedPimbra (state);
    HostedBridge bridge;

    if (host == nullptr || ! bridge.attach())
        return state.SkipWithError ("no hosted bridge");

    std::vector<double> roundTripsMs;
    juce::Random random (42);

    for (auto _ : state)
    {
        roundTripsMs.clear();

        for (int i = 0; i < roundTripRequests; ++i)
        {
            state.PauseTiming();
            juce::Thread::sleep (random.nextInt (100));
            state.ResumeTiming();

            const auto start = juce::Time::getMillisecondCounterHiRes();
            const auto response = bridge.send (bridge.make ("get_json"));
            roundTripsMs.push_back (juce::Time::getMillisecondCounterHiRes() - start);

            if (! (bool) response["ok"])
                return state.SkipWithError ("a request was not answered");
        }
    }

    state.counters["p50_ms"] = percentile (roundTripsMs, 0.50);
    state.counters["p99_ms"] = percentile (roundTripsMs, 0.99);
    state.counters["requests"] = (double) roundTripRequests;
}

/** 1,000 request files at once against a hosted instance: the time until every one is answered. */
void BM_BridgeFlood_Hosted (benchmark::State& state)
{
    TemporaryUserFolders folders;
    auto host = loadHostedPimbra (state);
    HostedBridge bridge;

    if (host == nullptr || ! bridge.attach())
        return state.SkipWithError ("no hosted bridge");

    double allAnsweredMs = 0.0;
    const auto responses = bridge.instanceFolder.getChildFile ("responses");

    for (auto _ : state)
    {
        state.PauseTiming();
        responses.deleteRecursively();
        responses.createDirectory();
        state.ResumeTiming();

        const auto start = juce::Time::getMillisecondCounterHiRes();

        for (int i = 0; i < floodRequests; ++i)
        {
            auto request = bridge.make ("get_json");
            request->setProperty ("expiresAtMs", juce::Time::currentTimeMillis() + 600000);
            bridge.write (request->getProperty ("requestId").toString() + ".json",
                          juce::JSON::toString (juce::var (request.get())));
        }

        const auto answered = HostedBridge::waitUntil (
            [&responses] { return responses.getNumberOfChildFiles (juce::File::findFiles, "*.json") >= floodRequests; },
            120000);
        allAnsweredMs = juce::Time::getMillisecondCounterHiRes() - start;

        if (! answered)
            return state.SkipWithError ("the flood was not answered within two minutes");
    }

    state.counters["all_answered_ms"] = allAnsweredMs;
    state.counters["requests"] = (double) floodRequests;
}

/** The same flood against a processor's own bridge ticked here, to time each tick: a tick must stay short
    however many requests wait, or the host's window would freeze. */
void BM_BridgeFlood_LongestTick (benchmark::State& state)
{
    TemporaryUserFolders folders;
    double longestTickMs = 0.0;
    int ticks = 0;

    for (auto _ : state)
    {
        state.PauseTiming();
        PimbraAudioProcessor processor;
        auto& bridge = *processor.mcpBridge;
        McpRequestBuilder builder { bridge.getInstanceId(), juce::Time::currentTimeMillis() };

        for (int i = 0; i < floodRequests; ++i)
        {
            const auto id = "flood-" + juce::String (i);
            auto request = builder.make (id, "get_json");
            request->setProperty ("expiresAtMs", juce::Time::currentTimeMillis() + 600000);
            Pimbra::AtomicFileWriter::writeText (bridge.getRequestsFolder().getChildFile (id + ".json"),
                                                 juce::JSON::toString (juce::var (request.get())),
                                                 Pimbra::AtomicFileWriter::LineEnds::asGiven,
                                                 Pimbra::AtomicFileWriter::Access::ownerOnly,
                                                 Pimbra::AtomicFileWriter::Durability::unsynced);
        }

        state.ResumeTiming();
        longestTickMs = 0.0;
        ticks = 0;

        while (bridge.getRequestsFolder().getNumberOfChildFiles (juce::File::findFiles) > 0 && ticks < 10000)
        {
            const auto start = juce::Time::getMillisecondCounterHiRes();
            bridge.timerCallback();
            longestTickMs = std::max (longestTickMs, juce::Time::getMillisecondCounterHiRes() - start);
            ++ticks;
        }
    }

    state.counters["longest_tick_ms"] = longestTickMs;
    state.counters["ticks"] = (double) ticks;
}
} // namespace

BENCHMARK (BM_BridgeRoundTrip_Hosted)->Iterations (1)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (BM_BridgeFlood_Hosted)->Iterations (1)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (BM_BridgeFlood_LongestTick)->Iterations (1)->Unit (benchmark::kMillisecond)->UseRealTime();
