#include "map/column_simplifier.h"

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
