#include "track/track_listing.h"

#include "track/angle.h"
#include "track/listing_texts.h"
#include "track/header_entries.h"
#include "track/point_entry.h"

namespace zelm::track {
namespace {

// Collects entries into one buffer, each followed by a line feed.
class EntryWriter {
public:
    EntryWriter(TrackListing& listing, std::size_t points) : listing_(listing)
    {
        // 256 bytes cover the header entries; a point entry is at most 45 bytes and its line feed.
        listing_.text.reserve(256 + points * 46);
        listing_.entryEnds.reserve(kHeaderEntryCount + points);
    }

    // Size of the buffer an entry is formatted into: room for any header or point entry.
    static constexpr std::size_t kRoom =
        kMaxPointEntrySize > kMaxHeaderEntrySize ? kMaxPointEntrySize : kMaxHeaderEntrySize;

    // Adds the entry fill(out) writes into a kRoom-byte buffer; fill returns its length.
    template <typename Fill>
    void Add(Fill fill)
    {
        char entry[kRoom];
        listing_.text.append(entry, fill(entry));
        listing_.entryEnds.push_back(static_cast<std::uint32_t>(listing_.text.size()));
        listing_.text.push_back('\n');
    }

private:
    TrackListing& listing_;
};

}  // namespace

TrackListing ListTrack(const Track& track)
{
    TrackListing listing;
    listing.outcome = track.outcome;
    switch (track.outcome) {
    case LoadOutcome::Listed:
        break;
    case LoadOutcome::OpenFailed:
        listing.message = texts::kFileNotFound;
        listing.reason = track.reason;
        return listing;
    case LoadOutcome::ReadFailed:
        listing.message = texts::kFileUnreadable;
        listing.reason = track.reason;
        return listing;
    case LoadOutcome::BadSignature:
        listing.message = texts::kBadHeader;
        listing.signature = track.header.signature;
        return listing;
    }
    const TrackHeader& header = track.header;
    EntryWriter out(listing, header.pointCount);
    for (int i = 0; i < kHeaderEntryCount; ++i)
        out.Add([&](char* p) { return FormatHeaderEntry(p, header, i); });
    for (std::uint32_t n = 1; n <= header.pointCount; ++n) {
        const TrackPoint point = track.Record(n - 1);
        out.Add([&](char* p) { return FormatPointEntry(p, n, point); });
    }
    return listing;
}

TrackListing ListTrackFile(const std::string& path) { return ListTrack(ReadTrack(path)); }

}  // namespace zelm::track
