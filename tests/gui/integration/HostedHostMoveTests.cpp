#include "gui/support/GuiTestBench.h"
#include "integration/HostedBridge.h"
#include "integration/HostedPimbra.h"
#include "kit/services/TelemetryClient.h"
#include "processor/PimbraAudioProcessor.h"
#include "support/TestPatterns.h"

#include <atomic>
#include <functional>

namespace
{
/** Song changes (VST3 setDirty) the host hears from the hosted instance. */
struct SongChangeCounter final : public juce::AudioProcessorListener
{
    std::atomic<int> songChanges { 0 };

    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}

    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        if (details.nonParameterStateChanged)
            songChanges.fetch_add (1);
    }
};

std::unique_ptr<juce::XmlElement> stateDocument (const juce::MemoryBlock& state)
{
    return juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
}

/** The active section of the saved project, as its JSON stores it (groove amounts in percent). */
juce::var savedActiveSection (const juce::MemoryBlock& state)
{
    const auto document = stateDocument (state);

    if (document == nullptr)
        return {};

    const auto* projectElement = document->getChildByName ("SectionedProject");

    if (projectElement == nullptr)
        return {};

    const auto project = juce::JSON::parse (projectElement->getStringAttribute ("jsonPayload"));
    const auto* sections = project["sections"].getArray();
    const auto active = (int) project["activeSectionIndex"];

    if (sections == nullptr || ! juce::isPositiveAndBelow (active, sections->size()))
        return {};

    return sections->getReference (active);
}

/** What the host does, in real time, while the plug-in's message loop runs. */
class HostedHostMoveTest : public HostedPimbraTest
{
protected:
    static constexpr int settleMs = 600; // the follower's ticks, and a late notice, arrive within this

    void SetUp() override
    {
        HostedPimbraTest::SetUp();

        // The first-run welcome would cover the window; the settings file is the user's, shared by both.
        ambrel::TelemetryClient (PimbraAudioProcessor::makeTelemetryConfig (juce::AudioProcessor::wrapperType_VST3))
            .markWelcomeSeen();

        PIMBRA_RESTORE_PROJECT (
            TestPatterns::project ({ { TestPatterns::make ("Groove", { { 0, "x...x...x...x..." } }) },
                                     { TestPatterns::make ("Break", { { 1, "....x.......x..." } }) } }));
        start = host->getState();
        host->getPlugin().addListener (&counter);
    }

    void TearDown() override
    {
        if (host != nullptr)
            host->getPlugin().removeListener (&counter);

        window.reset();
        GuiTestBench::pumpMessages (20);
        HostedPimbraTest::TearDown();
    }

    /** Runs the message loop (and, while the transport plays, host blocks) for the time given. */
    void runFor (int milliseconds)
    {
        const auto end = juce::Time::getMillisecondCounterHiRes() + milliseconds;
        std::vector<HostedMidiEvent> events;

        do
        {
            if (transport.isPlaying)
                host->processBlock (transport, events);

            HostedBridge::handleHostMessages();
            juce::Thread::sleep (1);
        } while (juce::Time::getMillisecondCounterHiRes() < end);
    }

    void openWindow()
    {
        window.reset (host->getPlugin().createEditorIfNeeded());
        ASSERT_NE (window, nullptr);
        window->addToDesktop (juce::ComponentPeer::windowIsTemporary);
        window->setVisible (true);
    }

    /** A host move of the named parameter (normalised value), as automation makes it. */
    void move (const char* name, float value) { ASSERT_TRUE (host->setParameter (name, value)) << name; }

    struct Outcome
    {
        int songChanges = 0;
        juce::MemoryBlock saved;
    };

    /** From the start state: the window opened (or not), the host's actions, a settled save. */
    Outcome run (const juce::MemoryBlock& from, bool windowOpen, const std::function<void()>& actions)
    {
        transport = {};
        transport.tempo = 120.0;
        host->setState (from);
        runFor (settleMs);

        const auto before = counter.songChanges.load();

        if (windowOpen)
            openWindow();

        runFor (100);
        actions();
        transport.isPlaying = false;
        runFor (settleMs);

        Outcome outcome;
        outcome.songChanges = counter.songChanges.load() - before;
        outcome.saved = host->getState();
        window.reset();
        runFor (50);
        return outcome;
    }

    SongChangeCounter counter;
    juce::MemoryBlock start;
    std::unique_ptr<juce::AudioProcessorEditor> window;
};
} // namespace

TEST_F (HostedHostMoveTest, WhatTheHostMakesTellsItNothingAndSavesAlikeWithTheWindowOpenOrClosed)
{
    // The plug-in may tell the host from its own message thread, which JUCE's hosting allows with an assertion.
    const ScopedOffThreadRestartAllowance restarts;

    // A staged edit whose project equals its baseline, as a host may restore it.
    auto stagedUnchanged = stateDocument (start);
    ASSERT_NE (stagedUnchanged, nullptr);
    stagedUnchanged->setAttribute ("patternBufferDirty", "1");
    auto* baseline = stagedUnchanged->createNewChildElement ("DirtyProjectBaseline");
    baseline->setAttribute ("jsonPayload",
                            stagedUnchanged->getChildByName ("SectionedProject")->getStringAttribute ("jsonPayload"));
    juce::MemoryBlock stagedState;
    juce::AudioProcessor::copyXmlToBinary (*stagedUnchanged, stagedState);

    const char* const groove[] = { "Humanize", "Drift", "Chaos", "Speed" };

    struct Case
    {
        const char* what;
        const juce::MemoryBlock* from;
        std::function<void()> actions;
    };

    const Case cases[] = {
        { "stopped: single moves 300 ms apart",
          &start,
          [&]
          {
              for (int index = 0; index < 4; ++index)
              {
                  move (groove[index], 0.25f * (float) (index + 1));
                  runFor (300);
              }
          } },
        { "stopped: two moves within one follower tick, three pairs",
          &start,
          [&]
          {
              for (int pair = 0; pair < 3; ++pair)
              {
                  move (groove[pair], 0.3f);
                  runFor (8);
                  move (groove[pair], 0.6f);
                  runFor (300);
              }
          } },
        { "stopped: a 20-move drag, 16 ms apart",
          &start,
          [&]
          {
              for (int step = 1; step <= 20; ++step)
              {
                  move ("Humanize", 0.04f * (float) step);
                  runFor (16);
              }
          } },
        { "playing: 10 moves 300 ms apart",
          &start,
          [&]
          {
              transport.isPlaying = true;

              for (int step = 1; step <= 10; ++step)
              {
                  move (groove[step % 4], 0.09f * (float) step);
                  runFor (300);
              }
          } },
        { "playing: a 1 s automation ramp of 100 moves",
          &start,
          [&]
          {
              transport.isPlaying = true;

              for (int step = 1; step <= 100; ++step)
              {
                  move ("Drift", 0.01f * (float) step);
                  runFor (10);
              }
          } },
        { "a restore of the host's song", &start, [&] { host->setState (start); } },
        { "a restored staged edit equal to its baseline, left alone (the window opening in the open column)",
          &stagedState,
          [] {} },
    };

    for (const auto& testCase : cases)
    {
        SCOPED_TRACE (testCase.what);
        const auto closed = run (*testCase.from, false, testCase.actions);
        const auto open = run (*testCase.from, true, testCase.actions);

        EXPECT_EQ (closed.songChanges, 0);
        EXPECT_EQ (open.songChanges, 0);

        const auto closedDocument = stateDocument (closed.saved);
        const auto openDocument = stateDocument (open.saved);
        ASSERT_NE (closedDocument, nullptr);
        ASSERT_NE (openDocument, nullptr);
        EXPECT_EQ (closedDocument->toString(), openDocument->toString());
    }
}

TEST_F (HostedHostMoveTest, ASaveRightAfterAHostMoveHoldsItInItsSection)
{
    for (const auto windowOpen : { false, true })
    {
        SCOPED_TRACE (windowOpen ? "window open" : "window closed");
        host->setState (start);
        runFor (settleMs);

        if (windowOpen)
            openWindow();

        runFor (100);

        // The move reaches the plug-in with the next block; the save comes before its message loop runs again.
        move ("Humanize", 0.37f);
        std::vector<HostedMidiEvent> events;
        host->processBlock (transport, events);
        const auto saved = host->getState();

        // The project's JSON holds the groove amounts in percent.
        EXPECT_NEAR ((double) savedActiveSection (saved)["humanize"], 37.0, 1.0e-3);

        window.reset();
        runFor (50);
    }
}
