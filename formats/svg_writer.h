// The SVG format: one picture of every track, drawn as the map window draws it.
#pragma once

#include <optional>
#include <vector>

#include "map/map_scene.h"
#include "map/map_track_builder.h"
#include "formats/track_writer.h"

namespace zelm::formats {

// The picture's size when none is asked for, in pixels.
inline constexpr int kDefaultSvgWidth = 800;
inline constexpr int kDefaultSvgHeight = 600;

// Writes one SVG 1.1 document: a graticule, every track's segments, start and end marks, a scale
// bar and a legend. The projection needs every track's extent, so the positions are kept until
// the end of the document (16 bytes a point) and the picture is written then.
class SvgWriter : public TrackWriter {
public:
    // What the format needs: see FormatNeeds.
    static constexpr FormatNeeds kNeeds{true, true};

    // A writer into out.
    explicit SvgWriter(TextSink& out);
    ~SvgWriter() override;

    // Takes the picture's size (0: the default).
    void BeginDocument(const DocumentInfo& info) override;
    // Starts collecting a track.
    void BeginTrack(const TrackInfo& info) override;
    // Keeps the record's position when it is one.
    void Point(const track::TrackPoint& raw, const geo::PlacedPoint& placed) override;
    // Adds the collected track to the picture.
    void EndTrack(const geo::TrackStats& stats) override;
    // Lays out and writes the whole picture.
    void EndDocument() override;


private:
    std::optional<map::MapTrackBuilder> builder_;
    std::optional<map::MapScene> scene_;
};

}  // namespace zelm::formats
