#include "geo/track_shape.h"

#include <algorithm>
#include <cmath>

#include "geo/proj_api.h"

namespace zelm::geo {

TrackShape::TrackShape(const DatumShift* shift, bool measure) : shift_(shift)
{
    if (measure) {
        std::string ignored;  // CanMeasure() tells callers why; here a missing PROJ just means no length
        geodesic_ = ProjApi::Load(ignored);
        stats_.measured = geodesic_ != nullptr;
    }
}

bool TrackShape::CanMeasure(std::string& error) { return ProjApi::Load(error) != nullptr; }

PlacedPoint TrackShape::Place(const track::TrackPoint& raw, bool whole)
{
    PlacedPoint placed;
    placed.index = ++stats_.points;
    if (whole && IsOnEarth(raw)) {
        placed.position = shift_ != nullptr ? shift_->ToWgs84(PositionOf(raw)) : PositionOf(raw);
        placed.onEarth = std::isfinite(placed.position.latitude) && std::isfinite(placed.position.longitude);
    }
    if (!placed.onEarth) {
        ++stats_.leftOut;
        inSegment_ = false;
        return placed;
    }

    const Position& p = placed.position;
    if (!inSegment_) {
        placed.startsSegment = true;
        inSegment_ = true;
        ++stats_.segments;
    } else if (geodesic_ != nullptr) {
        double metres = 0;
        geodesic_->geodInverse(&geodesic_->wgs84, previous_.latitude, previous_.longitude, p.latitude,
                               p.longitude, &metres, nullptr, nullptr);
        stats_.lengthMetres += metres;
    }
    previous_ = p;

    if (!stats_.bounds) {
        stats_.bounds = BoundingBox{p, p};
        stats_.first = p;
    } else {
        stats_.bounds->Extend(p);
    }
    stats_.last = p;
    return placed;
}

}  // namespace zelm::geo
