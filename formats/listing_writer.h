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
    // What the format needs: see FormatNeeds.
    static constexpr FormatNeeds kNeeds{false, false};

    // A writer into out.
    explicit ListingWriter(TextSink& out) : TrackWriter(out, kNeeds) {}

    // Writes the whole listing of info.track: the four header entries, then an entry per record.
    void BeginTrack(const TrackInfo& info) override;
    // Nothing: the listing shows every record as stored, so it takes them from the track itself.
    void Point(const track::TrackPoint& raw, const geo::PlacedPoint& placed) override;
    // Nothing follows the last point.
    void EndTrack(const geo::TrackStats& stats) override;

    // A track listed as it is read, never held: the four header entries, then each record's
    // entry in turn (those a truncated file lacks as the record of 0xFF bytes).
    void Header(const track::TrackHeader& header);
    // The same with the count entry stating `pointCount`: the points listed (a join may list
    // more than a header's 16 bits count).
    void Header(const track::TrackHeader& header, std::uint32_t pointCount);
    // Writes the next record's entry.
    void Entry(const track::TrackPoint& raw);

private:

    std::uint32_t index_ = 0;  // number of the last point written
};

}  // namespace zelm::formats
