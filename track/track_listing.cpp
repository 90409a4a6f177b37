#include "track/track_listing.h"

#include "track/angle.h"
#include "track/header_entries.h"
#include "track/point_entry.h"
#include "track/track_stream.h"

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

TrackListing ListTrack(TrackStream& track)
{
    if (track.Outcome() != LoadOutcome::Listed)
        return track.Failure();
    TrackListing listing;
    listing.outcome = LoadOutcome::Listed;
    const TrackHeader& header = track.Header();
    EntryWriter out(listing, header.pointCount);
    for (int i = 0; i < kHeaderEntryCount; ++i)
        out.Add([&](char* p) { return FormatHeaderEntry(p, header, i); });
    for (std::uint32_t n = 1; n <= header.pointCount; ++n) {
        const TrackPoint point = track.Next();
        out.Add([&](char* p) { return FormatPointEntry(p, n, point); });
    }
    return listing;
}

TrackListing ListTrackFile(const std::string& path)
{
    TrackStream track = TrackStream::Open(path);
    return ListTrack(track);
}

}  // namespace zelm::track
