// What to tell the user about a file that could not be listed.
#pragma once

#include <string>

#include "track/track_listing.h"

namespace zelm::track {

// UTF-8 text for a listing that failed: the status text (a read failure followed by the system's
// reason in parentheses), or the mismatch message followed by the signature text read, in quotes
// and with control bytes escaped. Empty for a listing that worked.
std::string FailureText(const TrackListing& listing);

// As FailureText, with the system's reason after the status text of a file that could not be
// opened too ("ファイルが見つかりません (Permission denied)"), for a user who can act on it.
std::string DetailedFailureText(const TrackListing& listing);

// FailureText() of the listing of a track that could not be read.
std::string FailureText(const Track& track);

// DetailedFailureText() of the listing of a track that could not be read.
std::string DetailedFailureText(const Track& track);

}  // namespace zelm::track
