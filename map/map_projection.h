// The map's projection: equirectangular around the tracks' centre.
#pragma once

#include "geo/position.h"
#include "geo/track_shape.h"

namespace zelm::map {

// A point of the projected plane, in degrees of latitude east and north of the centre.
struct WorldPoint {
    double x = 0;
    double y = 0;

    friend bool operator==(const WorldPoint&, const WorldPoint&) = default;
};

// Equirectangular projection: x is the longitude difference scaled by the cosine of the centre's
// latitude, so that one unit is about as long across as up near the centre; y is the latitude
// difference. Good for a track's few kilometres, honest enough for a country.
class MapProjection {
public:
    // A projection centred on 0 N 0 E.
    MapProjection() = default;

    // A projection centred on the middle of box.
    explicit MapProjection(const geo::BoundingBox& box);

    // The centre: the middle of the box it was made for.
    geo::Position Centre() const { return centre_; }

    // The east-west stretch: cos of the centre's latitude (kept above zero at the poles).
    double XScale() const { return xScale_; }

    // Where p lands on the plane.
    WorldPoint ToWorld(const geo::Position& p) const
    {
        return {(p.longitude - centre_.longitude) * xScale_, p.latitude - centre_.latitude};
    }

    // The position at w.
    geo::Position ToPosition(const WorldPoint& w) const;

    // Metres on the ground per unit of the plane at the centre, on the WGS84 ellipsoid (0 when
    // PROJ cannot be loaded). One unit is a degree of latitude, and the x stretch makes it as
    // long east-west at the centre.
    double MetresPerUnit() const;

private:
    geo::Position centre_;
    double xScale_ = 1;
};

}  // namespace zelm::map
