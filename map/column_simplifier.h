// Dropping the points of a line that cannot change its picture.
#pragma once

#include <cstddef>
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

// Drops the points a straight line from the point kept before to a later one passes within
// `tolerance` of: on screen the line moves by at most that much, far less than a pen's width,
// while a long walk keeps a point every few pixels instead of four per pixel column. At most
// kSimplifyWindow points are dropped in a row, so the cost stays linear however the line runs.
void SimplifyWithin(std::vector<DevicePoint>& line, double tolerance);

// The most points SimplifyWithin drops between two it keeps.
inline constexpr std::size_t kSimplifyWindow = 24;

// Drops the points of a line that lie away beyond one edge of a width x height picture (by more
// than `margin`) together with the points either side of them: a line between two points beyond
// the same edge never comes into the picture, so a track mostly out of view keeps a few points
// where it leaves and comes back instead of every wiggle it makes out of sight.
void DropOutside(std::vector<DevicePoint>& line, double width, double height, double margin);

// Drops each point that falls in the same whole pixel as the point kept before it, keeping the
// line's last point; for text output, where every point costs bytes.
void MergeSamePixel(std::vector<DevicePoint>& line);

}  // namespace zelm::map
