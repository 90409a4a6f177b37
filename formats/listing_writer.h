// The listing format: the header block and one line per point, exactly as the window lists them.
#pragma once

#include <cstdint>

#include "formats/track_writer.h"

namespace zelm::formats {

// Writes each track's listing as Shift-JIS (code page 932) bytes, entry by entry, each entry
// followed by a line feed. Several tracks follow one another with nothing between them; a
// document has no frame. The points are written as they come, never held.
class ListingWriter final : public TrackWriter {
public:
    // A writer into out.
    explicit ListingWriter(TextSink& out) : TrackWriter(out) {}

    // Writes the four header entries of info.header.
    void BeginTrack(const TrackInfo& info) override;
    // Writes the point's entry; `placed` is not used, the listing shows the values as stored.
    void Point(const track::TrackPoint& raw, const geo::PlacedPoint& placed) override;
    // Nothing follows the last point.
    void EndTrack(const geo::TrackStats& stats) override;

    // Writes the next point's entry (Point() without a placed point, which the listing never needs).
    void Entry(const track::TrackPoint& raw);

private:
    std::uint32_t index_ = 0;  // number of the last point written
};

}  // namespace zelm::formats
