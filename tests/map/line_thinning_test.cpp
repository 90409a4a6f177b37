// What the picture keeps of a long track: points dropped within a tolerance, wiggles out of view,
// and the density picture of a track whose line would only paint the same pixels over and over.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#include "map/column_simplifier.h"
#include "map/density_grid.h"
#include "map/map_layout.h"
#include "map/map_scene.h"
#include "map/map_track.h"

namespace zelm::map {
namespace {

double DistanceToSegment(DevicePoint p, DevicePoint a, DevicePoint b)
{
    const double dx = b.x - a.x, dy = b.y - a.y, length = dx * dx + dy * dy;
    const double t = length > 0 ? std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / length, 0.0, 1.0) : 0;
    return std::hypot(a.x + t * dx - p.x, a.y + t * dy - p.y);
}

// The index in `line` of each point of `kept`, which must be an ordered subsequence of it.
std::vector<std::size_t> Positions(const std::vector<DevicePoint>& line, const std::vector<DevicePoint>& kept)
{
    std::vector<std::size_t> at;
    std::size_t j = 0;
    for (const DevicePoint& q : kept) {
        while (j < line.size() && (line[j].x != q.x || line[j].y != q.y))
            ++j;
        if (j == line.size())
            return {};
        at.push_back(j++);
    }
    return at;
}

std::vector<DevicePoint> RandomWalk(std::uint32_t seed, int points, double step, DevicePoint from)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> move(-step, step);
    std::vector<DevicePoint> line;
    DevicePoint p = from;
    for (int i = 0; i < points; ++i) {
        p = {p.x + move(random), p.y + move(random)};
        line.push_back(p);
    }
    return line;
}

TEST(SimplifyWithin, EveryDroppedPointStaysWithinTheToleranceOfTheLineKept)
{
    constexpr double kTolerance = 0.25;
    std::vector<DevicePoint> straight, zigzag, turning;
    for (int i = 0; i < 1000; ++i)
        straight.push_back({i * 0.1, 5 + i * 0.05});
    for (int i = 0; i < 200; ++i)  // corners a pixel off the line: more than the tolerance
        zigzag.push_back({i * 2.0, i % 2 == 0 ? 10.0 : 11.0});
    for (int i = 0; i < 5000; ++i) {  // a walk turning slowly, as a day's track fitted to the view
        const double heading = i * 0.003;
        turning.push_back({400 + 100 * std::cos(heading) * (1 + i * 1e-4), 300 + 100 * std::sin(heading)});
    }
    const struct {
        const char* name;
        std::vector<DevicePoint> line;
        std::size_t most;  // the most points it may keep
    } cases[] = {
        {"straight line", straight, 1000 / kSimplifyWindow + 2},
        {"zigzag", zigzag, 200},
        {"slow turn", turning, 5000 / 8},
        {"dense random walk", RandomWalk(3, 20000, 0.1, {400, 300}), 20000},
        {"jumps", RandomWalk(4, 2000, 50, {400, 300}), 2000},
    };
    for (const auto& c : cases) {
        std::vector<DevicePoint> kept = c.line;
        SimplifyWithin(kept, kTolerance);
        const std::vector<std::size_t> at = Positions(c.line, kept);
        ASSERT_EQ(at.size(), kept.size()) << c.name << ": not a subsequence of the line";
        EXPECT_EQ(at.front(), 0u) << c.name;
        EXPECT_EQ(at.back(), c.line.size() - 1) << c.name;
        EXPECT_LE(kept.size(), c.most) << c.name;
        for (std::size_t k = 0; k + 1 < at.size(); ++k) {
            EXPECT_LE(at[k + 1] - at[k] - 1, kSimplifyWindow) << c.name;
            for (std::size_t i = at[k] + 1; i < at[k + 1]; ++i)
                ASSERT_LE(DistanceToSegment(c.line[i], kept[k], kept[k + 1]), kTolerance + 1e-9) << c.name << " point " << i;
        }
    }
    // Every corner of the zigzag stays.
    std::vector<DevicePoint> kept = zigzag;
    SimplifyWithin(kept, kTolerance);
    EXPECT_EQ(kept.size(), zigzag.size());
}

TEST(DropOutside, KeepsThePointsNearThePictureAndNoDroppedPieceComesIntoIt)
{
    constexpr double kWidth = 800, kHeight = 600, kMargin = 16;
    // A walk wandering in and far out of the picture on every side.
    const std::vector<DevicePoint> line = RandomWalk(11, 50000, 30, {400, 300});
    std::vector<DevicePoint> kept = line;
    DropOutside(kept, kWidth, kHeight, kMargin);
    const std::vector<std::size_t> at = Positions(line, kept);
    ASSERT_EQ(at.size(), kept.size());
    EXPECT_EQ(at.front(), 0u);
    EXPECT_EQ(at.back(), line.size() - 1);
    EXPECT_LT(kept.size(), line.size() / 2) << "wiggles out of view should go";
    const auto near = [&](DevicePoint p) {
        return p.x >= -kMargin && p.x <= kWidth + kMargin && p.y >= -kMargin && p.y <= kHeight + kMargin;
    };
    for (std::size_t k = 0; k + 1 < at.size(); ++k) {
        if (at[k + 1] == at[k] + 1)
            continue;
        // The points dropped between two kept ones, and the straight piece that stands for them,
        // lie beyond one and the same edge.
        const DevicePoint a = kept[k], b = kept[k + 1];
        const bool left = a.x < -kMargin && b.x < -kMargin, right = a.x > kWidth + kMargin && b.x > kWidth + kMargin;
        const bool above = a.y < -kMargin && b.y < -kMargin, below = a.y > kHeight + kMargin && b.y > kHeight + kMargin;
        ASSERT_TRUE(left || right || above || below) << "piece " << k;
        for (std::size_t i = at[k] + 1; i < at[k + 1]; ++i) {
            const DevicePoint p = line[i];
            ASSERT_FALSE(near(p)) << "point " << i;
            EXPECT_TRUE((left && p.x < -kMargin) || (right && p.x > kWidth + kMargin) || (above && p.y < -kMargin) ||
                        (below && p.y > kHeight + kMargin))
                << "point " << i;
        }
    }
}

TEST(DensityGrid, CountsPointsPerPixelOverTheBlockTheyTake)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<std::vector<DevicePoint>> lines{
        {{10.5, 20.5}, {10.7, 20.2}, {12.1, 21.9}},
        {{-1, 5}, {100, 5}, {nan, 5}, {12.9, 21.1}},  // off the picture, NaN: not counted
    };
    const DensityGrid one = CountPoints(lines, 100, 50, 1, 1);
    EXPECT_EQ(one.left, 10);
    EXPECT_EQ(one.top, 20);
    ASSERT_EQ(one.columns, 3);
    ASSERT_EQ(one.rows, 2);
    EXPECT_EQ(one.At(0, 0), 2);
    EXPECT_EQ(one.At(2, 1), 2);
    EXPECT_EQ(one.At(1, 0), 0);
    EXPECT_EQ(one.most, 2);

    // At a pixel ratio of 2 the cells are half a unit; a spot of 2 cells each way, cut at the
    // picture's edge.
    const DensityGrid fine = CountPoints({{{0.1, 0.1}, {49.9, 24.9}}}, 50, 25, 0.5, 2);
    EXPECT_EQ(fine.left, 0);
    EXPECT_EQ(fine.top, 0);
    EXPECT_EQ(fine.columns, 100);
    EXPECT_EQ(fine.rows, 50);
    EXPECT_EQ(fine.At(0, 0), 1);
    EXPECT_EQ(fine.At(1, 1), 1);
    EXPECT_EQ(fine.At(99, 49), 1);
    EXPECT_EQ(fine.At(98, 48), 0);
    EXPECT_EQ(fine.At(2, 2), 0);

    // Thousands of fixes on one pixel stop at 255.
    const DensityGrid pile = CountPoints({std::vector<DevicePoint>(5000, DevicePoint{3, 3})}, 10, 10, 1, 1);
    EXPECT_EQ(pile.most, 255);
    EXPECT_EQ(pile.columns * pile.rows, 1);

    EXPECT_EQ(CountPoints(lines, 5, 5, 1, 1).columns, 0) << "no point in the picture";
}

// A track of `points` fixes around one place: a walk, or a logger at rest jittering within a few
// tens of metres.
MapTrack TrackAround(double metres, int points, bool walk)
{
    MapTrack track;
    track.name = walk ? "walk" : "desk";
    std::mt19937 random(5);
    std::uniform_real_distribution<double> unit(-1, 1);
    std::vector<geo::Position> segment;
    double lat = 35.68, lon = 139.76, heading = 0;
    for (int i = 0; i < points; ++i) {
        if (walk) {
            heading += 0.05 * unit(random);
            lat += metres * std::cos(heading) / 111000;
            lon += metres * std::sin(heading) / 90000;
            segment.push_back({lat, lon});
        } else {
            segment.push_back({35.68 + metres * unit(random) / 111000, 139.76 + metres * unit(random) / 90000});
        }
    }
    track.stats.points = static_cast<std::uint32_t>(points);
    track.segments.push_back(std::move(segment));
    return track;
}

TEST(MapLayout, ATrackThatWouldPaintThePictureOverAndOverIsDrawnByDensity)
{
    LayoutOptions painter;
    painter.parts = MapParts::Tracks;
    painter.density = true;
    painter.tolerance = 0.25;
    LayoutOptions text = painter;
    text.density = false;  // SVG: always lines

    MapScene desk(800, 600);
    desk.AddTrack(TrackAround(30, 65535, false));
    const MapPicture dense = LayOutMap(desk, painter);
    ASSERT_EQ(dense.tracks.size(), 1u);
    ASSERT_TRUE(dense.tracks[0].density);
    // Not even at the cloud's edge, where fewer pieces pass: a stray piece there would be drawn
    // as a line right across the cloud.
    EXPECT_TRUE(dense.tracks[0].lines.empty()) << dense.tracks[0].lines.size() << " lines";
    EXPECT_GT(dense.tracks[0].density->columns, 100) << "the cloud fills the fitted view";
    EXPECT_EQ(dense.marks.size(), 2u) << "start and end are still marked";
    const MapPicture asText = LayOutMap(desk, text);
    EXPECT_FALSE(asText.tracks[0].density);
    EXPECT_EQ(asText.tracks[0].lines.size(), 1u);

    // A walk home and then the logger left on the desk all night, in one track: the walk stays a
    // line, the night is drawn by density where the desk is, and nowhere else.
    MapTrack night = TrackAround(1, 400, true);
    const geo::Position restAt = night.segments[0].back();
    std::mt19937 random(9);
    std::uniform_real_distribution<double> jitter(-1, 1);
    for (int i = 0; i < 60000; ++i)
        night.segments[0].push_back({restAt.latitude + 20 * jitter(random) / 111000, restAt.longitude + 20 * jitter(random) / 90000});
    MapScene home(800, 600);
    home.AddTrack(night);
    const MapPicture mixed = LayOutMap(home, painter);
    ASSERT_TRUE(mixed.tracks[0].density);
    const DensityGrid& cloud = *mixed.tracks[0].density;
    const DevicePoint centre = home.ToDevice(restAt);
    const double reach = std::abs(home.ToDevice({restAt.latitude + 40.0 / 111000, restAt.longitude}).y - centre.y);
    EXPECT_LT(std::abs((cloud.left + cloud.columns / 2.0) * cloud.cell - centre.x), reach);
    EXPECT_LT(cloud.columns * cloud.cell, 2 * reach) << "only the desk is drawn by density";
    // The walk's length in the picture, against what the lines draw away from the desk and near it.
    double walked = 0, away = 0, near = 0;
    for (std::size_t i = 1; i < 400; ++i) {
        const DevicePoint a = home.ToDevice(night.segments[0][i - 1]), b = home.ToDevice(night.segments[0][i]);
        walked += std::hypot(b.x - a.x, b.y - a.y);
    }
    for (const auto& line : mixed.tracks[0].lines)
        for (std::size_t i = 1; i < line.size(); ++i) {
            const DevicePoint a = line[i - 1], b = line[i];
            const bool out = std::hypot(a.x - centre.x, a.y - centre.y) > reach && std::hypot(b.x - centre.x, b.y - centre.y) > reach;
            (out ? away : near) += std::hypot(b.x - a.x, b.y - a.y);
        }
    EXPECT_GT(away, 0.8 * walked) << "the walk is still a line";
    EXPECT_LT(near, 0.2 * walked) << "and the desk's jitter is not";

    // A day's walk of as many points is a line, and the tolerance leaves a small part of it.
    MapScene day(800, 600);
    day.AddTrack(TrackAround(3, 65535, true));
    const MapPicture walk = LayOutMap(day, painter);
    EXPECT_FALSE(walk.tracks[0].density);
    ASSERT_EQ(walk.tracks[0].lines.size(), 1u);
    EXPECT_LT(walk.tracks[0].lines[0].size(), 65535u / 8);
}

}  // namespace
}  // namespace zelm::map
