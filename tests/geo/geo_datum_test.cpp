// The Tokyo datum shift against PROJ's own command-line tool.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "geo/datum.h"
#include "geo/proj_api.h"

namespace zelm::geo {
namespace {

struct ShiftCase {
    const char* name;  // the case's part of the test name
    const char* where;
    std::uint32_t latitude, longitude;  // stored units (1/28800 degree), Tokyo datum
    double wgsLatitude, wgsLongitude;   // expected WGS84 degrees
    const char* operation;              // the operation PROJ picks for this position
};

// Expected values from PROJ's command-line tool, inputs being units / 28800:
//   echo "LAT LON" | cs2cs -d 10 EPSG:4301 EPSG:4326
// Operations: projinfo -s EPSG:4301 -t EPSG:4326 --spatial-test intersects (per area of use).
const ShiftCase kShifts[] = {
    {"Tokyo", "Tokyo", 1026900, 4023000, 35.6594895523, 139.6842737810, "Tokyo to WGS 84 (108)"},
    {"Okinawa", "Okinawa", 754560, 3677760, 26.2040292572, 127.6980548768, "Tokyo to WGS 84 (108)"},
    {"SeoulByKoreasOwnOperation", "Seoul (Korea's own operation)", 1080000, 3657600, 37.5027871580, 126.9978838309, "Tokyo to WGS 84 (5)"},
    {"Sapporo", "Sapporo", 1239840, 4070880, 43.0524235566, 141.3462591879, "Tokyo to WGS 84 (108)"},
    {"OriginOutsideEveryAreaOfUse", "origin, outside every area of use", 0, 0, 0.0061551586, 0.0045581192, "Tokyo to WGS 84 (108)"},
    {"NearThePole", "near the pole", 2591712, 5183712, 89.9878117290, 158.1107948881, "Tokyo to WGS 84 (108)"},
    {"ThePole", "the pole", 2592000, 0, 89.9952724312, 106.0977794006, "Tokyo to WGS 84 (108)"},
    {"JustWestOf180Degrees", "just west of 180 degrees", 288, 5183999, 0.0161548519, 179.9954073687, "Tokyo to WGS 84 (108)"},
};

class TokyoShift : public ::testing::TestWithParam<ShiftCase> {};

TEST_P(TokyoShift, MatchesCs2cs)
{
    const ShiftCase& c = GetParam();
    const auto shift = DatumShift::Create(Datum::Tokyo);
    ASSERT_TRUE(shift) << shift.Failure().message;
    const Position wgs = shift->ToWgs84(PositionOf(track::TrackPoint{c.longitude, c.latitude}));
    // cs2cs printed 10 decimals; the same library computes both, so only that rounding differs.
    EXPECT_NEAR(wgs.latitude, c.wgsLatitude, 1e-10) << c.where;
    EXPECT_NEAR(wgs.longitude, c.wgsLongitude, 1e-10) << c.where;
    EXPECT_EQ(shift->Description(), c.operation) << c.where;
}

INSTANTIATE_TEST_SUITE_P(, TokyoShift, ::testing::ValuesIn(kShifts),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(DatumShift, Wgs84LeavesPositionsAsStored)
{
    const auto shift = DatumShift::Create(Datum::Wgs84);
    ASSERT_TRUE(shift) << shift.Failure().message;
    const Position p{35.65625, 139.6875};
    EXPECT_EQ(shift->ToWgs84(p), p);
    EXPECT_EQ(shift->Description(), "none (WGS84 as stored)");
}

TEST(DatumShift, NamesItsOperationBeforeAnyPoint)
{
    const auto shift = DatumShift::Create(Datum::Tokyo);
    ASSERT_TRUE(shift) << shift.Failure().message;
    EXPECT_EQ(shift->Description(), "Tokyo to WGS 84 (108)");
}

TEST(DatumShift, MissingDatabaseIsAnErrorValue)
{
    // PROJ looks for its database where PROJ_DATA says, at each new context.
    const char* old = std::getenv("PROJ_DATA");
    const std::string saved = old != nullptr ? old : "";
    ::setenv("PROJ_DATA", "/nonexistent", 1);
    const auto shift = DatumShift::Create(Datum::Tokyo);
    if (old != nullptr)
        ::setenv("PROJ_DATA", saved.c_str(), 1);
    else
        ::unsetenv("PROJ_DATA");
    ASSERT_FALSE(shift);
    EXPECT_NE(shift.Failure().message.find("proj.db"), std::string::npos) << shift.Failure().message;
}

TEST(ProjApi, MissingOrWrongLibraryIsAnErrorValue)
{
    EXPECT_TRUE(ProjApi::TryLoad(ProjApi::LibraryName()).Ok());
    const Result<void> missing = ProjApi::TryLoad("libproj-missing.so.0");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.Failure().message.starts_with("PROJ library not available: ")) << missing.Failure().message;
    EXPECT_NE(missing.Failure().message.find("libproj-missing.so.0"), std::string::npos);
    const Result<void> wrong = ProjApi::TryLoad("libm.so.6");
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.Failure().message, "PROJ library not available: libm.so.6 has no proj_context_create");
}

TEST(DatumShift, MovedShiftStillWorks)
{
    auto first = DatumShift::Create(Datum::Tokyo);
    ASSERT_TRUE(first) << first.Failure().message;
    DatumShift moved = std::move(*first);
    const Position wgs = moved.ToWgs84({35.65625, 139.6875});
    EXPECT_NEAR(wgs.latitude, 35.6594895523, 1e-10);
}

}  // namespace
}  // namespace zelm::geo
