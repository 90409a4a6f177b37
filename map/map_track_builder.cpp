#include "map/map_track_builder.h"

#include <utility>

namespace zelm::map {

MapTrackBuilder::MapTrackBuilder(std::string name) { track_.name = std::move(name); }

void MapTrackBuilder::Add(const geo::PlacedPoint& placed)
{
    if (!placed.isPlace)
        return;
    // A segment also starts at the first position even if the shape did not say so, so that no
    // position is ever dropped for want of a segment to hold it.
    if (placed.startsSegment || track_.segments.empty())
        track_.segments.emplace_back();
    track_.segments.back().push_back(placed.position);
}

MapTrack MapTrackBuilder::Finish(const geo::TrackStats& stats)
{
    track_.stats = stats;
    MapTrack done = std::move(track_);
    track_ = MapTrack{};
    return done;
}

}  // namespace zelm::map
