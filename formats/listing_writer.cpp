/*
 * Lists a track straight from its stored records. BeginTrack writes the header entries and then
 * every record, so Point and EndTrack do nothing. Header and Entry let a caller list a track while
 * reading it: Header resets the running point number and Entry increments it.
 */
#include "formats/listing_writer.h"

#include "track/header_entries.h"
#include "track/point_entry.h"

namespace zelm::formats {

void ListingWriter::Header(const track::TrackHeader& header) { Header(header, header.pointCount); }

void ListingWriter::Header(const track::TrackHeader& header, std::uint32_t pointCount)
{
    index_ = 0;
    for (int i = 0; i < track::kHeaderEntryCount; ++i) {
        // Reserves room for the longest header entry plus its line feed; only the n + 1 bytes
        // actually written are committed.
        char* p = out_.Room(track::kMaxHeaderEntrySize + 1);
        const std::size_t n = track::FormatHeaderEntry(p, header, i, pointCount);
        p[n] = '\n';
        out_.Commit(n + 1);
    }
}

void ListingWriter::BeginTrack(const TrackInfo& info)
{
    const track::Track& track = *info.track;
    const std::uint32_t count = track.PointCount();
    Header(track.header, count);
    // Every record as stored, those past the end of a truncated file as their 0xFF bytes read.
    for (std::uint32_t i = 0; i < count; ++i)
        Entry(track.Record(i));
}

void ListingWriter::Entry(const track::TrackPoint& raw)
{
    char* p = out_.Room(track::kMaxPointEntrySize + 1);
    // Pre-increment, so the first entry after Header is numbered 1, the next 2, and so on.
    const std::size_t n = track::FormatPointEntry(p, ++index_, raw);
    p[n] = '\n';
    out_.Commit(n + 1);
}

void ListingWriter::Point(const track::TrackPoint&, const geo::PlacedPoint&) {}

void ListingWriter::EndTrack(const geo::TrackStats&) {}

}  // namespace zelm::formats
