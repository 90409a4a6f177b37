// The texts of the four header entries of a listing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "track/track_reader.h"

namespace zelm::track {

// How many entries the header block of a listing has.
inline constexpr int kHeaderEntryCount = 4;

// Room enough for any header entry: the name entry, the longest, is at most 50 bytes.
inline constexpr std::size_t kMaxHeaderEntrySize = 128;

// Writes header entry i (0 to 3: the rule, the date, the name and count, the closing rule) of a
// matching header to out, which holds at least kMaxHeaderEntrySize bytes; returns the length. No
// terminating NUL is counted. Shift-JIS bytes, formed exactly as the window lists them.
std::size_t FormatHeaderEntry(char* out, const TrackHeader& header, int i);

// The same with the count entry stating `pointCount` rather than the header's 16-bit count: an
// edited track (a join) may hold more points than a header can count, and its listing states
// how many it lists.
std::size_t FormatHeaderEntry(char* out, const TrackHeader& header, int i, std::uint32_t pointCount);

}  // namespace zelm::track
