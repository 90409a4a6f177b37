#include "map/map_projection.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

#include "geo/proj_api.h"

namespace zelm::map {
namespace {

// The east-west stretch never reaches zero, so that a track at a pole still has a width.
constexpr double kMinXScale = 1e-6;

// The span of the measurement along the meridian, in degrees: short enough to be the local scale,
// long enough to stay clear of rounding.
constexpr double kProbeDegrees = 1e-3;

}  // namespace

MapProjection::MapProjection(const geo::BoundingBox& box)
    : centre_{(box.min.latitude + box.max.latitude) / 2, (box.min.longitude + box.max.longitude) / 2}
{
    xScale_ = std::max(std::cos(centre_.latitude * std::numbers::pi / 180), kMinXScale);
}

geo::Position MapProjection::ToPosition(const WorldPoint& w) const
{
    return {w.y + centre_.latitude, w.x / xScale_ + centre_.longitude};
}

double MapProjection::MetresPerUnit() const
{
    const Result<const geo::ProjApi*> loaded = geo::ProjApi::Load();
    if (!loaded)
        return 0;  // no PROJ, no scale: the map says so in the scale bar's place
    const geo::ProjApi* proj = *loaded;
    // A short arc of the meridian ending at or starting from the centre (never past a pole); its
    // plane length is kProbeDegrees units.
    const double south = std::clamp(centre_.latitude, -90.0, 90.0 - kProbeDegrees);
    double metres = 0;
    proj->geodInverse(&proj->wgs84, south, centre_.longitude, south + kProbeDegrees, centre_.longitude, &metres,
                 nullptr, nullptr);
    return metres / kProbeDegrees;
}

}  // namespace zelm::map
