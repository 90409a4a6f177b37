// Track points as positions on the Earth.
#pragma once

#include <cstdint>

#include "track/angle.h"
#include "track/track_reader.h"

namespace zelm::geo {

// A position in decimal degrees: north latitude, east longitude.
struct Position {
    double latitude = 0;   // -90 to 90
    double longitude = 0;  // -180 to 180

    friend bool operator==(const Position&, const Position&) = default;
};

// Decimal degrees of a stored coordinate: v / 28800.
constexpr double Degrees(std::uint32_t units) { return static_cast<double>(units) / track::kUnitsPerDegree; }

// Whether a stored point is a position on the Earth: latitude at most 90 degrees, longitude
// under 180. A truncated file's missing bytes (582 degrees) are not.
constexpr bool IsOnEarth(const track::TrackPoint& p)
{
    return p.latitude <= 90 * track::kUnitsPerDegree && p.longitude < 180 * track::kUnitsPerDegree;
}

// The position of a stored point, as stored (no datum shift).
constexpr Position PositionOf(const track::TrackPoint& p) { return {Degrees(p.latitude), Degrees(p.longitude)}; }

}  // namespace zelm::geo
