// A short block per file for a person: name, date, points, length, extent, ends.
#pragma once

#include <string>

#include "formats/track_writer.h"

namespace zelm::formats {

// Writes one block of labelled lines per track, in UTF-8 (the sink converts it for other
// encodings), blocks separated by an empty line.
class SummaryWriter : public TrackWriter {
public:
    // Writes to `out`.
    explicit SummaryWriter(TextSink& out) : TrackWriter(out) {}

    // The file, data name and date lines.
    void BeginTrack(const TrackInfo& info) override;
    // Nothing: everything else is known at the end.
    void Point(const track::TrackPoint& raw, const geo::PlacedPoint& placed) override;
    // Points, length, extent, first and last point.
    void EndTrack(const geo::TrackStats& stats) override;

    // The track's length in km.
    bool NeedsLength() const override { return true; }

private:
    bool firstTrack_ = true;
};

}  // namespace zelm::formats
