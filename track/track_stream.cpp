/*
 * Opens a track file as a stream: the header is read at once and the records later, through the
 * file it keeps. Construction sorts the result as ListTrack does, checking for a read error before
 * the signature, and closes the file on failure. Where the data first ended is kept, so
 * FailedOnRereading can turn a later read error or a different end into ReadFailed.
 */
#include "track/track_stream.h"

#include <utility>

#include "track/listing_texts.h"

namespace zelm::track {

TrackStream TrackStream::Open(const std::string& path, bool boundedMemory)
{
    std::string why;
    auto file = OpenTrackFile(path, &why);
    // The file has no source, so it reads as ended; only the open failure's reason is kept.
    if (!file)
        return TrackStream(TrackFile(nullptr), std::move(why));
    file->AllowRereading(boundedMemory);
    return TrackStream(std::move(*file));
}

TrackStream::TrackStream(TrackFile file, std::string openFailure)
    : file_(std::move(file)), reason_(std::move(openFailure))
{
}

TrackStream::TrackStream(TrackFile file) : file_(std::move(file))
{
    header_ = ReadTrackHeader(file_);
    // An error can cut the signature short, so it is looked at before the signature is.
    if (file_.Error() != 0) {
        outcome_ = LoadOutcome::ReadFailed;
        reason_ = SystemReason(file_.Error());
        // The partial header is dropped, so a read failure shows no signature.
        header_ = {};
        file_.Close();
    } else if (!header_.signatureMatches) {
        outcome_ = LoadOutcome::BadSignature;
        file_.Close();
    } else {
        outcome_ = LoadOutcome::Listed;
        // Kept for FailedOnRereading: if a later pass ends elsewhere, the file changed.
        firstEnd_ = file_.DataEnd();
    }
}

bool TrackStream::FailedOnRereading()
{
    if (outcome_ != LoadOutcome::Listed)
        return false;
    if (file_.Error() != 0) {
        reason_ = SystemReason(file_.Error());
    } else if (file_.DataEnd() != firstEnd_) {
        reason_ = "the file changed while it was read";
    } else {
        return false;
    }
    outcome_ = LoadOutcome::ReadFailed;
    file_.Close();
    return true;
}

std::uint32_t TrackStream::WholeRecords() const
{
    if (outcome_ != LoadOutcome::Listed)
        return 0;
    if (!Truncated())
        return header_.pointCount;
    const std::uint64_t end = file_.DataEnd();
    // Only whole records count: data ending at offset 164 gives (164 - 144) / 8 = 2, with the
    // third record partial. An end inside the header gives 0.
    return end < kFirstRecordOffset ? 0 : static_cast<std::uint32_t>((end - kFirstRecordOffset) / kRecordSize);
}

TrackListing TrackStream::Failure() const
{
    TrackListing listing;
    listing.outcome = outcome_;
    switch (outcome_) {
    case LoadOutcome::Listed:
        break;
    case LoadOutcome::OpenFailed:
        listing.message = texts::kFileNotFound;
        listing.reason = reason_;
        break;
    case LoadOutcome::ReadFailed:
        listing.message = texts::kFileUnreadable;
        listing.reason = reason_;
        break;
    case LoadOutcome::BadSignature:
        listing.message = texts::kBadHeader;
        listing.signature = header_.signature;
        break;
    }
    return listing;
}

}  // namespace zelm::track
