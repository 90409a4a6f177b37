/*
 * Turns a track's device points into per-pixel counts, and measures where and how much its line
 * would paint the picture. CountPoints stamps each point inside the picture as a square spot of
 * cells, and keeps counts only over the smallest block that holds every spot. TangleMap must get
 * every line through AddLine before Tangled is asked about any point, because a block's total
 * grows with each line added. PaintedLength needs no grid: it sums how much line comes near the
 * picture.
 */
#include "map/density_grid.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zelm::map {

DensityGrid CountPoints(const std::vector<std::vector<DevicePoint>>& lines, double width, double height,
                        double cell, int spot)
{
    DensityGrid grid;
    grid.cell = cell;
    // The negated tests make NaN fail as well, so a zero, negative or NaN size gives an empty
    // grid, with 0 columns and rows and no counts.
    if (!(cell > 0) || !(width > 0) || !(height > 0))
        return grid;
    // A spot below 1 counts as a single cell.
    spot = std::max(spot, 1);
    // A part cell at the far edge gets its own column or row: width 100.5 with cell 0.5 gives 201
    // columns.
    const int columns = static_cast<int>(std::ceil(width / cell)), rows = static_cast<int>(std::ceil(height / cell));
    // The cell of each point, and the block they span, in a first pass; counting in the second
    // needs only the block.
    std::vector<std::pair<int, int>> cells;
    // The bounds start past any real column and row, so the first point sets all four.
    int left = std::numeric_limits<int>::max(), top = left, right = -1, bottom = -1;
    // This is how far a spot reaches before its point's cell. Spot 3 gives 1, covering c-1..c+1.
    // Spot 4 also gives 1, so an even spot reaches one cell further after its point than before
    // it.
    const int before = (spot - 1) / 2;
    for (const auto& line : lines) {
        for (const DevicePoint& p : line) {
            if (!(p.x >= 0 && p.x < width && p.y >= 0 && p.y < height))
                continue;  // NaN too
            // This is the spot's first column, clamped to 0 near the left edge: with cell 1, spot
            // 3 and x 10.5, column 10 minus 1 gives 9.
            const int c = std::clamp(static_cast<int>(p.x / cell) - before, 0, columns - 1);
            const int r = std::clamp(static_cast<int>(p.y / cell) - before, 0, rows - 1);
            cells.emplace_back(c, r);
            left = std::min(left, c);
            top = std::min(top, r);
            // The spot's last column is cut at the picture's edge, and the stamping loop below
            // uses the same limit, so every stamped cell lies inside the block.
            right = std::max(right, std::min(c + spot, columns) - 1);
            bottom = std::max(bottom, std::min(r + spot, rows) - 1);
        }
    }
    if (cells.empty())
        return grid;
    grid.left = left;
    grid.top = top;
    grid.columns = right - left + 1;
    grid.rows = bottom - top + 1;
    // Counts cover only the block: picture row y is row y - top here, and picture column x is x -
    // left.
    grid.counts.assign(static_cast<std::size_t>(grid.columns) * static_cast<std::size_t>(grid.rows), 0);
    for (const auto& [c, r] : cells) {
        for (int y = r; y < std::min(r + spot, rows); ++y) {
            std::uint8_t* row = grid.counts.data() + static_cast<std::size_t>(y - top) * static_cast<std::size_t>(grid.columns);
            for (int x = c; x < std::min(c + spot, columns); ++x) {
                std::uint8_t& count = row[x - left];
                // Saturates at 255 rather than wrapping to 0.
                if (count < 255)
                    ++count;
            }
        }
    }
    // At least one cell was stamped by now, so most is at least 1.
    grid.most = *std::max_element(grid.counts.begin(), grid.counts.end());
    return grid;
}

// A non-positive or NaN block becomes 1, and even a non-positive size gets one column and one row.
// columns_ and rows_ read block_, which works because block_ is declared before them.
TangleMap::TangleMap(double width, double height, double block)
    : width_(width), height_(height), block_(block > 0 ? block : 1),
      columns_(std::max(1, static_cast<int>(std::ceil(width / block_)))),
      rows_(std::max(1, static_cast<int>(std::ceil(height / block_)))),
      length_(static_cast<std::size_t>(columns_) * static_cast<std::size_t>(rows_), 0.0f)
{
}

void TangleMap::AddLine(const std::vector<DevicePoint>& line)
{
    for (std::size_t i = 1; i < line.size(); ++i) {
        DevicePoint a = line[i - 1], b = line[i];
        // The part of the piece within the picture (Liang-Barsky); nothing for NaN.
        double from = 0, to = 1;
        const double dx = b.x - a.x, dy = b.y - a.y;
        const double p[4] = {-dx, dx, -dy, dy}, q[4] = {a.x, width_ - a.x, a.y, height_ - a.y};
        bool inside = std::isfinite(dx) && std::isfinite(dy);
        for (int k = 0; k < 4 && inside; ++k) {
            // A piece parallel to this edge stays in only if its start lies on the inner side.
            if (p[k] == 0) {
                inside = q[k] >= 0;
            } else {
                const double t = q[k] / p[k];
                if (p[k] < 0)
                    from = std::max(from, t);
                else
                    to = std::min(to, t);
                // Each edge can only narrow the range, and once from passes to, the piece misses
                // the picture.
                inside = from <= to;
            }
        }
        if (!inside)
            continue;
        // b is set before a, because both must be computed from the unclipped a.
        b = {a.x + to * dx, a.y + to * dy};
        a = {a.x + from * dx, a.y + from * dy};
        // Samples at most a block apart along it, both ends included (a point's own block must
        // hear of every piece that ends there), each carrying its share of the length.
        const double length = std::sqrt((b.x - a.x) * (b.x - a.x) + (b.y - a.y) * (b.y - a.y));
        // With length 20 and block 8 there are 3 steps, so 4 samples 6.67 apart, each adding 5;
        // the blocks together receive exactly the clipped length.
        const int steps = std::max(1, static_cast<int>(std::ceil(length / block_)));
        const auto share = static_cast<float>(length / (steps + 1));
        // In blocks, stepped by multiplication: a scatter's pieces cross a hundred blocks each,
        // and three divisions a sample were most of its layout.
        const double x0 = a.x / block_, y0 = a.y / block_;
        const double sx = (b.x - a.x) / block_ / steps, sy = (b.y - a.y) / block_ / steps;
        for (int k = 0; k <= steps; ++k) {
            // The clamp catches an end sample that lies exactly on the right or bottom edge, which
            // would otherwise index one past the last column or row.
            const int c = std::clamp(static_cast<int>(x0 + k * sx), 0, columns_ - 1);
            const int r = std::clamp(static_cast<int>(y0 + k * sy), 0, rows_ - 1);
            length_[static_cast<std::size_t>(r) * static_cast<std::size_t>(columns_) + static_cast<std::size_t>(c)] += share;
        }
    }
}

bool TangleMap::Tangled(DevicePoint p, double sides) const
{
    if (!(p.x >= 0 && p.x < width_ && p.y >= 0 && p.y < height_))
        return false;
    // The min stops a point just under the width from rounding into a column past the last.
    const int c = std::min(static_cast<int>(p.x / block_), columns_ - 1), r = std::min(static_cast<int>(p.y / block_), rows_ - 1);
    // With block 8 and sides 12, a block counts as tangled above 96 units of line.
    return length_[static_cast<std::size_t>(r) * static_cast<std::size_t>(columns_) + static_cast<std::size_t>(c)] >
           sides * block_;
}

double PaintedLength(const std::vector<DevicePoint>& line, double width, double height)
{
    const double diagonal = std::hypot(width, height);
    double length = 0;
    for (std::size_t i = 1; i < line.size(); ++i) {
        const DevicePoint a = line[i - 1], b = line[i];
        // A piece whose box misses the picture paints none of it.
        if (std::max(a.x, b.x) < 0 || std::min(a.x, b.x) > width || std::max(a.y, b.y) < 0 ||
            std::min(a.y, b.y) > height)
            continue;
        const double piece = std::sqrt((b.x - a.x) * (b.x - a.x) + (b.y - a.y) * (b.y - a.y));
        // A piece with an infinite or NaN length adds nothing. A long piece adds at most the
        // diagonal, which is 500 in a 300 x 400 picture.
        if (std::isfinite(piece))
            length += std::min(piece, diagonal);
    }
    return length;
}

}  // namespace zelm::map
