#include "FuzzEntryPoints.h"
#include "model/InstrumentTables.h"
#include "model/JsonGuard.h"
#include "model/JsonHelpers.h"
#include "model/PortableProject.h"
#include "model/ProjectFile.h"
#include "model/ProjectFileList.h"
#include "model/SectionedProject.h"
#include "model/UserPatternFile.h"
#include "processor/PimbraAudioProcessor.h"
#include "processor/engine/PatternEngine.h"
#include "support/TemporaryUserFolders.h"

#include <benchmark/benchmark.h>
#include <juce_cryptography/juce_cryptography.h>

#include <algorithm>

// The outside inputs of the model's JSON readers at the worst shapes their limits accept, timed through the
// paths the plug-in takes with them: each must stay at or below 100 ms. Memory is reported as the process's
// peak resident size after the case ("peak_rss_MB"), which never falls: read it on a run of one case
// (--benchmark_filter).

namespace
{
juce::String repeated (const juce::String& text, int times) { return juce::String::repeatedString (text, times); }

double peakResidentMegabytes()
{
    for (const auto& line : juce::StringArray::fromLines (juce::File ("/proc/self/status").loadFileAsString()))
        if (line.startsWith ("VmHWM:"))
            return line.fromFirstOccurrenceOf (":", false, false).trim().getDoubleValue() / 1024.0;

    return 0.0;
}

double millisecondsOf (const std::function<void()>& work)
{
    const auto start = juce::Time::getMillisecondCounterHiRes();
    work();
    return juce::Time::getMillisecondCounterHiRes() - start;
}

double median (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    return values[values.size() / 2];
}

//==============================================================================
/** A row of 16 steps, each a group of the most sub-hits, as long as a portable row may be. */
juce::String denseRow (int variant)
{
    const char* const groups[] = { "[xgaxgaxga]", "[XGAxgaXGA]", "[aaxxggaax]", "[gxgxgxgxg]" };
    return repeated (groups[variant % 4], 16);
}

/** The largest portable project: the most sections of the most patterns, every name at its longest and
    every row of every pattern as dense as a row may be. Every value differs by one digit per variant. */
juce::var maximalPortableProject (int variant)
{
    juce::Array<juce::var> sections;

    for (int s = 0; s < PortableProject::maxSections; ++s)
    {
        juce::Array<juce::var> sequence;

        for (int p = 0; p < PortableProject::maxPatternsPerSection; ++p)
        {
            juce::DynamicObject::Ptr rows (new juce::DynamicObject());

            for (const auto* code : { "BD", "SN", "D1", "D2", "CH", "OH" })
                rows->setProperty (code, denseRow (s + p + variant));

            juce::DynamicObject::Ptr pattern (new juce::DynamicObject());
            const auto name =
                "Pattern " + juce::String (s) + "." + juce::String (p) + " v" + juce::String (variant) + " ";
            pattern->setProperty ("name", name + repeated ("n", PortableProject::maxNameBytes - name.length()));
            pattern->setProperty ("instruments", juce::var (rows.get()));
            sequence.add (juce::var (pattern.get()));
        }

        juce::DynamicObject::Ptr section (new juce::DynamicObject());
        const auto name = "Section " + juce::String (s) + " ";
        section->setProperty ("name", name + repeated ("s", PortableProject::maxNameBytes - name.length()));
        section->setProperty ("speed", 3);
        section->setProperty ("humanize", 40 + variant);
        section->setProperty ("drift", 30);
        section->setProperty ("chaos", 20);
        section->setProperty ("sequence", sequence);
        sections.add (juce::var (section.get()));
    }

    juce::DynamicObject::Ptr project (new juce::DynamicObject());
    project->setProperty ("activeSectionIndex", 0);
    project->setProperty ("sections", sections);
    return juce::var (project.get());
}

/** A project file's text: the envelope around the project, its description filling the file to the size
    limit. */
juce::String projectFileText (const juce::var& project)
{
    const auto withDescription = [&project] (const juce::String& description)
    {
        return juce::JSON::toString (
            ProjectFile::createEnvelope ("5f0c3a2e-8d4b-4c1a-9e7f-0123456789ab", "Largest", description, project),
            true,
            15);
    };

    const auto room = (int) Pimbra::maxJsonTextBytes - (int) withDescription ({}).getNumBytesAsUTF8();
    return withDescription (repeated ("d", room));
}

//==============================================================================
/** A bridge request that names this many member names no reader knows, spread over objects of the most
    members, each name new to the process. */
juce::String requestWithNewNames (const juce::String& prefix, int names)
{
    juce::StringArray objects;

    for (int first = 0; first < names; first += Pimbra::maxJsonObjectMembers - 1)
    {
        juce::StringArray members;

        for (int i = first; i < std::min (names, first + Pimbra::maxJsonObjectMembers - 1); ++i)
            members.add ("\"" + prefix + juce::String (i) + "\":" + juce::String (i));

        objects.add ("{" + members.joinIntoString (",") + "}");
    }

    return "{\"format\":\"ambrel-mcp-request\",\"version\":1,\"requestId\":\"fuzz-request\",\"instanceId\":\""
           + juce::String (PimbraFuzz::bridgeInstanceId) + "\",\"operation\":\"get_json\",\"createdAtMs\":"
           + juce::String (PimbraFuzz::bridgeClockMs - 10) + ",\"expiresAtMs\":"
           + juce::String (PimbraFuzz::bridgeClockMs + 60000) + ",\"extra\":[" + objects.joinIntoString (",") + "]}";
}

/** 100 bridge requests in a row, each with 4,080 member names no earlier one used: the parse of the first
    against the parse of the hundredth (median of three rounds), through the guarded parser (argument 0) or,
    for comparison, the framework's own (argument 1), whose names stay in its pool. The last counter is the
    bridge's whole answer to the hundredth request. */
void BM_BridgeRequestsWithNewMemberNames (benchmark::State& state)
{
    TemporaryUserFolders folders;
    PimbraFuzz::initialiseFramework();
    const bool framework = state.range (0) == 1;
    constexpr int requests = 100, namesPerRequest = 4080;
    std::vector<double> firsts, hundredths;
    double lastAnswerMs = 0.0;
    static int round = 0;

    for (auto _ : state)
    {
        for (int r = 0; r < 3; ++r, ++round)
        {
            std::vector<double> times;

            for (int i = 0; i < requests; ++i)
            {
                const auto text =
                    requestWithNewNames ("r" + juce::String (round) + "_" + juce::String (i) + "_", namesPerRequest);
                juce::var parsed;
                times.push_back (millisecondsOf (
                    [&] {
                        framework ? (void) juce::JSON::parse (text, parsed)
                                  : (void) Pimbra::parseGuardedJson (text, parsed);
                    }));
                benchmark::DoNotOptimize (parsed.isObject());

                if (! framework && i == requests - 1)
                {
                    const auto bytes = text.toRawUTF8();
                    lastAnswerMs = millisecondsOf (
                        [&] {
                            PimbraFuzz::answerBridgeRequest (reinterpret_cast<const uint8_t*> (bytes),
                                                             text.getNumBytesAsUTF8());
                        });
                }
            }

            firsts.push_back (times.front());
            hundredths.push_back (times.back());
        }
    }

    // The framework's names are no longer used by anything; later cases must not pay for them.
    juce::StringPool::getGlobalPool().garbageCollect();

    state.SetLabel (framework ? "framework parser (for comparison)" : "guarded parser");
    state.counters["first_ms"] = median (firsts);
    state.counters["hundredth_ms"] = median (hundredths);
    state.counters["hundredth_over_first"] = median (hundredths) / median (firsts);

    if (! framework)
        state.counters["answer_hundredth_ms"] = lastAnswerMs;

    state.counters["peak_rss_MB"] = peakResidentMegabytes();
}

/** A bridge set_json of the largest portable project into a processor, alternating between two versions
    so that every request changes the song. */
void BM_BridgeSetJsonMaximalProject (benchmark::State& state)
{
    TemporaryUserFolders folders;
    PimbraFuzz::initialiseFramework();
    PimbraAudioProcessor processor;
    auto& bridge = *processor.mcpBridge;
    bridge.stopTicking();
    const juce::var projects[] = { maximalPortableProject (0), maximalPortableProject (1) };
    juce::String responseId;
    auto revision = (juce::int64) 0;
    int count = 0;
    size_t requestBytes = 0;

    const auto makeRequest = [&] (int index)
    {
        juce::DynamicObject::Ptr request (new juce::DynamicObject());
        const auto now = juce::Time::currentTimeMillis();
        request->setProperty ("format", "ambrel-mcp-request");
        request->setProperty ("version", 1);
        request->setProperty ("requestId", "set-" + juce::String (index));
        request->setProperty ("instanceId", processor.getMcpInstanceId());
        request->setProperty ("operation", index < 0 ? "get_json" : "set_json");
        request->setProperty ("createdAtMs", now - 10);
        request->setProperty ("expiresAtMs", now + 600000);

        if (index >= 0)
        {
            request->setProperty ("project", projects[index % 2]);
            request->setProperty ("expectedRevision", revision);
            request->setProperty ("changeId", "change-" + juce::String (index));
        }

        const auto text = juce::JSON::toString (juce::var (request.get()), true);
        return juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8());
    };

    revision = (juce::int64) bridge.answerRequestBytes ("get", makeRequest (-1), responseId)["revision"];

    for (auto _ : state)
    {
        state.PauseTiming();
        const auto bytes = makeRequest (count);
        requestBytes = bytes.getSize();
        state.ResumeTiming();

        const auto response = bridge.answerRequestBytes ("set-" + juce::String (count), bytes, responseId);

        state.PauseTiming();

        if (! (bool) response["ok"])
            return state.SkipWithError (response["errorMessage"].toString().toRawUTF8());

        revision = (juce::int64) response["revision"];
        ++count;
        state.ResumeTiming();
    }

    state.counters["input_kB"] = (double) requestBytes / 1000.0;
    state.counters["peak_rss_MB"] = peakResidentMegabytes();
}

//==============================================================================
/** The project library's listing of a folder holding one project file of the largest size: the largest
    project, its description filling the file. */
void BM_ProjectLibraryListing (benchmark::State& state)
{
    TemporaryUserFolders folders;
    const auto folder = ProjectFileList::getProjectsFolder();
    folder.createDirectory();
    const auto text = projectFileText (maximalPortableProject (0));
    folder.getChildFile ("Largest.json").replaceWithText (text);

    for (auto _ : state)
        benchmark::DoNotOptimize (
            ProjectFileList::buildProjectEntries (ProjectFileList::listProjectFiles (folder)).size());

    state.counters["input_kB"] = (double) text.getNumBytesAsUTF8() / 1000.0;
    state.counters["peak_rss_MB"] = peakResidentMegabytes();
}

/** Opening that project file as the window does: read, parse, check the envelope and the project, and
    apply it to a processor (alternating between two versions so that each open changes the song). */
void BM_OpenProjectFile (benchmark::State& state)
{
    TemporaryUserFolders folders;
    PimbraFuzz::initialiseFramework();
    PimbraAudioProcessor processor;
    const auto folder = ProjectFileList::getProjectsFolder();
    folder.createDirectory();
    const juce::File files[] = { folder.getChildFile ("A.json"), folder.getChildFile ("B.json") };
    files[0].replaceWithText (projectFileText (maximalPortableProject (0)));
    files[1].replaceWithText (projectFileText (maximalPortableProject (1)));
    int count = 0;

    for (auto _ : state)
    {
        juce::MemoryBlock bytes;
        ProjectFileList::readProjectBytes (files[count++ % 2], folder, bytes);
        const auto envelope = ProjectFileList::parseProjectBytes (bytes);
        const auto project = envelope.getProperty ("project", {});

        if (ProjectFile::validateEnvelope (envelope).failed()
            || PimbraAudioProcessor::validatePortableProject (project).failed()
            || processor.applyPortableProject (project).failed())
            return state.SkipWithError ("the project file was refused");

        benchmark::DoNotOptimize (juce::SHA256 (bytes).toHexString());
    }

    state.counters["input_kB"] = (double) files[0].getSize() / 1000.0;
    state.counters["peak_rss_MB"] = peakResidentMegabytes();
}

//==============================================================================
/** The JSON panel's text of the densest project the panel takes: whole sections of patterns with their
    library section, the longest names and dense rows, as many as the host state can hold. */
juce::String densestPanelProjectText (PimbraAudioProcessor& processor)
{
    SongMode::SectionedProject project, fitting;
    project.sections.clear();

    for (int s = 0; s < PortableProject::maxSections; ++s)
    {
        SongMode::Section section;
        section.name = "Section " + juce::String (s);

        for (int p = 0; p < PortableProject::maxPatternsPerSection; ++p)
        {
            Pimbra::PatternData pattern;
            pattern.name = ("Pattern " + juce::String (s) + "." + juce::String (p) + " "
                            + repeated ("n", Pimbra::PatternLimits::maxNameBytes - 16))
                               .toStdString();
            pattern.section = repeated ("l", Pimbra::PatternLimits::maxNameBytes).toStdString();

            for (int row = 0; row < Pimbra::numInstrumentRows; ++row)
                pattern.instruments[row] = denseRow (s + p + row).toStdString();

            section.sequence.push_back (pattern);
        }

        project.sections.push_back (section);

        if (processor.session.applyProjectJson (project).failed())
            break;

        fitting = project;
    }

    return fitting.toJson (true);
}

/** The JSON panel's Apply of that text beneath the window: parse it, read the project, and apply it through the
    session, whose apply is its own check that the host state can hold it. */
void BM_JsonPanelApplyDenseProject (benchmark::State& state)
{
    TemporaryUserFolders folders;
    PimbraFuzz::initialiseFramework();
    PimbraAudioProcessor processor;
    const auto text = densestPanelProjectText (processor);
    int patterns = 0;

    for (auto _ : state)
    {
        const auto root = Pimbra::parseGuardedJson (text);
        SongMode::SectionedProject project;
        juce::String error;

        if (! Pimbra::isJsonObject (root) || ! project.parseJson (text, error)
            || processor.session.applyProjectJson (project).failed())
            return state.SkipWithError ("the panel's text was refused");

        patterns = 0;

        for (const auto& section : project.sections)
            patterns += (int) section.sequence.size();
    }

    state.counters["input_kB"] = (double) text.getNumBytesAsUTF8() / 1000.0;
    state.counters["patterns"] = patterns;
    state.counters["peak_rss_MB"] = peakResidentMegabytes();
}

//==============================================================================
/** The user pattern file at its limits: the most patterns, with names filling what the writer may write
    (argument 0), or as many patterns as the value limit lets through with six dense rows each (argument 1:
    ten values a pattern). */
std::vector<Pimbra::PatternData> patternsAtTheLimit (bool withRows)
{
    const auto count = withRows ? (Pimbra::maxJsonValues - 1) / 10 : Pimbra::UserPatternFile::maxPatterns;
    std::vector<Pimbra::PatternData> patterns;

    for (int i = 0; i < count; ++i)
    {
        Pimbra::PatternData pattern;
        pattern.section = "User";
        pattern.name = "Pattern " + std::to_string (i) + " ";

        if (withRows)
            for (int row = 0; row < Pimbra::numInstrumentRows; ++row)
                pattern.instruments[row] = denseRow (i + row).substring (0, 66).toStdString();
        else
            pattern.name += std::string (190, 'n');

        patterns.push_back (pattern);
    }

    return patterns;
}

void BM_UserPatternFile (benchmark::State& state, bool save)
{
    TemporaryUserFolders folders;
    PimbraFuzz::initialiseFramework();
    const auto patterns = patternsAtTheLimit (state.range (0) == 1);

    if (! Pimbra::UserPatternFile::save (patterns))
        return state.SkipWithError ("the patterns do not fit the file");

    PatternEngine engine;

    for (auto _ : state)
    {
        if (save)
            benchmark::DoNotOptimize (Pimbra::UserPatternFile::save (patterns));
        else
            engine.reloadPatternLibrary();
    }

    if (engine.getLibrary()->getUserIndices().size() != patterns.size())
        state.SkipWithError ("the file did not read back whole");

    state.SetLabel (state.range (0) == 1 ? "patterns with dense rows" : "patterns with long names");
    state.counters["patterns"] = (double) patterns.size();
    state.counters["file_kB"] = (double) Pimbra::UserPatternFile::getFile().getSize() / 1000.0;
    state.counters["peak_rss_MB"] = peakResidentMegabytes();
}
} // namespace

BENCHMARK (BM_BridgeRequestsWithNewMemberNames)->Arg (0)->Arg (1)->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_BridgeSetJsonMaximalProject)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_ProjectLibraryListing)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_OpenProjectFile)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_JsonPanelApplyDenseProject)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (BM_UserPatternFile, Reload, false)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (BM_UserPatternFile, Save, true)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond);
