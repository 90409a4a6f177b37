// KML 2.2: one placemark per file; a line, several lines, a point or no geometry.
#pragma once

#include "formats/segment_buffer.h"
#include "formats/track_writer.h"

namespace zelm::formats {

// Writes a KML 2.2 document. The geometry's element depends on how many segments and positions a
// track has, so a track's positions are held (8 bytes each) until it ends.
class KmlWriter : public TrackWriter {
public:
    // What the format needs: see FormatNeeds.
    static constexpr FormatNeeds kNeeds{false, true};

    // Writes to `out`.
    explicit KmlWriter(TextSink& out) : TrackWriter(out, kNeeds) {}

    // The XML prolog, <kml> and <Document>.
    void BeginDocument(const DocumentInfo& document) override;
    // <Placemark> with its name and time stamp.
    void BeginTrack(const TrackInfo& info) override;
    // Holds a position.
    void Point(const track::TrackPoint& raw, const geo::PlacedPoint& placed) override;
    // The geometry and </Placemark>.
    void EndTrack(const geo::TrackStats& stats) override;
    // </Document> and </kml>.
    void EndDocument() override;

private:
    void WriteCoordinates(std::span<const ScaledPosition> positions, std::string_view indent);
    void WriteSegment(std::span<const ScaledPosition> positions, std::string_view indent);

    SegmentBuffer buffer_;
};

}  // namespace zelm::formats
