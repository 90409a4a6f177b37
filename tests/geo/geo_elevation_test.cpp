// Heights from elevation tiles: the pixel codings, the bilinear reading over pixel centres (on a
// plane, where the right answer is known exactly), the tiles a track needs, ascent and descent.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <numbers>
#include <optional>
#include <vector>

#include "geo/elevation.h"

namespace zelm::geo {
namespace {

TEST(DecodeHeight, CodingsGiveExactHeightsAndNoDataIsNotANumber)
{
    struct Case {
        HeightCoding coding;
        std::uint8_t r, g, b;
        double metres;  // NaN: no data
    };
    const double none = std::nan("");
    const Case cases[] = {
        {HeightCoding::Gsi, 0, 0, 0, 0.0},
        {HeightCoding::Gsi, 0, 0, 1, 0.01},
        {HeightCoding::Gsi, 0, 3, 232, 10.0},              // 1000 cm
        {HeightCoding::Gsi, 0x05, 0xC3, 0x00, 3776.0},     // 377600 cm, the top of Fuji
        {HeightCoding::Gsi, 255, 255, 255, -0.01},         // two's complement: -1 cm
        {HeightCoding::Gsi, 255, 255, 156, -1.0},
        {HeightCoding::Gsi, 127, 255, 255, 83886.07},      // the largest
        {HeightCoding::Gsi, 128, 0, 1, -83886.07},         // the smallest
        {HeightCoding::Gsi, 128, 0, 0, none},              // no data
        {HeightCoding::Terrarium, 128, 0, 0, 0.0},
        {HeightCoding::Terrarium, 129, 44, 128, 300.5},    // 256 + 44 + 0.5
        {HeightCoding::Terrarium, 127, 255, 0, -1.0},
        {HeightCoding::Mapbox, 1, 134, 160, 0.0},          // 100000 tenths
        {HeightCoding::Mapbox, 1, 135, 200, 29.6},         // 100296 tenths
        {HeightCoding::Mapbox, 0, 0, 0, -10000.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(HeightCodingName(c.coding)) + " " + std::to_string(c.r) + "," + std::to_string(c.g) +
                     "," + std::to_string(c.b));
        const double h = DecodeHeight(c.coding, c.r, c.g, c.b);
        if (std::isnan(c.metres))
            EXPECT_TRUE(std::isnan(h)) << h;
        else
            EXPECT_NEAR(h, c.metres, 1e-9);
    }
    EXPECT_EQ(HeightCodingNamed("gsi"), HeightCoding::Gsi);
    EXPECT_EQ(HeightCodingNamed("terrarium"), HeightCoding::Terrarium);
    EXPECT_EQ(HeightCodingNamed("mapbox"), HeightCoding::Mapbox);
    EXPECT_EQ(HeightCodingNamed("GSI"), std::nullopt);
    EXPECT_EQ(HeightCodingNamed(""), std::nullopt);
}

// Tiles whose heights are a plane over the world's pixels: the pixel (i, j) holds
// kBase + kSlopeX (i - kOriginX) + kSlopeY (j - kOriginY), which belongs to its centre
// (i + 0.5, j + 0.5). Bilinear reading of a plane is exact, so the height at world pixel (x, y)
// must be the plane at (x - 0.5, y - 0.5); a reading half a pixel off is 0.5 m or more away.
constexpr int kLevel = 12;
constexpr double kBase = 500, kSlopeX = 1.0, kSlopeY = -2.0;
constexpr std::int64_t kOriginX = 3638 * 256, kOriginY = 1612 * 256;  // a tile over Tokyo at level 12

double Plane(double x, double y) { return kBase + kSlopeX * (x - 0.5 - kOriginX) + kSlopeY * (y - 0.5 - kOriginY); }

class PlaneTiles : public HeightTiles {
public:
    explicit PlaneTiles(int size = 256) : size_(size) {}
    const HeightTile* Find(const HeightTileId& id) const override
    {
        ++asked_[id];
        if (missing_.count(id))
            return nullptr;
        auto it = tiles_.find(id);
        if (it == tiles_.end()) {
            HeightTile tile;
            tile.size = size_;
            tile.heights.resize(static_cast<std::size_t>(size_) * static_cast<std::size_t>(size_));
            // The plane is given per pixel in the coding's own centimetres, as a server would.
            const double scale = 256.0 / size_;
            for (int py = 0; py < size_; ++py)
                for (int px = 0; px < size_; ++px) {
                    const double i = (static_cast<double>(std::int64_t{id.x} * size_ + px) + 0.5) * scale;
                    const double j = (static_cast<double>(std::int64_t{id.y} * size_ + py) + 0.5) * scale;
                    tile.heights[static_cast<std::size_t>(py * size_ + px)] =
                        static_cast<float>(std::round(Plane(i, j) * 100) / 100);
                }
            it = tiles_.emplace(id, std::move(tile)).first;
        }
        return &it->second;
    }
    void SetNoData(const HeightTileId& id, int px, int py)
    {
        Find(id);
        tiles_[id].heights[static_cast<std::size_t>(py * size_ + px)] = std::nanf("");
    }
    void SetMissing(const HeightTileId& id) { missing_[id] = true; }
    mutable std::map<HeightTileId, int> asked_;

private:
    int size_;
    mutable std::map<HeightTileId, HeightTile> tiles_;
    std::map<HeightTileId, bool> missing_;
};

// The position at world pixel (x, y) of level kLevel.
Position AtPixel(double x, double y)
{
    const double side = std::ldexp(256.0, kLevel);
    const double lon = x / side * 360.0 - 180.0;
    const double lat = std::atan(std::sinh(std::numbers::pi * (1 - 2 * y / side))) * 180 / std::numbers::pi;
    return {lat, lon};
}

TEST(HeightAt, ReadsThePlaneBetweenPixelCentresExactly)
{
    const PlaneTiles tiles;
    // Inside a tile, on a pixel centre, on a pixel's edge, across tile edges and at a tile corner.
    const double offsets[][2] = {{100.3, 77.9}, {10.5, 10.5}, {11.0, 200.0}, {255.7, 30.2}, {256.2, 128.4},
                                 {512.0, 256.0}, {0.25, 511.75}, {383.6, 0.1}};
    for (const auto& o : offsets) {
        const double x = kOriginX + o[0], y = kOriginY + o[1];
        SCOPED_TRACE(std::to_string(o[0]) + "," + std::to_string(o[1]));
        const Position p = AtPixel(x, y);
        const WorldPixel w = ToWorldPixel(p, kLevel);
        ASSERT_NEAR(w.x, x, 1e-6);
        ASSERT_NEAR(w.y, y, 1e-6);
        const std::optional<double> h = HeightAt(tiles, p, kLevel);
        ASSERT_TRUE(h.has_value());
        EXPECT_NEAR(*h, Plane(x, y), 0.05);
        // The same point read as if a pixel's value belonged to its corner is far off.
        EXPECT_GT(std::abs(*h - (Plane(x, y) + 0.5 * kSlopeX + 0.5 * kSlopeY)), 0.4);
    }
}

TEST(HeightAt, TilesOfAnotherSizeAreReadInTheirOwnPixels)
{
    // 512-pixel tiles of the same plane: the plane over 256-pixel world coordinates still holds.
    const PlaneTiles tiles(512);
    for (const double o : {3.3, 127.9, 255.8, 300.1}) {
        const double x = kOriginX + o, y = kOriginY + o / 2;
        const std::optional<double> h = HeightAt(tiles, AtPixel(x, y), kLevel);
        ASSERT_TRUE(h.has_value()) << o;
        EXPECT_NEAR(*h, Plane(x, y), 0.05) << o;
    }
}

TEST(HeightAt, NoDataOrAMissingTileAmongTheFourGivesNoHeightNeverZero)
{
    PlaneTiles tiles;
    const HeightTileId home{kLevel, 3638, 1612};
    tiles.SetNoData(home, 255, 100);  // on the tile's east edge
    // Each of the four pixels around (255.5..256.5, 100.5..101.5) once no data.
    EXPECT_FALSE(HeightAt(tiles, AtPixel(kOriginX + 256.0, kOriginY + 100.0), kLevel).has_value());
    EXPECT_FALSE(HeightAt(tiles, AtPixel(kOriginX + 255.2, kOriginY + 101.4), kLevel).has_value());
    EXPECT_FALSE(HeightAt(tiles, AtPixel(kOriginX + 254.6, kOriginY + 99.6), kLevel).has_value());
    // One pixel further away the height is there again.
    EXPECT_TRUE(HeightAt(tiles, AtPixel(kOriginX + 254.4, kOriginY + 100.0), kLevel).has_value());
    EXPECT_TRUE(HeightAt(tiles, AtPixel(kOriginX + 255.5, kOriginY + 102.0), kLevel).has_value());

    // The next tile east missing: points whose right-hand pixels lie there have no height.
    tiles.SetMissing({kLevel, 3639, 1612});
    EXPECT_FALSE(HeightAt(tiles, AtPixel(kOriginX + 255.8, kOriginY + 20.0), kLevel).has_value());
    EXPECT_TRUE(HeightAt(tiles, AtPixel(kOriginX + 255.4, kOriginY + 20.0), kLevel).has_value());
    EXPECT_FALSE(HeightAt(tiles, AtPixel(kOriginX + 300.0, kOriginY + 20.0), kLevel).has_value());
}

TEST(TilesForHeights, OnlyTheTilesHoldingThePixelsReadEachOnce)
{
    const auto at = [](double ox, double oy) { return AtPixel(kOriginX + ox, kOriginY + oy); };
    // The middle of a tile: that tile alone, however many points.
    EXPECT_EQ(TilesForHeights(std::vector<Position>{at(100, 100), at(101, 101), at(150, 30)}, kLevel),
              (std::vector<HeightTileId>{{kLevel, 3638, 1612}}));
    // Within half a pixel of a corner: the four tiles meeting there.
    EXPECT_EQ(TilesForHeights(std::vector<Position>{at(255.9, 256.2)}, kLevel),
              (std::vector<HeightTileId>{{kLevel, 3638, 1612}, {kLevel, 3638, 1613}, {kLevel, 3639, 1612},
                                         {kLevel, 3639, 1613}}));
    // A line across three tiles eastward, away from any edge but the ones it crosses.
    std::vector<Position> line;
    for (double ox = 10; ox < 700; ox += 5)
        line.push_back(at(ox, 128));
    const std::vector<HeightTileId> tiles = TilesForHeights(line, kLevel);
    EXPECT_EQ(tiles, (std::vector<HeightTileId>{{kLevel, 3638, 1612}, {kLevel, 3639, 1612}, {kLevel, 3640, 1612}}));

    // HeightAt reads no tile that TilesForHeights did not name.
    const PlaneTiles plane;
    for (const Position& p : line)
        ASSERT_TRUE(HeightAt(plane, p, kLevel).has_value());
    for (const auto& [id, count] : plane.asked_)
        EXPECT_TRUE(std::binary_search(tiles.begin(), tiles.end(), id)) << id.x << "," << id.y;
}

TEST(SummariseHeights, ClimbsCountWholeAndWobblesBelowTheHysteresisNotAtAll)
{
    struct Case {
        const char* what;
        std::vector<std::optional<double>> heights;
        double ascent, descent, lowest, highest;
    };
    std::vector<std::optional<double>> climb, saw, noisyClimb;
    for (int i = 0; i <= 100; ++i)
        climb.push_back(200.0 + i * 1.5);
    for (int i = 0; i < 100; ++i)
        saw.push_back(300.0 + (i % 2 ? 4.9 : 0.0));
    for (int i = 0; i < 50; ++i)
        noisyClimb.push_back(6.0 * (i / 2) + (i % 2 ? 10.0 : 0.0));  // up 10, back 4, up 10...
    const std::optional<double> gap;
    const Case cases[] = {
        {"a steady climb", climb, 150, 0, 200, 350},
        {"a saw-tooth of 4.9 m", saw, 0, 0, 300, 304.9},
        {"a climb with dips under 5 m", noisyClimb, 154, 0, 0, 154},
        {"up, down and up", {0.0, 30.0, 10.0, 50.0}, 70, 20, 0, 50},
        {"down first", {100.0, 97.0, 60.0, 62.0, 58.0}, 0, 42, 58, 100},
        {"a move of exactly 5 m counts", {0.0, 5.0, 0.0}, 5, 5, 0, 5},
        {"the first move from the lowest seen", {10.0, 7.0, 11.0, 20.0}, 13, 0, 7, 20},
        {"gaps passed over", {gap, 100.0, gap, gap, 120.0, gap, 90.0, gap}, 20, 30, 90, 120},
        {"one height", {gap, 42.0}, 0, 0, 42, 42},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<HeightSummary> s = SummariseHeights(c.heights);
        ASSERT_TRUE(s.has_value());
        EXPECT_NEAR(s->ascent, c.ascent, 1e-9);
        EXPECT_NEAR(s->descent, c.descent, 1e-9);
        EXPECT_DOUBLE_EQ(s->lowest, c.lowest);
        EXPECT_DOUBLE_EQ(s->highest, c.highest);
    }
    EXPECT_FALSE(SummariseHeights(std::vector<std::optional<double>>{gap, gap}).has_value());
    EXPECT_FALSE(SummariseHeights({}).has_value());
}

TEST(HilbertIndex, VisitsEveryTileOnceEachStepToANeighbour)
{
    for (const int z : {0, 1, 3, 6}) {
        const int side = 1 << z;
        std::map<std::uint64_t, std::pair<int, int>> at;
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x)
                at[HilbertIndex(z, x, y)] = {x, y};
        // A bijection onto 0 .. side^2 - 1 whose consecutive tiles share an edge.
        ASSERT_EQ(at.size(), static_cast<std::size_t>(side) * static_cast<std::size_t>(side)) << z;
        EXPECT_EQ(at.rbegin()->first, at.size() - 1) << z;
        for (auto it = std::next(at.begin()); it != at.end(); ++it) {
            const auto [x0, y0] = std::prev(it)->second;
            const auto [x1, y1] = it->second;
            EXPECT_EQ(std::abs(x1 - x0) + std::abs(y1 - y0), 1) << "level " << z << " step " << it->first;
        }
    }
}

TEST(HeightTile, PixelsReadAsTheHeightsTheyCode)
{
    // 2 x 2 pixels in a row of 3 (a stride wider than the tile), GSI coded: 12.34 m, -0.01 m,
    // no data (128, 0, 0), and a transparent pixel whatever its colour.
    const std::uint32_t pixels[] = {0xff0004d2u, 0xffffffffu, 0xdeadbeefu,
                                    0xff800000u, 0x000004d2u, 0xdeadbeefu};
    HeightTile tile;
    tile.size = 2;
    tile.pixels = pixels;
    tile.stride = 3;
    tile.coding = HeightCoding::Gsi;
    EXPECT_FLOAT_EQ(tile.At(0, 0), 12.34f);
    EXPECT_FLOAT_EQ(tile.At(1, 0), -0.01f);
    EXPECT_TRUE(std::isnan(tile.At(0, 1)));
    EXPECT_TRUE(std::isnan(tile.At(1, 1)));
}

TEST(SteepestSlope, OverFiftyMetresAtLeastUpOrDownPassingPointsWithoutAHeight)
{
    const double nan = std::nan("");
    const struct {
        const char* label;
        std::vector<double> along, heights;
        std::optional<double> steepest;
    } cases[] = {
        {"level", {0, 25, 50, 75, 100}, {10, 10, 10, 10, 10}, 0.0},
        {"a steady climb of 10 %", {0, 25, 50, 75, 100}, {0, 2.5, 5, 7.5, 10}, 0.1},
        {"a descent counts as steep as a climb", {0, 50, 100}, {30, 30, 10}, 0.4},
        // A 3 m jump between points 5 m apart is noise over 50 m, not a 60 % wall.
        {"a jump over a short step is measured over the run", {0, 5, 10, 55, 60}, {0, 3, 3, 3, 3}, 3.0 / 55},
        {"points without a height are passed over", {0, 20, 50, 60, 110}, {0, nan, nan, 5, 10}, 0.1},
        {"too short to measure", {0, 20, 40}, {0, 1, 2}, std::nullopt},
        {"no heights at all", {0, 100, 200}, {nan, nan, nan}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::optional<double> got = SteepestSlope(c.along, c.heights);
        ASSERT_EQ(got.has_value(), c.steepest.has_value());
        if (got) {
            EXPECT_NEAR(*got, *c.steepest, 1e-12);
        }
    }
}

}  // namespace
}  // namespace zelm::geo
