#include "geo/elevation.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace zelm::geo {
namespace {

// The latitude where the Mercator square ends (the map's own limit, map/web_mercator.h).
constexpr double kMaxLatitude = 85.05112877980659;

// The four pixels whose centres surround a world pixel, and the weights of the right and lower
// ones: pixel i's value belongs to the point i + 0.5.
struct Neighbours {
    std::int64_t left = 0;
    std::int64_t top = 0;
    double fx = 0;
    double fy = 0;
};

Neighbours NeighboursOf(const WorldPixel& w)
{
    const double u = w.x - 0.5;
    const double v = w.y - 0.5;
    Neighbours n;
    n.left = static_cast<std::int64_t>(std::floor(u));
    n.top = static_cast<std::int64_t>(std::floor(v));
    n.fx = u - static_cast<double>(n.left);
    n.fy = v - static_cast<double>(n.top);
    return n;
}

// A column of world pixels wrapped around the world (east of 180 E is west of 180 W again); a row
// kept inside it.
std::int64_t WrapColumn(std::int64_t i, std::int64_t side) { return ((i % side) + side) % side; }
std::int64_t ClampRow(std::int64_t j, std::int64_t side) { return std::clamp<std::int64_t>(j, 0, side - 1); }

HeightTileId TileOfPixel(std::int64_t i, std::int64_t j, int z, int tileSize)
{
    return {z, static_cast<int>(i / tileSize), static_cast<int>(j / tileSize)};
}

}  // namespace

float HeightTile::At(int px, int py) const
{
    if (pixels == nullptr)
        return heights[static_cast<std::size_t>(py) * static_cast<std::size_t>(size) + static_cast<std::size_t>(px)];
    const std::uint32_t c = pixels[static_cast<std::size_t>(py) * stride + static_cast<std::size_t>(px)];
    // A transparent pixel has nothing coded in it, whatever its colour says.
    if ((c >> 24) == 0)
        return std::numeric_limits<float>::quiet_NaN();
    return static_cast<float>(DecodeHeight(coding, static_cast<std::uint8_t>(c >> 16), static_cast<std::uint8_t>(c >> 8),
                                           static_cast<std::uint8_t>(c)));
}

std::uint64_t HilbertIndex(int z, int x, int y)
{
    // The classic walk down the quadrants, rotating each so that the curve stays continuous.
    auto ux = static_cast<std::uint64_t>(x), uy = static_cast<std::uint64_t>(y);
    std::uint64_t d = 0;
    for (std::uint64_t s = std::uint64_t{1} << std::max(z - 1, 0); s > 0 && z > 0; s /= 2) {
        const std::uint64_t rx = (ux & s) != 0 ? 1 : 0;
        const std::uint64_t ry = (uy & s) != 0 ? 1 : 0;
        d += s * s * ((3 * rx) ^ ry);
        if (ry == 0) {
            if (rx == 1) {
                ux = s - 1 - (ux & (s - 1));
                uy = s - 1 - (uy & (s - 1));
            }
            std::swap(ux, uy);
        }
        ux &= s - 1;
        uy &= s - 1;
    }
    return d;
}

std::optional<HeightCoding> HeightCodingNamed(std::string_view name)
{
    if (name == "gsi")
        return HeightCoding::Gsi;
    if (name == "terrarium")
        return HeightCoding::Terrarium;
    if (name == "mapbox")
        return HeightCoding::Mapbox;
    return std::nullopt;
}

std::string_view HeightCodingName(HeightCoding coding)
{
    switch (coding) {
    case HeightCoding::Gsi:
        return "gsi";
    case HeightCoding::Terrarium:
        return "terrarium";
    case HeightCoding::Mapbox:
        return "mapbox";
    }
    return "gsi";
}

double DecodeHeight(HeightCoding coding, std::uint8_t r, std::uint8_t g, std::uint8_t b)
{
    const std::int32_t rgb = (std::int32_t{r} << 16) | (std::int32_t{g} << 8) | std::int32_t{b};
    switch (coding) {
    case HeightCoding::Gsi: {
        constexpr std::int32_t kNoData = 1 << 23;
        if (rgb == kNoData)
            return std::numeric_limits<double>::quiet_NaN();
        // 24-bit two's complement: exact integers in centimetres.
        const std::int32_t centimetres = rgb < kNoData ? rgb : rgb - (1 << 24);
        return centimetres * 0.01;
    }
    case HeightCoding::Terrarium:
        return r * 256.0 + g + b / 256.0 - 32768.0;
    case HeightCoding::Mapbox:
        return -10000.0 + rgb * 0.1;
    }
    return std::numeric_limits<double>::quiet_NaN();
}

WorldPixel ToWorldPixel(const Position& p, int z, int tileSize)
{
    const double side = std::ldexp(static_cast<double>(tileSize), z);
    const double lat = std::clamp(p.latitude, -kMaxLatitude, kMaxLatitude) * std::numbers::pi / 180;
    const double x = (p.longitude + 180.0) / 360.0;
    const double y = (1.0 - std::log(std::tan(lat) + 1.0 / std::cos(lat)) / std::numbers::pi) / 2.0;
    return {x * side, y * side};
}

void TilesForHeight(const Position& p, int z, std::vector<HeightTileId>& out)
{
    const Neighbours n = NeighboursOf(ToWorldPixel(p, z, kElevationTileSize));
    const std::int64_t side = std::int64_t{kElevationTileSize} << z;
    for (std::int64_t dj = 0; dj <= 1; ++dj) {
        for (std::int64_t di = 0; di <= 1; ++di) {
            const HeightTileId id = TileOfPixel(WrapColumn(n.left + di, side), ClampRow(n.top + dj, side), z,
                                                kElevationTileSize);
            if (std::find(out.end() - std::min<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(out.size()), 4), out.end(),
                          id) == out.end())
                out.push_back(id);
        }
    }
}

std::vector<HeightTileId> TilesForHeights(std::span<const Position> positions, int z)
{
    std::vector<HeightTileId> tiles;
    for (const Position& p : positions)
        TilesForHeight(p, z, tiles);
    std::sort(tiles.begin(), tiles.end());
    tiles.erase(std::unique(tiles.begin(), tiles.end()), tiles.end());
    return tiles;
}

std::optional<double> HeightAt(const HeightTiles& tiles, const Position& p, int z)
{
    // The tile under the point says how many pixels a tile has.
    const WorldPixel at = ToWorldPixel(p, z, 1);
    const std::int64_t tilesPerSide = std::int64_t{1} << z;
    const HeightTileId home{z, static_cast<int>(WrapColumn(static_cast<std::int64_t>(std::floor(at.x)), tilesPerSide)),
                            static_cast<int>(ClampRow(static_cast<std::int64_t>(std::floor(at.y)), tilesPerSide))};
    const HeightTile* first = tiles.Find(home);
    if (first == nullptr || first->size <= 0)
        return std::nullopt;
    const int size = first->size;
    const std::int64_t side = std::int64_t{size} << z;
    const Neighbours n = NeighboursOf(ToWorldPixel(p, z, size));
    double corners[2][2];
    for (int dj = 0; dj <= 1; ++dj) {
        for (int di = 0; di <= 1; ++di) {
            const std::int64_t i = WrapColumn(n.left + di, side);
            const std::int64_t j = ClampRow(n.top + dj, side);
            const HeightTileId id = TileOfPixel(i, j, z, size);
            const HeightTile* tile = id == home ? first : tiles.Find(id);
            if (tile == nullptr || tile->size != size)
                return std::nullopt;
            const float h = tile->At(static_cast<int>(i % size), static_cast<int>(j % size));
            if (std::isnan(h))
                return std::nullopt;
            corners[dj][di] = h;
        }
    }
    const double top = corners[0][0] + (corners[0][1] - corners[0][0]) * n.fx;
    const double bottom = corners[1][0] + (corners[1][1] - corners[1][0]) * n.fx;
    return top + (bottom - top) * n.fy;
}

std::optional<HeightSummary> SummariseHeights(std::span<const std::optional<double>> heights, double hysteresis)
{
    HeightSummary s;
    // The last turning point counted, the furthest point reached since in the direction of travel,
    // and that direction (0 until the heights have moved by the hysteresis once); before that,
    // the lowest and highest seen, since the first real move may start from either.
    double turn = 0, extreme = 0, low = 0, high = 0;
    int direction = 0;
    for (const std::optional<double>& h : heights) {
        if (!h)
            continue;
        const double v = *h;
        if (s.known++ == 0) {
            s.lowest = s.highest = low = high = turn = extreme = v;
            continue;
        }
        s.lowest = std::min(s.lowest, v);
        s.highest = std::max(s.highest, v);
        if (direction == 0) {
            low = std::min(low, v);
            high = std::max(high, v);
            if (v - low >= hysteresis) {
                direction = 1;
                turn = low;
                extreme = v;
            } else if (high - v >= hysteresis) {
                direction = -1;
                turn = high;
                extreme = v;
            }
        } else if (direction > 0) {
            if (v > extreme) {
                extreme = v;
            } else if (extreme - v >= hysteresis) {
                s.ascent += extreme - turn;
                turn = extreme;
                extreme = v;
                direction = -1;
            }
        } else {
            if (v < extreme) {
                extreme = v;
            } else if (v - extreme >= hysteresis) {
                s.descent += turn - extreme;
                turn = extreme;
                extreme = v;
                direction = 1;
            }
        }
    }
    if (s.known == 0)
        return std::nullopt;
    // The last leg moved by the hysteresis at least when its direction was set: it counts whole,
    // and what wobbled after its extreme does not.
    if (direction > 0)
        s.ascent += extreme - turn;
    else if (direction < 0)
        s.descent += turn - extreme;
    return s;
}

std::optional<double> SteepestSlope(std::span<const double> along, std::span<const double> heights, double run)
{
    const std::size_t n = std::min(along.size(), heights.size());
    std::optional<double> steepest;
    // Two pointers: for each start, the first point with a height at least `run` further on.
    std::size_t j = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (std::isnan(heights[i]) || std::isnan(along[i]))
            continue;
        j = std::max(j, i + 1);
        while (j < n && (std::isnan(heights[j]) || std::isnan(along[j]) || along[j] - along[i] < run))
            ++j;
        if (j >= n)
            break;
        const double slope = std::abs(heights[j] - heights[i]) / (along[j] - along[i]);
        if (!steepest || slope > *steepest)
            steepest = slope;
    }
    return steepest;
}

}  // namespace zelm::geo
