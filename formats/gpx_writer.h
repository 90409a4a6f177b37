// GPX 1.1: one track per file, one track segment per run of positions.
#pragma once

#include "formats/track_writer.h"

namespace zelm::formats {

// Writes a GPX 1.1 document as points arrive; nothing is held back but the document's metadata.
class GpxWriter : public TrackWriter {
public:
    // What the format needs: see FormatNeeds.
    static constexpr FormatNeeds kNeeds{false, true};

    // Writes to `out`.
    explicit GpxWriter(TextSink& out) : TrackWriter(out, kNeeds) {}

    // The XML prolog and the <gpx> start tag.
    void BeginDocument(const DocumentInfo& document) override;
    // <metadata> for a single file, then <trk> with its name.
    void BeginTrack(const TrackInfo& info) override;
    // One <trkpt>, opening a <trkseg> where a segment starts; nothing for a left-out point.
    void Point(const track::TrackPoint& raw, const geo::PlacedPoint& placed) override;
    // Closes the segment and the track.
    void EndTrack(const geo::TrackStats& stats) override;
    // The </gpx> end tag.
    void EndDocument() override;

private:
    bool singleFile_ = false;  // the document's time is then the track's
    bool metadataDone_ = false;
    bool inSegment_ = false;
};

}  // namespace zelm::formats
