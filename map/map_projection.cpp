#include "map/map_projection.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "map/web_mercator.h"

namespace zelm::map {
namespace {

// WGS84's first eccentricity squared (f = 1 / 298.257223563).
constexpr double kWgs84F = 1 / 298.257223563;
constexpr double kWgs84E2 = kWgs84F * (2 - kWgs84F);

// The scale bar is never measured closer to a pole than this: the plane ends at 85.05 degrees.
constexpr double kMinCos = 1e-9;

}  // namespace

MapProjection::MapProjection(const geo::BoundingBox& box)
{
    const WorldPoint a = ToWorld(box.min), b = ToWorld(box.max);
    centre_ = ToPosition({(a.x + b.x) / 2, (a.y + b.y) / 2});
}

double MapProjection::UnitsPerDegree() { return kMercatorHalfWorld / 180; }

WorldPoint MapProjection::ToWorld(const geo::Position& p)
{
    const MercatorMetres m = ToMercatorMetres(p);
    return {m.x, m.y};
}

geo::Position MapProjection::ToPosition(const WorldPoint& w)
{
    const double limit = ToMercatorMetres({kMaxMercatorLatitude, 0}).y;
    return FromMercatorMetres({w.x, std::clamp(w.y, -limit, limit)});
}

double MapProjection::MetresPerUnitAt(double latitude)
{
    const double phi = ClampMercatorLatitude(latitude) * std::numbers::pi / 180;
    const double s = std::sin(phi);
    return std::max(std::cos(phi), kMinCos) / std::sqrt(1 - kWgs84E2 * s * s);
}

}  // namespace zelm::map
