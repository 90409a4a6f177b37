// CSV (RFC 4180): a header row, then one row per position.
#pragma once

#include <string>

#include "formats/track_writer.h"

namespace zelm::formats {

// Writes rows name,point,time,lat,lon (and ele, with heights) with CRLF line ends; `point` is the record's number in its
// file, so the gaps left by left-out points show.
class CsvWriter : public TrackWriter {
public:
    // What the format needs: see FormatNeeds.
    static constexpr FormatNeeds kNeeds{false, true};

    // Writes to `out`.
    explicit CsvWriter(TextSink& out) : TrackWriter(out, kNeeds) {}

    // The header row.
    void BeginDocument(const DocumentInfo& document) override;
    // Keeps the name and time fields every row of the track starts with.
    void BeginTrack(const TrackInfo& info) override;
    // One row; nothing for a left-out point.
    void Point(const track::TrackPoint& raw, const geo::PlacedPoint& placed) override;
    // Nothing to close.
    void EndTrack(const geo::TrackStats& stats) override;

private:
    std::string name_;  // the name field, quoted if it must be
    std::string time_;  // empty where the header's date is not valid
    bool heights_ = false;  // an ele column (metres, empty where unknown)
};

}  // namespace zelm::formats
