/*
 * Drives one track through a writer: each stored record is placed by a TrackShape, given a height
 * from the optional list, and passed to Point, and EndTrack then receives the shape's statistics.
 */
#include "formats/track_feed.h"

#include <cmath>
#include <optional>
#include <vector>

namespace zelm::formats {

geo::TrackStats WriteTrack(const TrackInfo& info, const geo::DatumShift* shift, TrackWriter& writer)
{
    const track::Track& track = *info.track;
    writer.BeginTrack(info);
    geo::TrackShape shape(shift, writer.Needs().length);
    // A writer that takes records as stored gets no Point calls, only statistics holding the point
    // count.
    if (!writer.Needs().placedPoints) {
        geo::TrackStats stats;
        stats.points = track.PointCount();
        writer.EndTrack(stats);
        return stats;
    }
    const auto held = static_cast<std::uint32_t>(track.records.size());
    std::vector<std::optional<double>> heights;
    if (info.heights != nullptr)
        heights.reserve(held);
    for (std::uint32_t n = 0; n < held; ++n) {
        geo::PlacedPoint placed = shape.Place(track.records[n], track.Kind(n));
        // Only places take a height; a NaN entry or an index past the list takes none, and the
        // summary covers only the heights taken.
        if (info.heights != nullptr && placed.isPlace && n < info.heights->size() && !std::isnan((*info.heights)[n])) {
            placed.height = (*info.heights)[n];
            heights.push_back(placed.height);
        }
        writer.Point(track.records[n], placed);
    }
    // The records past the end of the file are all alike and all left out: counted, not placed.
    shape.SkipMissing(track.PointCount() - held);
    geo::TrackStats stats = shape.Stats();
    if (info.heights != nullptr)
        stats.heights = geo::SummariseHeights(heights);
    writer.EndTrack(stats);
    return stats;
}

}  // namespace zelm::formats
