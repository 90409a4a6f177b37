#include "track/track_reader.h"

#include <cstring>
#include <string_view>

namespace zelm::track {
namespace {

constexpr std::size_t kSignatureSize = sizeof kTrackSignature - 1;

// Text read into a fixed field ends at its first NUL.
std::string TextUpToNul(const char* bytes, std::size_t n)
{
    const void* nul = std::memchr(bytes, '\0', n);
    return {bytes, nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - bytes) : n};
}

std::uint32_t Be24(const std::uint8_t* b)
{
    return std::uint32_t{b[0]} << 16 | std::uint32_t{b[1]} << 8 | b[2];
}

}  // namespace

TrackHeader ReadTrackHeader(TrackFile& file)
{
    TrackHeader header;
    char signature[kSignatureSize];
    header.signature = TextUpToNul(signature, file.ReadLine(signature, kSignatureSize));
    header.signatureMatches = header.signature == std::string_view(kTrackSignature);
    if (!header.signatureMatches)
        return header;

    // The bytes no field takes are read rather than skipped, and kept, so that the file can be
    // written back as it was.
    std::uint8_t* raw = header.raw.data();
    std::memcpy(raw, kTrackSignature, kSignatureSize);
    file.Read(raw + 8, 4);
    file.Read(raw + 12, header.dateTime.size());  // offset 12
    std::memcpy(header.dateTime.data(), raw + 12, header.dateTime.size());
    file.Read(raw + 19, 15);
    file.Read(raw + kPointCountOffset, 2);  // offset 34
    header.pointCount = static_cast<std::uint16_t>(raw[kPointCountOffset] << 8 | raw[kPointCountOffset + 1]);
    file.Read(raw + 36, 36);

    // A file that ends before the name reads nothing here, and the name is then empty.
    char name[kDataNameField];
    const std::size_t copied = file.ReadLine(name, kDataNameField);
    header.dataName = TextUpToNul(name, copied);
    std::memcpy(raw + kDataNameOffset, name, copied);
    file.Read(raw + kDataNameOffset + copied, kDataNameField - copied);
    file.Read(raw + kDataNameOffset + kDataNameField, kHeaderBytes - kDataNameOffset - kDataNameField);

    // Absolute, so that a name cut short by a line feed does not shift the records.
    file.SeekTo(kFirstRecordOffset);
    file.LimitTo(kFirstRecordOffset + kRecordSize * header.pointCount);
    return header;
}

TrackPoint ReadTrackPoint(TrackFile& file)
{
    std::uint8_t record[kRecordSize];
    file.Read(record, sizeof record);
    return {Be24(record), Be24(record + 4), record[3], record[7]};
}

}  // namespace zelm::track
