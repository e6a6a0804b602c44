#include "editor/PimbraAudioProcessorEditor.h"
#include "gui/support/VirtualDisplay.h"
#include "processor/PimbraAudioProcessor.h"
#include "support/IsolatedUserFolders.h"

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
        processor.edits.loadPattern (pattern);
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
