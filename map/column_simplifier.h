// Dropping the points of a line that cannot change its picture.
#pragma once

#include <cstdint>
#include <vector>

#include "map/map_view.h"

namespace zelm::map {

// Reduces a polyline to at most four points per run of consecutive points in one device pixel
// column: the run's first and last point and its highest and lowest, in their original order.
// A line drawn through those covers the same pixels of that column as the full line, and joins
// its neighbours at the same points, so the picture is kept however many points the track has;
// a track of 65535 points fitted to 800 pixels keeps a few thousand.
//
// Everything left of the picture counts as one column and everything right of it as another: a
// line between two points on one side of the picture never crosses it.
class ColumnSimplifier {
public:
    // Columns of columnWidth (1 / device pixel ratio) over a picture of width pixels, appending
    // the kept points to out.
    ColumnSimplifier(double columnWidth, double width, std::vector<DevicePoint>& out);

    // Takes the next point of the line.
    void Add(DevicePoint p);

    // Ends the line, writing out the last run.
    void Finish();

private:
    std::int64_t ColumnOf(double x) const;
    void FlushRun();

    double columnWidth_;
    double width_;
    std::vector<DevicePoint>& out_;
    bool inRun_ = false;
    std::int64_t column_ = 0;
    std::uint32_t count_ = 0;
    DevicePoint first_, last_, low_, high_;
    std::uint32_t lowAt_ = 0, highAt_ = 0;
};

// Drops each point that falls in the same whole pixel as the point kept before it, keeping the
// line's last point; for text output, where every point costs bytes.
void MergeSamePixel(std::vector<DevicePoint>& line);

}  // namespace zelm::map
