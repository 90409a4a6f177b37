#include "map/map_track_builder.h"

#include <utility>

#include "geo/vector_state.h"

namespace zelm::map {

MapTrackBuilder::MapTrackBuilder(std::string name) : world_(std::make_shared<std::vector<std::vector<WorldPoint>>>())
{
    track_.name = std::move(name);
    // Every position is projected in scalar arithmetic, slow behind the vector registers' upper
    // halves that a thread of Qt's may have left in use (a summary's line is built without a
    // TrackShape, which would clear them).
    geo::ClearUpperVectorState();
}

void MapTrackBuilder::Add(const geo::PlacedPoint& placed)
{
    if (!placed.isPlace)
        return;
    // A segment also starts at the first position even if the shape did not say so, so that no
    // position is ever dropped for want of a segment to hold it.
    if (placed.startsSegment || track_.segments.empty()) {
        track_.segments.emplace_back();
        world_->emplace_back();
    }
    track_.segments.back().push_back(placed.position);
    // Projected here, on the thread that reads the track, rather than by the map on the GUI
    // thread.
    world_->back().push_back(MapProjection::ToWorld(placed.position));
}

MapTrack MapTrackBuilder::Finish(const geo::TrackStats& stats)
{
    track_.stats = stats;
    track_.world = std::move(world_);
    MapTrack done = std::move(track_);
    track_ = MapTrack{};
    world_ = std::make_shared<std::vector<std::vector<WorldPoint>>>();
    return done;
}

}  // namespace zelm::map
