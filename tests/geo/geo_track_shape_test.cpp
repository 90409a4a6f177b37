// Placing track points: positions, segments across left-out points, lengths, bounds and ends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "geo/datum.h"
#include "geo/track_shape.h"

namespace zelm::geo {
namespace {

constexpr std::uint32_t kMissing = 0xFFFFFF;  // what a truncated file's missing bytes read as

track::TrackPoint At(std::uint32_t latitude, std::uint32_t longitude) { return {longitude, latitude}; }

TEST(KindOfRecord, PlacesAreOnTheEarthAndNotTheNoFixRecord)
{
    using K = track::PointKind;
    EXPECT_EQ(track::KindOfRecord(At(90 * 28800, 0)), K::Place);
    EXPECT_EQ(track::KindOfRecord(At(90 * 28800 + 1, 0)), K::OffEarth);
    EXPECT_EQ(track::KindOfRecord(At(0, 180 * 28800 - 1)), K::Place);
    EXPECT_EQ(track::KindOfRecord(At(0, 180 * 28800)), K::OffEarth);
    EXPECT_EQ(track::KindOfRecord(At(kMissing, kMissing)), K::OffEarth);
    EXPECT_EQ(track::KindOfRecord(At(0, 0)), K::NoFix);
    EXPECT_EQ(track::KindOfRecord(At(0, 1)), K::Place);  // on the equator, a real position
    EXPECT_EQ(track::KindOfRecord(At(1, 0)), K::Place);
}

TEST(TrackShape, NoFixRecordsAreLeftOutAndBreakTheLine)
{
    // Six records before the fix would otherwise start a 3 km walk in the Gulf of Guinea.
    TrackShape shape;
    for (int i = 0; i < 6; ++i)
        EXPECT_FALSE(shape.Place(At(0, 0)).isPlace);
    const PlacedPoint first = shape.Place(At(1026900, 4023000));
    EXPECT_TRUE(first.isPlace);
    EXPECT_TRUE(first.startsSegment);
    shape.Place(At(1026910, 4023010));
    const TrackStats& stats = shape.Stats();
    EXPECT_EQ(stats.points, 8u);
    EXPECT_EQ(stats.leftOut, 6u);
    EXPECT_EQ(stats.noFix, 6u);
    EXPECT_EQ(stats.segments, 1u);
    EXPECT_LT(stats.lengthMetres, 100);
    EXPECT_EQ(stats.first, (Position{1026900 / 28800.0, 4023000 / 28800.0}));
}

struct LengthCase {
    const char* name;  // the case's part of the test name
    const char* what;
    track::TrackPoint a, b;
    double metres;
};

// Expected values from PROJ's geodesic tool, inputs being units / 28800 printed to 12 decimals:
//   echo "LAT1 LON1 LAT2 LON2" | geod +ellps=WGS84 -I -f "%.9f" -F "%.6f"
const LengthCase kLengths[] = {
    {"AShortWalkInTokyo", "a short walk in Tokyo", At(1026900, 4023000), At(1027000, 4023100), 497.268413},
    {"OneDegreeAlongTheEquator", "one degree along the equator", At(0, 28800), At(0, 57600), 111319.490793},
    {"ToThePole", "to the pole", At(2591712, 0), At(2592000, 0), 1116.939795},
    {"AcrossThePole", "across the pole", At(2591712, 0), At(2591712, 5183712), 2233.879582},
    {"UpToTheLastUnitBefore180Degrees", "up to the last unit before 180 degrees", At(288, 5183712), At(288, 5183999), 1109.329631},
    {"OkinawaToSapporo", "Okinawa to Sapporo", At(754560, 3677760), At(1239840, 4070880), 2243001.245367},
};

class GeodesicLength : public ::testing::TestWithParam<LengthCase> {};

TEST_P(GeodesicLength, MatchesGeod)
{
    const LengthCase& c = GetParam();
    TrackShape shape;
    shape.Place(c.a);
    shape.Place(c.b);
    EXPECT_TRUE(shape.Stats().measured);
    EXPECT_NEAR(shape.Stats().lengthMetres, c.metres, 1e-6) << c.what;
}

INSTANTIATE_TEST_SUITE_P(, GeodesicLength, ::testing::ValuesIn(kLengths),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(TrackShape, SegmentsRestartAfterLeftOutPoints)
{
    struct Step {
        track::TrackPoint raw;
        bool isPlace, startsSegment;
    };
    const Step steps[] = {
        {At(1026900, 4023000), true, true},    // A
        {At(1027000, 4023100), true, false},   // B: A-B 497.268413 m
        {At(kMissing, kMissing), false, false},
        {At(1027500, 4023500), true, true},    // D
        {At(1027600, 4023300), true, false},   // E: D-E 737.320155 m
        {At(90 * 28800 + 1, 0), false, false}, // latitude over 90 degrees
        {At(100, 5183999), true, true},        // a segment of one position
        {At(100, 180 * 28800), false, false},  // longitude of 180 degrees
    };
    TrackShape shape;
    std::uint32_t index = 0;
    for (const Step& s : steps) {
        const PlacedPoint placed = shape.Place(s.raw);
        ++index;
        EXPECT_EQ(placed.index, index);
        EXPECT_EQ(placed.isPlace, s.isPlace) << "point " << index;
        EXPECT_EQ(placed.startsSegment, s.startsSegment) << "point " << index;
        if (s.isPlace) {
            EXPECT_EQ(placed.position, PositionOf(s.raw)) << "point " << index;
        }
    }
    const TrackStats& stats = shape.Stats();
    EXPECT_EQ(stats.points, 8u);
    EXPECT_EQ(stats.leftOut, 3u);
    EXPECT_EQ(stats.segments, 3u);
    // geod figures above: no distance is measured across a left-out point.
    EXPECT_NEAR(stats.lengthMetres, 497.268413 + 737.320155, 1e-6);
    ASSERT_TRUE(stats.bounds);
    EXPECT_EQ(stats.bounds->min, (Position{100 / 28800.0, 4023000 / 28800.0}));
    EXPECT_EQ(stats.bounds->max, (Position{1027600 / 28800.0, 5183999 / 28800.0}));
    EXPECT_EQ(stats.first, (Position{1026900 / 28800.0, 4023000 / 28800.0}));
    EXPECT_EQ(stats.last, (Position{100 / 28800.0, 5183999 / 28800.0}));
}

TEST(TrackShape, PartlyReadRecordIsLeftOut)
{
    // The last record of a file cut inside it: 38 degrees 41 minutes read from one real byte and
    // two missing ones is no position, though it lies on the Earth.
    TrackShape shape;
    shape.Place(At(1026900, 4023000));
    const PlacedPoint partial = shape.Place(At(0x10FFFF, 4023100), track::PointKind::Partial);
    EXPECT_FALSE(partial.isPlace);
    EXPECT_EQ(shape.Stats().leftOut, 1u);
    EXPECT_EQ(shape.Stats().lengthMetres, 0);
    EXPECT_EQ(shape.Stats().last, shape.Stats().first);
}

TEST(TrackShape, NoPositionNoBounds)
{
    TrackShape shape;
    shape.Place(At(kMissing, kMissing));
    shape.Place(At(kMissing, 0));
    const TrackStats& stats = shape.Stats();
    EXPECT_EQ(stats.points, 2u);
    EXPECT_EQ(stats.leftOut, 2u);
    EXPECT_EQ(stats.segments, 0u);
    EXPECT_EQ(stats.lengthMetres, 0);
    EXPECT_FALSE(stats.bounds);
    EXPECT_FALSE(stats.first);
    EXPECT_FALSE(stats.last);
}

TEST(TrackShape, WithoutMeasuringTheLengthStaysZero)
{
    TrackShape shape(nullptr, false);
    shape.Place(At(0, 0));
    shape.Place(At(0, 28800));
    EXPECT_EQ(shape.Stats().lengthMetres, 0);
    EXPECT_FALSE(shape.Stats().measured);
    EXPECT_EQ(shape.Stats().segments, 1u);
}

TEST(TrackShape, ShiftsBeforeMeasuring)
{
    const auto tokyo = DatumShift::Create(Datum::Tokyo);
    ASSERT_TRUE(tokyo) << tokyo.Failure().message;
    TrackShape shape(&*tokyo);
    const PlacedPoint a = shape.Place(At(1026900, 4023000));
    shape.Place(At(1027000, 4023100));
    // echo "35.656250000000 139.687500000000" | cs2cs -d 12 EPSG:4301 EPSG:4326
    EXPECT_NEAR(a.position.latitude, 35.659489552342, 1e-11);
    EXPECT_NEAR(a.position.longitude, 139.684273781011, 1e-11);
    // Both ends through cs2cs as above, then:
    //   echo "35.659489552342 139.684273781011 35.662961477276 139.687745569182" |
    //   geod +ellps=WGS84 -I -f "%.9f" -F "%.6f"
    EXPECT_NEAR(shape.Stats().lengthMetres, 497.210141, 1e-5);
    ASSERT_TRUE(shape.Stats().first);
    EXPECT_EQ(*shape.Stats().first, a.position);
}

}  // namespace
}  // namespace zelm::geo
