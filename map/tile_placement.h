// Where the base-map tiles of a view go: the view's zoom, the tiles it needs and each tile's place
// in the picture. Shared by the map window and any picture drawn over tiles.
#pragma once

#include <vector>

#include "map/map_picture.h"
#include "map/map_view.h"
#include "map/web_mercator.h"

namespace zelm::map {

// The Web Mercator zoom of a view: the world is 256 * 2^zoom of its pixels wide. Continuous; the
// tiles come from a whole level near it.
double ViewZoom(const MapView& view);

// The view's rectangle in world pixels at ViewZoom(view).
PixelRect ViewPixels(const MapView& view);

// Where a tile lands in the view's picture (tiles of any level, so a coarser tile can stand in
// for finer ones while they load).
DeviceRect TileRect(const MapView& view, const TileId& tile);

// One tile to draw and where.
struct PlacedTile {
    TileId tile;
    DeviceRect rect;
};

// The tiles of the view at the level TileLevelForView gives for `devicePixelRatio` within
// minLevel..maxLevel (beyond maxLevel, the top level's tiles enlarged), without a margin, each
// with its place.
std::vector<PlacedTile> PlaceTiles(const MapView& view, double devicePixelRatio, int minLevel, int maxLevel);

}  // namespace zelm::map
