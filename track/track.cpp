#include "track/track.h"

#include <chrono>
#include <utility>

#include "text/utf8.h"
#include "track/angle.h"
#include "track/cp932.h"
#include "track/file_name.h"

namespace zelm::track {
namespace {

// The decimal value of a BCD byte, or nothing when a nibble is over 9.
std::optional<int> FromBcd(std::uint8_t b)
{
    const int high = b >> 4, low = b & 0x0F;
    if (high > 9 || low > 9)
        return std::nullopt;
    return high * 10 + low;
}

// Removes what pads a data name at its end: spaces (ASCII and U+3000), line feeds, carriage returns.
void TrimPadding(std::string& name)
{
    constexpr std::string_view kIdeographicSpace = "\xE3\x80\x80";
    for (;;) {
        if (!name.empty() && (name.back() == ' ' || name.back() == '\n' || name.back() == '\r'))
            name.pop_back();
        else if (std::string_view(name).ends_with(kIdeographicSpace))
            name.resize(name.size() - kIdeographicSpace.size());
        else
            return;
    }
}

// File names are bytes; every user of a name wants UTF-8: old Shift-JIS names decoded.
std::string BaseName(std::string_view path) { return FileNameText(TrackFileStem(path)); }

}  // namespace

std::optional<RecordedTime> ReadRecordedTime(const std::array<std::uint8_t, 7>& bcd)
{
    int field[7];
    for (std::size_t i = 0; i < bcd.size(); ++i) {
        const std::optional<int> value = FromBcd(bcd[i]);
        if (!value)
            return std::nullopt;
        field[i] = *value;
    }
    const std::chrono::year_month_day date{std::chrono::year(field[0] * 100 + field[1]),
                                           std::chrono::month(static_cast<unsigned>(field[2])),
                                           std::chrono::day(static_cast<unsigned>(field[3]))};
    if (!date.ok() || date.year() < std::chrono::year(1) || field[4] > 23 || field[5] > 59 || field[6] > 59)
        return std::nullopt;
    return RecordedTime{field[0] * 100 + field[1], field[2], field[3], field[4], field[5], field[6]};
}

PointKind KindOfRecord(const TrackPoint& point)
{
    if (point.latitude == 0 && point.longitude == 0)
        return PointKind::NoFix;
    if (point.latitude > 90 * kUnitsPerDegree || point.longitude >= 180 * kUnitsPerDegree)
        return PointKind::OffEarth;
    return PointKind::Place;
}

PointKind Track::Kind(std::uint32_t i) const
{
    return i < wholeRecords ? KindOfRecord(records[i]) : PointKind::Partial;
}

std::string TrackName(std::string_view cp932DataName, std::string_view path)
{
    std::string name = Cp932ToUtf8(cp932DataName);
    TrimPadding(name);
    return name.empty() ? BaseName(path) : name;
}

namespace {

// Reads, as StreamTrack does; with keepTrailing, a regular file's bytes after its counted records too.
Track StreamFrom(TrackFile file, std::string path, TrackReceiver& receiver, bool keepTrailing)
{
    Track track;
    track.path = std::move(path);
    track.header = ReadTrackHeader(file);
    // An error can cut the signature short, so it is looked at before the signature is.
    if (file.Error() != 0) {
        track.outcome = LoadOutcome::ReadFailed;
        track.reason = SystemReason(file.Error());
        track.header = {};
        return track;
    }
    if (!track.header.signatureMatches) {
        track.outcome = LoadOutcome::BadSignature;
        return track;
    }
    receiver.Header(track.header);

    // Records are handed out only while the file has bytes for them: past its end every record
    // is the same one of 0xFF bytes, which Track::Record() stands in for.
    constexpr std::size_t kBatch = 1024;
    TrackPoint batch[kBatch];
    std::size_t held = 0;
    const std::uint32_t count = track.header.pointCount;
    std::uint64_t end = kFirstRecordOffset;
    for (std::uint32_t n = 0; n < count; ++n) {
        if (file.DataEnd() <= end)
            break;
        batch[held++] = ReadTrackPoint(file);
        if (held == kBatch) {
            receiver.Records(batch, held);
            held = 0;
        }
        end += kRecordSize;
        if (file.DataEnd() < end)
            break;  // held in part
        track.wholeRecords = n + 1;
    }
    if (held > 0)
        receiver.Records(batch, held);
    track.identity = file.Identity();
    if (keepTrailing && track.identity && track.wholeRecords == count && track.identity->size > end) {
        // Only a regular file: a pipe is left where the track ends for whatever reads it next.
        track.trailingBytes = track.identity->size - end;
        if (track.trailingBytes <= kMaxTrailingBytes) {
            file.LimitTo(end + track.trailingBytes);
            track.trailing.resize(static_cast<std::size_t>(track.trailingBytes));
            file.Read(reinterpret_cast<std::uint8_t*>(track.trailing.data()), track.trailing.size());
            if (file.DataEnd() < end + track.trailingBytes) {
                // Shorter than it was when it was opened: what it held then is gone.
                track.trailingBytes = file.DataEnd() - end;
                track.trailing.resize(static_cast<std::size_t>(track.trailingBytes));
            }
        }
    }
    file.Settle();
    if (file.Error() != 0) {
        const int error = file.Error();
        std::string given = std::move(track.path);
        track = Track();
        track.path = std::move(given);
        track.outcome = LoadOutcome::ReadFailed;
        track.reason = SystemReason(error);
        return track;
    }
    track.outcome = LoadOutcome::Listed;
    track.name = TrackName(track.header.dataName, track.path);
    track.time = ReadRecordedTime(track.header.dateTime);
    return track;
}

Track StreamPath(const std::string& path, TrackReceiver& receiver, bool keepTrailing)
{
    Result<TrackFile> file = OpenTrackFile(path);
    if (!file) {
        Track track;
        track.path = path;
        track.outcome = LoadOutcome::OpenFailed;
        track.reason = file.Failure().message;
        return track;
    }
    return StreamFrom(std::move(file).Value(), path, receiver, keepTrailing);
}

}  // namespace

Track StreamTrack(TrackFile file, std::string path, TrackReceiver& receiver)
{
    return StreamFrom(std::move(file), std::move(path), receiver, false);
}

Track StreamTrack(const std::string& path, TrackReceiver& receiver) { return StreamPath(path, receiver, false); }

namespace {

// Keeps every record handed out.
class RecordKeeper final : public TrackReceiver {
public:
    explicit RecordKeeper(std::vector<TrackPoint>& records) : records_(records) {}
    // Not reserved for the claim: a file as short as its signature claims 65535 records.
    void Header(const TrackHeader&) override {}
    void Records(const TrackPoint* records, std::size_t count) override
    {
        records_.insert(records_.end(), records, records + count);
    }

private:
    std::vector<TrackPoint>& records_;
};

}  // namespace

Track ReadTrack(TrackFile file, std::string path)
{
    std::vector<TrackPoint> records;
    RecordKeeper keeper(records);
    Track track = StreamFrom(std::move(file), std::move(path), keeper, true);
    if (track.Listed())
        track.records = std::move(records);
    return track;
}

Track ReadTrack(const std::string& path)
{
    std::vector<TrackPoint> records;
    RecordKeeper keeper(records);
    Track track = StreamPath(path, keeper, true);
    if (track.Listed())
        track.records = std::move(records);
    return track;
}

}  // namespace zelm::track
