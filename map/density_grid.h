// Where a track's points are, counted per pixel: how a track is drawn when its line would only
// paint the same pixels over and over.
#pragma once

#include <cstdint>
#include <vector>

#include "map/map_view.h"

namespace zelm::map {

// Counts of points per cell of a picture, over the smallest block of cells that holds them all.
// A cell is one device pixel; counts stop at 255, which is far past what a picture can tell apart.
struct DensityGrid {
    double cell = 1;              // a cell's side in picture units (1 / device pixel ratio)
    int left = 0, top = 0;        // the block's first column and row, in cells from the picture's corner
    int columns = 0, rows = 0;    // the block's size in cells (0: no point falls in the picture)
    std::vector<std::uint8_t> counts;  // row by row, columns * rows
    std::uint8_t most = 0;        // the largest count

    // The count of the block's cell at column c, row r (both from the block's corner).
    std::uint8_t At(int c, int r) const { return counts[static_cast<std::size_t>(r) * static_cast<std::size_t>(columns) + static_cast<std::size_t>(c)]; }
};

// Counts the points of `lines` that fall in a width x height picture, each as a square of
// `spot` x `spot` cells around it (so that one point shows as a dot the size of a track's pen).
DensityGrid CountPoints(const std::vector<std::vector<DevicePoint>>& lines, double width, double height,
                        double cell, int spot);

// Which parts of a picture a track's line would paint over and over: the picture cut into square
// blocks, each with the length of line that passes through it. Where a block holds far more line
// than its side, the line is a tangle there (a logger at rest, a scatter of bad fixes) and its
// points are better shown by density; elsewhere the same track is drawn as a line.
class TangleMap {
public:
    // Blocks of `block` units over a width x height picture.
    TangleMap(double width, double height, double block);

    // Adds each piece of the line to the blocks it passes through.
    void AddLine(const std::vector<DevicePoint>& line);

    // Whether p lies in a block holding more than `sides` times the block's side of line (a
    // point out of the picture never does).
    bool Tangled(DevicePoint p, double sides) const;

private:
    double width_, height_, block_;
    int columns_, rows_;
    std::vector<float> length_;  // line per block, row by row
};

// How much of the picture a line would paint: the lengths of its pieces that come near it, in
// picture units, each piece at most the picture's diagonal. Set against the picture's area it
// tells a track that would paint its pixels many times over (points far outnumbering pixels).
double PaintedLength(const std::vector<DevicePoint>& line, double width, double height);

}  // namespace zelm::map
