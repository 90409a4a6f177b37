/*
 * Writes a GeoJSON FeatureCollection. BeginDocument opens the feature array, BeginTrack keeps the
 * quoted name and the time and empties the SegmentBuffer, and Point adds each placed point to that
 * buffer. EndTrack then writes the whole feature: its properties from TrackStats, then a geometry
 * whose type follows from the buffer's segment and position counts. It clears the buffer
 * afterwards, and EndDocument closes the array. firstFeature_ decides whether a comma goes before
 * a feature, so BeginDocument must come before any track.
 */
#include "formats/geojson_writer.h"

#include <algorithm>

#include "formats/decimal.h"
#include "formats/escape.h"

namespace zelm::formats {

void GeoJsonWriter::BeginDocument(const DocumentInfo& document)
{
    heights_ = document.heights;
    out_.Write("{\"type\":\"FeatureCollection\",\"features\":[");
    firstFeature_ = true;
}

void GeoJsonWriter::BeginTrack(const TrackInfo& info)
{
    name_ = JsonQuoted(info.track->name);
    time_ = info.time;
    buffer_.Clear();
    if (info.track != nullptr)
        buffer_.Reserve(info.track->PointCount());
}

void GeoJsonWriter::Point(const track::TrackPoint&, const geo::PlacedPoint& placed) { buffer_.Add(placed); }

// [[lon,lat],[lon,lat],...]: a run of one position is given twice, since a line needs two
// positions and the position should not vanish from a MultiLineString.
void GeoJsonWriter::WriteLine(std::span<const ScaledPosition> positions)
{
    out_.Put('[');
    // A lone position P is written as [[lon,lat],[lon,lat]], since a LineString needs two
    // positions.
    const std::size_t count = positions.size() == 1 ? 2 : positions.size();
    for (std::size_t i = 0; i < count; ++i) {
        // Room is taken for each position separately, so a coordinate pair is committed whole: up
        // to three numbers, two brackets, a comma and a separator.
        char* const start = out_.Room(3 * kMaxNumberChars + 5);
        char* end = start;
        if (i > 0)
            *end++ = ',';
        *end++ = '[';
        end = WriteLonLat(end, positions[positions.size() == 1 ? 0 : i], ',', threeD_);
        *end++ = ']';
        out_.Commit(static_cast<std::size_t>(end - start));
    }
    out_.Put(']');
}

void GeoJsonWriter::WriteGeometry()
{
    const std::size_t segments = buffer_.SegmentCount();
    // A Feature's geometry may be null, which is what a track with no placed positions gets.
    if (segments == 0) {
        out_.Write("null");
    } else if (buffer_.PositionCount() == 1) {
        out_.Write("{\"type\":\"Point\",\"coordinates\":[");
        char* const start = out_.Room(3 * kMaxNumberChars + 2);
        out_.Commit(static_cast<std::size_t>(WriteLonLat(start, buffer_.Segment(0)[0], ',', threeD_) - start));
        out_.Write("]}");
    } else if (segments == 1) {
        out_.Write("{\"type\":\"LineString\",\"coordinates\":");
        WriteLine(buffer_.Segment(0));
        out_.Put('}');
    } else {
        // Separate lines, so that none is drawn across the points left out between them.
        out_.Write("{\"type\":\"MultiLineString\",\"coordinates\":[");
        for (std::size_t i = 0; i < segments; ++i) {
            if (i > 0)
                out_.Put(',');
            WriteLine(buffer_.Segment(i));
        }
        out_.Write("]}");
    }
}

void GeoJsonWriter::EndTrack(const geo::TrackStats& stats)
{
    // The first feature is preceded by a newline only and every later one by a comma, which keeps
    // the array's JSON valid.
    out_.Write(firstFeature_ ? "\n" : ",\n");
    firstFeature_ = false;
    out_.Write("{\"type\":\"Feature\",\"properties\":{\"name\":");
    out_.Write(name_);
    out_.Write(",\"time\":");
    out_.Write(time_ ? "\"" + *time_ + "\"" : std::string("null"));
    char number[3 * kMaxNumberChars + 32];
    char* p = number;
    const auto put = [&p](std::string_view s) { p = std::copy(s.begin(), s.end(), p); };
    put(",\"points\":");
    p = WriteUnsigned(p, stats.points);
    put(",\"left_out\":");
    p = WriteUnsigned(p, stats.leftOut);
    put(",\"length_m\":");
    // Null rather than 0 when no length was measured, so a track that was not measured is not read
    // as zero metres.
    if (stats.measured)
        p = WriteFixed(p, stats.lengthMetres, 3);
    else
        put("null");
    out_.Write(std::string_view(number, static_cast<std::size_t>(p - number)));
    if (heights_) {
        // Metres; null where the track has no height at all.
        const auto metres = [&number](std::optional<double> v) {
            return v ? std::string(number, static_cast<std::size_t>(WriteFixed(number, *v, 2) - number))
                     : std::string("null");
        };
        const auto& h = stats.heights;
        out_.Write(",\"ascent_m\":" + metres(h ? std::optional(h->ascent) : std::nullopt));
        out_.Write(",\"descent_m\":" + metres(h ? std::optional(h->descent) : std::nullopt));
        out_.Write(",\"min_ele_m\":" + metres(h ? std::optional(h->lowest) : std::nullopt));
        out_.Write(",\"max_ele_m\":" + metres(h ? std::optional(h->highest) : std::nullopt));
    }
    out_.Write("},\"geometry\":");
    // Set just before the geometry is written, so every position in one geometry has the same
    // count of coordinates: three only when the document has heights and every buffered position
    // has one.
    threeD_ = heights_ && buffer_.AllHaveHeights();
    WriteGeometry();
    out_.Put('}');
    // Cleared so that positions never carry over into the next track.
    buffer_.Clear();
}

// With no features the array closes at once as "]}"; otherwise a newline comes first, matching the
// newline written before each feature.
void GeoJsonWriter::EndDocument() { out_.Write(firstFeature_ ? "]}\n" : "\n]}\n"); }

}  // namespace zelm::formats
