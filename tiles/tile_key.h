// The name of one tile of one level, usable as a key in Qt's containers and in signals.
#pragma once

#include <QHash>
#include <QMetaType>

#include "map/web_mercator.h"

namespace zelm::tiles {

// A tile in the XYZ scheme (rows counted south from the top); MBTiles' TMS rows are flipped where
// the file is read.
using TileKey = map::TileId;

}  // namespace zelm::tiles

namespace zelm::map {
// Qt's hash of a tile key, found by argument-dependent lookup in QHash<TileKey, ...> and QSet.
inline size_t qHash(const TileId& k, size_t seed = 0) noexcept { return qHashMulti(seed, k.z, k.x, k.y); }
}  // namespace zelm::map

Q_DECLARE_METATYPE(zelm::tiles::TileKey)
