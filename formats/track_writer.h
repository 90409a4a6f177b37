// The interface every output format implements: fed point by point as a track is read.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "formats/text_sink.h"
#include "track/track.h"
#include "geo/track_shape.h"

namespace zelm::formats {

struct WebBaseMaps;

// What a writer knows of a track before its first point.
struct TrackInfo {
    const track::Track* track = nullptr;  // the track as read: header, name, path and records
    std::optional<std::string> time;      // "YYYY-MM-DDTHH:MM:SSZ" when the header holds a real date
    // Heights above sea level by record (index 0 for the first), NaN where there is none; null
    // when heights were not asked for (zelm-list --elevation).
    const std::vector<double>* heights = nullptr;
};

// The options every writer may need.
struct DocumentInfo {
    std::size_t fileCount = 0;  // files named on the command line (converted or not)
    int width = 0, height = 0;  // the picture's size, for formats that draw
    bool heights = false;       // tracks come with heights (TrackInfo::heights): columns for them
    const WebBaseMaps* baseMaps = nullptr;  // the web page's base maps; null: none
    bool fullDetail = false;    // the web page keeps every position (zelm-list --full)
};

// What a writer needs done for it while a track is fed to it.
struct FormatNeeds {
    bool length = false;        // the geodesic length (so PROJ must be loaded)
    bool placedPoints = true;   // the records placed on the Earth; false for a format that takes the
                                // records as stored from the track itself, and is spared the work
};

// One output format. Calls come in this order: BeginDocument, then per listed track BeginTrack,
// Point for each record, EndTrack; then EndDocument. Writers write to the sink and never fail
// themselves: a sink that fails drops what follows.
class TrackWriter {
public:
    explicit TrackWriter(TextSink& out, FormatNeeds needs = {}) : out_(out), needs_(needs) {}
    virtual ~TrackWriter() = default;
    TrackWriter(const TrackWriter&) = delete;
    TrackWriter& operator=(const TrackWriter&) = delete;

    // Starts the document (an XML prolog, a CSV header row...).
    virtual void BeginDocument(const DocumentInfo&) {}
    // Starts one track.
    virtual void BeginTrack(const TrackInfo& info) = 0;
    // One record, as stored and as placed on the Earth.
    virtual void Point(const track::TrackPoint& raw, const geo::PlacedPoint& placed) = 0;
    // Ends the track, with everything known of it.
    virtual void EndTrack(const geo::TrackStats& stats) = 0;
    // Ends the document.
    virtual void EndDocument() {}

    // What the writer needs done for it (its format's row says the same).
    const FormatNeeds& Needs() const { return needs_; }

protected:
    TextSink& out_;

private:
    FormatNeeds needs_;
};

}  // namespace zelm::formats
