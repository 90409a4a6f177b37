// A track file read from its header to its last claimed record, then handed out point by point.
#pragma once

#include <string>

#include "track/track_file.h"
#include "track/track_listing.h"
#include "track/track_reader.h"

namespace zelm::track {

// Opens a track, reads its header and every record it claims, and tells how that went before
// the first point is used: whatever is made of the points (a listing, another format) is then
// never cut short by a failure halfway.
class TrackStream {
public:
    // Opens and reads the file at path. With `boundedMemory`, a file is read through and back
    // rather than held (see TrackFile::ReadAhead).
    static TrackStream Open(const std::string& path, bool boundedMemory = false);

    // Reads a file already open: standard input, or a test's own byte source.
    explicit TrackStream(TrackFile file);

    // Listed when the points may be read; otherwise why they may not.
    LoadOutcome Outcome() const { return outcome_; }

    // The header as read; only the signature on BadSignature, nothing on OpenFailed.
    const TrackHeader& Header() const { return header_; }

    // Whether the file ends before its last claimed record; the missing bytes read as 0xFF.
    bool Truncated() const { return outcome_ == LoadOutcome::Listed && file_.EndsBeforeLimit(); }

    // How many of the claimed records the file holds whole. In a file that ends early, the record
    // the end falls in still has some real bytes, so it can look like a position far off.
    std::uint32_t WholeRecords() const;

    // The next point in file order; after Listed, there are Header().pointCount of them.
    TrackPoint Next() { return ReadTrackPoint(file_); }

    // After the last point: whether a file read through and back failed the second time, or
    // held less data than the first time (it changed meanwhile). The points read then are not to
    // be trusted: the outcome becomes ReadFailed and Failure() tells why.
    bool FailedOnRereading();

    // A listing with no entries that tells why the file could not be listed.
    TrackListing Failure() const;

private:
    TrackStream(TrackFile file, std::string openFailure);

    TrackFile file_;
    TrackHeader header_;
    LoadOutcome outcome_ = LoadOutcome::OpenFailed;
    std::string reason_;  // OpenFailed, ReadFailed: the system's reason
    std::uint64_t firstEnd_ = 0;  // where the data ended when first read through
};

}  // namespace zelm::track
