#include "formats/csv_writer.h"

#include <algorithm>

#include "formats/decimal.h"
#include "formats/escape.h"

namespace zelm::formats {

void CsvWriter::BeginDocument(const DocumentInfo& document)
{
    heights_ = document.heights;
    out_.Write(heights_ ? "name,point,time,lat,lon,ele\r\n" : "name,point,time,lat,lon\r\n");
}

void CsvWriter::BeginTrack(const TrackInfo& info)
{
    name_ = CsvField(info.track->name);
    time_ = info.time.value_or("");
}

void CsvWriter::Point(const track::TrackPoint&, const geo::PlacedPoint& placed)
{
    if (!placed.isPlace)
        return;
    // One Room() per row keeps a row whole within a drained piece.
    char* const start = out_.Room(name_.size() + time_.size() + 4 * kMaxNumberChars + 9);
    char* p = std::copy(name_.begin(), name_.end(), start);
    *p++ = ',';
    p = WriteUnsigned(p, placed.index);
    *p++ = ',';
    p = std::copy(time_.begin(), time_.end(), p);
    *p++ = ',';
    p = WriteScaled(p, ScaleDegrees(placed.position.latitude), 7);
    *p++ = ',';
    p = WriteScaled(p, ScaleDegrees(placed.position.longitude), 7);
    if (heights_) {
        // An empty cell where the point has no height: never 0, which is a height.
        *p++ = ',';
        if (placed.height)
            p = WriteFixed(p, *placed.height, 2);
    }
    *p++ = '\r';
    *p++ = '\n';
    out_.Commit(static_cast<std::size_t>(p - start));
}

void CsvWriter::EndTrack(const geo::TrackStats&) {}

}  // namespace zelm::formats
