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

// The position of a stored point, as stored (no datum shift).
constexpr Position PositionOf(const track::TrackPoint& p) { return {Degrees(p.latitude), Degrees(p.longitude)}; }

}  // namespace zelm::geo
