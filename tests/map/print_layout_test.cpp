// Maps on paper: paper sizes, the scale on the ellipsoid (against PROJ's geodesics), the tile
// level a printer needs, and the sheets of a route book and a grid.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "geo/track_shape.h"
#include "map/map_projection.h"
#include "map/print_layout.h"
#include "map/web_mercator.h"

namespace zelm::map {
namespace {

constexpr double kDegree = std::numbers::pi / 180;

TEST(PrintLayout, ParsesPaperNamesAndOrientations)
{
    using O = Paper::Orientation;
    const struct {
        const char* text;
        bool valid;
        const char* name;
        double width, height;
        O orientation;
    } cases[] = {
        {"A4", true, "A4", 210, 297, O::Either},
        {"a3,landscape", true, "A3", 297, 420, O::Landscape},
        {"B4,Portrait", true, "B4", 257, 364, O::Portrait},
        {"B5", true, "B5", 182, 257, O::Either},
        {"A5,landscape", true, "A5", 148, 210, O::Landscape},
        {"letter", true, "letter", 215.9, 279.4, O::Either},
        {"A6", false, "", 0, 0, O::Either},
        {"A4,sideways", false, "", 0, 0, O::Either},
        {"A4,", false, "", 0, 0, O::Either},
        {"", false, "", 0, 0, O::Either},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<Paper> paper = ParsePaper(c.text);
        ASSERT_EQ(paper.has_value(), c.valid);
        if (!paper)
            continue;
        EXPECT_EQ(paper->name, c.name);
        EXPECT_EQ(paper->portrait.width, c.width);
        EXPECT_EQ(paper->portrait.height, c.height);
        EXPECT_EQ(paper->orientation, c.orientation);
        EXPECT_EQ(paper->Size(true).width, c.height);
    }
}

TEST(PrintLayout, SheetKeepsItsBandsInsideTheMargin)
{
    for (const PaperName& p : kPapers) {
        for (const bool landscape : {false, true}) {
            SCOPED_TRACE(std::string(p.name) + (landscape ? " landscape" : " portrait"));
            const SizeMm size = landscape ? SizeMm{p.portrait.height, p.portrait.width} : p.portrait;
            const SheetLayout s = LayOutSheet(size, 10);
            EXPECT_DOUBLE_EQ(s.title.top, 10);
            EXPECT_DOUBLE_EQ(s.frame.left, 10 + kLabelBandMm);
            EXPECT_DOUBLE_EQ(s.frame.left + s.frame.width + kLabelBandMm, size.width - 10);
            EXPECT_DOUBLE_EQ(s.frame.top, s.title.top + s.title.height + kLabelBandMm);
            EXPECT_DOUBLE_EQ(s.frame.top + s.frame.height + kLabelBandMm, s.footer.top);
            EXPECT_DOUBLE_EQ(s.footer.top + s.footer.height, size.height - 10);
            EXPECT_GT(s.frame.height, kMinFrameMm);
        }
    }
    // The largest margin still leaves the smallest frame on the narrow side.
    const Paper a5 = *ParsePaper("A5");
    const double most = MaxMargin(a5);
    const SheetLayout tight = LayOutSheet(a5.Size(true), most);
    EXPECT_NEAR(std::min(tight.frame.width, tight.frame.height), kMinFrameMm, 1e-9);
}

// Positions `metres` apart along the parallel or the meridian through `latitude`, centred on it,
// measured by PROJ; their distance on paper at 1:denominator as the sheet draws it.
struct Measured {
    double geodesic = 0;  // metres, by PROJ
    double paperMm = 0;
};

Measured MeasureOnPaper(double latitude, bool eastWest, double metres, int denominator)
{
    // A first guess of the angle, on the sphere; PROJ says what it really is.
    const double radians = metres / 6371000.0;
    geo::Position a{latitude, 135}, b{latitude, 135};
    if (eastWest) {
        a.longitude -= radians / std::cos(latitude * kDegree) / 2 / kDegree;
        b.longitude += radians / std::cos(latitude * kDegree) / 2 / kDegree;
    } else {
        a.latitude -= radians / 2 / kDegree;
        b.latitude += radians / 2 / kDegree;
    }
    Measured m;
    m.geodesic = geo::GeodesicLength({{a, b}}).value_or(0);
    const WorldPoint pa = MapProjection::ToWorld(a), pb = MapProjection::ToWorld(b);
    const double units = PlaneUnitsPerMm(denominator, latitude);
    m.paperMm = eastWest ? std::abs(pb.x - pa.x) / units : std::abs(pb.y - pa.y) * NorthSouthFactor(latitude) / units;
    return m;
}

TEST(PrintLayout, KilometreIsFortyMillimetresAtOneTo25000BothWaysOnTheEllipsoid)
{
    const struct {
        double latitude;
        int denominator;
    } cases[] = {{26, 25000}, {35, 25000}, {43, 25000}, {35, 50000}, {43, 10000}, {0, 25000}, {60, 100000}};
    for (const auto& c : cases) {
        for (const bool eastWest : {true, false}) {
            SCOPED_TRACE(std::to_string(c.latitude) + "° 1:" + std::to_string(c.denominator) +
                         (eastWest ? " east-west" : " north-south"));
            const Measured m = MeasureOnPaper(c.latitude, eastWest, 1000, c.denominator);
            ASSERT_GT(m.geodesic, 990);
            // The ground distance on paper: a 1-km line is 40.000 mm at 1:25,000, to 0.001 %.
            const double expected = m.geodesic / c.denominator * 1000;
            EXPECT_NEAR(m.paperMm / expected, 1.0, 1e-5) << m.paperMm << " mm for " << m.geodesic << " m";
        }
    }
    // Without the north-south factor the meridian would be 0.45 % long at 35°N: what it corrects.
    EXPECT_NEAR(1 / NorthSouthFactor(35), 1.0045, 0.0002);
    EXPECT_NEAR(NorthSouthFactor(0), 1 - 0.00669437999014, 1e-12);
}

TEST(PrintLayout, DepartureAtTheFrameEdgesIsAFractionOfAPrintersError)
{
    // An A4 portrait frame at 1:25,000 is 230 mm high, 5.75 km of ground.
    const SheetLayout a4 = LayOutSheet({210, 297}, 10);
    EXPECT_NEAR(a4.frame.height, 230, 1e-9);
    double last = -1;
    for (const double latitude : {0.0, 26.0, 35.0, 43.0, 45.5}) {
        SCOPED_TRACE(latitude);
        const double departure = EdgeScaleDeparture(25000, latitude, a4.frame.height);
        // Mercator's scale grows as sec(lat): over half the frame, tan(lat) times its angle.
        const double half = a4.frame.height / 2 * 25000 / 1000 / 6371000.0;
        EXPECT_NEAR(departure, std::tan(latitude * kDegree) * half, 2e-6 + 0.02 * departure);
        EXPECT_GT(departure, last);
        EXPECT_LT(departure, 0.0005);  // under 0.05 %: a printer's feed errs by 0.5 % and more
        last = departure;
    }
}

TEST(PrintLayout, TileLevelGivesAbout300DotsAnInchOrMore)
{
    const struct {
        int denominator;
        double latitude;
        int level;
    } cases[] = {
        // At 26°N a level-16 pixel is 2.14 m against a dot's 2.12 m: within the 2 % allowed.
        {25000, 26, 16}, {25000, 35, 16}, {25000, 43, 16}, {50000, 35, 15}, {50000, 43, 15}, {200000, 35, 13},
        {25000, 0, 17}, {10000, 35, 18},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("1:" + std::to_string(c.denominator) + " at " + std::to_string(c.latitude));
        const int level = PrintTileLevel(c.denominator, c.latitude, 300);
        EXPECT_EQ(level, c.level);
        // Its pixels are no larger than a dot (and 2 %), the level above's are.
        const double dot = c.denominator * 0.0254 / 300 * (1 + kPrintDotSlack);
        const auto pixel = [&](int z) {
            return 2 * kMercatorHalfWorld / (256 * std::exp2(z)) * MapProjection::MetresPerUnitAt(c.latitude);
        };
        EXPECT_LE(pixel(level), dot);
        EXPECT_GT(pixel(level - 1), dot);
    }
}

TEST(PrintLayout, ScaleTextGroupsThousands)
{
    EXPECT_EQ(ScaleText(500), "1:500");
    EXPECT_EQ(ScaleText(25000), "1:25,000");
    EXPECT_EQ(ScaleText(1000000), "1:1,000,000");
}

// A walk of `km` kilometres from 35°N 139°E in legs of `legKm` that turn by turns of the list, one
// point every 20 metres, on the plane.
std::vector<WorldPoint> Walk(double km, double legKm, const std::vector<double>& headings)
{
    std::vector<WorldPoint> points;
    geo::Position at{35, 139};
    const double step = 20;
    const int perLeg = static_cast<int>(legKm * 1000 / step);
    const int total = static_cast<int>(km * 1000 / step);
    for (int k = 0; k <= total; ++k) {
        points.push_back(MapProjection::ToWorld(at));
        const double heading = headings[static_cast<std::size_t>(k / perLeg) % headings.size()] * kDegree;
        at.latitude += step * std::cos(heading) / 111000.0;
        at.longitude += step * std::sin(heading) / (111000.0 * std::cos(at.latitude * kDegree));
    }
    return points;
}

// The paper two sheets share, in millimetres: the width and height of their frames' overlap.
SizeMm SharedPaper(const Sheet& a, const Sheet& b, const Paper& paper, double margin, int denominator)
{
    const FrameExtent ea = SheetExtent(a, paper, margin, denominator), eb = SheetExtent(b, paper, margin, denominator);
    const double w = std::min(a.centre.x + ea.halfWidth, b.centre.x + eb.halfWidth) -
                     std::max(a.centre.x - ea.halfWidth, b.centre.x - eb.halfWidth);
    const double h = std::min(a.centre.y + ea.halfHeight, b.centre.y + eb.halfHeight) -
                     std::max(a.centre.y - ea.halfHeight, b.centre.y - eb.halfHeight);
    const double latitude = MapProjection::ToPosition(a.centre).latitude;
    const double units = PlaneUnitsPerMm(denominator, latitude);
    return {w / units, h * NorthSouthFactor(latitude) / units};
}

TEST(PrintLayout, RouteBookCoversEveryPointWithOverlappingSheetsAndNoEmptyOne)
{
    const struct {
        const char* what;
        const char* paper;
        std::vector<WorldPoint> walk;
    } cases[] = {
        {"30 km north-east, A4", "A4", Walk(30, 3, {45, 90, 0})},
        {"30 km east then west back", "A4", Walk(30, 15, {90, 270})},
        {"30 km in a zig-zag, A3 landscape", "A3,landscape", Walk(30, 2, {0, 90, 180, 90})},
        {"30 km south-west, B5 portrait", "B5,portrait", Walk(30, 10, {200, 260})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Paper paper = *ParsePaper(c.paper);
        const std::vector<Sheet> sheets = PlanSheets({c.walk}, paper, 10, 25000, PageMode::Route);
        ASSERT_GT(sheets.size(), 1u);
        std::vector<int> pointsOn(sheets.size(), 0);
        for (const WorldPoint& p : c.walk) {
            bool on = false;
            for (std::size_t k = 0; k < sheets.size(); ++k) {
                if (SheetHolds(sheets[k], SheetExtent(sheets[k], paper, 10, 25000), p)) {
                    on = true;
                    ++pointsOn[k];
                }
            }
            ASSERT_TRUE(on) << "a point on no sheet";
        }
        for (std::size_t k = 0; k < sheets.size(); ++k) {
            EXPECT_GT(pointsOn[k], 0) << "sheet " << k + 1 << " is empty";
            if (paper.orientation != Paper::Orientation::Either) {
                EXPECT_EQ(sheets[k].landscape, paper.orientation == Paper::Orientation::Landscape);
            }
        }
        // Consecutive sheets share at least 10 mm of paper both ways, and each sheet joins some other.
        int joined = 0;
        for (std::size_t k = 0; k + 1 < sheets.size(); ++k) {
            const SizeMm shared = SharedPaper(sheets[k], sheets[k + 1], paper, 10, 25000);
            if (shared.width >= kSheetOverlapMm && shared.height >= kSheetOverlapMm)
                ++joined;
        }
        EXPECT_EQ(joined, static_cast<int>(sheets.size()) - 1);
        for (std::size_t k = 0; k < sheets.size(); ++k)
            EXPECT_FALSE(SheetNeighbours(sheets, k, paper, 10, 25000).empty()) << k;
    }
}

TEST(PrintLayout, RouteBookChoosesTheOrientationThatFollowsTheTrack)
{
    // East-west legs take landscape sheets, north-south ones portrait.
    const Paper a4 = *ParsePaper("A4");
    for (const double heading : {90.0, 0.0}) {
        SCOPED_TRACE(heading);
        const std::vector<Sheet> sheets = PlanSheets({Walk(30, 30, {heading})}, a4, 10, 25000, PageMode::Route);
        ASSERT_GE(sheets.size(), 3u);
        for (const Sheet& s : sheets)
            EXPECT_EQ(s.landscape, heading == 90.0);
    }
}

TEST(PrintLayout, ReturnOverTheSameGroundTakesNoMoreSheets)
{
    const Paper a4 = *ParsePaper("A4");
    const std::size_t out = PlanSheets({Walk(15, 15, {90})}, a4, 10, 25000, PageMode::Route).size();
    const std::size_t outAndBack = PlanSheets({Walk(30, 15, {90, 270})}, a4, 10, 25000, PageMode::Route).size();
    EXPECT_EQ(outAndBack, out);
}

TEST(PrintLayout, OneSheetWhenEverythingFitsAndGridOtherwise)
{
    const Paper a4 = *ParsePaper("A4");
    const std::vector<WorldPoint> short_ = Walk(3, 3, {90});
    const std::vector<Sheet> one = PlanSheets({short_}, a4, 10, 25000, PageMode::Route);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_NEAR(one[0].centre.x, (short_.front().x + short_.back().x) / 2, 1e-6);
    EXPECT_TRUE(PlanSheets({}, a4, 10, 25000, PageMode::Route).empty());

    // A grid over a 20 km diagonal: rows and columns of one orientation, every point on a sheet,
    // neighbours sharing 10 mm, and the empty corners left out.
    const std::vector<WorldPoint> diagonal = Walk(20, 20, {45});
    const std::vector<Sheet> grid = PlanSheets({diagonal}, a4, 10, 25000, PageMode::Grid);
    ASSERT_GE(grid.size(), 3u);
    for (const WorldPoint& p : diagonal)
        ASSERT_TRUE(std::any_of(grid.begin(), grid.end(), [&](const Sheet& s) {
            return SheetHolds(s, SheetExtent(s, a4, 10, 25000), p);
        }));
    for (std::size_t k = 0; k < grid.size(); ++k) {
        EXPECT_EQ(grid[k].landscape, grid[0].landscape);
        EXPECT_TRUE(std::any_of(diagonal.begin(), diagonal.end(), [&](const WorldPoint& p) {
            return SheetHolds(grid[k], SheetExtent(grid[k], a4, 10, 25000), p);
        })) << "sheet " << k << " is empty";
    }
    // Sheets side by side (same row) share at least the overlap.
    for (std::size_t k = 0; k + 1 < grid.size(); ++k) {
        if (std::abs(grid[k].centre.y - grid[k + 1].centre.y) > 1e-6)
            continue;
        EXPECT_GE(SharedPaper(grid[k], grid[k + 1], a4, 10, 25000).width, kSheetOverlapMm - 1e-6);
    }
}

TEST(PrintLayout, FitPicksTheLargestScaleThatHoldsEverything)
{
    const Paper a4 = *ParsePaper("A4");
    const struct {
        double km;
        std::optional<int> denominator;
    } cases[] = {
        // An A4 frame is 181 x 230 mm, 268 x 143 mm in landscape.
        {1.0, 5000},      // 200 mm: landscape
        {2.0, 10000},     // 400 mm at 1:5,000 is too long, 200 mm at 1:10,000
        {5.0, 25000},     // 200 mm
        {12.0, 50000},    // 240 mm
        {200.0, 1000000}, // 200 mm
        {400.0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.km);
        EXPECT_EQ(FitScale({Walk(c.km, c.km, {90})}, a4, 10), c.denominator);
    }
    // Paper held portrait does not turn to fit.
    EXPECT_EQ(FitScale({Walk(1, 1, {90})}, *ParsePaper("A4,portrait"), 10), 10000);
}

TEST(PrintLayout, NeighboursAreNamedByTheirBearing)
{
    // Nine sheets in a 3 x 3 grid, each step 150 mm of paper: the middle one has all eight.
    const Paper a4 = *ParsePaper("A4,portrait");
    const double units = PlaneUnitsPerMm(25000, 35);
    const WorldPoint centre = MapProjection::ToWorld({35, 139});
    std::vector<Sheet> sheets;
    for (int r = 1; r >= -1; --r)
        for (int c = -1; c <= 1; ++c)
            sheets.push_back({{centre.x + c * 150 * units, centre.y + r * 200 * units}, false});
    const std::vector<Neighbour> around = SheetNeighbours(sheets, 4, a4, 10, 25000);
    ASSERT_EQ(around.size(), 8u);
    const std::size_t expected[] = {1, 2, 5, 8, 7, 6, 3, 0};  // N, NE, E, SE, S, SW, W, NW
    for (std::size_t k = 0; k < 8; ++k) {
        EXPECT_EQ(around[k].bearing, static_cast<Bearing>(k));
        EXPECT_EQ(around[k].sheet, expected[k]);
    }
    // A corner sheet has three.
    EXPECT_EQ(SheetNeighbours(sheets, 0, a4, 10, 25000).size(), 3u);
}

}  // namespace
}  // namespace zelm::map
