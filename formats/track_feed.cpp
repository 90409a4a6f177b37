#include "formats/track_feed.h"

namespace zelm::formats {

geo::TrackStats WriteTrack(track::TrackStream& track, const TrackInfo& info, const geo::DatumShift* shift,
                           TrackWriter& writer)
{
    writer.BeginTrack(info);
    geo::TrackShape shape(shift, writer.NeedsLength());
    const std::uint32_t count = track.Header().pointCount;
    const std::uint32_t whole = track.WholeRecords();
    for (std::uint32_t n = 0; n < count; ++n) {
        const track::TrackPoint raw = track.Next();
        writer.Point(raw, shape.Place(raw, n < whole));
    }
    writer.EndTrack(shape.Stats());
    return shape.Stats();
}

}  // namespace zelm::formats
