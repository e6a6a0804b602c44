#include "PaintCounter.h"

PaintCounter::PaintCounter (juce::Component& window)
{
    setInterceptsMouseClicks (false, false);
    window.addAndMakeVisible (*this);
    setBounds (window.getLocalBounds());
}

PaintCounter::~PaintCounter()
{
    if (auto* parent = getParentComponent())
        parent->removeChildComponent (this);
}

void PaintCounter::paint (juce::Graphics& g)
{
    ++paints;

    // The clip may be several rectangles (one paint serves every area repainted since the last): its bounds
    // would count the space between them too, so it is measured in runs of tiles along each row of tiles.
    const auto clip = g.getClipBounds();
    const auto firstX = clip.getX() - juce::negativeAwareModulo (clip.getX(), tileSize);
    const auto firstY = clip.getY() - juce::negativeAwareModulo (clip.getY(), tileSize);

    for (int y = firstY; y < clip.getBottom(); y += tileSize)
    {
        int runStart = -1;

        // One step past the right edge closes the last run.
        for (int x = firstX; x < clip.getRight() + tileSize; x += tileSize)
        {
            const auto touched = x < clip.getRight() && g.clipRegionIntersects ({ x, y, tileSize, tileSize });

            if (touched && runStart < 0)
                runStart = x;

            if (! touched && runStart >= 0)
            {
                const auto run = juce::Rectangle<int> (runStart, y, x - runStart, tileSize).getIntersection (clip);
                paintedArea += (std::int64_t) run.getWidth() * run.getHeight();
                paintedRegion.add (run);
                runStart = -1;
            }
        }
    }
}

void PaintCounter::reset() noexcept
{
    paints = 0;
    paintedArea = 0;
    paintedRegion.clear();
}
