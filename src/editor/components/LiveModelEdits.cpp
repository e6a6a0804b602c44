/*
 * Routes every editor change to the live pattern engine through editLiveModel. editLiveModel
 * asserts that the caller does not hold the engine's spin lock, then takes modelLock and applies
 * the given lambda to liveEngine. Still under that lock, it stores -1 in playingChainSlot and then
 * returns the lambda's result. Of these edits, only setInstrumentChannel also takes engineLock,
 * nested inside modelLock. That keeps the order model lock first, spin lock second.
 */
#include "editor/components/LiveModelEdits.h"

#include "processor/PimbraAudioProcessor.h"

namespace LiveModelEdits
{
namespace
{
    template <typename Edit>
    auto editLiveModel (PimbraAudioProcessor& processor, Edit&& edit)
    {
        jassert (! processor.liveEngine.engineLock.isHeldByCurrentThread());
        const juce::ScopedLock modelScope (processor.modelLock);
        // `auto result` can't hold a void result, which is why the edits with nothing to report
        // return true.
        auto result = edit (processor.liveEngine);
        processor.playingChainSlot.store (-1);
        return result;
    }
} // namespace

void setStep (PimbraAudioProcessor& processor, int row, int step, int velocity)
{
    editLiveModel (processor,
                   [&] (PatternEngine& engine)
                   {
                       engine.setStep (row, step, velocity);
                       return true;
                   });
}

bool revertStep (PimbraAudioProcessor& processor, int row, int step)
{
    return editLiveModel (processor, [&] (PatternEngine& engine) { return engine.revertStep (row, step); });
}

void changeRatchet (PimbraAudioProcessor& processor, int row, int step, int delta)
{
    editLiveModel (processor,
                   [&] (PatternEngine& engine)
                   {
                       engine.changeRatchet (row, step, delta);
                       return true;
                   });
}

bool setInstrumentChannel (PimbraAudioProcessor& processor, int row, int channel)
{
    return editLiveModel (processor,
                          [&] (PatternEngine& engine)
                          {
                              const PatternEngine::ScopedLock lock (engine.engineLock);
                              return engine.profileStore.setInstrumentChannel (row, channel);
                          });
}

void setNoteLayerNote (PimbraAudioProcessor& processor, int row, int note)
{
    editLiveModel (processor,
                   [&] (PatternEngine& engine)
                   {
                       engine.setNoteLayerNote (row, note);
                       return true;
                   });
}
} // namespace LiveModelEdits
