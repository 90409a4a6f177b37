// The positions of one track, held until the track ends, for formats that name the geometry's
// type (line, lines, point) before its coordinates.
#pragma once

#include <cstddef>
#include <climits>
#include <cstdint>
#include <span>
#include <vector>

#include "geo/track_shape.h"

namespace zelm::formats {

// A height in centimetres that is not there.
inline constexpr std::int32_t kNoHeightCm = INT32_MIN;

// One position already rounded to 7 decimals, as the formats write it: 12 bytes a point, so the
// largest track (65535 points) holds 768 KiB.
struct ScaledPosition {
    std::int32_t latitude = 0;   // degrees x 10^7
    std::int32_t longitude = 0;  // degrees x 10^7
    std::int32_t heightCm = kNoHeightCm;  // metres above sea level x 100, when known
};

// The positions of a track in file order, split into segments.
class SegmentBuffer {
public:
    // Forgets every position but keeps the memory for the next track.
    void Clear();

    // Makes room for n positions at once (the header's count), so the buffer never grows by doubling.
    void Reserve(std::size_t n) { positions_.reserve(n); }

    // Adds a placed point; a left-out one is ignored.
    void Add(const geo::PlacedPoint& placed);

    // How many positions and segments there are.
    std::size_t PositionCount() const { return positions_.size(); }
    std::size_t SegmentCount() const { return starts_.size(); }

    // Whether every position has a height (and there is one): then lines are written in three
    // dimensions, else in two, so that a reader never takes a missing height for 0.
    bool AllHaveHeights() const { return !positions_.empty() && withHeight_ == positions_.size(); }

    // The positions of segment i (0-based), in order.
    std::span<const ScaledPosition> Segment(std::size_t i) const;

private:
    std::vector<ScaledPosition> positions_;
    std::vector<std::size_t> starts_;  // index in positions_ where each segment starts
    std::size_t withHeight_ = 0;       // positions that have a height
};

// Writes "lon,lat" (KML) or "[lon,lat]" (GeoJSON) style pairs: `separator` between the two numbers;
// with `height`, ",height" in metres after them.
char* WriteLonLat(char* out, const ScaledPosition& p, char separator, bool height = false);

}  // namespace zelm::formats
