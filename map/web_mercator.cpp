/*
 * Converts between geographic positions, world pixels at a zoom that need not be whole, and
 * EPSG:3857 metres, and works out which XYZ tiles a view needs. Every pixel conversion scales by
 * WorldPixels, and every forward projection clamps latitude to the Mercator square first.
 * TilesForView maps a view rectangle to tile indices through one factor, and FloorTile absorbs
 * rounding error at tile edges. TileLevelForView picks the level to fetch, and TileScale says how
 * much that level is enlarged. Levels are clamped to 0..kMaxTileLevel, so the 2^z shifts stay in
 * range.
 */
#include "map/web_mercator.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zelm::map {
namespace {

constexpr double kDegree = std::numbers::pi / 180.0;

// A tile-coordinate floor that a rounding error just below a whole number does not move a tile
// down: 3.9999999999 is taken as 4.
int FloorTile(double v)
{
    const double nearest = std::round(v);
    // The tolerance is absolute, so a value just below zero, such as -1e-12, is taken as tile 0
    // rather than -1.
    if (std::abs(v - nearest) < 1e-9)
        return static_cast<int>(nearest);
    return static_cast<int>(std::floor(v));
}

}  // namespace

double ClampMercatorLatitude(double latitude)
{
    return std::clamp(latitude, -kMaxMercatorLatitude, kMaxMercatorLatitude);
}

double WorldPixels(double zoom) { return kTileSize * std::exp2(zoom); }

PixelPoint ToPixels(const geo::Position& p, double zoom)
{
    const double size = WorldPixels(zoom);
    const double lat = ClampMercatorLatitude(p.latitude) * kDegree;
    const double x = (p.longitude + 180.0) / 360.0 * size;
    // At the equator tan(pi/4) is 1 and its log is 0, so y is size / 2, the middle of the world.
    const double y = (0.5 - std::log(std::tan(std::numbers::pi / 4 + lat / 2)) / (2 * std::numbers::pi)) * size;
    // The clamp keeps y within 0..size when rounding at the clamped latitude lands just outside.
    return {x, std::clamp(y, 0.0, size)};
}

geo::Position FromPixels(const PixelPoint& pixel, double zoom)
{
    const double size = WorldPixels(zoom);
    const double y = std::clamp(pixel.y, 0.0, size);
    const double n = std::numbers::pi * (1 - 2 * y / size);
    // Longitude is not clamped: an x beyond the world gives a longitude past ±180.
    return {std::atan(std::sinh(n)) / kDegree, pixel.x / size * 360.0 - 180.0};
}

MercatorMetres ToMercatorMetres(const geo::Position& p)
{
    const double lat = ClampMercatorLatitude(p.latitude) * kDegree;
    // With this radius, longitude 180 maps to exactly kMercatorHalfWorld metres.
    const double radius = kMercatorHalfWorld / std::numbers::pi;
    return {p.longitude * kDegree * radius, radius * std::log(std::tan(std::numbers::pi / 4 + lat / 2))};
}

geo::Position FromMercatorMetres(const MercatorMetres& m)
{
    const double radius = kMercatorHalfWorld / std::numbers::pi;
    return {std::atan(std::sinh(m.y / radius)) / kDegree, m.x / radius / kDegree};
}

std::int64_t TilesPerSide(int z) { return std::int64_t{1} << std::clamp(z, 0, kMaxTileLevel); }

TileRange TilesForView(const PixelRect& view, double viewZoom, int tileLevel, int margin)
{
    tileLevel = std::clamp(tileLevel, 0, kMaxTileLevel);
    // For example, viewZoom 10 and level 11 give 2/256, so world pixel 512 falls in tile column 4.
    const double toTiles = std::exp2(tileLevel - viewZoom) / kTileSize;
    const auto last = static_cast<int>(TilesPerSide(tileLevel) - 1);
    TileRange r;
    r.z = tileLevel;
    // The right and bottom edges belong to the next tile only when something of it shows.
    const auto firstOf = [&](double v) { return FloorTile(v * toTiles); };
    const auto lastOf = [&](double v) {
        const double t = v * toTiles;
        const int f = FloorTile(t);
        // An edge that lies exactly on a tile boundary ends the previous tile: a right edge at t =
        // 4.0 gives 3.
        return (std::abs(t - f) < 1e-9) ? f - 1 : f;
    };
    const double left = std::min(view.left, view.right), right = std::max(view.left, view.right);
    const double top = std::min(view.top, view.bottom), bottom = std::max(view.top, view.bottom);
    r.xMin = std::max(0, firstOf(left) - margin);
    r.yMin = std::max(0, firstOf(top) - margin);
    // The max with firstOf keeps a zero-width view on one tile instead of an empty range.
    r.xMax = std::min(last, std::max(lastOf(right), firstOf(left)) + margin);
    r.yMax = std::min(last, std::max(lastOf(bottom), firstOf(top)) + margin);
    return r;
}

int TileLevelForView(double viewZoom, double devicePixelRatio, int minLevel, int maxLevel)
{
    minLevel = std::clamp(minLevel, 0, kMaxTileLevel);
    maxLevel = std::clamp(maxLevel, minLevel, kMaxTileLevel);
    const double ratio = devicePixelRatio > 0 ? devicePixelRatio : 1.0;
    // Device pixels per world pixel at the view's zoom, as a level; halfway rounds to the finer.
    const double wanted = std::floor(viewZoom + std::log2(ratio) + 0.5);
    if (!std::isfinite(wanted))
        return minLevel;
    return static_cast<int>(std::clamp(wanted, double(minLevel), double(maxLevel)));
}

double TileScale(double viewZoom, int tileLevel) { return std::exp2(viewZoom - tileLevel); }

// At z = 2, row 0 becomes row 3.
int FlipTileRow(int z, int y) { return static_cast<int>(TilesPerSide(z) - 1 - y); }

}  // namespace zelm::map
