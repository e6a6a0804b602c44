#include "HostedBridge.h"
#include "Vst3PluginHost.h"
#include "processor/PimbraAudioProcessor.h"
#include "support/TemporaryUserFolders.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>

namespace
{
constexpr int roundTripRequests = 200;
constexpr int floodRequests = 1000;

/** The bundle built here, or the one PIMBRA_BENCH_BUNDLE names, to compare another build. */
std::unique_ptr<Vst3PluginHost> loadHostedPimbra (benchmark::State& state)
{
    const auto* other = std::getenv ("PIMBRA_BENCH_BUNDLE");
    const juce::File bundle (other != nullptr && *other != 0 ? juce::String (other)
                                                             : juce::String (PIMBRA_VST3_BUNDLE_PATH));
    juce::String error;
    auto host = Vst3PluginHost::load (bundle, 48000.0, 512, error);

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

/** A backlog of request files already waiting when the timing starts (the argument: how many) against a
    hosted instance: the rate at which the first 1,000 are answered, against the rate a small backlog gets.
    The files are written under other names first and renamed in at once, so the bridge meets the whole
    backlog; what is left of it goes with the instance. */
void BM_BridgeBacklog_Hosted (benchmark::State& state)
{
    TemporaryUserFolders folders;
    auto host = loadHostedPimbra (state);
    HostedBridge bridge;

    if (host == nullptr || ! bridge.attach())
        return state.SkipWithError ("no hosted bridge");

    const auto queued = (int) state.range (0);
    const auto measured = std::min (queued, floodRequests);
    const auto responses = bridge.instanceFolder.getChildFile ("responses");
    double requestsPerSecond = 0.0;

    for (auto _ : state)
    {
        state.PauseTiming();
        responses.deleteRecursively();
        responses.createDirectory();
        std::vector<std::pair<juce::File, juce::File>> staged;

        for (int i = 0; i < queued; ++i)
        {
            auto request = bridge.make ("get_json");
            request->setProperty ("expiresAtMs", juce::Time::currentTimeMillis() + 3600000);
            const auto id = request->getProperty ("requestId").toString();
            bridge.write (id + ".staged", juce::JSON::toString (juce::var (request.get())));
            staged.emplace_back (bridge.requestFile (id + ".staged"), bridge.requestFile (id + ".json"));
        }

        for (const auto& [from, to] : staged)
            from.moveFileTo (to);

        state.ResumeTiming();
        const auto start = juce::Time::getMillisecondCounterHiRes();
        int answered = 0;

        // Counted every 20 ms, so that the counting itself takes little from the instance.
        while ((answered = responses.getNumberOfChildFiles (juce::File::findFiles, "*.json")) < measured
               && juce::Time::getMillisecondCounterHiRes() - start < 120000)
            juce::Thread::sleep (20);

        requestsPerSecond = answered * 1000.0 / (juce::Time::getMillisecondCounterHiRes() - start);
    }

    state.counters["queued"] = (double) queued;
    state.counters["requests_per_s"] = requestsPerSecond;
}

/** CPU time this process has used, in seconds (all threads). */
double processCpuSeconds()
{
    timespec used {};
    clock_gettime (CLOCK_PROCESS_CPUTIME_ID, &used);
    return (double) used.tv_sec + (double) used.tv_nsec / 1.0e9;
}

/** A hosted instance left idle with folders named "*.json" in its requests/ folder (the argument: how many):
    the share of a core the process uses over ten seconds once the folders have settled, while this thread
    sleeps. Without an open editor the plug-in's timers, its bridge among them, run on its own message thread,
    which is then nearly all that runs; the run without folders gives that loop's own cost. A request placed
    among the folders must then still be answered. */
void BM_BridgeIdleAmongFolders_Hosted (benchmark::State& state)
{
    TemporaryUserFolders folders;
    auto host = loadHostedPimbra (state);
    HostedBridge bridge;

    if (host == nullptr || ! bridge.attach())
        return state.SkipWithError ("no hosted bridge");

    const auto folderCount = (int) state.range (0);
    double cpuPercent = 0.0;

    for (int i = 0; i < folderCount; ++i)
        bridge.requestFile ("folder-" + juce::String (i) + ".json").createDirectory();

    for (auto _ : state)
    {
        // Past the time within which a folder's change is not trusted to show in its time.
        juce::Thread::sleep (3000);
        constexpr int windowMs = 10000;
        const auto startCpu = processCpuSeconds();
        juce::Thread::sleep (windowMs);
        cpuPercent = (processCpuSeconds() - startCpu) * 100000.0 / windowMs;
    }

    if (! (bool) bridge.send (bridge.make ("get_json"))["ok"])
        return state.SkipWithError ("a request among the folders was not answered");

    state.counters["folders"] = (double) folderCount;
    state.counters["process_cpu_percent"] = cpuPercent;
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
            bridge.tick();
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
BENCHMARK (BM_BridgeBacklog_Hosted)
    ->Arg (1000)
    ->Arg (3000)
    ->Arg (10000)
    ->Iterations (1)
    ->Unit (benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK (BM_BridgeIdleAmongFolders_Hosted)
    ->Arg (0)
    ->Arg (30000)
    ->Iterations (1)
    ->Unit (benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK (BM_BridgeFlood_LongestTick)->Iterations (1)->Unit (benchmark::kMillisecond)->UseRealTime();
