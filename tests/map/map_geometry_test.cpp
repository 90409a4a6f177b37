// The map's geometry: projection and fit, round steps, segments, and the per-column simplification.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "map/column_simplifier.h"
#include "map/map_layout.h"
#include "map/map_scene.h"
#include "map/map_track.h"
#include "track/track.h"
#include "map/round_steps.h"
#include "map/tile_placement.h"
#include "tests/support/test_files.h"

namespace zelm::map {
namespace {

// A track of straight segments through the given positions.
MapTrack Track(std::vector<std::vector<geo::Position>> segments, std::string name = "t")
{
    MapTrack t;
    t.name = std::move(name);
    t.segments = std::move(segments);
    for (const auto& s : t.segments)
        t.stats.points += static_cast<std::uint32_t>(s.size());
    return t;
}

struct FitCase {
    const char* name;
    geo::Position southWest, northEast;
    double width, height;
    WorldPoint southWestPlane;   // `cs2cs EPSG:4326 EPSG:3857` of the south-west corner
    double centreLatitude;       // `cs2cs EPSG:3857 EPSG:4326` of the plane's middle of the box
    double metresPerUnit;        // `geod +ellps=WGS84 -I` over 0.1 degree of the centre's parallel (mm),
                                 // over the plane's 0.1 degree (2003750.8342789244 / 180 m)
};

const FitCase kFitCases[] = {
    {"equator", {-0.004, 100.0}, {0.024, 100.03}, 800, 600, {11131949.079327, -445.277964}, 0.010000000296,
     0.99999999287},
    {"tokyo", {35.65, 139.70}, {35.70, 139.78}, 800, 600, {15551332.863820, 4252568.169330}, 35.675003915600,
     0.81326432016},
    {"tokyo_tall", {35.65, 139.70}, {35.70, 139.71}, 400, 900, {15551332.863820, 4252568.169330}, 35.675003915600,
     0.81326432016},
    {"near_the_edge", {84.9, 10.0}, {85.0, 12.0}, 800, 600, {1113194.907933, 19845401.335496}, 84.950246889552,
     0.08831454339},
};

class MapFit : public testing::TestWithParam<FitCase> {};

TEST_P(MapFit, CentresScalesEquallyAndFitsWithinTheMargin)
{
    const FitCase& c = GetParam();
    MapScene scene(c.width, c.height);
    const geo::Position nw{c.northEast.latitude, c.southWest.longitude};
    const geo::Position se{c.southWest.latitude, c.northEast.longitude};
    scene.AddTrack(Track({{c.southWest, nw, c.northEast, se}}));

    const MapProjection& proj = scene.Projection();
    const WorldPoint plane = proj.ToWorld(c.southWest);
    EXPECT_NEAR(plane.x, c.southWestPlane.x, 1e-5);
    EXPECT_NEAR(plane.y, c.southWestPlane.y, 1e-5);
    const geo::Position back = proj.ToPosition(plane);
    EXPECT_NEAR(back.latitude, c.southWest.latitude, 1e-11);
    EXPECT_NEAR(back.longitude, c.southWest.longitude, 1e-11);
    EXPECT_NEAR(proj.Centre().latitude, c.centreLatitude, 1e-9);
    EXPECT_NEAR(proj.Centre().longitude, (c.southWest.longitude + c.northEast.longitude) / 2, 1e-12);
    EXPECT_NEAR(proj.MetresPerUnit(), c.metresPerUnit, c.metresPerUnit * 1e-6);
    // The fitted view's centre is the projection's, so the scale bar measures the same.
    EXPECT_NEAR(scene.MetresPerUnit(), c.metresPerUnit, c.metresPerUnit * 1e-6);

    // Every corner inside the margin, and the box touching it on at least one axis: a tight fit.
    const double m = MapView::kMargin;
    double left = 1e9, right = -1e9, top = 1e9, bottom = -1e9;
    for (const geo::Position& p : {c.southWest, nw, c.northEast, se}) {
        const DevicePoint d = scene.ToDevice(p);
        left = std::min(left, d.x), right = std::max(right, d.x);
        top = std::min(top, d.y), bottom = std::max(bottom, d.y);
    }
    EXPECT_GE(left, m - 1e-6);
    EXPECT_LE(right, c.width - m + 1e-6);
    EXPECT_GE(top, m - 1e-6);
    EXPECT_LE(bottom, c.height - m + 1e-6);
    EXPECT_TRUE(std::abs(right - left - (c.width - 2 * m)) < 1e-6 || std::abs(bottom - top - (c.height - 2 * m)) < 1e-6);
    // Centred: equal space either side.
    EXPECT_NEAR(left, c.width - right, 1e-6);
    EXPECT_NEAR(top, c.height - bottom, 1e-6);
    // North up, east right.
    EXPECT_LT(scene.ToDevice(c.northEast).y, scene.ToDevice(c.southWest).y);
    EXPECT_GT(scene.ToDevice(c.northEast).x, scene.ToDevice(c.southWest).x);

    // Conformal: a short step north is as long on the screen as a step east of 1/cos(lat) times
    // the degrees (Mercator on the sphere).
    const geo::Position mid = proj.Centre();
    const double cosMid = std::cos(mid.latitude * std::numbers::pi / 180);
    const DevicePoint o = scene.ToDevice(mid);
    const DevicePoint north = scene.ToDevice({mid.latitude + 1e-5, mid.longitude});
    const DevicePoint east = scene.ToDevice({mid.latitude, mid.longitude + 1e-5 / cosMid});
    EXPECT_NEAR(o.y - north.y, east.x - o.x, 1e-4 * (o.y - north.y));
}

INSTANTIATE_TEST_SUITE_P(, MapFit, testing::ValuesIn(kFitCases),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(MapView, ResizeRefitsAFittedViewAndKeepsAMovedOneToScale)
{
    // Wide enough to be fitted by its width at both sizes.
    MapScene scene(800, 600);
    scene.AddTrack(Track({{{35.65, 139.70}, {35.70, 139.90}}}));
    const double fitted800 = scene.View().Scale();
    scene.Resize(400, 600);
    EXPECT_TRUE(scene.View().IsFitted());
    EXPECT_NEAR(scene.View().Scale(), fitted800 * (400 - 2 * MapView::kMargin) / (800 - 2 * MapView::kMargin), 1e-9);

    scene.ZoomAbout({100, 100}, 2);
    const double zoomed = scene.View().Scale();
    const WorldPoint centre = scene.View().Centre();
    scene.Resize(1000, 300);
    EXPECT_FALSE(scene.View().IsFitted());
    EXPECT_DOUBLE_EQ(scene.View().Scale(), zoomed);
    EXPECT_EQ(scene.View().Centre(), centre);
}

TEST(MapView, ZoomKeepsThePointUnderThePointerAndFitRestoresTheView)
{
    MapScene scene(800, 600);
    scene.AddTrack(Track({{{38.25, 140.87}, {38.27, 140.89}}}));
    const double fitScale = scene.View().Scale();
    const WorldPoint fitCentre = scene.View().Centre();
    const DevicePoint anchor{613, 129};
    const WorldPoint under = scene.View().ToWorld(anchor);
    for (const double factor : {2.0, 0.5, 3.7, 1.0 / 64}) {
        scene.ZoomAbout(anchor, factor);
        const DevicePoint back = scene.View().ToDevice(under);
        EXPECT_NEAR(back.x, anchor.x, 1e-6) << factor;
        EXPECT_NEAR(back.y, anchor.y, 1e-6) << factor;
    }
    // Out as far as it goes, and no further: 1/64 of the fit.
    scene.ZoomAbout(anchor, 1e-9);
    EXPECT_NEAR(scene.View().Scale(), fitScale / 64, 1e-9 * fitScale);
    // In no further than 10 pixels a metre on the ground where the view is.
    const double metresPerUnit = scene.MetresPerUnit();
    scene.ZoomAbout(anchor, 1e12);
    EXPECT_NEAR(scene.View().Scale() / metresPerUnit, 10, 1e-9);

    scene.PanBy(40, -25);
    scene.Fit();
    EXPECT_TRUE(scene.View().IsFitted());
    EXPECT_DOUBLE_EQ(scene.View().Scale(), fitScale);
    EXPECT_EQ(scene.View().Centre(), fitCentre);
}

TEST(MapView, FitKeepsTheTracksOutOfTheLegendsBand)
{
    const geo::Position sw{35.65, 139.70}, ne{35.70, 139.72};  // taller than wide: fitted by height
    MapScene scene(800, 600);
    scene.AddTrack(Track({{sw, ne}}));
    const double full = scene.View().Scale();
    scene.SetInsets({0, 0, 0, 100});
    EXPECT_TRUE(scene.View().IsFitted());
    EXPECT_NEAR(scene.View().Scale(), full * (600 - 2 * MapView::kMargin - 100) / (600 - 2 * MapView::kMargin), 1e-9);
    EXPECT_NEAR(scene.ToDevice(ne).y, MapView::kMargin, 1e-6);
    EXPECT_NEAR(scene.ToDevice(sw).y, 600 - 100 - MapView::kMargin, 1e-6);
    EXPECT_NEAR(scene.ToDevice(sw).x + scene.ToDevice(ne).x, 800, 1e-6);  // still centred across

    // A band that would leave the tracks less than half the picture is given up.
    scene.SetInsets({0, 0, 0, 400});
    EXPECT_DOUBLE_EQ(scene.View().Scale(), full);

    // A moved view stays where it is.
    scene.SetInsets({});
    scene.PanBy(10, 10);
    const WorldPoint centre = scene.View().Centre();
    scene.SetInsets({0, 0, 0, 100});
    EXPECT_EQ(scene.View().Centre(), centre);
}

TEST(MapView, PanMovesTheMapWithThePointer)
{
    MapScene scene(800, 600);
    scene.AddTrack(Track({{{35.65, 139.70}, {35.70, 139.78}}}));
    const geo::Position p{35.66, 139.71};
    const DevicePoint before = scene.ToDevice(p);
    scene.PanBy(37, -12);
    const DevicePoint after = scene.ToDevice(p);
    EXPECT_NEAR(after.x - before.x, 37, 1e-9);
    EXPECT_NEAR(after.y - before.y, -12, 1e-9);
}

TEST(MapView, ASinglePositionGetsAFiniteScaleAndSitsInTheMiddle)
{
    MapScene scene(800, 600);
    scene.AddTrack(Track({{{38.26, 140.88}}}));
    EXPECT_TRUE(std::isfinite(scene.View().Scale()));
    const DevicePoint d = scene.ToDevice({38.26, 140.88});
    EXPECT_NEAR(d.x, 400, 1e-9);
    EXPECT_NEAR(d.y, 300, 1e-9);
}

TEST(MapScene, ProjectionCentresOnEveryTrackAndAFittedViewFitsThemAll)
{
    MapScene scene(800, 600);
    scene.AddTrack(Track({{{35.0, 139.0}, {35.1, 139.1}}}));
    // A view the user moved stays where it is when a track comes.
    scene.ZoomAbout({0, 0}, 4);
    const MapView moved = scene.View();
    scene.AddTrack(Track({{{35.5, 139.5}, {35.6, 139.6}}}));
    EXPECT_FALSE(scene.View().IsFitted());
    EXPECT_EQ(scene.View().Scale(), moved.Scale());
    EXPECT_EQ(scene.View().Centre(), moved.Centre());
    // One still showing its fit (Home) widens to the next.
    scene.Fit();
    scene.AddTrack(Track({{{36.0, 140.0}, {36.1, 140.2}}}));
    EXPECT_TRUE(scene.View().IsFitted());
    // The plane's middle of 35.0..36.1 N (`cs2cs EPSG:3857 EPSG:4326` of the mean northing).
    EXPECT_NEAR(scene.Projection().Centre().latitude, 35.5518865311, 1e-8);
    EXPECT_NEAR(scene.Projection().Centre().longitude, 139.6, 1e-12);
    for (const geo::Position& p : {geo::Position{35.0, 139.0}, geo::Position{36.1, 140.2}}) {
        const DevicePoint d = scene.ToDevice(p);
        EXPECT_GE(d.x, MapView::kMargin - 1e-6);
        EXPECT_LE(d.x, 800 - MapView::kMargin + 1e-6);
        EXPECT_GE(d.y, MapView::kMargin - 1e-6);
        EXPECT_LE(d.y, 600 - MapView::kMargin + 1e-6);
    }
}

// Everything a picture shows, as text: what a drawing copy must lay out exactly as the scene.
std::string Describe(const MapPicture& picture)
{
    std::string text;
    const auto point = [&text](DevicePoint p) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, " %.6f,%.6f", p.x, p.y);
        text += buffer;
    };
    for (const TrackLines& track : picture.tracks) {
        text += "track";
        for (const auto& line : track.lines) {
            text += " line";
            for (const DevicePoint& p : line)
                point(p);
        }
        for (const DevicePoint& p : track.dots)
            point(p);
        text += track.density ? " density" : "";
        text += "\n";
    }
    for (const MapMark& mark : picture.marks) {
        text += mark.kind == MarkKind::Start ? "start" : "end";
        point(mark.at);
        text += " " + std::to_string(mark.track) + "\n";
    }
    for (const MapText& t : picture.legend.texts)
        text += t.text + "\n";
    if (picture.message)
        text += picture.message->text + "\n";
    return text;
}

// The copy the window's worker draws from holds each track's ends only, and draws the same picture:
// lines, a lone point, several segments, a track without positions, a hidden and a picked one.
TEST(MapScene, ADrawingCopyLaysOutTheSamePictureAsTheScene)
{
    MapScene scene(640, 480);
    scene.AddTrack(Track({{{35.00, 139.00}, {35.02, 139.03}, {35.05, 139.01}}, {{35.06, 139.05}, {35.08, 139.02}}},
                         "two runs"));
    scene.AddTrack(Track({{{35.03, 139.04}}}, "one point"));
    scene.AddTrack(Track({}, "no position"));
    MapTrack hidden = Track({{{35.01, 139.01}, {35.07, 139.07}}}, "hidden");
    hidden.hidden = true;
    scene.AddTrack(hidden);
    MapTrack picked = Track({{{35.04, 139.00}, {35.00, 139.06}}}, "picked");
    picked.picked = true;
    picked.colour = 0x336699;
    scene.AddTrack(picked);
    std::vector<geo::Position> long_;
    for (int i = 0; i < 5000; ++i)
        long_.push_back({35.0 + 0.00001 * i, 139.02 + 0.02 * std::sin(i / 50.0)});
    scene.AddTrack(Track({long_}, "long"));

    const std::shared_ptr<const MapScene> copy = scene.DrawingCopy();
    ASSERT_EQ(copy->Tracks().size(), scene.Tracks().size());
    std::size_t held = 0;
    for (const MapTrack& t : copy->Tracks()) {
        for (const auto& s : t.segments)
            held += s.size();
    }
    EXPECT_LE(held, 2 * scene.Tracks().size()) << "the copy holds the ends only";
    for (const bool density : {false, true}) {
        for (const MapParts parts : {MapParts::Tracks, MapParts::All}) {
            LayoutOptions options;
            options.parts = parts;
            options.density = density;
            const std::string want = Describe(LayOutMap(scene, options));
            EXPECT_EQ(Describe(LayOutMap(*copy, options)), want);
            EXPECT_NE(want.find("start"), std::string::npos);
        }
    }
}

// Describe() and the density grid cell by cell: what a cached layout must reproduce exactly.
std::string DescribeWithDensity(const MapPicture& picture)
{
    std::string text = Describe(picture);
    for (const TrackLines& track : picture.tracks) {
        if (!track.density)
            continue;
        const DensityGrid& g = track.density.value();
        text += "grid " + std::to_string(g.left) + " " + std::to_string(g.top) + " " + std::to_string(g.columns) + "x" +
                std::to_string(g.rows) + " most " + std::to_string(g.most) + ":";
        for (std::size_t i = 0; i < g.counts.size(); ++i) {
            if (g.counts[i] != 0)
                text += " " + std::to_string(i) + "=" + std::to_string(g.counts[i]);
        }
        text += "\n";
    }
    return text;
}

TEST(LayoutCache, AScatterTangledOnceIsDrawnTheSameUntilTheViewMoves)
{
    // A logger with a broken fix (points at random over a box, every piece crossing the picture)
    // beside a walk whose end tangles on a desk, and a short walk that is never kept.
    std::mt19937 random(5);
    std::uniform_real_distribution<double> lat(35.0, 35.2), lon(139.0, 139.3), jitter(-0.00005, 0.00005);
    std::vector<geo::Position> scatter, desk;
    for (int i = 0; i < 20000; ++i)
        scatter.push_back({lat(random), lon(random)});
    for (int i = 0; i < 200; ++i)
        desk.push_back({35.05 + 0.0005 * i, 139.1});
    for (int i = 0; i < 12000; ++i)
        desk.push_back({35.15 + jitter(random), 139.1 + jitter(random)});
    MapScene scene(800, 600);
    scene.AddTrack(Track({scatter}, "scatter"));
    scene.AddTrack(Track({desk}, "desk"));
    scene.AddTrack(Track({{{35.01, 139.01}, {35.02, 139.03}}}, "walk"));
    LayoutOptions options;
    options.parts = MapParts::Tracks;
    options.density = true;
    options.tolerance = 0.4;
    const auto fresh = [&scene, &options] {
        LayoutOptions uncached = options;
        uncached.cache.reset();
        return DescribeWithDensity(LayOutMap(scene, uncached));
    };
    const std::string want = fresh();
    ASSERT_NE(want.find("density"), std::string::npos);
    ASSERT_NE(want.find("line"), std::string::npos) << "the walk to the desk is still a line";

    options.cache = std::make_shared<LayoutCache>();
    struct Step {
        const char* what;
        std::function<void()> change;
        std::size_t hits;  // tracks the layout took from the cache
    };
    const Step steps[] = {
        {"first layout", [] {}, 0},
        {"the same view again", [] {}, 2},
        {"moved by a hair", [&scene] { scene.PanBy(LayoutCache::kSlop / 10, 0); }, 2},
        {"moved by a pixel", [&scene] { scene.PanBy(1, 0); }, 0},
        {"zoomed", [&scene] { scene.ZoomAbout({400, 300}, 1.5); }, 0},
        {"the same zoom again", [] {}, 2},
    };
    for (const Step& step : steps) {
        step.change();
        const std::string got = DescribeWithDensity(LayOutMap(scene, options));
        EXPECT_EQ(options.cache->Hits(), step.hits) << step.what;
        EXPECT_EQ(options.cache->Size(), 2u) << step.what << ": only the two large tracks are kept";
        const std::string now = fresh();
        if (std::string(step.what) != "moved by a hair") {
            EXPECT_EQ(got, now) << step.what;
        } else {
            // The points moved by a hair (their last digits); where they are counted did not.
            EXPECT_EQ(got.substr(got.find("grid")), now.substr(now.find("grid"))) << step.what;
            EXPECT_EQ(got.size(), now.size()) << step.what;
        }
    }
    // A track no longer in the scene is forgotten, with its plane.
    scene.RemoveTracks({scene.Tracks().front().id});
    LayOutMap(scene, options);
    EXPECT_EQ(options.cache->Size(), 1u);
}

// Tiles under a view: the level that matches the device pixels (a ratio of 2 takes the next finer
// one), each tile where its corners project, covering the view without gaps; beyond a source's
// top level its tiles are enlarged.
TEST(TilePlacement, TilesMatchTheDevicePixelsAndCoverTheViewWhereTheirCornersProject)
{
    MapScene scene(800, 600);
    scene.AddTrack(Track({{{38.25, 140.86}, {38.27, 140.89}}}));
    const double zoom = ViewZoom(scene.View());
    // World pixels at the view's zoom are the view's pixels.
    const PixelRect pixels = ViewPixels(scene.View());
    EXPECT_NEAR(pixels.right - pixels.left, 800, 1e-6);
    const PixelPoint centre = ToPixels(MapProjection::ToPosition(scene.View().Centre()), zoom);
    EXPECT_NEAR((pixels.left + pixels.right) / 2, centre.x, 1e-6);
    EXPECT_NEAR((pixels.top + pixels.bottom) / 2, centre.y, 1e-6);

    const struct {
        double ratio;
        int maxLevel;
        int level;
        double side;  // of a tile in view pixels
    } cases[] = {
        {1, 18, static_cast<int>(std::floor(zoom + 0.5)), 256 * std::exp2(zoom - std::floor(zoom + 0.5))},
        {2, 18, static_cast<int>(std::floor(zoom + 1.5)), 256 * std::exp2(zoom - std::floor(zoom + 1.5))},
        {1, 10, 10, 256 * std::exp2(zoom - 10)},  // enlarged beyond the top level
    };
    for (const auto& c : cases) {
        const std::vector<PlacedTile> tiles = PlaceTiles(scene.View(), c.ratio, 0, c.maxLevel);
        ASSERT_FALSE(tiles.empty()) << c.ratio;
        double covered = 0;
        for (const PlacedTile& t : tiles) {
            EXPECT_EQ(t.tile.z, c.level) << c.ratio;
            EXPECT_NEAR(t.rect.right - t.rect.left, c.side, 1e-6 * c.side);
            EXPECT_NEAR(t.rect.bottom - t.rect.top, c.side, 1e-6 * c.side);
            // The north-west corner of the tile is where the position of that world pixel lands.
            const geo::Position nw = FromPixels({t.tile.x * 256.0, t.tile.y * 256.0}, t.tile.z);
            const DevicePoint d = scene.ToDevice(nw);
            EXPECT_NEAR(d.x, t.rect.left, 1e-6);
            EXPECT_NEAR(d.y, t.rect.top, 1e-6);
            const double w = std::min(t.rect.right, 800.0) - std::max(t.rect.left, 0.0);
            const double h = std::min(t.rect.bottom, 600.0) - std::max(t.rect.top, 0.0);
            covered += std::max(w, 0.0) * std::max(h, 0.0);
        }
        EXPECT_NEAR(covered, 800 * 600, 1e-3) << c.ratio;
    }
}

struct ScaleBarCase {
    double maxMetres;
    double metres;
    const char* label;
};

TEST(RoundSteps, ScaleBarTakesTheLongestOneTwoOrFiveTimesAPowerOfTen)
{
    const ScaleBarCase cases[] = {
        {0.3, 0.2, "0.2 m"},    {0.7, 0.5, "0.5 m"},     {1, 1, "1 m"},        {1.99, 1, "1 m"},
        {2, 2, "2 m"},          {4.999, 2, "2 m"},       {5, 5, "5 m"},        {9.99, 5, "5 m"},
        {10, 10, "10 m"},       {199, 100, "100 m"},     {999.9, 500, "500 m"}, {1000, 1000, "1 km"},
        {1000.0000001, 1000, "1 km"}, {2500, 2000, "2 km"}, {123456, 100000, "100 km"},
        {7.2e6, 5e6, "5000 km"},
    };
    for (const auto& c : cases) {
        const ScaleBarStep step = RoundScaleBar(c.maxMetres);
        EXPECT_DOUBLE_EQ(step.metres, c.metres) << c.maxMetres;
        EXPECT_EQ(step.label, c.label) << c.maxMetres;
    }
    // Exactly at every power of ten, whatever log10's rounding does.
    for (int n = -3; n <= 7; ++n) {
        const double p = std::pow(10.0, n);
        EXPECT_DOUBLE_EQ(RoundScaleBar(p).metres, p) << n;
    }
}

TEST(RoundSteps, GraticuleTakesTheFinestRoundStepThatLeavesRoom)
{
    const struct {
        double pixelsPerDegree, minPixels;
        int step;  // tenths of an arc-minute
    } cases[] = {
        {60000, 90, 1},       // a tenth of a minute is 100 px
        {54000, 90, 1},       // exactly 90 px
        {53999, 90, 2},       // a hair under: the next step
        {10000, 90, 10},      // 1' is 166 px, 0.5' is 83
        {3000, 90, 20},       // 50 px a minute: 2' is 100 px
        {100, 90, 600},       // 1 degree is 100 px
        {1, 90, 27000},       // even 45 degrees are too close: the largest step
    };
    for (const auto& c : cases) {
        const int step = RoundGraticuleStep(c.pixelsPerDegree, c.minPixels);
        EXPECT_EQ(step, c.step) << c.pixelsPerDegree;
        // Independently of the expected value: the chosen step leaves room, the one before does not.
        EXPECT_GE(step / 600.0 * c.pixelsPerDegree, std::min(c.minPixels, 45 * c.pixelsPerDegree)) << c.pixelsPerDegree;
        const auto it = std::find(std::begin(kGraticuleSteps), std::end(kGraticuleSteps), step);
        ASSERT_NE(it, std::end(kGraticuleSteps));
        if (it != std::begin(kGraticuleSteps)) {
            EXPECT_LT(*(it - 1) / 600.0 * c.pixelsPerDegree, c.minPixels) << c.pixelsPerDegree;
        }
    }
    // Every step divides the next larger unit, so lines fall on round values: minutes into a
    // degree, degrees into 90.
    for (const int step : kGraticuleSteps) {
        if (step < 600)
            EXPECT_EQ(600 % step, 0) << step;
        else
            EXPECT_EQ(54000 % step, 0) << step;
    }
}

TEST(RoundSteps, DegreeMinuteLabelsShowWhatTheStepNeeds)
{
    const struct {
        long long tenths;
        int step;
        Axis axis;
        const char* label;
    } cases[] = {
        {38 * 600 + 155, 5, Axis::Latitude, "38°15.5′N"},
        {38 * 600 + 160, 5, Axis::Latitude, "38°16.0′N"},
        {38 * 600 + 150, 10, Axis::Latitude, "38°15′N"},
        {38 * 600 + 50, 50, Axis::Latitude, "38°05′N"},
        {38 * 600, 150, Axis::Latitude, "38°00′N"},
        {38 * 600, 600, Axis::Latitude, "38°N"},
        {140 * 600 + 525, 5, Axis::Longitude, "140°52.5′E"},
        {-(12 * 600 + 300), 300, Axis::Latitude, "12°30′S"},
        {-(3 * 600), 600, Axis::Longitude, "3°W"},
        {0, 600, Axis::Latitude, "0°"},
        {89 * 600 + 599, 1, Axis::Latitude, "89°59.9′N"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DegreeMinuteLabel(c.tenths, c.step, c.axis), c.label) << c.tenths;
}

// The map's track of the file at path, as the window reads it; nothing when it is not listed.
std::optional<MapTrack> ReadMapTrack(const std::string& path, const geo::DatumShift* shift)
{
    const track::Track track = track::ReadTrack(path);
    if (!track.Listed())
        return std::nullopt;
    return MakeMapTrack(track, shift);
}

TEST(MapLegend, LongNamesAreShortenedBeforeTheScaleBarAndUnknownLengthsSaySo)
{
    MapTrack measured = Track({{{35.65, 139.70}, {35.70, 139.90}}}, std::string(60, 'W') + "仙台");
    measured.stats.measured = true;
    measured.stats.lengthMetres = 1234.6;
    MapTrack unmeasured = Track({{{35.66, 139.71}, {35.69, 139.80}}}, "散歩");
    MapScene scene(400, 300);
    scene.AddTrack(measured);
    scene.AddTrack(unmeasured);
    const MapPicture picture = LayOutMap(scene, {});
    const Legend& legend = picture.legend;
    ASSERT_EQ(legend.trackRows.size(), 2u);
    ASSERT_EQ(legend.elided.size(), 2u);
    EXPECT_TRUE(legend.elided[0]);
    EXPECT_FALSE(legend.elided[1]);
    const std::string& shortened = legend.texts[0].text;
    EXPECT_NE(shortened.find("…　2点　1.235 km"), std::string::npos) << shortened;
    EXPECT_TRUE(shortened.starts_with("WWW")) << shortened;
    EXPECT_EQ(legend.texts[1].text, "散歩　2点　長さ不明");
    ASSERT_TRUE(picture.scaleBar);
    EXPECT_LT(legend.box.right, picture.scaleBar->box.left);

    // A base map's long credit along the bottom: the legend ends before it too.
    MapScene wide(640, 300);
    wide.AddTrack(measured);
    LayoutOptions withCredit;
    withCredit.attribution = "地理院タイル (https://maps.gsi.go.jp/development/ichiran.html)";
    const MapPicture credited = LayOutMap(wide, withCredit);
    ASSERT_TRUE(credited.attribution);
    EXPECT_LT(credited.legend.box.right, credited.attribution->box.left);
}

TEST(MapTrack, SegmentsBreakAtLeftOutPointsAndNameFallsBackToTheFile)
{
    constexpr std::uint32_t kDeg = 28800;
    constexpr std::uint32_t kBad = 0xFFFFFF;  // 582 degrees: what a truncated file's missing bytes give
    test::TempDir dir;
    const std::string path = dir.Write(
        "walk.trc", test::TrackBytes()
                        .Count(7)
                        .Name("  \n")
                        .Point(38 * kDeg, 140 * kDeg)
                        .Point(38 * kDeg + 8, 140 * kDeg + 8)
                        .Point(kBad, 140 * kDeg)
                        .Point(38 * kDeg + 16, 140 * kDeg + 16)
                        .Point(38 * kDeg + 24, kBad)
                        .Point(kBad, kBad)
                        .Point(38 * kDeg + 32, 140 * kDeg + 32)
                        .Bytes());
    const std::optional<MapTrack> track = ReadMapTrack(path, nullptr);
    ASSERT_TRUE(track);
    EXPECT_EQ(track->name, "walk");
    EXPECT_EQ(track->stats.points, 7u);
    EXPECT_EQ(track->stats.leftOut, 3u);
    ASSERT_EQ(track->segments.size(), 3u);
    EXPECT_EQ(track->segments[0].size(), 2u);
    EXPECT_EQ(track->segments[1].size(), 1u);
    EXPECT_EQ(track->segments[2].size(), 1u);
    EXPECT_EQ(track->segments[1][0], (geo::Position{38 + 16.0 / kDeg, 140 + 16.0 / kDeg}));

    // The picture draws the two-point segment as a line and the others as dots, never a line
    // across a gap.
    MapScene scene(800, 600);
    scene.AddTrack(*track);
    const MapPicture picture = LayOutMap(scene, {});
    ASSERT_EQ(picture.tracks.size(), 1u);
    EXPECT_EQ(picture.tracks[0].lines.size(), 1u);
    EXPECT_EQ(picture.tracks[0].dots.size(), 2u);
}

TEST(MapTrack, ComesProjectedAndTheSceneSharesItsPlaneUnlessItsSegmentsChanged)
{
    constexpr std::uint32_t kDeg = 28800;
    test::TempDir dir;
    const std::string path = dir.Write("walk.trc", test::TrackBytes()
                                                       .Count(5)
                                                       .Point(38 * kDeg, 140 * kDeg)
                                                       .Point(38 * kDeg + 80, 140 * kDeg + 40)
                                                       .Point(0xFFFFFF, 140 * kDeg)
                                                       .Point(38 * kDeg + 160, 140 * kDeg + 120)
                                                       .Point(38 * kDeg + 240, 140 * kDeg + 200)
                                                       .Bytes());
    const std::optional<MapTrack> track = ReadMapTrack(path, nullptr);
    ASSERT_TRUE(track);
    // Read, it holds its segments on the plane, point for point.
    ASSERT_TRUE(track->world);
    ASSERT_EQ(track->world->size(), track->segments.size());
    for (std::size_t s = 0; s < track->segments.size(); ++s) {
        ASSERT_EQ((*track->world)[s].size(), track->segments[s].size());
        for (std::size_t i = 0; i < track->segments[s].size(); ++i)
            EXPECT_EQ((*track->world)[s][i], MapProjection::ToWorld(track->segments[s][i])) << s << " " << i;
    }
    // A scene shares them rather than projecting the track again...
    MapScene scene(800, 600);
    scene.AddTrack(*track);
    EXPECT_EQ(&scene.WorldSegments(0), track->world.get());
    // ...but a track whose segments were changed after it was read is projected anew: its old plane
    // would draw points it no longer has.
    MapTrack longer = *track;
    longer.segments.back().push_back({38.02, 140.02});
    scene.AddTrack(longer);
    ASSERT_NE(&scene.WorldSegments(1), track->world.get());
    ASSERT_EQ(scene.WorldSegments(1).back().size(), longer.segments.back().size());
    EXPECT_EQ(scene.WorldSegments(1).back().back(), MapProjection::ToWorld({38.02, 140.02}));
}

TEST(MapTrack, ARecordTheFileHoldsOnlyInPartIsLeftOut)
{
    constexpr std::uint32_t kDeg = 28800;
    test::TempDir dir;
    // The fourth record loses its last three bytes: its latitude would read 0xFF-padded, far north.
    const std::string path = dir.Write("cut.trc", test::TrackBytes()
                                                      .Count(5)
                                                      .Point(38 * kDeg, 140 * kDeg)
                                                      .Point(38 * kDeg + 8, 140 * kDeg)
                                                      .Point(38 * kDeg + 16, 140 * kDeg)
                                                      .Point(38 * kDeg + 24, 140 * kDeg)
                                                      .Truncate(144 + 8 * 3 + 5)
                                                      .Bytes());
    const std::optional<MapTrack> track = ReadMapTrack(path, nullptr);
    ASSERT_TRUE(track);
    EXPECT_EQ(track->stats.points, 5u);
    EXPECT_EQ(track->stats.leftOut, 2u);
    ASSERT_EQ(track->segments.size(), 1u);
    EXPECT_EQ(track->segments[0].size(), 3u);
    EXPECT_LT(track->segments[0].back().latitude, 38.01);
}

TEST(MapTrack, NamesAndFailures)
{
    test::TempDir dir;
    const std::string named = dir.Write("a.trc", test::TrackBytes().Count(0).Name(test::Utf8ToCp932("仙台　 \n")).Bytes());
    const std::optional<MapTrack> track = ReadMapTrack(named, nullptr);
    ASSERT_TRUE(track);
    EXPECT_EQ(track->name, "仙台");
    EXPECT_FALSE(track->HasPositions());

    EXPECT_FALSE(ReadMapTrack(dir.Write("b.trc", test::TrackBytes().Signature("TRAC1.01").Bytes()), nullptr));
    EXPECT_FALSE(ReadMapTrack((dir.Path() / "missing.trc").string(), nullptr));
    EXPECT_FALSE(ReadMapTrack(dir.Path().string(), nullptr));
}

// The pixel columns the points of a line fall in, with the smallest and largest y in each.
std::map<long long, std::pair<double, double>> ColumnExtremes(const std::vector<DevicePoint>& line, double width)
{
    std::map<long long, std::pair<double, double>> columns;
    for (const DevicePoint& p : line) {
        const long long c = p.x < 0 ? -1 : p.x >= width ? static_cast<long long>(width) : static_cast<long long>(p.x);
        auto [it, fresh] = columns.try_emplace(c, p.y, p.y);
        if (!fresh)
            it->second = {std::min(it->second.first, p.y), std::max(it->second.second, p.y)};
    }
    return columns;
}

TEST(ColumnSimplifier, KeepsEachColumnsExtremesTheEndsAndTheOrder)
{
    std::mt19937 random(7);
    const struct {
        const char* name;
        double step;    // how far a point moves at most
        double spread;  // start within [-spread, width + spread]: part of the line off the picture
        int points;
    } cases[] = {
        {"dense walk", 0.05, 0, 65535},
        {"sparse walk", 3, 0, 2000},
        {"partly off the picture", 1, 300, 20000},
        {"jumps", 40, 0, 5000},
    };
    constexpr double kWidth = 800;
    for (const auto& c : cases) {
        std::uniform_real_distribution<double> move(-c.step, c.step);
        std::vector<DevicePoint> line;
        DevicePoint p{kWidth / 2, 300};
        for (int i = 0; i < c.points; ++i) {
            p = {std::clamp(p.x + move(random), -c.spread, kWidth + c.spread), p.y + move(random)};
            line.push_back(p);
        }
        std::vector<DevicePoint> kept;
        ColumnSimplifier simplifier(1, kWidth, kept);
        for (const DevicePoint& q : line)
            simplifier.Add(q);
        simplifier.Finish();

        EXPECT_EQ(ColumnExtremes(kept, kWidth), ColumnExtremes(line, kWidth)) << c.name;
        ASSERT_FALSE(kept.empty());
        EXPECT_EQ(kept.front().x, line.front().x) << c.name;
        EXPECT_EQ(kept.back().y, line.back().y) << c.name;
        // A subsequence of the line: every kept point is one of its points, in order.
        std::size_t j = 0;
        for (const DevicePoint& q : kept) {
            while (j < line.size() && (line[j].x != q.x || line[j].y != q.y))
                ++j;
            ASSERT_LT(j, line.size()) << c.name;
        }
        // And the points that can go do go: a run keeps at most four.
        std::size_t runs = 0;
        for (std::size_t i = 0; i < line.size(); ++i) {
            const auto col = [&](const DevicePoint& q) { return q.x < 0 ? -1.0 : q.x >= kWidth ? kWidth : std::floor(q.x); };
            if (i == 0 || col(line[i]) != col(line[i - 1]))
                ++runs;
        }
        EXPECT_LE(kept.size(), 4 * runs) << c.name;
        if (c.step < 0.1) {
            EXPECT_LT(kept.size(), line.size() / 4) << c.name;
        }
    }
}

TEST(ColumnSimplifier, ColumnsAreDevicePixels)
{
    // At a pixel ratio of 2 a picture pixel holds two device columns, each keeping its extremes.
    std::vector<DevicePoint> kept;
    ColumnSimplifier simplifier(0.5, 100, kept);
    for (const DevicePoint p : {DevicePoint{10.1, 5}, {10.2, 9}, {10.3, 1}, {10.4, 4}, {10.6, 7}, {10.7, 2}, {10.8, 3}})
        simplifier.Add(p);
    simplifier.Finish();
    const std::vector<double> ys{5, 9, 1, 4, 7, 2, 3};
    std::vector<double> keptYs;
    for (const auto& p : kept)
        keptYs.push_back(p.y);
    EXPECT_EQ(keptYs, ys);

    kept.clear();
    ColumnSimplifier whole(1, 100, kept);
    for (const DevicePoint p : {DevicePoint{10.1, 5}, {10.2, 9}, {10.3, 1}, {10.4, 4}, {10.6, 7}, {10.7, 2}, {10.8, 3}})
        whole.Add(p);
    whole.Finish();
    keptYs.clear();
    for (const auto& p : kept)
        keptYs.push_back(p.y);
    EXPECT_EQ(keptYs, (std::vector<double>{5, 9, 1, 3}));
}

TEST(MergeSamePixel, DropsRepeatsOfAPixelButNeverTheEnds)
{
    std::vector<DevicePoint> line{{1.1, 1.1}, {1.9, 1.2}, {2.1, 1.2}, {2.2, 1.9}, {2.3, 1.5}, {2.4, 1.6}};
    MergeSamePixel(line);
    ASSERT_EQ(line.size(), 3u);
    EXPECT_EQ(line[0].x, 1.1);
    EXPECT_EQ(line[1].x, 2.1);
    EXPECT_EQ(line[2].x, 2.4);
}

}  // namespace
}  // namespace zelm::map
