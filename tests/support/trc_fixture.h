// Track files built byte by byte, without GoogleTest, so that the tests, the benchmarks and the
// fuzzers' seeds all write their inputs the same way instead of each encoding records by hand.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zelm::test {

// Where the format keeps things: a 144-byte header, then 8-byte records.
inline constexpr std::size_t kTrackHeaderSize = 144;
inline constexpr std::size_t kTrackRecordSize = 8;
// Coordinates are stored in 1/28800 degree (eighths of an arc-second).
inline constexpr double kUnitsPerDegree = 28800.0;

// A coordinate in degrees as the format stores it, rounded to the nearest unit; negative degrees
// (which the format cannot hold) give 0.
std::uint32_t UnitsOf(double degrees);

// Bytes of a track file, built field by field at the offsets of the format. Every setter returns
// the object so that a file reads as one expression.
class TrackBytes {
public:
    // A 144-byte header with the signature "TRAC1.00", zero elsewhere, and no records.
    TrackBytes();

    TrackBytes& Signature(std::string_view sig);  // bytes 0 to 7 (longer text runs on)
    // Bytes 12 to 18 as given: year (two BCD bytes), month, day, hour, minute, second.
    TrackBytes& DateTime(std::array<std::uint8_t, 7> bcd);
    // The same from numbers, each encoded in BCD (e.g. 1998, 5, 3, 10, 20, 30).
    TrackBytes& DateTime(int year, int month, int day, int hour, int minute, int second);
    TrackBytes& Count(std::uint16_t count);  // bytes 34 and 35, big-endian
    // The count of the records appended so far (at most 65535), as a well-formed file has.
    TrackBytes& CountRecords();
    TrackBytes& Name(std::string_view cp932);  // from byte 72, at most 20 bytes, NUL-padded
    // Appends a record of latitude and longitude in stored units (24 bits each; higher bits are
    // dropped, as a 3-byte field holds no more).
    TrackBytes& Point(std::uint32_t latitude, std::uint32_t longitude);
    // Appends a record of a position in degrees north and east, rounded to stored units.
    TrackBytes& PointAt(double latitudeDegrees, double longitudeDegrees);
    TrackBytes& Raw(std::size_t offset, std::string_view bytes);  // overwrites, growing if needed
    TrackBytes& Append(std::string_view bytes);  // extra bytes after what is there
    TrackBytes& Truncate(std::size_t size);  // cuts the file short

    // The file's bytes.
    const std::string& Bytes() const { return bytes_; }
    // How many whole records follow the header.
    std::size_t RecordCount() const;

private:
    std::string bytes_;
};

// Writes bytes to a file, replacing it; false when it cannot be written whole.
bool WriteTrackFile(const std::string& path, std::string_view bytes);

}  // namespace zelm::test
