/*
 * Builds the bytes of a track file from a track that was read. The raw header is patched with the
 * signature, the date bytes, the record count and, only when it changed, the data name; the whole
 * records and the kept trailing bytes follow it. CheckDataName guards a name before it is written.
 * DataNameOfField reads the name field as the header's name is compared against, so an unchanged
 * name leaves the field's bytes as they were.
 */
#include "track/trc_writer.h"

#include <cstring>

namespace zelm::track {

Result<void> CheckDataName(std::string_view cp932)
{
    // The limit is in bytes of the encoded name, not in characters, so a multi-byte name reaches
    // it sooner.
    if (cp932.size() > kDataNameField)
        return Error{"the data name is " + std::to_string(cp932.size()) + " bytes in code page 932; a track file holds at most " +
                     std::to_string(kDataNameField)};
    // Either would end the name early when the file is read back.
    if (cp932.find('\0') != std::string_view::npos)
        return Error{"a data name cannot hold a NUL byte"};
    if (cp932.find('\n') != std::string_view::npos)
        return Error{"a data name cannot hold a line feed"};
    return {};
}

std::string DataNameOfField(const std::uint8_t* field)
{
    std::size_t n = 0;
    // n counts bytes up to and including the first line feed, or stops at kDataNameField; for
    // "AB\nC…" n is 3, so the returned name keeps the line feed.
    while (n < kDataNameField && field[n++] != '\n') {
    }
    // The first NUL within those n bytes then ends the name before it: for "A\0B\n" n goes from 4
    // to 1.
    const auto* nul = static_cast<const std::uint8_t*>(std::memchr(field, '\0', n));
    if (nul != nullptr)
        n = static_cast<std::size_t>(nul - field);
    return {reinterpret_cast<const char*>(field), n};
}

void AppendRecordBytes(std::string& out, const TrackPoint& point)
{
    // Each coordinate's low three bytes, most significant first, then its spare byte: longitude
    // first, then latitude.
    const char bytes[kRecordSize] = {
        static_cast<char>(point.longitude >> 16 & 0xFF), static_cast<char>(point.longitude >> 8 & 0xFF),
        static_cast<char>(point.longitude & 0xFF),       static_cast<char>(point.lonSpare),
        static_cast<char>(point.latitude >> 16 & 0xFF),  static_cast<char>(point.latitude >> 8 & 0xFF),
        static_cast<char>(point.latitude & 0xFF),        static_cast<char>(point.latSpare),
    };
    out.append(bytes, sizeof bytes);
}

Result<std::string> TrcBytes(const Track& track)
{
    if (!track.Listed())
        return Error{"not a track that was read"};
    // Only whole records are written: the smaller of wholeRecords and the records actually held.
    const std::uint32_t count = WrittenRecords(track);
    if (count > kMaxTrcRecords)
        return Error{"the track has " + std::to_string(count) + " points; a track file holds at most " +
                     std::to_string(kMaxTrcRecords)};

    // The two sizes differ only when reading kept fewer trailing bytes than the file had, and
    // writing then would silently drop the rest.
    if (track.trailing.size() != track.trailingBytes)
        return Error{"the file holds " + std::to_string(track.trailingBytes) +
                     " bytes after its records, more than can be kept in writing it back"};

    std::array<std::uint8_t, kHeaderBytes> header = track.header.raw;
    // The minus one leaves out the string literal's terminating NUL.
    std::memcpy(header.data(), kTrackSignature, sizeof kTrackSignature - 1);
    // The date bytes go in at offset 12, as many as dateTime holds.
    std::memcpy(header.data() + 12, track.header.dateTime.data(), track.header.dateTime.size());
    // Two bytes, high byte first; 300 records give 0x01 then 0x2C. The count is at most
    // kMaxTrcRecords here, so it fits.
    header[kPointCountOffset] = static_cast<std::uint8_t>(count >> 8);
    header[kPointCountOffset + 1] = static_cast<std::uint8_t>(count & 0xFF);
    // Only a name that differs from what the field reads as is written: an unchanged file keeps
    // the bytes that follow its name's NUL or line feed.
    std::uint8_t* nameField = header.data() + kDataNameOffset;
    if (DataNameOfField(nameField) != track.header.dataName) {
        const std::string& name = track.header.dataName;
        // A name is checked only when it is about to be written; an unchanged field is never
        // refused.
        if (Result<void> fits = CheckDataName(name); !fits)
            return fits.Failure();
        // Clearing the whole field first pads the new name with NULs, so no byte of the old name
        // follows it.
        std::memset(nameField, 0, kDataNameField);
        std::memcpy(nameField, name.data(), name.size());
    }

    std::string out;
    out.reserve(kHeaderBytes + std::size_t{count} * kRecordSize + track.trailing.size());
    out.append(reinterpret_cast<const char*>(header.data()), header.size());
    // Records from count on, such as one held only in part, are not written.
    for (std::uint32_t i = 0; i < count; ++i)
        AppendRecordBytes(out, track.records[i]);
    out += track.trailing;
    return out;
}

}  // namespace zelm::track
