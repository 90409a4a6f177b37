#include "formats/track_feed.h"

namespace zelm::formats {

geo::TrackStats WriteTrack(const TrackInfo& info, const geo::DatumShift* shift, TrackWriter& writer)
{
    const track::Track& track = *info.track;
    writer.BeginTrack(info);
    geo::TrackShape shape(shift, writer.Needs().length);
    if (!writer.Needs().placedPoints) {
        geo::TrackStats stats;
        stats.points = track.PointCount();
        writer.EndTrack(stats);
        return stats;
    }
    const auto held = static_cast<std::uint32_t>(track.records.size());
    for (std::uint32_t n = 0; n < held; ++n)
        writer.Point(track.records[n], shape.Place(track.records[n], track.Kind(n)));
    // The records past the end of the file are all alike and all left out: counted, not placed.
    shape.SkipMissing(track.PointCount() - held);
    writer.EndTrack(shape.Stats());
    return shape.Stats();
}

}  // namespace zelm::formats
