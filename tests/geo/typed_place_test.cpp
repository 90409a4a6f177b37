// Places as typed and as the listing writes them.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "geo/typed_place.h"
#include "track/point_entry.h"

namespace zelm::geo {
namespace {

// Each good case must parse to the given degrees within 1e-12; S and W negate, and the N and E
// parts may come in either order.
TEST(TypedPlace, ReadsDecimalDegreesAndTheListingsNotation)
{
    const struct {
        const char* typed;
        double latitude, longitude;
        // Expected height, empty unless a third number is typed.
        std::optional<double> metres;
    } cases[] = {
        {"38.2601,140.8824", 38.2601, 140.8824, std::nullopt},
        {" 38.2601, 140.8824, 50 ", 38.2601, 140.8824, 50.0},
        {"38.2601 140.8824", 38.2601, 140.8824, std::nullopt},
        {"-33.86,151.21", -33.86, 151.21, std::nullopt},
        {"N  38, 15, 36.5     E 140, 52, 56.2", 38 + 15 / 60.0 + 36.5 / 3600, 140 + 52 / 60.0 + 56.2 / 3600, std::nullopt},
        {"n 38 15 36.5 e 140 52 56.2", 38 + 15 / 60.0 + 36.5 / 3600, 140 + 52 / 60.0 + 56.2 / 3600, std::nullopt},
        {"38°15'36.5\"N 140°52'56.2\"E", 38 + 15 / 60.0 + 36.5 / 3600, 140 + 52 / 60.0 + 56.2 / 3600, std::nullopt},
        {"北緯38度15分36.5秒 東経140度52分56.2秒", 38 + 15 / 60.0 + 36.5 / 3600, 140 + 52 / 60.0 + 56.2 / 3600, std::nullopt},
        {"N 38.5 E 140", 38.5, 140, std::nullopt},
        {"S 33, 51 E 151, 12", -(33 + 51 / 60.0), 151.2, std::nullopt},
        {"E 140, 52 N 38, 15", 38.25, 140 + 52 / 60.0, std::nullopt},
        {"35.6812,-0.1", 35.6812, -0.1, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        const Result<TypedPlace> typed = ParseTypedPlace(c.typed);
        ASSERT_TRUE(typed.Ok()) << typed.Failure().message;
        EXPECT_NEAR(typed->place.latitude, c.latitude, 1e-12);
        EXPECT_NEAR(typed->place.longitude, c.longitude, 1e-12);
        EXPECT_EQ(typed->metres, c.metres);
    }
    // Each must fail: a lone number, a fourth field, latitude over 90, longitude over 180, a zero
    // or negative height, 61 minutes, one hemisphere twice, a letter on one part only, trailing
    // junk.
    for (const char* bad : {"", "38.26", "38.26,140.88,50,1", "91,140", "38,181", "38,140,0", "38,140,-5", "N 38 E",
                            "N 38, 61 E 140", "N 38 N 39", "N 38 140", "38 N 140", "N 38, 15, 36.5, 1 E 140", "東京",
                            "38.26,14x"}) {
        SCOPED_TRACE(bad);
        const Result<TypedPlace> typed = ParseTypedPlace(bad);
        EXPECT_FALSE(typed.Ok());
        // EXPECT_FALSE does not stop the loop, so the message is only read once the parse has
        // failed.
        if (!typed.Ok()) {
            EXPECT_FALSE(typed.Failure().message.empty());
        }
    }
}

TEST(TypedPlace, ListingTextIsTheListingsAndReadsBack)
{
    // Every stored position the listing writes, as the listing writes it, over a sweep of units
    // (1/28800 of a degree) that crosses seconds, minutes and degrees.
    for (std::uint32_t lat = 38 * 28800 - 700; lat < 38 * 28800 + 700; lat += 7) {
        // lat % 1000 keeps lon within 999 units below the last unit of 140 degrees; for the first
        // lat, 1093700, that is 4032000 + 28799 - 700 = 4060099.
        const std::uint32_t lon = 140 * 28800 + 28799 - (lat % 1000);
        track::TrackPoint point{};
        point.latitude = lat;
        point.longitude = lon;
        char entry[track::kMaxPointEntrySize];
        // FormatPointEntry's return value is taken as the entry's length in the buffer.
        const std::string listed(entry, track::FormatPointEntry(entry, 1, point));
        const std::string text = ListingText(PositionOf(point));
        // The text must appear verbatim inside the listing's own entry.
        ASSERT_NE(listed.find(text), std::string::npos) << listed << " / " << text;
        const Result<TypedPlace> back = ParseTypedPlace(text);
        ASSERT_TRUE(back.Ok());
        // The listing prints tenths of a second, so reading back may be off by less than that.
        EXPECT_NEAR(back->place.latitude, PositionOf(point).latitude, 0.1 / 3600);
        EXPECT_NEAR(back->place.longitude, PositionOf(point).longitude, 0.1 / 3600);
    }
    // Southern and western values are written unsigned under S and W, padded as the listing pads
    // them.
    EXPECT_EQ(ListingText({-33.5, -70.25}), "S  33, 30,  0.0     W  70, 15,  0.0");
}

}  // namespace
}  // namespace zelm::geo
