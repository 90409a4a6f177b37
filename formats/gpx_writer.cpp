/*
 * Writes GPX 1.1 while the points stream in. BeginDocument writes the XML declaration and the root
 * element with its creator. BeginTrack writes a metadata block once, and only when there is a
 * single file, then opens <trk>. Point opens a <trkseg> at each segment start, closing any open
 * one, and writes a <trkpt>; EndTrack closes the open segment and the track, and EndDocument
 * closes the root. inSegment_ and metadataDone_ carry the state between these calls.
 */
#include "formats/gpx_writer.h"

#include <algorithm>

#include "formats/decimal.h"
#include "formats/document_texts.h"
#include "formats/escape.h"

namespace zelm::formats {

void GpxWriter::BeginDocument(const DocumentInfo& document)
{
    // One file puts its name and time in <metadata>; several put each track's time in its <desc>
    // instead.
    singleFile_ = document.fileCount == 1;
    out_.Write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<gpx xmlns=\"http://www.topografix.com/GPX/1/1\" version=\"1.1\" creator=\"");
    out_.Write(kCreator);
    out_.Write("\"\n"
               "     xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"\n"
               "     xsi:schemaLocation=\"http://www.topografix.com/GPX/1/1 "
               "http://www.topografix.com/GPX/1/1/gpx.xsd\">\n");
}

void GpxWriter::BeginTrack(const TrackInfo& info)
{
    const std::string name = XmlEscaped(info.track->name);
    // The schema puts <metadata> before every <trk>; with one file it describes that file, and the
    // time (never the time of the conversion) keeps the output reproducible.
    if (singleFile_ && !metadataDone_) {
        out_.Write("  <metadata>\n    <name>");
        out_.Write(name);
        out_.Write("</name>\n");
        if (info.time) {
            out_.Write("    <time>");
            out_.Write(*info.time);
            out_.Write("</time>\n");
        }
        out_.Write("  </metadata>\n");
    }
    // Set even when no metadata was written, so metadata can never appear after a <trk>, which the
    // schema would reject.
    metadataDone_ = true;
    out_.Write("  <trk>\n    <name>");
    out_.Write(name);
    out_.Write("</name>\n");
    // Several files: each track keeps its own start time, as text, where a reader shows it.
    if (!singleFile_ && info.time) {
        out_.Write("    <desc>");
        out_.Write(*info.time);
        out_.Write("</desc>\n");
    }
    // Each track starts with no segment open; the first point that starts a segment opens one.
    inSegment_ = false;
}

void GpxWriter::Point(const track::TrackPoint&, const geo::PlacedPoint& placed)
{
    if (!placed.isPlace)
        return;
    constexpr std::string_view kOpen = "      <trkpt lat=\"";
    constexpr std::string_view kMiddle = "\" lon=\"";
    constexpr std::string_view kClose = "\"/>\n";
    constexpr std::string_view kElevation = "\"><ele>";
    constexpr std::string_view kElevationClose = "</ele></trkpt>\n";
    constexpr std::string_view kSegment = "    <trkseg>\n";
    constexpr std::string_view kSegmentEnd = "    </trkseg>\n";
    // Sized for the worst case of one call: closing a segment, opening a new one, and a point with
    // an elevation, which holds three numbers.
    char* const start = out_.Room(kSegmentEnd.size() + kSegment.size() + kOpen.size() + kMiddle.size() +
                                  kElevation.size() + kElevationClose.size() + 3 * kMaxNumberChars);
    char* p = start;
    const auto put = [&p](std::string_view s) { p = std::copy(s.begin(), s.end(), p); };
    // Points flagged start, none, start produce <trkseg>, two points, </trkseg>, <trkseg>, then
    // the third point.
    if (placed.startsSegment) {
        if (inSegment_)
            put(kSegmentEnd);
        put(kSegment);
        inSegment_ = true;
    }
    put(kOpen);
    p = WriteScaled(p, ScaleDegrees(placed.position.latitude), 7);
    put(kMiddle);
    p = WriteScaled(p, ScaleDegrees(placed.position.longitude), 7);
    // kElevation closes the lon attribute and the start tag so that <ele> can be written inside
    // the element.
    if (placed.height) {
        // Metres above sea level, as the schema's <ele> means; a point without one has none.
        put(kElevation);
        p = WriteFixed(p, *placed.height, 2);
        put(kElevationClose);
    } else {
        put(kClose);
    }
    out_.Commit(static_cast<std::size_t>(p - start));
}

void GpxWriter::EndTrack(const geo::TrackStats&)
{
    // A track whose points were all left out opened no segment, so it gets an empty <trk> with no
    // <trkseg>.
    if (inSegment_)
        out_.Write("    </trkseg>\n");
    inSegment_ = false;
    out_.Write("  </trk>\n");
}

// Closes the root element that BeginDocument opened.
void GpxWriter::EndDocument() { out_.Write("</gpx>\n"); }

}  // namespace zelm::formats
