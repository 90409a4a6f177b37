// Writing a track back in the track file format, keeping every byte the file held.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "track/track.h"

namespace zelm::track {

// The most records a track file can hold: its count is 16 bits.
inline constexpr std::uint32_t kMaxTrcRecords = 65535;

// Whether cp932 can be a track file's data name: at most 20 bytes, and no NUL or line feed, which
// would end the name early when the file is read. The error says why in English.
Result<void> CheckDataName(std::string_view cp932);

// The data name a header's 20 name bytes read as: up to and with the first line feed, then up to
// the first NUL (how the reader reads it).
std::string DataNameOfField(const std::uint8_t* field);

// How many of a track's records a track file written from it holds: the whole ones.
inline std::uint32_t WrittenRecords(const Track& track)
{
    return std::min<std::uint32_t>(track.wholeRecords, static_cast<std::uint32_t>(track.records.size()));
}

// The bytes of a track file holding `track`:
// - the header as read (TrackHeader::raw), with the signature, the date bytes, the count of the
//   records written and, when the header's data name is not what the raw name field reads as (a
//   name set, or one a short file lacked), the name's bytes padded with NULs to 20;
// - each whole record's 8 bytes as read (a record the file holds in part is left out, and so is
//   every record a truncated file only claims);
// - the bytes the file held after its counted records (Track::trailing).
// A file read whole comes back byte for byte. Refused, with the
// reason, when the track is not a listed one, holds more than 65,535 records, its name fails
// CheckDataName() or it had more bytes after its records than reading keeps. A caller that writes
// a truncated track (Track::Truncated()) says so.
Result<std::string> TrcBytes(const Track& track);

// Appends one record's 8 bytes to out.
void AppendRecordBytes(std::string& out, const TrackPoint& point);

}  // namespace zelm::track
