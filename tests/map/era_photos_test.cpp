// Which aerial-photo layer a track's year gets: the one whose years hold it (the narrowest), else
// the nearest (the earlier of two as near), over the layers ZELM ships.
#include <gtest/gtest.h>

#include <vector>

#include "map/era_photos.h"

namespace zelm::map {
namespace {

// As maps/gsi-photo-*.json give them.
const std::vector<EraYears> kShipped = {
    {1945, 1950},  // 0 ort_USA10
    {1961, 1969},  // 1 ort_old10
    {1974, 1978},  // 2 gazo1
    {1979, 1983},  // 3 gazo2
    {1984, 1986},  // 4 gazo3
    {1987, 1990},  // 5 gazo4
    {2004, 0},     // 6 airphoto, from 2004 on
    {2007, 2007},  // 7 nendophoto2007
};

TEST(EraPhotos, EachPeriodAndTheYearsBetween)
{
    const struct {
        int year;
        std::size_t layer;
        bool holds;
    } cases[] = {
        {1930, 0, false}, {1945, 0, true},  {1950, 0, true},  {1955, 0, false}, {1956, 1, false},
        {1965, 1, true},  {1971, 1, false}, {1972, 2, false}, {1976, 2, true},  {1978, 2, true},
        {1979, 3, true},  {1985, 4, true},  {1987, 5, true},  {1990, 5, true},
        // No mosaic 1991-2003: the nearest, the earlier of two as near.
        {1991, 5, false}, {1997, 5, false}, {1998, 6, false}, {2003, 6, false},
        {2004, 6, true},  {2006, 6, true},
        // The yearly mosaic before the one of a span.
        {2007, 7, true},  {2008, 6, true},  {2024, 6, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.year);
        const auto pick = PickEra(kShipped, c.year);
        ASSERT_TRUE(pick);
        EXPECT_EQ(pick->index, c.layer);
        EXPECT_EQ(pick->holds, c.holds);
        EXPECT_EQ(kNoPhotoYears.Holds(c.year), c.year >= 1991 && c.year <= 2003);
    }
}

TEST(EraPhotos, OrderOfTheLayersDoesNotMatterAndNoneGivesNothing)
{
    std::vector<EraYears> reversed(kShipped.rbegin(), kShipped.rend());
    for (int year = 1900; year <= 2030; ++year) {
        const auto a = PickEra(kShipped, year), b = PickEra(reversed, year);
        ASSERT_TRUE(a && b);
        EXPECT_EQ(kShipped[a->index].from, reversed[b->index].from) << year;
    }
    EXPECT_FALSE(PickEra({}, 1998));
    EXPECT_EQ(EraText({1987, 1990}), "1987-1990");
    EXPECT_EQ(EraText({2004, 0}), "2004-");
    EXPECT_EQ(EraText({2007, 2007}), "2007");
}

}  // namespace
}  // namespace zelm::map
