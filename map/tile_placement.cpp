#include "map/tile_placement.h"

#include <cmath>

namespace zelm::map {

// Plane units (EPSG:3857 metres) are 2 * kMercatorHalfWorld across the world; world pixels at
// zoom z are 256 * 2^z across it.
double ViewZoom(const MapView& view) { return std::log2(view.Scale() * 2 * kMercatorHalfWorld / kTileSize); }

PixelRect ViewPixels(const MapView& view)
{
    // World pixels at the view's own zoom are the view's pixels, so the rectangle is the view's
    // size around its centre's world pixel.
    const double size = WorldPixels(ViewZoom(view));
    const double cx = (view.Centre().x + kMercatorHalfWorld) / (2 * kMercatorHalfWorld) * size;
    const double cy = (kMercatorHalfWorld - view.Centre().y) / (2 * kMercatorHalfWorld) * size;
    return {cx - view.Width() / 2, cy - view.Height() / 2, cx + view.Width() / 2, cy + view.Height() / 2};
}

DeviceRect TileRect(const MapView& view, const TileId& tile)
{
    const double side = 2 * kMercatorHalfWorld / static_cast<double>(TilesPerSide(tile.z));
    const WorldPoint nw{-kMercatorHalfWorld + tile.x * side, kMercatorHalfWorld - tile.y * side};
    const WorldPoint se{nw.x + side, nw.y - side};
    const DevicePoint a = view.ToDevice(nw), b = view.ToDevice(se);
    return {a.x, a.y, b.x, b.y};
}

std::vector<PlacedTile> PlaceTiles(const MapView& view, double devicePixelRatio, int minLevel, int maxLevel)
{
    const double zoom = ViewZoom(view);
    const int level = TileLevelForView(zoom, devicePixelRatio, minLevel, maxLevel);
    const TileRange range = TilesForView(ViewPixels(view), zoom, level, 0);
    std::vector<PlacedTile> out;
    if (range.Empty() || range.Count() > 1 << 16)
        return out;  // never more than a screenful could need
    out.reserve(static_cast<std::size_t>(range.Count()));
    for (int y = range.yMin; y <= range.yMax; ++y) {
        for (int x = range.xMin; x <= range.xMax; ++x) {
            const TileId id{level, x, y};
            out.push_back({id, TileRect(view, id)});
        }
    }
    return out;
}

}  // namespace zelm::map
