// Web Mercator (EPSG:3857) on 256-pixel tiles: the grid of the base-map tiles drawn under tracks.
#pragma once

#include <cstdint>

#include "geo/position.h"

namespace zelm::map {

// Side of one tile in pixels, as every XYZ/TMS tile server cuts them.
inline constexpr int kTileSize = 256;

// The latitude where the square Web Mercator world ends (atan(sinh(pi)) in degrees); positions
// nearer a pole are drawn on this edge.
inline constexpr double kMaxMercatorLatitude = 85.05112877980659;

// Half the side of the square world in EPSG:3857 metres (pi times the WGS84 semi-major axis).
inline constexpr double kMercatorHalfWorld = 20037508.342789244;

// The finest tile level a source may claim (TileJSON's own limit); keeps 2^z within int.
inline constexpr int kMaxTileLevel = 30;

// A point in world pixels at some zoom: x east from 180 W, y south from 85.05 N; the world is
// 256 * 2^zoom pixels square.
struct PixelPoint {
    double x = 0;
    double y = 0;

    friend bool operator==(const PixelPoint&, const PixelPoint&) = default;
};

// A rectangle in world pixels at some zoom (left <= right, top <= bottom).
struct PixelRect {
    double left = 0;
    double top = 0;
    double right = 0;
    double bottom = 0;
};

// EPSG:3857 easting and northing in metres.
struct MercatorMetres {
    double x = 0;
    double y = 0;
};

// One tile of the XYZ scheme (y counted south from the top edge).
struct TileId {
    int z = 0;
    int x = 0;
    int y = 0;

    friend bool operator==(const TileId&, const TileId&) = default;
    friend auto operator<=>(const TileId&, const TileId&) = default;
};

// The tiles of one level covering a rectangle: columns xMin..xMax, rows yMin..yMax inclusive.
// Empty when xMin > xMax or yMin > yMax.
struct TileRange {
    int z = 0;
    int xMin = 0;
    int xMax = -1;
    int yMin = 0;
    int yMax = -1;

    bool Empty() const { return xMin > xMax || yMin > yMax; }
    // How many tiles the range holds.
    std::int64_t Count() const
    {
        return Empty() ? 0 : std::int64_t{xMax - xMin + 1} * std::int64_t{yMax - yMin + 1};
    }
    bool Contains(const TileId& t) const
    {
        return t.z == z && t.x >= xMin && t.x <= xMax && t.y >= yMin && t.y <= yMax;
    }
};

// Latitude limited to the Mercator square, +-kMaxMercatorLatitude.
double ClampMercatorLatitude(double latitude);

// Side of the world in pixels at a zoom that need not be whole: 256 * 2^zoom.
double WorldPixels(double zoom);

// Where a position lands in world pixels at zoom (latitude clamped first).
PixelPoint ToPixels(const geo::Position& p, double zoom);

// The position at a world pixel at zoom (y outside the world is clamped to its edges).
geo::Position FromPixels(const PixelPoint& pixel, double zoom);

// EPSG:3857 metres of a position (latitude clamped), as `cs2cs EPSG:4326 EPSG:3857` gives them.
MercatorMetres ToMercatorMetres(const geo::Position& p);

// The position of EPSG:3857 metres.
geo::Position FromMercatorMetres(const MercatorMetres& m);

// Number of tiles along one side at a level: 2^z.
std::int64_t TilesPerSide(int z);

// The tiles of level `tileLevel` that cover `view` (world pixels at `viewZoom`), widened by
// `margin` tiles on every side and kept inside the world. The world does not repeat east or
// west: a view across the antimeridian gets the tiles up to the edge.
TileRange TilesForView(const PixelRect& view, double viewZoom, int tileLevel, int margin = 1);

// The tile level to fetch for a view at `viewZoom` shown on a screen of `devicePixelRatio`
// device pixels per logical pixel: the level whose tile pixels are nearest to the device pixels
// (on a ratio-2 screen, one level finer than on a ratio-1 screen), kept within the source's
// `minLevel`..`maxLevel`. Beyond `maxLevel` the top tiles are drawn enlarged (see TileScale), so
// the map is never left blank.
int TileLevelForView(double viewZoom, double devicePixelRatio, int minLevel, int maxLevel);

// How many logical pixels one tile pixel of `tileLevel` covers in a view at `viewZoom`:
// 2^(viewZoom - tileLevel). Above 1 the tiles are enlarged.
double TileScale(double viewZoom, int tileLevel);

// The row of a tile in the other y scheme: TMS counts rows north from the bottom, XYZ south from
// the top, so y' = 2^z - 1 - y both ways.
int FlipTileRow(int z, int y);

}  // namespace zelm::map
