// Web Mercator on 256-pixel tiles, against PROJ's figures for EPSG:3857.
#include <gtest/gtest.h>

#include <cmath>

#include "map/web_mercator.h"

namespace zelm::map {
namespace {

// One reference row: a position and its EPSG:3857 metres from cs2cs. The place names a failing row
// through SCOPED_TRACE.
struct Projected {
    const char* place;
    geo::Position position;
    double x, y;  // EPSG:3857 metres
};

// printf '38.26014 140.88228\n35.681236 139.767125\n0 0\n-33.8688 151.2093\n85.0511287798066 180\n
//   -85.0511287798066 -180\n' | cs2cs -f %.6f EPSG:4326 EPSG:3857        (PROJ 9.1.1)
const Projected kProjected[] = {
    {"Sendai", {38.26014, 140.88228}, 15682943.671395, 4616240.330968},
    {"Tokyo station", {35.681236, 139.767125}, 15558805.184640, 4256848.120220},
    {"0 N 0 E", {0, 0}, 0, 0},
    {"Sydney", {-33.8688, 151.2093}, 16832542.279207, -4011198.647308},
    {"the north-east corner", {85.0511287798066, 180}, 20037508.342789, 20037508.342789},
    {"the south-west corner", {-85.0511287798066, -180}, -20037508.342789, -20037508.342789},
};

TEST(WebMercator, ProjectsPositionsAsProjDoesForEpsg3857)
{
    for (const auto& c : kProjected) {
        SCOPED_TRACE(c.place);
        // Each row is checked in both directions. The metres must be within 1e-5 m, and converting
        // back must recover the degrees within 1e-10, the exact corner latitudes included.
        const MercatorMetres m = ToMercatorMetres(c.position);
        EXPECT_NEAR(m.x, c.x, 1e-5);
        EXPECT_NEAR(m.y, c.y, 1e-5);
        const geo::Position back = FromMercatorMetres(m);
        EXPECT_NEAR(back.latitude, c.position.latitude, 1e-10);
        EXPECT_NEAR(back.longitude, c.position.longitude, 1e-10);
    }
    // printf '15660000 4610000\n' | cs2cs -f %.9f EPSG:3857 EPSG:4326  ->  38.216109634 140.676173493
    const geo::Position p = FromMercatorMetres({15660000, 4610000});
    // This point is not in the table, so it checks the inverse alone against a separate cs2cs
    // figure.
    EXPECT_NEAR(p.latitude, 38.216109634, 1e-9);
    EXPECT_NEAR(p.longitude, 140.676173493, 1e-9);
}

TEST(WebMercator, PlacesPositionsOnTheTilePixelGridAtAnyZoom)
{
    // The tile grid is the EPSG:3857 square, 256 * 2^z pixels a side, y down from the top edge.
    for (const double zoom : {0.0, 5.0, 12.3, 18.0}) {
        for (const auto& c : kProjected) {
            SCOPED_TRACE(std::string(c.place) + " at zoom " + std::to_string(zoom));
            // The world's edge in pixels. For example, zoom 5 gives 256 · 32 = 8192, and zoom 12.3
            // gives a size that is not a power of two.
            const double size = 256 * std::exp2(zoom);
            const PixelPoint px = ToPixels(c.position, zoom);
            // Metres in [-H, H] map onto [0, size]. For example, 0 N 0 E at zoom 0 gives (0 + H) /
            // 2H · 256 = 128. The tolerance grows with size, so it stays 1e-6 of a zoom-0 pixel.
            EXPECT_NEAR(px.x, (c.x + kMercatorHalfWorld) / (2 * kMercatorHalfWorld) * size, 1e-6 * size / 256);
            // y is flipped: the north-east corner's y = H gives pixel 0, the top edge.
            EXPECT_NEAR(px.y, (kMercatorHalfWorld - c.y) / (2 * kMercatorHalfWorld) * size, 1e-6 * size / 256);
            const geo::Position back = FromPixels(px, zoom);
            EXPECT_NEAR(back.latitude, c.position.latitude, 1e-9);
            EXPECT_NEAR(back.longitude, c.position.longitude, 1e-9);
        }
    }
}

TEST(WebMercator, ClampsLatitudesBeyondTheSquareWorldToItsEdge)
{
    // The clamped value must equal the limit exactly, and a latitude inside the range comes back
    // unchanged.
    EXPECT_EQ(ClampMercatorLatitude(89.9), kMaxMercatorLatitude);
    EXPECT_EQ(ClampMercatorLatitude(-90), -kMaxMercatorLatitude);
    EXPECT_EQ(ClampMercatorLatitude(38.5), 38.5);
    // At zoom 3 the world is 256 · 8 = 2048 pixels tall, so +90 clamps to y 0 and -90 clamps to y
    // 2048.
    EXPECT_NEAR(ToPixels({90, 10}, 3).y, 0, 1e-9);
    EXPECT_NEAR(ToPixels({-90, 10}, 3).y, 256 * 8, 1e-9);
    EXPECT_NEAR(ToMercatorMetres({89.0, 0}).y, 20037508.342789, 1e-5);
    // A pixel above the world's top edge comes back as the limit latitude, not beyond it.
    EXPECT_NEAR(FromPixels({0, -500}, 2).latitude, kMaxMercatorLatitude, 1e-9);
}

TEST(WebMercator, CoversAViewWithItsTilesAndAOneTileMargin)
{
    struct Case {
        const char* what;
        PixelRect view;
        double viewZoom;
        int level, margin;
        TileRange expected;
    };
    // The view rectangles appear to be left, top, right, bottom, with the right and bottom edges
    // exclusive. For example, 1280..1536 touches tile 5 only, while a right edge of 7 · 256 + 1
    // reaches into tile 7. The margin is clamped to the world: at zoom 2 there are 4 tiles a side,
    // so 900..1024 lies in tile 3 and the margin reaches only 2..3.
    const Case cases[] = {
        {"a view that is exactly one tile", {5 * 256, 7 * 256, 6 * 256, 8 * 256}, 10, 10, 0, {10, 5, 5, 7, 7}},
        {"the same view with its margin", {5 * 256, 7 * 256, 6 * 256, 8 * 256}, 10, 10, 1, {10, 4, 6, 6, 8}},
        {"a view across tile edges", {5 * 256 + 10, 7 * 256 + 200, 7 * 256 + 1, 8 * 256 + 57}, 10, 10, 1,
            {10, 4, 8, 6, 9}},
        {"the margin kept inside the world's top-left", {0, 0, 100, 100}, 2, 2, 1, {2, 0, 1, 0, 1}},
        {"the margin kept inside the world's bottom-right", {900, 900, 1024, 1024}, 2, 2, 1, {2, 2, 3, 2, 3}},
        {"one level finer than the view (a ratio-2 screen)", {1280, 1792, 1536, 2048}, 10, 11, 0, {11, 10, 11, 14, 15}},
        {"tiles two levels coarser, enlarged", {4096, 4096, 5120, 4608}, 20, 18, 1, {18, 3, 5, 3, 5}},
        {"a view between zoom levels", {0, 0, 300, 300}, 10.5, 10, 0, {10, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The view's pixels are scaled to the tile level by 2^(level − viewZoom). For example,
        // 4096..5120 at zoom 20 becomes 1024..1280 at level 18, which is tile 4, widened by the
        // margin to 3..5.
        const TileRange r = TilesForView(c.view, c.viewZoom, c.level, c.margin);
        EXPECT_EQ(r.z, c.expected.z);
        EXPECT_EQ(r.xMin, c.expected.xMin);
        EXPECT_EQ(r.xMax, c.expected.xMax);
        EXPECT_EQ(r.yMin, c.expected.yMin);
        EXPECT_EQ(r.yMax, c.expected.yMax);
    }
    const TileRange r = TilesForView({5 * 256, 7 * 256, 6 * 256, 8 * 256}, 10, 10, 1);
    // The range holds 3 × 3 tiles. Tile (10, 7, 8) lies past xMax 6, and a level-11 tile is
    // outside even where its x and y fall within the range.
    EXPECT_EQ(r.Count(), 9);
    EXPECT_TRUE(r.Contains({10, 6, 8}));
    EXPECT_FALSE(r.Contains({10, 7, 8}));
    EXPECT_FALSE(r.Contains({11, 5, 7}));
}

TEST(WebMercator, ChoosesTheTileLevelForTheViewScaleAndScreen)
{
    struct Case {
        double viewZoom, ratio;
        int minLevel, maxLevel, expected;
    };
    // The expectations fit rounding viewZoom + log2(ratio) and clamping the result to [minLevel,
    // maxLevel]. For example, 10.4 at ratio 2 gives 11.4, so 11; 17.5 at ratio 2 gives 18.5,
    // clamped to 18.
    const Case cases[] = {
        {10, 1, 0, 18, 10},
        {10, 2, 0, 18, 11},    // a ratio-2 screen takes the finer level
        {10.4, 1, 0, 18, 10},
        {10.6, 1, 0, 18, 11},
        {10.4, 2, 0, 18, 11},
        {17.5, 2, 5, 18, 18},  // the source's top level...
        {21, 1, 5, 18, 18},    // ...enlarged beyond it, never blank
        {2, 1, 5, 18, 5},      // below the source's first level
        {0, 1, 0, 19, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "zoom " << c.viewZoom << ", ratio " << c.ratio);
        EXPECT_EQ(TileLevelForView(c.viewZoom, c.ratio, c.minLevel, c.maxLevel), c.expected);
    }
    // The scale is 2^(viewZoom − level): 21 − 18 gives 8, and 10 − 11 gives 0.5.
    EXPECT_DOUBLE_EQ(TileScale(21, 18), 8);
    EXPECT_DOUBLE_EQ(TileScale(10, 11), 0.5);
}

TEST(WebMercator, FlipsRowsBetweenTheXyzAndTmsSchemes)
{
    // A row y becomes 2^z − 1 − y. At z 3 rows 0 and 7 swap, z 18 gives 262143 − y, and flipping
    // twice returns the original row.
    EXPECT_EQ(FlipTileRow(0, 0), 0);
    EXPECT_EQ(FlipTileRow(3, 0), 7);
    EXPECT_EQ(FlipTileRow(3, 7), 0);
    EXPECT_EQ(FlipTileRow(18, 103200), 262143 - 103200);
    EXPECT_EQ(FlipTileRow(18, FlipTileRow(18, 12345)), 12345);
}

}  // namespace
}  // namespace zelm::map
