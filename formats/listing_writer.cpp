#include "listing_writer.h"

#include "header_entries.h"
#include "point_entry.h"

namespace zelm::formats {

void ListingWriter::BeginTrack(const TrackInfo& info)
{
    index_ = 0;
    if (!info.header)
        return;
    for (int i = 0; i < kHeaderEntryCount; ++i) {
        char* p = out_.Room(kMaxHeaderEntrySize + 1);
        const std::size_t n = FormatHeaderEntry(p, *info.header, i);
        p[n] = '\n';
        out_.Commit(n + 1);
    }
}

void ListingWriter::Entry(const TrackPoint& raw)
{
    char* p = out_.Room(kMaxPointEntrySize + 1);
    const std::size_t n = FormatPointEntry(p, ++index_, raw);
    p[n] = '\n';
    out_.Commit(n + 1);
}

void ListingWriter::Point(const TrackPoint& raw, const geo::PlacedPoint&) { Entry(raw); }

void ListingWriter::EndTrack(const geo::TrackStats&) {}

}  // namespace zelm::formats
