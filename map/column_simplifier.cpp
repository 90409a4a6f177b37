#include "map/column_simplifier.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zelm::map {

ColumnSimplifier::ColumnSimplifier(double columnWidth, double width, std::vector<DevicePoint>& out)
    : columnWidth_(columnWidth), width_(width), out_(out)
{
}

std::int64_t ColumnSimplifier::ColumnOf(double x) const
{
    if (!(x >= 0))  // NaN too: it cannot be drawn, so it goes with the points left of the picture
        return std::numeric_limits<std::int64_t>::min();
    if (x >= width_)
        return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(x / columnWidth_);
}

void ColumnSimplifier::Add(DevicePoint p)
{
    const std::int64_t column = ColumnOf(p.x);
    if (inRun_ && column == column_) {
        ++count_;
        last_ = p;
        if (p.y < low_.y) {
            low_ = p;
            lowAt_ = count_;
        }
        if (p.y > high_.y) {
            high_ = p;
            highAt_ = count_;
        }
        return;
    }
    FlushRun();
    inRun_ = true;
    column_ = column;
    count_ = 0;
    first_ = last_ = low_ = high_ = p;
    lowAt_ = highAt_ = 0;
}

void ColumnSimplifier::FlushRun()
{
    if (!inRun_)
        return;
    inRun_ = false;
    out_.push_back(first_);
    if (count_ == 0)
        return;
    // The extremes in the order the line reaches them; one that is the first or last point is
    // already kept.
    const bool lowFirst = lowAt_ <= highAt_;
    const std::uint32_t at[2] = {lowFirst ? lowAt_ : highAt_, lowFirst ? highAt_ : lowAt_};
    const DevicePoint point[2] = {lowFirst ? low_ : high_, lowFirst ? high_ : low_};
    for (int i = 0; i < 2; ++i) {
        if (at[i] != 0 && at[i] != count_ && (i == 0 || at[1] != at[0]))
            out_.push_back(point[i]);
    }
    out_.push_back(last_);
}

void ColumnSimplifier::Finish() { FlushRun(); }

namespace {

// The square of p's distance from the segment a-b.
double DistanceSquared(DevicePoint p, DevicePoint a, DevicePoint b)
{
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double length = dx * dx + dy * dy;
    double t = length > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / length : 0;
    t = std::clamp(t, 0.0, 1.0);
    const double ex = a.x + t * dx - p.x, ey = a.y + t * dy - p.y;
    return ex * ex + ey * ey;
}

}  // namespace

void SimplifyWithin(std::vector<DevicePoint>& line, double tolerance)
{
    const std::size_t n = line.size();
    if (n < 3 || !(tolerance > 0))
        return;
    const double limit = tolerance * tolerance;
    // Written in place: the kept points never overtake the one being looked at.
    std::size_t kept = 1, anchor = 0;
    for (std::size_t end = 2; end < n;) {
        bool near = end - anchor <= kSimplifyWindow + 1;
        for (std::size_t k = anchor + 1; near && k < end; ++k)
            near = DistanceSquared(line[k], line[anchor], line[end]) <= limit;
        if (near) {
            ++end;
            continue;
        }
        anchor = end - 1;
        line[kept++] = line[anchor];
        end = anchor + 2;
    }
    line[kept++] = line[n - 1];
    line.resize(kept);
}

void DropOutside(std::vector<DevicePoint>& line, double width, double height, double margin)
{
    const std::size_t n = line.size();
    if (n < 3)
        return;
    // Which edges a point lies beyond, a bit each; NaN lies beyond none, so it is kept.
    const auto beyond = [&](const DevicePoint& p) {
        return (p.x < -margin ? 1u : 0u) | (p.x > width + margin ? 2u : 0u) | (p.y < -margin ? 4u : 0u) |
               (p.y > height + margin ? 8u : 0u);
    };
    std::size_t kept = 1;
    // The edges that the kept point and every point dropped since lie beyond.
    unsigned run = beyond(line[0]);
    unsigned here = beyond(line[1]);
    for (std::size_t i = 1; i + 1 < n; ++i) {
        const unsigned next = beyond(line[i + 1]);
        // The kept point, those dropped since, this one and the next all beyond one edge: the
        // line from the kept point straight to the next stays beyond it, as the pieces did.
        if ((run & here & next) == 0) {
            line[kept++] = line[i];
            run = here;
        } else {
            run &= here;
        }
        here = next;
    }
    line[kept++] = line[n - 1];
    line.resize(kept);
}

void MergeSamePixel(std::vector<DevicePoint>& line)
{
    if (line.size() < 3)
        return;
    const auto pixel = [](const DevicePoint& p) { return std::pair{std::floor(p.x), std::floor(p.y)}; };
    std::size_t kept = 1;
    for (std::size_t i = 1; i + 1 < line.size(); ++i) {
        if (pixel(line[i]) != pixel(line[kept - 1]))
            line[kept++] = line[i];
    }
    // The last point stays, so the line ends exactly where the track does.
    line[kept++] = line.back();
    line.resize(kept);
}

}  // namespace zelm::map
