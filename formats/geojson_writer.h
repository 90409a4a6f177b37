// GeoJSON (RFC 7946): a FeatureCollection with one Feature per file.
#pragma once

#include <optional>
#include <string>

#include "formats/segment_buffer.h"
#include "formats/track_writer.h"

namespace zelm::formats {

// Writes a GeoJSON FeatureCollection. A track's positions are held (8 bytes each) until it ends,
// since the geometry's type (Point, LineString, MultiLineString or null) depends on them.
class GeoJsonWriter : public TrackWriter {
public:
    // What the format needs: see FormatNeeds.
    static constexpr FormatNeeds kNeeds{true, true};

    // Writes to `out`.
    explicit GeoJsonWriter(TextSink& out) : TrackWriter(out, kNeeds) {}

    // The FeatureCollection's opening.
    void BeginDocument(const DocumentInfo& document) override;
    // Keeps the name and time for the feature's properties.
    void BeginTrack(const TrackInfo& info) override;
    // Holds a position.
    void Point(const track::TrackPoint& raw, const geo::PlacedPoint& placed) override;
    // The whole Feature: properties name, time, points, left_out, length_m (with heights also
    // ascent_m, descent_m, min_ele_m, max_ele_m), then the geometry, in three dimensions when
    // every position has a height.
    void EndTrack(const geo::TrackStats& stats) override;
    // Closes the collection.
    void EndDocument() override;


private:
    void WriteGeometry();
    void WriteLine(std::span<const ScaledPosition> positions);

    SegmentBuffer buffer_;
    std::string name_;  // already a JSON string literal
    std::optional<std::string> time_;
    bool firstFeature_ = true;
    bool heights_ = false;  // the document's tracks come with heights
    bool threeD_ = false;   // the track being written has a height at every position
};

}  // namespace zelm::formats
