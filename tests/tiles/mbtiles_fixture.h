// MBTiles files made at test time, as tile tools write them: rows counted from the bottom (TMS).
#pragma once

#include <array>

#include <QList>
#include <QString>

namespace zelm::tiles::testing {

// The colour of a stored tile's pixels: (x, stored TMS row, z * 10).
unsigned MbTilesColour(int z, int x, int tmsRow);

// Writes an MBTiles file at `path` holding the tiles {z, x, tms row} (256-pixel PNGs of
// MbTilesColour), metadata name 試験地図, `format`, zoom 1-3, bounds and attribution; the path.
QString MakeMbTiles(const QString& path, const QList<std::array<int, 3>>& tmsTiles, const char* format = "png");

}  // namespace zelm::tiles::testing
