#include "formats/kml_writer.h"

#include "formats/decimal.h"
#include "formats/escape.h"

namespace zelm::formats {

void KmlWriter::BeginDocument(const DocumentInfo&)
{
    out_.Write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<kml xmlns=\"http://www.opengis.net/kml/2.2\">\n"
               "  <Document>\n");
}

void KmlWriter::BeginTrack(const TrackInfo& info)
{
    // Name and time come before the geometry in the schema's order, so they go out at once.
    out_.Write("    <Placemark>\n      <name>");
    out_.Write(XmlEscaped(info.track->name));
    out_.Write("</name>\n");
    if (info.time) {
        out_.Write("      <TimeStamp><when>");
        out_.Write(*info.time);
        out_.Write("</when></TimeStamp>\n");
    }
    buffer_.Clear();
    if (info.track != nullptr)
        buffer_.Reserve(info.track->PointCount());
}

void KmlWriter::Point(const track::TrackPoint&, const geo::PlacedPoint& placed) { buffer_.Add(placed); }

void KmlWriter::WriteCoordinates(std::span<const ScaledPosition> positions, std::string_view indent)
{
    const bool threeD = buffer_.AllHaveHeights();
    if (threeD) {
        // Heights above sea level: absolute, not above the ground Google Earth would clamp to.
        out_.Write(indent);
        out_.Write("<altitudeMode>absolute</altitudeMode>\n");
    }
    out_.Write(indent);
    out_.Write("<coordinates>");
    bool first = true;
    for (const ScaledPosition& p : positions) {
        char* const start = out_.Room(3 * kMaxNumberChars + 3);
        char* end = start;
        if (!first)
            *end++ = '\n';
        first = false;
        end = WriteLonLat(end, p, ',', threeD);
        out_.Commit(static_cast<std::size_t>(end - start));
    }
    out_.Write("</coordinates>\n");
}

// A run of one position is a point: a line needs two.
void KmlWriter::WriteSegment(std::span<const ScaledPosition> positions, std::string_view indent)
{
    const std::string inner = std::string(indent) + "  ";
    if (positions.size() == 1) {
        out_.Write(indent);
        out_.Write("<Point>\n");
        WriteCoordinates(positions, inner);
        out_.Write(indent);
        out_.Write("</Point>\n");
        return;
    }
    out_.Write(indent);
    out_.Write("<LineString>\n");
    out_.Write(inner);
    out_.Write("<tessellate>1</tessellate>\n");
    WriteCoordinates(positions, inner);
    out_.Write(indent);
    out_.Write("</LineString>\n");
}

void KmlWriter::EndTrack(const geo::TrackStats&)
{
    const std::size_t segments = buffer_.SegmentCount();
    if (segments == 1) {
        WriteSegment(buffer_.Segment(0), "      ");
    } else if (segments > 1) {
        // Separate parts, so that no line is drawn across the points left out between them.
        out_.Write("      <MultiGeometry>\n");
        for (std::size_t i = 0; i < segments; ++i)
            WriteSegment(buffer_.Segment(i), "        ");
        out_.Write("      </MultiGeometry>\n");
    }
    out_.Write("    </Placemark>\n");
    buffer_.Clear();
}

void KmlWriter::EndDocument() { out_.Write("  </Document>\n</kml>\n"); }

}  // namespace zelm::formats
