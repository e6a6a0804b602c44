/*
 * Pure mapping between the step grid and pixels: rounded column edges for drawing, and the reverse
 * lookup from a pointer position to a row and column.
 */
#include "editor/components/DrumGridGeometry.h"

#include <cmath>

namespace DrumGridGeometry
{
std::vector<float> computeColumnEdges (int length, int count)
{
    std::vector<float> edges;

    if (count < 1)
        return edges;

    edges.reserve ((size_t) count + 1);

    for (int i = 0; i <= count; ++i)
        edges.push_back ((float) std::round ((double) i * (double) length / (double) count));

    return edges;
}

Cell cellAt (float x, float y, int width, int height, int columnCount)
{
    if (width <= 0 || height <= 0 || columnCount < 1)
        return {};

    const auto rowHeight = (float) height / (float) rowCount;
    const auto columnWidth = (float) width / (float) columnCount;
    const auto rowValue = std::trunc (y / rowHeight);
    const auto columnValue = std::trunc (x / columnWidth);

    // A NaN or infinite coordinate gives no cell instead of an undefined cast to int.
    if (! std::isfinite (rowValue) || ! std::isfinite (columnValue))
        return {};

    if (rowValue < 0.0f || rowValue >= (float) rowCount || columnValue < 0.0f || columnValue >= (float) columnCount)
        return {};

    return { (int) rowValue, (int) columnValue };
}
} // namespace DrumGridGeometry
