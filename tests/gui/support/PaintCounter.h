#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>

/** Counts the paint work of a window shown on the desktop: a transparent child laid over the window's whole
    area as its top-most child, so JUCE paints it whenever any part of the window under it is painted. Each
    paint adds one call and the region it painted, in the window's own pixels, measured in tiles of
    `tileSize` pixels (a tile counts when the paint's clip region touches it). Message thread only.
*/
class PaintCounter : public juce::Component
{
public:
    static constexpr int tileSize = 4;

    /** Joins the window as its last child, covering it; the window must outlive this object. */
    explicit PaintCounter (juce::Component& window);
    ~PaintCounter() override;

    void paint (juce::Graphics& g) override;

    std::int64_t getPaintCount() const noexcept { return paints; }

    /** Pixels painted since the last reset, counted once per paint that covered them. */
    std::int64_t getPaintedArea() const noexcept { return paintedArea; }

    /** Everything painted since the last reset. */
    const juce::RectangleList<int>& getPaintedRegion() const noexcept { return paintedRegion; }

    void reset() noexcept;

private:
    std::int64_t paints = 0;
    std::int64_t paintedArea = 0;
    juce::RectangleList<int> paintedRegion;
};
