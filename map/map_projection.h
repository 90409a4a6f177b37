// The map's projection: Web Mercator (EPSG:3857), the plane every tile server cuts its tiles in.
#pragma once

#include "geo/position.h"
#include "geo/track_shape.h"

namespace zelm::map {

// A point of the projected plane: EPSG:3857 easting and northing in metres (x east, y north), as
// `cs2cs EPSG:4326 EPSG:3857` gives them.
struct WorldPoint {
    double x = 0;
    double y = 0;

    friend bool operator==(const WorldPoint&, const WorldPoint&) = default;
};

// Web Mercator on the WGS84 semi-major axis. The tracks, the graticule and the base-map tiles
// share this plane, so a track lands on the tile pixel under it. Latitudes beyond +-85.05 degrees
// are drawn on the square world's edge.
class MapProjection {
public:
    // A projection whose centre is 0 N 0 E.
    MapProjection() = default;

    // A projection whose centre is the middle of box (in the plane).
    explicit MapProjection(const geo::BoundingBox& box);

    // The middle of the box it was made for, as a position.
    geo::Position Centre() const { return centre_; }

    // Plane units (EPSG:3857 metres) per degree of longitude, everywhere the same.
    static double UnitsPerDegree();

    // Where p lands on the plane.
    static WorldPoint ToWorld(const geo::Position& p);

    // The position at w.
    static geo::Position ToPosition(const WorldPoint& w);

    // Metres on the WGS84 ellipsoid per plane unit east-west at `latitude`: the scale a
    // horizontal scale bar there shows, cos(lat) / sqrt(1 - e^2 sin^2(lat)).
    static double MetresPerUnitAt(double latitude);

    // MetresPerUnitAt the centre's latitude.
    double MetresPerUnit() const { return MetresPerUnitAt(centre_.latitude); }

private:
    geo::Position centre_;
};

}  // namespace zelm::map
