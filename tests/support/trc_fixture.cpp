/*
 * Assembles track-file images in memory. The constructor lays down a zeroed header stamped with
 * the signature. The setters overwrite fixed offsets through Raw, which pads with zeros when a
 * write runs past the end. Point appends 8-byte records: a big-endian 24-bit longitude and then
 * latitude, each followed by a zero byte. Records are counted from whatever follows the header, so
 * CountRecords belongs after the last Point. WriteTrackFile stores the finished bytes.
 */
#include "tests/support/trc_fixture.h"

#include <cmath>
#include <fstream>

namespace zelm::test {

namespace {

char Bcd(int value)
{
    // Keeps only the last two decimal digits, tens in the high nibble: 1998 gives 0x98, and 19
    // (from year / 100) gives 0x19.
    return static_cast<char>((value / 10 % 10) << 4 | value % 10);
}

std::string Be24(std::uint32_t v)
{
    return {static_cast<char>(v >> 16 & 0xFF), static_cast<char>(v >> 8 & 0xFF), static_cast<char>(v & 0xFF)};
}

}  // namespace

std::uint32_t UnitsOf(double degrees)
{
    // Rounds to the nearest unit: 35.5 degrees gives 1022400, while zero and negative degrees give
    // 0.
    return degrees <= 0 ? 0 : static_cast<std::uint32_t>(std::lround(degrees * kUnitsPerDegree));
}

TrackBytes::TrackBytes() : bytes_(kTrackHeaderSize, '\0') { Signature("TRAC1.00"); }

TrackBytes& TrackBytes::Raw(std::size_t offset, std::string_view bytes)
{
    if (bytes_.size() < offset + bytes.size())
        bytes_.resize(offset + bytes.size(), '\0');
    bytes_.replace(offset, bytes.size(), bytes);
    return *this;
}

TrackBytes& TrackBytes::Append(std::string_view bytes)
{
    bytes_ += bytes;
    return *this;
}

TrackBytes& TrackBytes::Signature(std::string_view sig) { return Raw(0, sig); }

TrackBytes& TrackBytes::DateTime(std::array<std::uint8_t, 7> bcd)
{
    return Raw(12, std::string(bcd.begin(), bcd.end()));
}

TrackBytes& TrackBytes::DateTime(int year, int month, int day, int hour, int minute, int second)
{
    const char bcd[] = {Bcd(year / 100), Bcd(year), Bcd(month), Bcd(day), Bcd(hour), Bcd(minute), Bcd(second)};
    return Raw(12, std::string_view(bcd, sizeof bcd));
}

TrackBytes& TrackBytes::Count(std::uint16_t count)
{
    const char bytes[] = {static_cast<char>(count >> 8), static_cast<char>(count & 0xFF)};
    return Raw(34, std::string_view(bytes, 2));
}

TrackBytes& TrackBytes::CountRecords()
{
    const std::size_t records = RecordCount();
    // Clamps rather than wraps, so 70000 records are stored as 65535, not 4464.
    return Count(static_cast<std::uint16_t>(records > 0xFFFF ? 0xFFFF : records));
}

TrackBytes& TrackBytes::Name(std::string_view cp932)
{
    // Clearing all 20 bytes first keeps a shorter name from leaving the tail of a longer earlier
    // one.
    Raw(72, std::string(20, '\0'));
    return Raw(72, cp932.substr(0, 20));
}

TrackBytes& TrackBytes::Point(std::uint32_t latitude, std::uint32_t longitude)
{
    bytes_ += Be24(longitude) + '\0' + Be24(latitude) + '\0';
    return *this;
}

TrackBytes& TrackBytes::PointAt(double latitudeDegrees, double longitudeDegrees)
{
    return Point(UnitsOf(latitudeDegrees), UnitsOf(longitudeDegrees));
}

TrackBytes& TrackBytes::Truncate(std::size_t size)
{
    bytes_.resize(size);
    return *this;
}

std::size_t TrackBytes::RecordCount() const
{
    // A partial trailing record is not counted: a header plus 20 bytes gives 2.
    return bytes_.size() <= kTrackHeaderSize ? 0 : (bytes_.size() - kTrackHeaderSize) / kTrackRecordSize;
}

bool WriteTrackFile(const std::string& path, std::string_view bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing before the check makes a failed flush show in the stream's state.
    out.close();
    return static_cast<bool>(out);
}

}  // namespace zelm::test
