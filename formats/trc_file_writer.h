// The track file format itself: the header and records as the file held them.
#pragma once

#include "formats/track_writer.h"

namespace zelm::formats {

// Writes each track as a whole track file (see track::TrcBytes): one track per document, so the
// command line gives it one track a file. A track the format cannot hold (over 65,535 records, a
// name over 20 bytes) writes nothing: its callers refuse it before, with a message.
class TrcFileWriter : public TrackWriter {
public:
    // The records are taken as stored from the track: nothing is placed on the Earth.
    static constexpr FormatNeeds kNeeds{false, false};

    // Writes to `out`.
    explicit TrcFileWriter(TextSink& out) : TrackWriter(out, kNeeds) {}

    // The whole file's bytes.
    void BeginTrack(const TrackInfo& info) override;
    void Point(const track::TrackPoint&, const geo::PlacedPoint&) override {}
    void EndTrack(const geo::TrackStats&) override {}
};

}  // namespace zelm::formats
