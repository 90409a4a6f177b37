#include "formats/listing_writer.h"

#include "track/header_entries.h"
#include "track/point_entry.h"

namespace zelm::formats {

void ListingWriter::BeginTrack(const TrackInfo& info)
{
    index_ = 0;
    if (!info.header)
        return;
    for (int i = 0; i < track::kHeaderEntryCount; ++i) {
        char* p = out_.Room(track::kMaxHeaderEntrySize + 1);
        const std::size_t n = track::FormatHeaderEntry(p, *info.header, i);
        p[n] = '\n';
        out_.Commit(n + 1);
    }
}

void ListingWriter::Entry(const track::TrackPoint& raw)
{
    char* p = out_.Room(track::kMaxPointEntrySize + 1);
    const std::size_t n = track::FormatPointEntry(p, ++index_, raw);
    p[n] = '\n';
    out_.Commit(n + 1);
}

void ListingWriter::Point(const track::TrackPoint& raw, const geo::PlacedPoint&) { Entry(raw); }

void ListingWriter::EndTrack(const geo::TrackStats&) {}

}  // namespace zelm::formats
