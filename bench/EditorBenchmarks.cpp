#include "editor/PimbraAudioProcessorEditor.h"
#include "gui/support/PaintCounter.h"
#include "gui/support/VirtualDisplay.h"
#include "model/ProjectFileList.h"
#include "processor/PimbraAudioProcessor.h"
#include "support/IsolatedUserFolders.h"
#include "support/MessageLoop.h"

#include <benchmark/benchmark.h>

namespace
{
/** A processor with a four-row pattern loaded, and its window at scale 1.0. */
struct OpenWindow
{
    OpenWindow()
    {
        Pimbra::PatternData pattern;
        pattern.name = "Bench";
        pattern.section = "Bench";
        pattern.instruments = { { 0, "x...x...x...x..." },
                                { 1, "....x.......x..." },
                                { 4, "xxxxxxxxxxxxxxxx" },
                                { 5, "..3...[ga].....a" } };
        processor.session.applyPatternJson (pattern, {});
        processor.telemetryClient.markWelcomeSeen(); // the window as it is used, not the first-run welcome
        editor.reset (dynamic_cast<PimbraAudioProcessorEditor*> (processor.createEditor()));
        editor->setSize (PimbraAudioProcessorEditor::designWidth, PimbraAudioProcessorEditor::designHeight);
    }

    PimbraAudioProcessor processor;
    std::unique_ptr<PimbraAudioProcessorEditor> editor;
};

/** One 33 ms tick of the window when nothing changed: counters, parameters, the status line. It runs 30 times a
    second on the host's UI thread. */
void EditorTimerTick (benchmark::State& state)
{
    OpenWindow window;
    for (auto _ : state)
        window.editor->timerCallback();
}
BENCHMARK (EditorTimerTick);

/** One tick that also shows a hover hint and follows a mute change, the busiest ordinary tick. */
void EditorTimerTickWithHintAndMute (benchmark::State& state)
{
    OpenWindow window;
    auto* mute = window.processor.parameters.getParameter ("muteSN");
    bool muted = false;

    for (auto _ : state)
    {
        muted = ! muted;
        mute->setValueNotifyingHost (muted ? 1.0f : 0.0f);
        window.editor->setHoverHint (muted ? "Snare [MUTED]" : "Snare - click to mute");
        window.editor->timerCallback();
    }
}
BENCHMARK (EditorTimerTickWithHintAndMute);

/** A host transport that plays at 120 bpm in 4/4 and moves on by each block it is asked for. */
struct PlayingTransport : public juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        const auto quarterNotes = (double) samples / sampleRate * 2.0;
        info.setIsPlaying (true);
        info.setBpm (120.0);
        info.setTimeSignature (juce::AudioPlayHead::TimeSignature { 4, 4 });
        info.setTimeInSamples (samples);
        info.setPpqPosition (quarterNotes);
        info.setPpqPositionOfLastBarStart (std::floor (quarterNotes / 4.0) * 4.0);
        return info;
    }

    static constexpr double sampleRate = 48000.0;
    std::int64_t samples = 0;
};

/** Calls the processor's audio callback on the message thread every 10 ms with a 10 ms block, as a host's audio
    thread would while its transport plays. */
struct PlayingHost : private juce::Timer
{
    explicit PlayingHost (PimbraAudioProcessor& processorToPlay) : processor (processorToPlay)
    {
        processor.setPlayConfigDetails (0, 2, PlayingTransport::sampleRate, blockSize);
        processor.prepareToPlay (PlayingTransport::sampleRate, blockSize);
        processor.setPlayHead (&transport);
        audio.setSize (2, blockSize);
        midi.ensureSize (4096);
        startTimer (10);
    }

    ~PlayingHost() override
    {
        stopTimer();
        processor.setPlayHead (nullptr);
        processor.releaseResources();
    }

    void timerCallback() override
    {
        midi.clear();
        processor.processBlock (audio, midi);
        transport.samples += blockSize;
    }

    static constexpr int blockSize = 480;
    PimbraAudioProcessor& processor;
    PlayingTransport transport;
    juce::AudioBuffer<float> audio;
    juce::MidiBuffer midi;
};

/** Paint work of an open window on the desktop of the private display while its timers run in real time: the
    paints and the painted area per second, counted by a PaintCounter laid over the window, at the window scale
    the argument gives in percent. The pointer stays still; the transport is stopped or plays. */
void measurePaintWork (benchmark::State& state, bool transportPlays)
{
    constexpr int measuredMilliseconds = 1000;
    OpenWindow window;
    auto& editor = *window.editor;
    const auto scale = (double) state.range (0) / 100.0;
    editor.setSize (juce::roundToInt (PimbraAudioProcessorEditor::designWidth * scale),
                    juce::roundToInt (PimbraAudioProcessorEditor::designHeight * scale));
    editor.addToDesktop (juce::ComponentPeer::windowIsTemporary);
    editor.setVisible (true);

    std::unique_ptr<PlayingHost> host;
    if (transportPlays)
        host = std::make_unique<PlayingHost> (window.processor);

    PaintCounter counter (editor);
    dispatchMessagesFor (300); // the first paint of a new window is not the steady state
    counter.reset();

    double seconds = 0.0;
    for (auto _ : state)
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        dispatchMessagesFor (measuredMilliseconds);
        seconds += (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
    }

    host.reset();
    editor.removeFromDesktop();

    const auto windowArea = (double) editor.getWidth() * (double) editor.getHeight();
    state.counters["paints_per_s"] = (double) counter.getPaintCount() / seconds;
    state.counters["painted_px_per_s"] = (double) counter.getPaintedArea() / seconds;
    state.counters["windows_per_s"] = (double) counter.getPaintedArea() / windowArea / seconds;
}

/** An open window with the transport stopped and the pointer still: it should paint nothing. */
void EditorPaintWorkIdle (benchmark::State& state) { measurePaintWork (state, false); }
BENCHMARK (EditorPaintWorkIdle)->Arg (100)->Arg (200)->Iterations (1)->Unit (benchmark::kMillisecond);

/** An open window while the host plays: the playheads and the chain strip's playing marker move. */
void EditorPaintWorkPlaying (benchmark::State& state) { measurePaintWork (state, true); }
BENCHMARK (EditorPaintWorkPlaying)->Arg (100)->Arg (200)->Iterations (1)->Unit (benchmark::kMillisecond);

/** One full repaint of the whole window at scale 1.0 into an image, as the host's first paint after opening. */
void EditorFullRepaint (benchmark::State& state)
{
    OpenWindow window;
    juce::Image image (juce::Image::ARGB,
                       PimbraAudioProcessorEditor::designWidth,
                       PimbraAudioProcessorEditor::designHeight,
                       true);

    for (auto _ : state)
    {
        juce::Graphics g (image);
        window.editor->paintEntireComponent (g, false);
        benchmark::DoNotOptimize (image.getPixelAt (5, 5));
    }
}
BENCHMARK (EditorFullRepaint)->Unit (benchmark::kMicrosecond);

/** The largest song a project file holds (32 sections of 16 patterns, every row of 16 steps busy, long names), or a
    song of one pattern. */
SongMode::SectionedProject projectFileSong (bool largest)
{
    SongMode::SectionedProject project;
    const auto sections = largest ? 32 : 1;
    const auto patterns = largest ? 16 : 1;

    for (int section = 0; section < sections; ++section)
    {
        SongMode::Section made;
        made.name = "Section " + juce::String (section + 1);

        for (int slot = 0; slot < patterns; ++slot)
        {
            Pimbra::PatternData pattern;
            pattern.name = "Pattern " + std::to_string (section) + "." + std::to_string (slot) + std::string (48, 'p');
            pattern.section = "Bench";

            for (int row = 0; row < 6; ++row)
                pattern.instruments[row] = "x.x.xx.x..xx.x.x";

            made.sequence.push_back (std::move (pattern));
        }

        project.sections.push_back (std::move (made));
    }

    return project;
}

/** A window open on a song loaded from a project file (Arg 0: one pattern; Arg 1: the largest song a file holds). */
struct WindowWithProjectFile : OpenWindow
{
    explicit WindowWithProjectFile (bool largest)
    {
        processor.session.openProject (projectFileSong (largest));
        ProjectFileSession::SaveRequest request;
        request.name = largest ? "Largest" : "Small";
        request.target = ProjectFileList::projectFileForName (ProjectFileList::getProjectsFolder(), request.name);
        request.overwrite = true;
        loaded = processor.projectFiles.save (request).done && processor.projectFiles.load (request.target).done;
    }

    bool loaded = false;
};

/** One idle tick of the window with a project file loaded: the dirty mark it keeps current is a read of the session's
    revision, so the largest song costs what the smallest does. */
void EditorIdleTickWithProjectFile (benchmark::State& state)
{
    WindowWithProjectFile window (state.range (0) == 1);

    if (! window.loaded)
    {
        state.SkipWithError ("the project file was not saved and loaded");
        return;
    }

    for (auto _ : state)
        window.editor->timerCallback();

    state.counters["dirty"] = window.processor.projectFiles.isDirty() ? 1.0 : 0.0;
}
BENCHMARK (EditorIdleTickWithProjectFile)->Arg (0)->Arg (1)->Unit (benchmark::kMicrosecond);

/** The session's dirty check alone, for either song. */
void ProjectFileDirtyCheck (benchmark::State& state)
{
    WindowWithProjectFile window (state.range (0) == 1);

    for (auto _ : state)
        benchmark::DoNotOptimize (window.processor.projectFiles.isDirty());
}
BENCHMARK (ProjectFileDirtyCheck)->Arg (0)->Arg (1)->Unit (benchmark::kMicrosecond);

/** What the window's dirty check did every 500 ms before the dirty state was a revision: the whole project as JSON
    text (then compared with the text saved). The yardstick for the two above. */
void ProjectJsonOfTheFormerDirtyCheck (benchmark::State& state)
{
    WindowWithProjectFile window (state.range (0) == 1);

    for (auto _ : state)
        benchmark::DoNotOptimize (juce::JSON::toString (window.processor.exportPortableProject(), false, 15));
}
BENCHMARK (ProjectJsonOfTheFormerDirtyCheck)->Arg (0)->Arg (1)->Unit (benchmark::kMicrosecond);
} // namespace

int main (int argc, char** argv)
{
    const auto isolatedHome = isolateUserFolders();
    if (isolatedHome.empty())
        return 1;

    int result = 0;
    {
        VirtualDisplay display;
        if (! display.isAvailable())
            return 1;

        juce::ScopedJuceInitialiser_GUI juceInitialiser;
        benchmark::Initialize (&argc, argv);
        if (benchmark::ReportUnrecognizedArguments (argc, argv))
            return 1;

        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    }

    juce::File (isolatedHome).deleteRecursively();
    return result;
}
