/*
 * Builds the UTF-8 text shown for a track listing that failed, chosen by its load outcome. The
 * stored messages are code page 932 and are converted. The system's reason and the signature pass
 * through text::Printable. The Track overloads return empty for a listed track and otherwise list
 * it with ListTrack first.
 */
#include "track/failure_text.h"

#include "track/cp932.h"
#include "text/printable.h"

namespace zelm::track {
namespace {

std::string WithReason(const TrackListing& listing)
{
    std::string text = Cp932ToUtf8(listing.message);
    if (!listing.reason.empty())
        text += " (" + text::Printable(listing.reason) + ")";
    return text;
}

}  // namespace

std::string FailureText(const TrackListing& listing)
{
    switch (listing.outcome) {
    case LoadOutcome::Listed:
        return {};
    case LoadOutcome::OpenFailed:
        return Cp932ToUtf8(listing.message);
    case LoadOutcome::ReadFailed:
        return WithReason(listing);
    case LoadOutcome::BadSignature:
        // The signature comes from an arbitrary file: it may hold escape sequences or line feeds.
        return Cp932ToUtf8(listing.message) + " \"" + text::Printable(Cp932ToUtf8(listing.signature)) + "\"";
    }
    // Reached only for an outcome value outside the enumerators.
    return {};
}

std::string DetailedFailureText(const TrackListing& listing)
{
    // Only OpenFailed differs from FailureText: it gains the reason in parentheses.
    return listing.outcome == LoadOutcome::OpenFailed ? WithReason(listing) : FailureText(listing);
}

std::string FailureText(const Track& track) { return track.Listed() ? std::string() : FailureText(ListTrack(track)); }

std::string DetailedFailureText(const Track& track)
{
    return track.Listed() ? std::string() : DetailedFailureText(ListTrack(track));
}

}  // namespace zelm::track
