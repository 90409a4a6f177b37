// One track file read once into a value that the listing, every output format, the geographic
// layer, the map and the window all take.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "track/file_identity.h"
#include "track/track_file.h"
#include "track/track_reader.h"

namespace zelm::track {

// How reading a track file ended.
enum class LoadOutcome {
    Listed,        // the file was read; its header and records are there
    OpenFailed,    // the file could not be opened
    BadSignature,  // not a track file: the signature read is kept
    ReadFailed,    // the file was opened but reading it failed
};

// What a stored record stands for. Only places are positions on the Earth; everything else is
// left out of every geographic output (and still shown, as stored, by the listing).
enum class PointKind : std::uint8_t {
    Place,     // a position on the Earth
    OffEarth,  // latitude over 90 degrees or longitude of 180 degrees or more
    NoFix,     // both values 0: loggers write such records before they have a fix. The format
               // holds north and east only, so (0, 0) can mean nothing else.
    Partial,   // the file ends inside or before this record: its missing bytes read as 0xFF, and
               // the bytes it has can still make a position tens of kilometres off
};

// The header's date and time once every byte is valid BCD and they make a real date and time:
// the logger's local time, as it recorded it.
struct RecordedTime {
    int year = 1;    // 1 to 9999
    int month = 1;   // 1 to 12
    int day = 1;     // 1 to the month's last day
    int hour = 0;    // 0 to 23
    int minute = 0;  // 0 to 59
    int second = 0;  // 0 to 59

    friend bool operator==(const RecordedTime&, const RecordedTime&) = default;
};

// The date and time the seven BCD bytes of a header give (year high, year low, month, day, hour,
// minute, second); nothing when a byte is not BCD or the date or time is not a real one.
std::optional<RecordedTime> ReadRecordedTime(const std::array<std::uint8_t, 7>& bcd);

// The most bytes after a file's counted records that reading keeps. A file with more is listed as
// ever, but cannot be written back whole, and a save of it is refused with the reason.
inline constexpr std::uint64_t kMaxTrailingBytes = 16 * 1024 * 1024;

// The value every byte missing from a truncated file gives a coordinate: three bytes 0xFF.
inline constexpr std::uint32_t kMissingCoordinate = 0xFFFFFF;

// A track file as read.
//
// Only the records the file holds are kept: a file that ends early (as short as its signature)
// claims up to 65535 records, and every one past its end is the same record of 0xFF bytes, so the
// work and the memory a track costs follow its bytes, not its claim.
struct Track {
    LoadOutcome outcome = LoadOutcome::OpenFailed;  // which of the fields below mean something
    std::string reason;          // OpenFailed, ReadFailed: the system's reason in English
    TrackHeader header;          // Listed: as read; BadSignature: the signature only
    std::string path;            // the path as given: bytes, "-" for standard input
    std::string name;            // Listed: UTF-8, see TrackName()
    std::optional<RecordedTime> time;  // Listed: the header's date and time when it is real
    std::vector<TrackPoint> records;   // the records the file holds, whole or in part, in order
    std::uint32_t wholeRecords = 0;    // how many of `records` the file holds whole
    // A regular file: what it was when it was read, so that a save can tell that it is still so.
    std::optional<FileIdentity> identity;
    // Read whole (ReadTrack) from a regular file: the bytes after its counted records, which no
    // reader looks at and a file written back keeps after its records. trailingBytes counts them
    // all; `trailing` holds them unless there are more than kMaxTrailingBytes.
    std::string trailing;
    std::uint64_t trailingBytes = 0;

    // Whether the file was read as a track.
    bool Listed() const { return outcome == LoadOutcome::Listed; }

    // The number of records the header claims (0 unless Listed); for an edited track, which may
    // hold more than its header's 16 bits can count (a join), the records it holds.
    std::uint32_t PointCount() const
    {
        return Listed() ? std::max<std::uint32_t>(header.pointCount, wholeRecords) : 0;
    }

    // Whether the file ends before its last claimed record.
    bool Truncated() const { return Listed() && wholeRecords < header.pointCount; }

    // How many claimed records the file does not hold whole.
    std::uint32_t MissingRecords() const { return PointCount() - wholeRecords; }

    // Record i (0-based) as the listing shows it: missing bytes read as 0xFF.
    TrackPoint Record(std::uint32_t i) const
    {
        return i < records.size() ? records[i] : TrackPoint{kMissingCoordinate, kMissingCoordinate};
    }

    // What record i stands for.
    PointKind Kind(std::uint32_t i) const;
};

// What a record stands for when the file holds it whole.
PointKind KindOfRecord(const TrackPoint& point);

// The name a track is shown and written under, the same everywhere: the data name decoded from
// code page 932 without the spaces (ASCII or ideographic), line feeds and carriage returns that
// pad it; or, when that leaves nothing, the base name of `path` without a ".trc" suffix ("stdin"
// for "-"), decoded from code page 932 where it is not UTF-8 (see FileNameText()).
std::string TrackName(std::string_view cp932DataName, std::string_view path);

// Takes a track's header and records as they are read, so that a track need not be held whole.
class TrackReceiver {
public:
    virtual ~TrackReceiver() = default;
    // The header of a track file whose signature matched, before any record.
    virtual void Header(const TrackHeader& header) = 0;
    // The next records the file holds (the last one possibly in part), in order.
    virtual void Records(const TrackPoint* records, std::size_t count) = 0;
};

// Reads a track file as ReadTrack does, but hands its records to `receiver` a batch at a time
// and keeps none: the track returned has no records (wholeRecords and the rest as ReadTrack's).
// The records the header claims past the end of the file are not handed out: each is the record
// of 0xFF bytes (Track::Record). A read error found at the end comes after records were handed out.
Track StreamTrack(TrackFile file, std::string path, TrackReceiver& receiver);
Track StreamTrack(const std::string& path, TrackReceiver& receiver);

// Reads the track file at path: its header and every record it holds, each byte once.
Track ReadTrack(const std::string& path);

// Reads a track from a file already open (standard input, a test's byte source, a virtual file
// system); `path` names it in messages and gives the name when the data name is empty.
Track ReadTrack(TrackFile file, std::string path);

}  // namespace zelm::track
