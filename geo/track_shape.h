// Following a track point by point: which points are positions, where segments start, the
// datum shift, the geodesic length and the extent.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "geo/datum.h"
#include "geo/position.h"
#include "track/track_reader.h"

namespace zelm::geo {

class ProjApi;

// One point of a track as the geographic formats see it.
struct PlacedPoint {
    std::uint32_t index = 0;     // 1-based number of the record in the file
    bool onEarth = false;        // false: left out of every geographic output
    bool startsSegment = false;  // the first position of a segment (only when onEarth)
    Position position;           // WGS84 after the datum shift (only meaningful when onEarth)
};

// The smallest latitude/longitude box holding every position of a track.
struct BoundingBox {
    Position min;  // south-west corner
    Position max;  // north-east corner

    // Grows the box to hold p.
    void Extend(const Position& p)
    {
        min.latitude = std::min(min.latitude, p.latitude);
        min.longitude = std::min(min.longitude, p.longitude);
        max.latitude = std::max(max.latitude, p.latitude);
        max.longitude = std::max(max.longitude, p.longitude);
    }
};

// What is known of a whole track once its last point has been placed.
struct TrackStats {
    std::uint32_t points = 0;    // records read (the header's count)
    std::uint32_t leftOut = 0;   // records that are not positions on the Earth
    std::uint32_t segments = 0;  // runs of consecutive positions
    double lengthMetres = 0;     // sum of WGS84 geodesic distances within each segment
    bool measured = false;       // whether lengthMetres was measured (not when measuring was off or PROJ missing)
    std::optional<BoundingBox> bounds;  // none when no point is a position
    std::optional<Position> first;      // first position, after the datum shift
    std::optional<Position> last;       // last position, after the datum shift
};

// Places the points of one track in file order. Lengths use PROJ's geodesic routines.
class TrackShape {
public:
    // A track whose stored values are in the datum `shift` converts from (nullptr: WGS84). Without
    // `measure` the length stays 0 and PROJ's geodesic routines are never loaded.
    explicit TrackShape(const DatumShift* shift = nullptr, bool measure = true);

    // Whether lengths can be measured (PROJ loads); otherwise false and `error` says why. Callers
    // that need a length check this once before placing points.
    static bool CanMeasure(std::string& error);

    // Places the next record and updates the statistics. A record the file holds only in part
    // (`whole` false: its missing bytes read as 0xFF) is left out, since the bytes it has can still
    // make a position, tens of kilometres off.
    PlacedPoint Place(const track::TrackPoint& raw, bool whole = true);

    // The statistics of the points placed so far.
    const TrackStats& Stats() const { return stats_; }

private:
    const DatumShift* shift_;
    const ProjApi* geodesic_ = nullptr;  // set when measuring
    TrackStats stats_;
    bool inSegment_ = false;
    Position previous_;
};

}  // namespace zelm::geo
