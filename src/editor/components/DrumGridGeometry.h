#pragma once

#include <vector>

/** The step grid's geometry: pixel edges for drawing and the cell under a pointer. Pure functions. */
namespace DrumGridGeometry
{
/** Instrument rows shown, BD to OH. */
constexpr int rowCount = 6;

/** count + 1 edges: edge i = i * length / count, rounded to the nearest whole pixel (halves away from
    zero). An empty list for count below 1. */
std::vector<float> computeColumnEdges (int length, int count);

/** Row and column of a grid cell; -1, -1 for none. */
struct Cell
{
    int row = -1;
    int column = -1;

    bool isValid() const { return row >= 0 && column >= 0; }
    bool operator== (const Cell& other) const { return row == other.row && column == other.column; }
    bool operator!= (const Cell& other) const { return ! operator== (other); }
};

/** The cell under a pointer at (x, y) in a grid of width x height pixels with columnCount columns:
    row = trunc (y / (height / 6)), column = trunc (x / (width / columnCount)); none outside 0..5 and
    0..columnCount - 1, or when the grid has no area. */
Cell cellAt (float x, float y, int width, int height, int columnCount);
} // namespace DrumGridGeometry
