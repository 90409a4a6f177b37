// The exact tests a search ends with, against a brute force that walks each line in small steps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <utility>
#include <string>
#include <vector>

#include "catalogue/search_geometry.h"
#include "geo/datum.h"
#include "geo/proj_api.h"

namespace zelm::catalogue {
namespace {

const geo::ProjApi& Proj()
{
    const Result<const geo::ProjApi*> proj = geo::ProjApi::Load();
    EXPECT_TRUE(proj.Ok());
    return **proj;
}

// The position `metres` from `from` towards `azimuth` degrees.
geo::Position Towards(const geo::Position& from, double azimuth, double metres)
{
    double lat = 0, lon = 0;
    Proj().geodDirect(&Proj().wgs84, from.latitude, from.longitude, azimuth, metres, &lat, &lon, nullptr);
    return {lat, lon};
}

// The least distance from p to the line, found by stepping along each geodesic a metre at a time
// (or in 4,000 steps for a longer one).
double BruteDistance(const geo::Position& p, const Polyline& line)
{
    const geo::ProjApi& proj = Proj();
    double best = INFINITY;
    for (std::size_t i = 0; i < line.points.size(); ++i) {
        best = std::min(best, Distance(proj, p, line.points[i]));
        if (i == 0 || line.starts[i])
            continue;
        const geo::Position& a = line.points[i - 1];
        const geo::Position& b = line.points[i];
        double length = 0, azimuth = 0;
        proj.geodInverse(&proj.wgs84, a.latitude, a.longitude, b.latitude, b.longitude, &length, &azimuth, nullptr);
        const int steps = static_cast<int>(std::min(4000.0, std::max(1.0, length)));
        for (int k = 1; k < steps; ++k)
            best = std::min(best, Distance(proj, p, Towards(a, azimuth, length * k / steps)));
    }
    return best;
}

Polyline Line(std::vector<geo::Position> points)
{
    Polyline line;
    line.starts.assign(points.size(), false);
    if (!points.empty())
        line.starts[0] = true;
    line.points = std::move(points);
    return line;
}

const geo::Position kSendai{38.2601, 140.8824};

TEST(SearchGeometry, NearAgreesWithAStepByStepWalkOfEachLine)
{
    const double r = 100;
    struct Case {
        const char* what;
        Polyline line;
        bool near;
    };
    // A ring of points 1.5 r around the place, 12 of them: its box holds the place, its lines do not
    // come near.
    std::vector<geo::Position> ring;
    for (int k = 0; k <= 12; ++k)
        ring.push_back(Towards(kSendai, 30.0 * k, 1.5 * r));
    Polyline split = Line({Towards(kSendai, 0, 1000), Towards(kSendai, 180, 1000)});
    split.starts[1] = true;  // the same two points, not joined: a gap where the line would pass
    const Case cases[] = {
        {"a point inside the radius", Line({Towards(kSendai, 45, 0.5 * r)}), true},
        {"a line crossing with no point inside", Line({Towards(kSendai, 270, 2000), Towards(kSendai, 90, 2000)}), true},
        {"a line 2 km long passing 20 m away",
         Line({Towards(Towards(kSendai, 0, 20), 270, 1000), Towards(Towards(kSendai, 0, 20), 90, 1000)}), true},
        {"a line passing at 0.7 r", Line({Towards(Towards(kSendai, 0, 0.7 * r), 270, 500), Towards(Towards(kSendai, 0, 0.7 * r), 90, 500)}), true},
        {"a line passing at 1.3 r", Line({Towards(Towards(kSendai, 0, 1.3 * r), 270, 500), Towards(Towards(kSendai, 0, 1.3 * r), 90, 500)}), false},
        {"a point at 1.3 r", Line({Towards(kSendai, 200, 1.3 * r)}), false},
        {"a ring around the place", Line(ring), false},
        {"two points either side, not joined", split, false},
        {"a line whose ends are both far and whose middle is near, 200 km long",
         Line({Towards(Towards(kSendai, 90, 60), 0, 100000), Towards(Towards(kSendai, 90, 60), 180, 100000)}), true},
        {"a line pointing at the place, ending at 1.3 r", Line({Towards(kSendai, 10, 5000), Towards(kSendai, 10, 1.3 * r)}), false},
    };
    Geodesics proj;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const double brute = BruteDistance(kSendai, c.line);
        EXPECT_EQ(brute <= r, c.near) << "brute force: " << brute << " m";
        EXPECT_EQ(PolylineNear(proj, c.line, NearPlace{kSendai, r}), c.near);
        // And at radii around the brute-force distance, where the answer changes.
        if (brute > 1) {
            EXPECT_TRUE(PolylineNear(proj, c.line, NearPlace{kSendai, brute * 1.001 + 0.01}));
            EXPECT_FALSE(PolylineNear(proj, c.line, NearPlace{kSendai, brute * 0.999 - 0.01}));
        }
    }
}

TEST(SearchGeometry, TheCandidateBoxHoldsEveryPlaceWithinTheRadius)
{
    // Places on both sides of the 180th meridian and of Greenwich among them: the reach of a
    // place at -179.9999 is stored east of 179.99.
    const geo::Position places[] = {{0.001, 0.001}, {35.68, 139.76}, {45.5, 141.9}, {70, 20}, {89.9, 100},
                                    {1.0, -179.9999}, {1.0, 179.9999}, {1.0, 180}, {1.0, -180}, {52, -0.0001},
                                    {65, -179.5}};
    for (const geo::Position& place : places) {
        for (const double r : {10.0, 100.0, 5000.0, 200000.0}) {
            const std::vector<UnitBox> boxes = CandidateBoxes(NearPlace{place, r}, 0);
            const UnitBox hull = CandidateBox(NearPlace{place, r}, 0);
            for (int azimuth = 0; azimuth < 360; azimuth += 5) {
                geo::Position p = Towards(place, azimuth, r);
                if (p.longitude >= 180)
                    p.longitude -= 360;
                if (p.latitude < 0 || p.longitude < 0)
                    continue;  // the format holds north and east only
                SCOPED_TRACE(std::to_string(place.latitude) + "," + std::to_string(place.longitude) + " r " +
                             std::to_string(r) + " az " + std::to_string(azimuth));
                const double lat = p.latitude * 28800, lon = p.longitude * 28800;
                const auto holds = [&](const UnitBox& b) {
                    return static_cast<double>(b.south) <= lat && lat <= static_cast<double>(b.north) &&
                           static_cast<double>(b.west) <= lon && lon <= static_cast<double>(b.east);
                };
                EXPECT_TRUE(std::any_of(boxes.begin(), boxes.end(), holds));
                EXPECT_TRUE(holds(hull));
            }
            // Within the stored range, and no wider than a turn.
            for (const UnitBox& b : boxes) {
                EXPECT_GE(b.west, 0);
                EXPECT_LE(b.east, 180 * 28800);
                EXPECT_LE(b.west, b.east);
            }
        }
    }
    // A place west of the meridian reaches only the stored longitudes just east of 180, not the
    // whole range.
    const std::vector<UnitBox> edge = CandidateBoxes(NearPlace{{1.0, -179.9999}, 100}, 0);
    ASSERT_EQ(edge.size(), 1u);
    EXPECT_GT(edge[0].west, 179.99 * 28800);
}

TEST(SearchGeometry, TheTokyoShiftStaysWithinTheBoundTheSearchWidensBy)
{
    Result<geo::DatumShift> shift = geo::DatumShift::Create(geo::Datum::Tokyo);
    ASSERT_TRUE(shift.Ok()) << shift.Failure().message;
    double worst = 0;
    for (double lat = 0; lat <= 85; lat += 2.5) {
        for (double lon = 0; lon < 180; lon += 5) {
            const geo::Position to = shift->ToWgs84({lat, lon});
            if (!std::isfinite(to.latitude))
                continue;
            const double dLat = std::abs(to.latitude - lat) * 28800;
            const double dLon = std::abs(to.longitude - lon) * 28800 * std::cos(lat * M_PI / 180);
            worst = std::max({worst, dLat, dLon});
        }
    }
    EXPECT_GT(worst, 0) << "the shift moves positions";
    EXPECT_LE(worst, kTokyoShiftBoundUnits) << "the largest shift, in units of latitude";
}

TEST(SearchGeometry, BoxesIncludeTheirEdgesAndLinesThatCrossThem)
{
    const LatLonBox box{38.0, 140.0, 38.5, 141.0};
    struct Case {
        const char* what;
        Polyline line;
        bool in;
    };
    Polyline gap = Line({{37.9, 140.5}, {38.6, 140.5}});
    gap.starts[1] = true;
    const Case cases[] = {
        {"a point inside", Line({{38.2, 140.5}}), true},
        {"a point on the south edge", Line({{38.0, 140.5}}), true},
        {"a point on the north-east corner", Line({{38.5, 141.0}}), true},
        {"a point a unit south of the edge", Line({{38.0 - 1 / 28800.0, 140.5}}), false},
        {"a line across with no point inside", Line({{37.9, 140.5}, {38.6, 140.5}}), true},
        {"the same two points, not joined", gap, false},
        {"a line touching the west edge from outside", Line({{38.2, 139.5}, {38.2, 140.0}}), true},
        {"a line passing by the corner outside", Line({{38.6, 140.9}, {38.4, 141.1 + 0.01}}), false},
        {"a line cutting the corner", Line({{38.55, 140.9}, {38.45, 141.05}}), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(PolylineInBox(c.line, box), c.in);
    }
}

// A box whose west is east of its east goes round through 180; -180 and 180 are one meridian.
TEST(SearchGeometry, BoxesAcrossThe180thMeridian)
{
    struct Case {
        const char* what;
        LatLonBox box;
        Polyline line;
        bool in;
    };
    const Case cases[] = {
        {"a point just west of 180 in a box across it", {0, 179, 2, -179}, Line({{1, 179.5}}), true},
        {"a point east of the box's east edge", {0, 179, 2, -179}, Line({{1, 178.5}}), false},
        {"a point on the box's west edge", {0, 179, 2, -179}, Line({{1, 179}}), true},
        {"a box from 170 round to 10 east holds 5 east", {0, 170, 2, 10}, Line({{1, 5}}), true},
        {"and not 100 east", {0, 170, 2, 10}, Line({{1, 100}}), false},
        {"a line from 160 to 175 reaching into it", {0, 170, 2, 10}, Line({{1, 160}, {1, 175}}), true},
        {"a line from 20 to 160 under it", {0, 170, 2, 10}, Line({{1, 20}, {1, 160}}), false},
        {"180 is -180", {0, -180, 2, -179}, Line({{1, 180}}), true},
        {"just east of 180 is not -180", {0, -180, 2, -179}, Line({{1, 179.99}}), false},
        {"a box south of the point", {-2, 179, 0.5, -179}, Line({{1, 179.5}}), false},
        {"the whole Earth", {-90, -180, 90, 180}, Line({{1, 0}}), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(PolylineInBox(c.line, c.box), c.in);
        // The candidate boxes hold what is in the box.
        if (c.in && c.line.points.size() == 1) {
            const geo::Position& p = c.line.points[0];
            const double lon = (p.longitude >= 180 ? p.longitude - 360 : p.longitude) * 28800;
            const double lat = p.latitude * 28800;
            const std::vector<UnitBox> boxes = CandidateBoxes(c.box, 0);
            if (lon >= 0) {
                EXPECT_TRUE(std::any_of(boxes.begin(), boxes.end(), [&](const UnitBox& b) {
                    return static_cast<double>(b.west) <= lon && lon <= static_cast<double>(b.east) &&
                           static_cast<double>(b.south) <= lat && lat <= static_cast<double>(b.north);
                }));
            }
        }
    }
}

// Distances measured the short way round: the tangent plane's figures and PROJ's agree across 180.
TEST(SearchGeometry, NearAcrossThe180thMeridianAgreesWithAStepByStepWalk)
{
    const geo::Position place{1.0, -179.9999};
    const struct {
        const char* what;
        Polyline line;
    } cases[] = {
        {"the last stored longitude, 15 m away", Line({{1.0, 179.999965}})},
        {"a line along 179.9999 E", Line({{1.001, 179.9999}, {0.999, 179.9999}})},
        {"a line towards the meridian", Line({{1.0, 179.99}, {1.0, 179.99993}})},
        {"a line 2 km long passing north", Line({{1.0002, 179.99}, {1.0002, 179.99996}})},
    };
    Geodesics proj;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const double brute = BruteDistance(place, c.line);
        EXPECT_LT(brute, 100) << "a case near the place";
        EXPECT_TRUE(PolylineNear(proj, c.line, NearPlace{place, brute * 1.001 + 0.01}));
        EXPECT_FALSE(PolylineNear(proj, c.line, NearPlace{place, brute * 0.999 - 0.01}));
    }
}

// The least distance from p to the geodesic from a to b by a golden-section search of PROJ's
// figures along it, to a tenth of a millimetre (the distance falls, then rises, along a line
// shorter than a quarter of the Earth); skipped (INFINITY) where the triangle inequality's ellipse
// keeps the line farther than `beyond`.
double ReferenceSegmentDistance(const geo::Position& p, const geo::Position& a, const geo::Position& b, double beyond)
{
    const geo::ProjApi& proj = Proj();
    double length = 0, azimuth = 0;
    proj.geodInverse(&proj.wgs84, a.latitude, a.longitude, b.latitude, b.longitude, &length, &azimuth, nullptr);
    const double da = Distance(proj, p, a), db = Distance(proj, p, b);
    if ((da + db - length) / 2 > beyond)
        return INFINITY;
    const auto at = [&](double s) { return Distance(proj, p, Towards(a, azimuth, s)); };
    double lo = 0, hi = length;
    while (hi - lo > 1e-4) {
        const double m1 = lo + (hi - lo) * 0.382, m2 = hi - (hi - lo) * 0.382;
        if (at(m1) < at(m2))
            hi = m2;
        else
            lo = m1;
    }
    return std::min({da, db, at((lo + hi) / 2)});
}

// The position a fraction of the way along the geodesic from a to b, and the line's azimuth there.
std::pair<geo::Position, double> Along(const geo::Position& a, const geo::Position& b, double fraction)
{
    const geo::ProjApi& proj = Proj();
    double length = 0, azimuth = 0, lat = 0, lon = 0, there = 0;
    proj.geodInverse(&proj.wgs84, a.latitude, a.longitude, b.latitude, b.longitude, &length, &azimuth, nullptr);
    proj.geodDirect(&proj.wgs84, a.latitude, a.longitude, azimuth, length * fraction, &lat, &lon, &there);
    return {{lat, lon}, there};
}

// Lines of hundreds of kilometres, as a logger without a good fix jumps: a place beside the middle
// of one, or beyond its end, is found within a centimetre of its distance, however the line runs.
TEST(SearchGeometry, LongLinesAreDecidedToTheCentimetre)
{
    const struct {
        geo::Position from;
        double azimuth, kilometres;
    } lines[] = {
        {{35.0, 135.0}, 0, 300},    {{35.0, 135.0}, 90, 300},   {{35.0, 135.0}, 135, 300}, {{60.0, 20.0}, 45, 300},
        {{-45.0, 170.0}, 100, 300}, {{0.5, 100.0}, 80, 1000},   {{31.0, 129.0}, 40, 1800}, {{70.0, -30.0}, 10, 3000},
    };
    Geodesics proj;
    for (const auto& l : lines) {
        const geo::Position a = l.from, b = Towards(a, l.azimuth, l.kilometres * 1000);
        const Polyline line = Line({a, b});
        for (const double offset : {30.0, 100.0, 2000.0, 30000.0}) {
            for (const double side : {90.0, -90.0}) {
                SCOPED_TRACE(std::to_string(l.kilometres) + " km at " + std::to_string(l.azimuth) + " from " +
                             std::to_string(a.latitude) + "," + std::to_string(a.longitude) + ", " +
                             std::to_string(offset) + " m off at " + std::to_string(side));
                // Beside the middle: the line's nearest point is where the perpendicular meets it.
                const auto [middle, azimuth] = Along(a, b, 0.5);
                const geo::Position place = Towards(middle, azimuth + side, offset);
                EXPECT_TRUE(PolylineNear(proj, line, NearPlace{place, offset + 0.01}));
                EXPECT_FALSE(PolylineNear(proj, line, NearPlace{place, offset - 0.01}));
            }
            // Beyond the far end, along the line.
            SCOPED_TRACE("beyond the end by " + std::to_string(offset));
            const auto [end, azimuth] = Along(a, b, 1.0);
            const geo::Position place = Towards(b, azimuth, offset);
            EXPECT_TRUE(PolylineNear(proj, line, NearPlace{place, offset + 0.01}));
            EXPECT_FALSE(PolylineNear(proj, line, NearPlace{place, offset - 0.01}));
        }
    }
}

// A track of points scattered at random over Japan: places beside its lines and places anywhere
// are decided as a reference over every line decides them.
TEST(SearchGeometry, ScatteredTracksAgreeWithAReferenceOverEveryLine)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<double> unit(0, 1);
    std::vector<geo::Position> points;
    for (int i = 0; i < 400; ++i)
        points.push_back({31 + 14 * unit(random), 129 + 17 * unit(random)});
    const Polyline line = Line(points);
    const auto reference = [&](const geo::Position& p, double beyond) {
        double best = INFINITY;
        for (std::size_t i = 1; i < points.size(); ++i)
            best = std::min(best, ReferenceSegmentDistance(p, points[i - 1], points[i], beyond));
        return best;
    };
    Geodesics proj;
    int near = 0;
    for (int k = 0; k < 40; ++k) {
        geo::Position place;
        double metres = 0;
        if (k % 2 == 0) {
            // Beside a line, 10 m to 1 km off it.
            const std::size_t i = 1 + random() % (points.size() - 1);
            const auto [x, azimuth] = Along(points[i - 1], points[i], 0.05 + 0.9 * unit(random));
            place = Towards(x, azimuth + (k % 4 == 0 ? 90 : -90), 10 + 990 * unit(random));
            metres = 1000;
        } else {
            place = {31 + 14 * unit(random), 129 + 17 * unit(random)};
            metres = 5000;
        }
        const double d = reference(place, metres * 2);
        SCOPED_TRACE(std::to_string(place.latitude) + "," + std::to_string(place.longitude) + ": " + std::to_string(d) + " m");
        EXPECT_EQ(PolylineNear(proj, line, NearPlace{place, metres}), d <= metres);
        if (d <= metres) {
            ++near;
            EXPECT_TRUE(PolylineNear(proj, line, NearPlace{place, d + 0.01}));
            EXPECT_FALSE(PolylineNear(proj, line, NearPlace{place, d - 0.01}));
        }
    }
    EXPECT_GE(near, 20) << "every place beside a line is near it";
}

// The image of a geodesic on the auxiliary sphere, anywhere on the Earth and 1 km to 7,500 km long
// (at random, and 2,000 km and 6,000 km from every tenth degree of latitude in every tenth degree
// of azimuth), keeps within GeodesicImageBand of the great circle through its ends' images; and the
// band is no wider than a few times the most the lines stray.
TEST(SearchGeometry, TheImageOfAGeodesicKeepsWithinItsBandOfTheGreatCircle)
{
    std::mt19937 random(11);
    std::uniform_real_distribution<double> unit(0, 1);
    struct Line {
        geo::Position from;
        double azimuth, metres;
    };
    std::vector<Line> lines;
    for (int k = 0; k < 400; ++k) {
        const geo::Position a{-85 + 170 * unit(random), -180 + 360 * unit(random)};
        lines.push_back({a, 360 * unit(random), 1000 * std::exp(std::log(7500.0) * unit(random))});
    }
    for (int latitude = -80; latitude <= 80; latitude += 10) {
        for (int azimuth = 0; azimuth < 180; azimuth += 10) {
            lines.push_back({{static_cast<double>(latitude), 0}, static_cast<double>(azimuth), 2000e3});
            lines.push_back({{static_cast<double>(latitude), 0}, static_cast<double>(azimuth), 6000e3});
        }
    }
    using Image = Geodesics::Image;
    double worst = 0;  // the most a line strays, as a share of its band
    int measured = 0;
    for (const Line& l : lines) {
        const geo::Position b = Towards(l.from, l.azimuth, l.metres);
        const Image ia = Geodesics::ImageAt(l.from), ib = Geodesics::ImageAt(b);
        const Image n{ia.y * ib.z - ia.z * ib.y, ia.z * ib.x - ia.x * ib.z, ia.x * ib.y - ia.y * ib.x};
        const double sine = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
        const double angle = std::atan2(sine, ia.x * ib.x + ia.y * ib.y + ia.z * ib.z);
        if (angle > 0.4 * 3.14159265358979)
            continue;
        ++measured;
        const double band = GeodesicImageBand(angle);
        for (int j = 1; j < 64; ++j) {
            const Image x = Geodesics::ImageAt(Towards(l.from, l.azimuth, l.metres * j / 64));
            const double off = std::asin(std::abs(n.x * x.x + n.y * x.y + n.z * x.z) / sine);
            EXPECT_LE(off, band) << l.metres << " m from " << l.from.latitude << "," << l.from.longitude << " at "
                                 << l.azimuth;
            worst = std::max(worst, off / band);
        }
    }
    EXPECT_GT(measured, 600);
    EXPECT_GT(worst, 0.3) << "the band is far wider than any line strays";
    // For 800 km: under a hundred metres (a first-order band, 2 f D, would be 5.4 km).
    EXPECT_LT(GeodesicImageBand(800e3 / 6378137) * 6378137, 100);
}

// A piece of long lines of like great circles: the circles pass over a place only when no line comes
// within the radius, by a reference over every line; and places beside a line are never passed over.
TEST(SearchGeometry, APiecesCirclesPassOverOnlyPlacesFarFromEveryLine)
{
    std::mt19937 random(12);
    std::uniform_real_distribution<double> unit(0, 1);
    // 64 lines from Kyushu to Hokkaido side by side, up to 150 km either side of Kagoshima to
    // Sapporo (their circles as far apart everywhere as their poles are), their ends within a
    // tenth of a degree of that.
    Polyline piece;
    std::vector<std::pair<geo::Position, geo::Position>> lines;
    for (int i = 0; i < 64; ++i) {
        const double side = 2 * unit(random) - 1;
        const geo::Position a{31.6 + side + 0.2 * unit(random) - 0.1, 130.6 - side + 0.2 * unit(random) - 0.1};
        const geo::Position b{43.1 + side + 0.2 * unit(random) - 0.1, 141.4 - side + 0.2 * unit(random) - 0.1};
        lines.emplace_back(a, b);
        piece.points.push_back(a);
        piece.starts.push_back(true);
        piece.points.push_back(b);
        piece.starts.push_back(false);
    }
    const std::optional<LineCircles> circles = CirclesOf(piece);
    ASSERT_TRUE(circles);
    EXPECT_LT(circles->spread, 0.1);
    // Kept as bytes and read back; bytes of another size, or no unit pole, are no circles.
    const std::optional<LineCircles> back = LineCircles::FromBytes(circles->Bytes());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->Bytes(), circles->Bytes());
    EXPECT_FALSE(LineCircles::FromBytes(circles->Bytes().substr(8)));
    EXPECT_FALSE(LineCircles::FromBytes(std::string(40, '\0')));

    ASSERT_EQ(circles->poles.size(), lines.size());
    EXPECT_EQ(LineCircles::FromBytes(circles->Bytes())->poles, circles->poles);
    Geodesics geodesics;
    std::vector<std::size_t> notClear;
    // Beside each line, within the radius: never passed over, nor the line.
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto& [a, b] = lines[i];
        const auto [x, azimuth] = Along(a, b, 0.05 + 0.9 * unit(random));
        const double metres = 10 + 990 * unit(random);
        const NearPlace near{Towards(x, azimuth + (random() % 2 ? 90 : -90), metres * unit(random)), metres};
        SCOPED_TRACE(std::to_string(near.place.latitude) + "," + std::to_string(near.place.longitude) + " within " +
                     std::to_string(metres));
        EXPECT_FALSE(CirclesMiss(geodesics, *circles, near));
        LinesNotClear(geodesics, *circles, near, notClear);
        EXPECT_NE(std::find(notClear.begin(), notClear.end(), i), notClear.end());
        EXPECT_LT(notClear.size(), lines.size() / 4) << "most lines keep clear of a place beside one";
    }
    // Anywhere from Kyushu to Hokkaido: passed over only when every line is further than the radius,
    // and a line left out only when it is.
    int passed = 0, kept = 0;
    for (int k = 0; k < 60; ++k) {
        const NearPlace near{{31 + 13 * unit(random), 129 + 16 * unit(random)}, std::exp(std::log(20000.0) * unit(random))};
        SCOPED_TRACE(std::to_string(near.place.latitude) + "," + std::to_string(near.place.longitude) + " within " +
                     std::to_string(near.metres));
        const bool miss = CirclesMiss(geodesics, *circles, near);
        (miss ? passed : kept)++;
        LinesNotClear(geodesics, *circles, near, notClear);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (!miss && std::find(notClear.begin(), notClear.end(), i) != notClear.end())
                continue;
            EXPECT_GT(ReferenceSegmentDistance(near.place, lines[i].first, lines[i].second, near.metres), near.metres);
        }
    }
    EXPECT_GT(passed, 20);
    EXPECT_GT(kept, 5);
}

}  // namespace
}  // namespace zelm::catalogue
