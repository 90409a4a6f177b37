// Following a track point by point: which points are positions, where segments start, the
// datum shift, the geodesic length and the extent.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "geo/datum.h"
#include "geo/elevation.h"
#include "geo/position.h"
#include "track/track.h"

namespace zelm::geo {

class ProjApi;

// One point of a track as the geographic formats see it.
struct PlacedPoint {
    std::uint32_t index = 0;     // 1-based number of the record in the file
    bool isPlace = false;        // a place on the Earth; false: left out of every geographic output
    bool startsSegment = false;  // the first position of a segment (only when isPlace)
    Position position;           // WGS84 after the datum shift (only meaningful when isPlace)
    double metres = 0;           // geodesic distance from the previous position of its segment
                                 // (0 at a segment's start, or when not measuring)
    std::optional<double> height;  // metres above sea level, when heights were asked for and known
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
    std::uint32_t leftOut = 0;   // records that are not places: off the Earth, no fix, or missing
    std::uint32_t noFix = 0;     // of those, records written before the logger had a fix
    std::uint32_t segments = 0;  // runs of consecutive positions
    double lengthMetres = 0;     // sum of WGS84 geodesic distances within each segment
    bool measured = false;       // whether lengthMetres was measured (not when measuring was off or PROJ missing)
    std::optional<BoundingBox> bounds;  // none when no point is a position
    std::optional<Position> first;      // first position, after the datum shift
    std::optional<Position> last;       // last position, after the datum shift
    std::optional<HeightSummary> heights;  // ascent, descent, lowest, highest: when heights were
                                           // asked for and some point has one
};

// Places the points of one track in file order. Lengths use PROJ's geodesic routines.
class TrackShape {
public:
    // A track whose stored values are in the datum `shift` converts from (nullptr: WGS84). Without
    // `measure` the length stays 0 and PROJ's geodesic routines are never loaded.
    explicit TrackShape(const DatumShift* shift = nullptr, bool measure = true);

    // Whether lengths can be measured (PROJ loads), or why not. Callers
    // that need a length check this once before placing points.
    static Result<void> CanMeasure();

    // Places the next record, of the kind the track says it is, and updates the statistics; only
    // places become positions.
    PlacedPoint Place(const track::TrackPoint& raw, track::PointKind kind);

    // Places a record as the file holds it (a whole one).
    PlacedPoint Place(const track::TrackPoint& raw) { return Place(raw, track::KindOfRecord(raw)); }

    // Counts `n` records that are not there at all (past the end of a truncated file) as left out,
    // without a call per record: a short file can claim 65535 of them.
    void SkipMissing(std::uint32_t n);

    // The statistics of the points placed so far.
    const TrackStats& Stats() const { return stats_; }

private:
    const DatumShift* shift_;
    const ProjApi* geodesic_ = nullptr;  // set when measuring
    TrackStats stats_;
    bool inSegment_ = false;
    Position previous_;
};

// The sum of WGS84 geodesic distances along each run of positions, measured the way TrackShape
// measures; nothing when PROJ cannot be loaded.
std::optional<double> GeodesicLength(const std::vector<std::vector<Position>>& segments);

}  // namespace zelm::geo
