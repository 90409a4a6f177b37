// Elevation tiles made at test time whose heights are a plane over the world's pixels, so that
// the right height at any point is known exactly: the pixel (i, j) of level kPlaneLevel holds
// PlaneAtPixel(i, j), which belongs to its centre (i + 0.5, j + 0.5), in GSI's coding.
#pragma once

#include <QImage>
#include <QList>
#include <QString>

#include <array>

#include "geo/position.h"

namespace zelm::tiles::testing {

inline constexpr int kPlaneLevel = 12;
inline constexpr int kPlaneTileX = 3638;  // a tile over Tokyo at level 12
inline constexpr int kPlaneTileY = 1612;
inline constexpr double kPlaneBase = 500;
// Metres per pixel east and south: a reading half a pixel off is 0.5 m or 1 m wrong.
inline constexpr double kPlaneSlopeX = 1.0;
inline constexpr double kPlaneSlopeY = -2.0;

// The height a pixel holds.
double PlaneAtPixel(double i, double j);
// The right height at world pixel (x, y) of kPlaneLevel: the plane between pixel centres.
double PlaneAt(double x, double y);
// The position at world pixel (x, y) of level z.
geo::Position AtWorldPixel(double x, double y, int z = kPlaneLevel);
// The position `dx`, `dy` pixels from the north-west corner of the tile (kPlaneTileX, kPlaneTileY).
geo::Position AtPlanePixel(double dx, double dy);
// The height there.
double PlaneAtPlanePixel(double dx, double dy);

// A 256-pixel tile of the plane at level z (<= kPlaneLevel + 2), GSI coded; pixels of columns
// listed in `noDataColumns` hold (128, 0, 0).
QImage PlaneTile(int z, int x, int y, const QList<int>& noDataColumns = {});

// Writes an MBTiles file holding the plane's tiles {z, x, y} (XYZ rows; stored as TMS), with
// metadata encoding `encoding`, zoom z..z; the path.
QString MakePlaneMbTiles(const QString& path, const QList<std::array<int, 3>>& xyzTiles, const char* encoding = "gsi");

}  // namespace zelm::tiles::testing
