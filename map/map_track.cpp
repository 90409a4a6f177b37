/*
 * Places each held record of a track through a TrackShape and gathers the places with a
 * MapTrackBuilder into a MapTrack that carries the shape's statistics.
 */
#include "map/map_track.h"

#include <string_view>

#include "map/map_track_builder.h"
#include "track/track.h"

namespace zelm::map {

MapTrack MakeMapTrack(const track::Track& track, const geo::DatumShift* shift, bool measureNow)
{
    geo::TrackShape shape(shift, measureNow);
    MapTrackBuilder builder(track.name);
    const auto held = static_cast<std::uint32_t>(track.records.size());
    for (std::uint32_t i = 0; i < held; ++i)
        builder.Add(shape.Place(track.records[i], track.Kind(i)));
    shape.SkipMissing(track.PointCount() - held);
    MapTrack mapTrack = builder.Finish(shape.Stats());
    // Marks the length as still owed when it was not measured here.
    mapTrack.measure = !measureNow;
    return mapTrack;
}

}  // namespace zelm::map
