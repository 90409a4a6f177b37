// The header and point records of a track file, as the reader hands them out.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "track/track_file.h"

namespace zelm::track {

// The eight bytes a track file starts with.
inline constexpr char kTrackSignature[] = "TRAC1.00";

// Offset of the first point record.
inline constexpr std::uint64_t kFirstRecordOffset = 144;

// Size of one point record.
inline constexpr std::uint64_t kRecordSize = 8;

// Size of the header, and of its data name field.
inline constexpr std::size_t kHeaderBytes = 144;
inline constexpr std::size_t kDataNameOffset = 72;
inline constexpr std::size_t kDataNameField = 20;
inline constexpr std::size_t kPointCountOffset = 34;

// The header fields of a track file.
struct TrackHeader {
    std::string signature;                 // the signature text as read: 0 to 8 bytes, up to a NUL
    bool signatureMatches = false;         // whether it was exactly kTrackSignature
    std::array<std::uint8_t, 7> dateTime{};  // year high, year low, month, day, hour, minute, second (BCD, unchecked)
    std::uint16_t pointCount = 0;          // how many point records follow the header
    std::string dataName;                  // Shift-JIS bytes: 0 to 20, up to a NUL, a line feed kept
    // Signature matched: the header's 144 bytes as read, every byte the file lacks as 0xFF, so
    // that a file can be written back with the bytes no field above takes.
    std::array<std::uint8_t, kHeaderBytes> raw{};
};

// One point record: coordinates in eighths of an arc-second.
struct TrackPoint {
    std::uint32_t longitude = 0;  // east, 24 bits
    std::uint32_t latitude = 0;   // north, 24 bits
    // The record's two bytes no field takes (offsets 3 and 7), kept so that a file is written
    // back byte for byte. In the padding the two coordinates leave, so a record costs 12 bytes.
    std::uint8_t lonSpare = 0;
    std::uint8_t latSpare = 0;

    // Equal records: all eight bytes alike.
    friend bool operator==(const TrackPoint&, const TrackPoint&) = default;
};

// Reads the header. On a signature mismatch only `signature` is filled in and nothing more is
// read; on a match the file is left at the first record, and reads stop after the last claimed one.
TrackHeader ReadTrackHeader(TrackFile& file);

// Reads the next point record; missing bytes count as 0xFF.
TrackPoint ReadTrackPoint(TrackFile& file);

}  // namespace zelm::track
