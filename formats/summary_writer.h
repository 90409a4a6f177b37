// A short block per file for a person: name, date, points, length, extent, ends.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "formats/track_writer.h"

namespace zelm::formats {

// Writes one block of labelled lines per track, in UTF-8 (the sink converts it for other
// encodings), blocks separated by an empty line.
class SummaryWriter : public TrackWriter {
public:
    // What the format needs: see FormatNeeds.
    static constexpr FormatNeeds kNeeds{true, true};

    // Writes to `out`.
    explicit SummaryWriter(TextSink& out) : TrackWriter(out, kNeeds) {}

    // The file, data name and date lines.
    void BeginTrack(const TrackInfo& info) override;
    // Nothing: everything else is known at the end.
    void Point(const track::TrackPoint& raw, const geo::PlacedPoint& placed) override;
    // Points, length, extent, first and last point.
    void EndTrack(const geo::TrackStats& stats) override;
    // After the blocks of several files: a block of totals (files, points, km, date range).
    void BeginDocument(const DocumentInfo& document) override;
    void EndDocument() override;

private:
    bool firstTrack_ = true;
    std::size_t fileCount_ = 0;  // files named, listed or not
    bool heights_ = false;       // lines for the heights (zelm-list --elevation)
    std::size_t tracks_ = 0;     // blocks written
    std::uint64_t points_ = 0;
    double metres_ = 0;
    bool allMeasured_ = true;
    std::optional<track::RecordedTime> first_, last_;  // the earliest and latest recorded times
};

}  // namespace zelm::formats
