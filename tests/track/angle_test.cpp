// Splitting coordinates, and the point entry written without printf.
#include <gtest/gtest.h>

#include <cstdio>
#include <limits>

#include "track/angle.h"
#include "track/listing_texts.h"
#include "track/point_entry.h"

namespace zelm {
namespace {

// The table shows SplitAngle taking a count of eighths of an arc second: 28800 per degree, 480 per
// minute, 8 per second. For example 0xFFFFFF is 16777215, which is 582 degrees with 15615 left
// over; that gives 32 minutes with 255 left, then 31 seconds with 7 eighths, and 7 eighths shows
// as 8 tenths.
TEST(SplitAngle, Table)
{
    // The expected value is compared whole with EXPECT_EQ, so AngleDms needs an equality operator,
    // and the raw value is streamed so that a failure names the case.
    const struct {
        std::uint32_t v;
        track::AngleDms expected;
    } cases[] = {
        {0, {0, 0, 0, 0}},
        {0xFFFFFF, {582, 32, 31, 8}},
        {0x0FAF14, {35, 41, 22, 5}},   // 35°41'22" and 4 eighths
        {0x3D6AD0, {139, 45, 30, 0}},
        {28800 - 1, {0, 59, 59, 8}},
        {28800, {1, 0, 0, 0}},
        {480, {0, 1, 0, 0}},
        {8, {0, 0, 1, 0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(track::SplitAngle(c.v), c.expected) << c.v;
}

TEST(SplitAngle, TenthsAreTruncatedEighths)
{
    // Each entry is e * 10 / 8 with the fraction dropped; for example 3 eighths is 3.75 tenths,
    // kept as 3, and 7 eighths is 8.75, kept as 8.
    const std::int32_t tenths[8] = {0, 1, 2, 3, 5, 6, 7, 8};
    // The value is 3°7'11" plus e eighths, so only the fraction changes from one case to the next.
    for (std::uint32_t e = 0; e < 8; ++e)
        EXPECT_EQ(track::SplitAngle(28800 * 3 + 480 * 7 + 8 * 11 + e).tenths, tenths[e]) << "eighths " << e;
}

// What printf makes of the three formats the entry is defined by.
std::string PrintfEntry(std::uint32_t index, const track::AngleDms& lat, const track::AngleDms& lon)
{
    char buffer[256];
    // Each result is cast to long because the formats use %ld. The count snprintf returns is added
    // up so that the next format writes right after the text already there.
    int n = std::snprintf(buffer, sizeof buffer, track::texts::kIndexFormat, long{index});
    n += std::snprintf(buffer + n, sizeof buffer - n, track::texts::kLatitudeFormat, long{lat.degrees},
                       long{lat.minutes}, long{lat.seconds}, long{lat.tenths});
    n += std::snprintf(buffer + n, sizeof buffer - n, track::texts::kLongitudeFormat, long{lon.degrees},
                       long{lon.minutes}, long{lon.seconds}, long{lon.tenths});
    // The string is built from the counted length rather than from the terminator, so it holds
    // exactly what the three calls wrote.
    return std::string(buffer, static_cast<std::size_t>(n));
}

std::string FastEntry(std::uint32_t index, const track::AngleDms& lat, const track::AngleDms& lon)
{
    // FormatPointEntry writes no terminator and returns the length written, so the string is built
    // from that length.
    char buffer[track::kMaxPointEntrySize];
    return std::string(buffer, track::FormatPointEntry(buffer, index, lat, lon));
}

TEST(FormatPointEntry, MatchesPrintfForEveryIndexWidth)
{
    const track::AngleDms lat = track::SplitAngle(0x0FAF14);
    const track::AngleDms lon = track::SplitAngle(0x3D6AD0);
    // The indices sit on both sides of every change in digit count, including counts past the
    // four-wide %4ld field, where printf widens the field rather than cutting the number.
    for (std::uint32_t index : {0u, 1u, 9u, 10u, 99u, 100u, 999u, 1000u, 1005u, 1050u, 9999u, 10000u,
                                10001u, 65535u, 4294967295u})
        EXPECT_EQ(FastEntry(index, lat, lon), PrintfEntry(index, lat, lon)) << index;
}

TEST(FormatPointEntry, MatchesPrintfAcrossCoordinates)
{
    // Every 61st 24-bit value walks every degree and, by the step's remainders, every minute,
    // second and eighth.
    for (std::uint32_t v = 0; v <= 0xFFFFFF; v += 61) {
        const track::AngleDms a = track::SplitAngle(v);
        // The mirrored value gives the longitude a different split from the latitude in the same
        // entry.
        const track::AngleDms b = track::SplitAngle(0xFFFFFF - v);
        // The index v % 70000 runs from one digit to five. ASSERT stops at the first mismatch
        // instead of reporting thousands of failures across roughly 275,000 steps.
        ASSERT_EQ(FastEntry(v % 70000, a, b), PrintfEntry(v % 70000, a, b)) << v;
    }
}

TEST(FormatPointEntry, MatchesPrintfOutsideTheRangeOfACoordinate)
{
    constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
    constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
    // These are negative parts, parts wider than their fields and INT32_MIN, which printf prints
    // with a minus sign. The fast path has to match printf on them as well.
    const track::AngleDms odd[] = {{-1, -59, -100, -3}, {1000, 12345, kMax, 10}, {kMin, kMin, kMin, kMin}};
    for (const track::AngleDms& a : odd)
        EXPECT_EQ(FastEntry(7, a, a), PrintfEntry(7, a, a));
}

}  // namespace
}  // namespace zelm
