/*
 * Places a track's records one at a time, in file order, and keeps running statistics. Each Place
 * call counts the record and, for a Place-kind record, moves its position through the optional
 * datum shift into WGS84. Any record that is not a finite position, and any record counted by
 * SkipMissing, ends the current segment, so the next position starts a new one. Within a segment,
 * each position adds the geodesic distance from previous_, using geod_inverse on the WGS84
 * ellipsoid that ProjApi loads. GeodesicLength sums already-split segments the same way.
 */
#include "geo/track_shape.h"

#include <algorithm>
#include <cmath>

#include "geo/proj_api.h"
#include "geo/vector_state.h"

namespace zelm::geo {

TrackShape::TrackShape(const DatumShift* shift, bool measure) : shift_(shift)
{
    // A track is placed point by point in scalar arithmetic, which runs several times slower
    // behind upper halves of the vector registers that Qt left in use.
    ClearUpperVectorState();
    if (measure) {
        // CanMeasure() tells callers why; here a missing PROJ just means no length.
        const Result<const ProjApi*> proj = ProjApi::Load();
        // A failed Load leaves geodesic_ null and measured false, and the error is dropped, so
        // Place places points without lengths.
        geodesic_ = proj ? *proj : nullptr;
        stats_.measured = geodesic_ != nullptr;
    }
}

Result<void> TrackShape::CanMeasure()
{
    const Result<const ProjApi*> proj = ProjApi::Load();
    if (!proj)
        return proj.Failure();
    return {};
}

void TrackShape::SkipMissing(std::uint32_t n)
{
    if (n == 0)
        return;
    stats_.points += n;
    stats_.leftOut += n;
    // Closing the segment keeps a distance from being measured across the missing records.
    inSegment_ = false;
}

PlacedPoint TrackShape::Place(const track::TrackPoint& raw, track::PointKind kind)
{
    PlacedPoint placed;
    // Every record is counted, including those left out, so index is 1-based and matches the
    // record's place in the file.
    placed.index = ++stats_.points;
    if (kind == track::PointKind::NoFix)
        ++stats_.noFix;
    if (kind == track::PointKind::Place) {
        placed.position = shift_ != nullptr ? shift_->ToWgs84(PositionOf(raw)) : PositionOf(raw);
        // A shift can yield NaN or infinity; such a point is left out like a record without a fix.
        placed.isPlace = std::isfinite(placed.position.latitude) && std::isfinite(placed.position.longitude);
    }
    if (!placed.isPlace) {
        ++stats_.leftOut;
        inSegment_ = false;
        return placed;
    }

    const Position& p = placed.position;
    // A segment's first position gets no distance, so its metres stays 0.
    if (!inSegment_) {
        placed.startsSegment = true;
        inSegment_ = true;
        ++stats_.segments;
    } else if (geodesic_ != nullptr) {
        double metres = 0;
        geodesic_->geodInverse(&geodesic_->wgs84, previous_.latitude, previous_.longitude, p.latitude,
                               p.longitude, &metres, nullptr, nullptr);
        stats_.lengthMetres += metres;
        placed.metres = metres;
    }
    previous_ = p;

    // first is set only with the first bounds, so it holds the earliest position while last
    // follows every one.
    if (!stats_.bounds) {
        stats_.bounds = BoundingBox{p, p};
        stats_.first = p;
    } else {
        stats_.bounds->Extend(p);
    }
    stats_.last = p;
    return placed;
}

std::optional<double> GeodesicLength(const std::vector<std::vector<Position>>& segments)
{
    const Result<const ProjApi*> loaded = ProjApi::Load();
    if (!loaded)
        return std::nullopt;
    const ProjApi* proj = *loaded;
    // The vector state is cleared here as in the constructor, before the run of scalar geodesics.
    ClearUpperVectorState();
    double total = 0;
    for (const std::vector<Position>& segment : segments) {
        // Starting at 1 pairs each position with the one before it; a segment of 0 or 1 positions
        // adds nothing.
        for (std::size_t i = 1; i < segment.size(); ++i) {
            double metres = 0;
            proj->geodInverse(&proj->wgs84, segment[i - 1].latitude, segment[i - 1].longitude, segment[i].latitude,
                              segment[i].longitude, &metres, nullptr, nullptr);
            total += metres;
        }
    }
    return total;
}

}  // namespace zelm::geo
