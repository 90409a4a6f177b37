// The reader's byte rules: signature, header fields, data name, records and the end of the file.
#include <gtest/gtest.h>

#include <functional>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "track/byte_source.h"
#include "track/failure_text.h"
#include "tests/support/test_files.h"
#include "track/track_file.h"
#include "track/track_listing.h"
#include "track/track_reader.h"
#include "track/track.h"

namespace zelm {
namespace {

using test::TempDir;
using test::TrackBytes;

// Writes the bytes as t.trc, opens it and reads only the header. If opening fails, the failure is
// recorded and a default header is returned, so the caller's comparisons still run and report.
track::TrackHeader HeaderOf(const TempDir& dir, const std::string& bytes)
{
    auto file = track::OpenTrackFile(dir.Write("t.trc", bytes));
    EXPECT_TRUE(file.Ok());
    return file ? track::ReadTrackHeader(*file) : track::TrackHeader{};
}

struct SignatureCase {
    const char* label;
    std::string bytes;
    std::string signature;  // the text the reader reports
    bool matches;
};

// The signature is read like a line of at most eight bytes. The read stops after a line feed
// (keeping it), before a NUL (dropping it), or at the end of the file. Only the exact text
// TRAC1.00 matches, case included. A line feed as the ninth byte lies outside the read and does
// not matter.
TEST(TrackReader, SignatureComparesTheFirstEightBytesAsALine)
{
    using namespace std::string_literals;
    const SignatureCase cases[] = {
        {"exact", "TRAC1.00"s + std::string(136, '\0'), "TRAC1.00", true},
        {"line feed right after", "TRAC1.00\nrest", "TRAC1.00", true},
        {"lower case", "trac1.00" + std::string(136, '\0'), "trac1.00", false},
        {"other version", "TRAC1.01" + std::string(136, '\0'), "TRAC1.01", false},
        {"line feed inside", "TRAC\n1.00", "TRAC\n", false},
        {"NUL inside", "TRA\0C1.00"s, "TRA", false},
        {"shorter file", "TRAC1.", "TRAC1.", false},
        {"empty file", "", "", false},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const track::TrackHeader h = HeaderOf(dir, c.bytes);
        EXPECT_EQ(h.signature, c.signature);
        EXPECT_EQ(h.signatureMatches, c.matches);
    }
}

TEST(TrackReader, MismatchReadsNothingFurther)
{
    TempDir dir;
    // The file claims 7 points and the name x. After a mismatched signature, the count and name
    // keep their defaults, 0 and empty.
    const track::TrackHeader h = HeaderOf(dir, TrackBytes().Signature("TRAC1.01").Count(7).Name("x").Bytes());
    EXPECT_FALSE(h.signatureMatches);
    EXPECT_EQ(h.pointCount, 0);
    EXPECT_EQ(h.dataName, "");
}

TEST(TrackReader, ReadsHeaderFieldsAtTheirOffsets)
{
    TempDir dir;
    // The last date byte, 0xAB, is not BCD, yet it is kept raw; dates are only checked by
    // ReadRecordedTime.
    const track::TrackHeader h = HeaderOf(
        dir, TrackBytes().DateTime({0x19, 0x98, 0x02, 0x13, 0x01, 0x15, 0xAB}).Count(0x1234).Name("abc").Bytes());
    EXPECT_TRUE(h.signatureMatches);
    EXPECT_EQ(h.dateTime, (std::array<std::uint8_t, 7>{0x19, 0x98, 0x02, 0x13, 0x01, 0x15, 0xAB}));
    EXPECT_EQ(h.pointCount, 0x1234);
    EXPECT_EQ(h.dataName, "abc");
}

TEST(TrackReader, DataNameIsALineReadOfTwentyBytes)
{
    // The name field spans offsets 72 to 92. Truncate(80) leaves eight bytes of it, Truncate(72)
    // leaves none, and Raw(92) writes just past it. A read stops after a line feed, before NUL
    // padding, after twenty bytes, or at the end of the file.
    const struct {
        const char* label;
        std::string file;
        std::string name;
    } cases[] = {
        {"twenty bytes, no end", TrackBytes().Name("ABCDEFGHIJKLMNOPQRST").Raw(92, "UVW").Bytes(),
         "ABCDEFGHIJKLMNOPQRST"},
        {"line feed at the fourth byte", TrackBytes().Name("abc\ndef").Bytes(), "abc\n"},
        {"padded with NUL", TrackBytes().Name("abc").Bytes(), "abc"},
        {"file ends inside the name", TrackBytes().Name("abcdefgh").Truncate(80).Bytes(), "abcdefgh"},
        // Nothing can be read there: the name is empty rather than left-over bytes.
        {"file ends at the name", TrackBytes().Count(0x00AB).Truncate(72).Bytes(), ""},
        {"file ends before the count", TrackBytes().Truncate(20).Bytes(), ""},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(HeaderOf(dir, c.file).dataName, c.name);
    }
}

TEST(TrackReader, SignatureAloneReadsEveryMissingByteAs0xFF)
{
    TempDir dir;
    auto file = track::OpenTrackFile(dir.Write("t.trc", "TRAC1.00"));
    ASSERT_TRUE(file);
    const track::TrackHeader h = track::ReadTrackHeader(*file);
    EXPECT_TRUE(h.signatureMatches);
    EXPECT_EQ(h.dateTime, (std::array<std::uint8_t, 7>{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    // 0xFFFF comes from the two missing count bytes. The loop then reads all 65535 claimed points
    // from a file that holds none.
    EXPECT_EQ(h.pointCount, 65535);
    EXPECT_EQ(h.dataName, "");
    for (int i = 0; i < h.pointCount; ++i) {
        const track::TrackPoint p = track::ReadTrackPoint(*file);
        ASSERT_EQ(p.longitude, 0xFFFFFFu) << i;
        ASSERT_EQ(p.latitude, 0xFFFFFFu) << i;
    }
}

TEST(TrackReader, RecordsStartAt144WhateverTheNameLength)
{
    TempDir dir;
    auto file = track::OpenTrackFile(
        dir.Write("t.trc", TrackBytes().Count(2).Name("ab\n").Point(0x0FAF14, 0x3D6AD0).Point(1, 2).Bytes()));
    ASSERT_TRUE(file);
    // The name stops at its line feed after three bytes, yet the next read still takes the first
    // record from offset 144.
    EXPECT_EQ(track::ReadTrackHeader(*file).dataName, "ab\n");
    const track::TrackPoint first = track::ReadTrackPoint(*file);
    EXPECT_EQ(first.latitude, 0x0FAF14u);
    EXPECT_EQ(first.longitude, 0x3D6AD0u);
    const track::TrackPoint second = track::ReadTrackPoint(*file);
    EXPECT_EQ(second.latitude, 1u);
    EXPECT_EQ(second.longitude, 2u);
}

TEST(TrackReader, RecordCutShortReadsItsMissingBytesAs0xFF)
{
    TempDir dir;
    // Longitude 0x123456 is whole, the latitude has one byte of three.
    const std::string bytes = TrackBytes().Count(2).Point(0xAB0000, 0x123456).Truncate(144 + 5).Bytes();
    auto file = track::OpenTrackFile(dir.Write("t.trc", bytes));
    ASSERT_TRUE(file);
    track::ReadTrackHeader(*file);
    const track::TrackPoint p = track::ReadTrackPoint(*file);
    EXPECT_EQ(p.longitude, 0x123456u);
    // The one latitude byte present, 0xAB, stays in the high position and the two missing bytes
    // read as 0xFF.
    EXPECT_EQ(p.latitude, 0xABFFFFu);
    // The second claimed record lies wholly past the end, so both of its fields are 0xFFFFFF.
    const track::TrackPoint missing = track::ReadTrackPoint(*file);
    EXPECT_EQ(missing.longitude, 0xFFFFFFu);
    EXPECT_EQ(missing.latitude, 0xFFFFFFu);
}

TEST(TrackReader, NeverReadsPastTheClaimedRecords)
{
    TempDir dir;
    auto file = track::OpenTrackFile(dir.Write("t.trc", TrackBytes().Count(1).Point(5, 6).Point(7, 8).Bytes()));
    ASSERT_TRUE(file);
    ASSERT_EQ(track::ReadTrackHeader(*file).pointCount, 1);
    EXPECT_EQ(track::ReadTrackPoint(*file).latitude, 5u);
    // The second record is in the file but beyond what the header claims.
    EXPECT_EQ(track::ReadTrackPoint(*file).latitude, 0xFFFFFFu);
}

TEST(TrackReader, CloseEndsReading)
{
    TempDir dir;
    auto file = track::OpenTrackFile(dir.Write("t.trc", TrackBytes().Count(1).Point(5, 6).Bytes()));
    ASSERT_TRUE(file);
    track::ReadTrackHeader(*file);
    track::CloseTrackFile(*file);
    EXPECT_FALSE(file->IsOpen());
    // A closed file reads like one that has ended: the record still claimed comes back as 0xFF
    // filler.
    EXPECT_EQ(track::ReadTrackPoint(*file).latitude, 0xFFFFFFu);
}

// Each path must fail at open, with a message that names the cause. FIFOs, sockets and devices are
// refused with their file type spelled out, so reading never starts on them.
TEST(TrackReader, OpenFailsForAnythingButAReadableRegularFile)
{
    TempDir dir;
    const std::string fifo = (dir.Path() / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    const std::string socketPath = (dir.Path() / "sock").string();
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // At most sizeof sun_path minus one bytes are copied, so the zero-initialised address keeps a
    // terminating NUL. bind then creates the socket file at that path.
    socketPath.copy(addr.sun_path, sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

    // The file holds a valid signature, so only its mode, set to 0 next, can make opening it fail.
    const std::string unreadable = dir.Write("locked.trc", "TRAC1.00");
    ::chmod(unreadable.c_str(), 0);
    const bool root = ::geteuid() == 0;  // root reads a file whatever its mode

    // The last case uses a regular file as a folder in the path, which fails with Not a directory.
    const struct {
        const char* label;
        std::string path;
        const char* why;
    } cases[] = {
        {"missing", (dir.Path() / "missing.trc").string(), "No such file or directory"},
        {"empty path", "", "No such file or directory"},
        {"directory", dir.Path().string(), "Is a directory"},
        {"FIFO with no writer", fifo, "Is a FIFO, not a regular file"},  // at once, not waiting for a writer
        {"socket", socketPath, "Is a socket, not a regular file"},
        {"device", "/dev/null", "Is a character device, not a regular file"},
        {"file as a folder", unreadable + "/x", "Not a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto file = track::OpenTrackFile(c.path);
        ASSERT_FALSE(file);
        EXPECT_EQ(file.Failure().message, c.why);
    }
    if (!root) {
        const auto file = track::OpenTrackFile(unreadable);
        ASSERT_FALSE(file);
        EXPECT_EQ(file.Failure().message, "Permission denied");
    }
    ::close(sock);
}


// A byte source a test scripts: a file's bytes handed out at most `chunk` at a time, as a pipe
// hands them out, with a read error at `failAt` when one is set.
class ScriptedSource : public track::ByteSource {
public:
    // failAt, when set, is the offset from which reads fail. taken may be null.
    ScriptedSource(std::string bytes, std::size_t chunk, std::optional<std::size_t> failAt, std::size_t* taken)
        : bytes_(std::move(bytes)), chunk_(chunk), failAt_(failAt), taken_(taken)
    {
    }

    // Hands out at most min(n, chunk) bytes, never past the end of the bytes or past failAt, and
    // returns 0 once the bytes are used up. Example: with 10 bytes, chunk 7 and failAt 5, a first
    // request for 8 bytes gets 5, and the next request returns -EIO because the position has
    // reached failAt.
    std::ptrdiff_t Read(std::uint8_t* dst, std::size_t n) override
    {
        // At or beyond failAt every later call fails, so a reader cannot get past the error by
        // reading again.
        if (failAt_ && pos_ >= *failAt_)
            return -EIO;
        std::size_t end = std::min({bytes_.size(), pos_ + std::min(n, chunk_)});
        // Clamping to failAt gives a short read that ends exactly at the failing offset.
        if (failAt_)
            end = std::min(end, *failAt_);
        std::memcpy(dst, bytes_.data() + pos_, end - pos_);
        const std::size_t got = end - pos_;
        pos_ = end;
        // Only grows, so taken holds the maximum offset reached over all reads.
        if (taken_)
            *taken_ = std::max(*taken_, pos_);
        return static_cast<std::ptrdiff_t>(got);
    }

private:
    std::string bytes_;
    std::size_t chunk_;
    std::optional<std::size_t> failAt_;
    std::size_t* taken_;  // the furthest offset read
    // Offset of the next byte to hand out. It never passes failAt or the end of bytes_.
    std::size_t pos_ = 0;
};

// Runs the whole reader on a scripted source. t.trc is only the path the track records; no file is
// touched.
track::Track Scripted(const std::string& bytes, std::size_t chunk, std::optional<std::size_t> failAt = {},
                      std::size_t* taken = nullptr)
{
    return track::ReadTrack(track::TrackFile(std::make_unique<ScriptedSource>(bytes, chunk, failAt, taken)), "t.trc");
}

// A track of 10000 points: several of the reader's chunks.
std::string LargeTrack()
{
    TrackBytes bytes;
    bytes.Count(10000).Name("large");
    for (std::uint32_t i = 0; i < 10000; ++i)
        bytes.Point(i * 7, i * 13);
    return bytes.Bytes();
}

// Claims three points but holds four, with a name that ends at its line feed. The unclaimed fourth
// record starts at 144 + 8 * 3.
const std::string kThreePoints =
    TrackBytes().Count(3).Name("ab\n").Point(0x0FAF14, 0x3D6AD0).Point(1, 2).Point(3, 4).Point(5, 6).Bytes();

TEST(TrackReader, ReadErrorIsAFailureWhereverItHappens)
{
    const struct {
        const char* label;
        std::size_t failAt;
    } cases[] = {
        {"first byte", 0},     {"inside the signature", 5}, {"inside the header", 40},
        {"inside the name", 75}, {"first record", 144},       {"inside the last record", 144 + 8 * 2 + 3},
    };
    // 5 falls inside the eight signature bytes, 75 inside the name that starts at 72, and 144 + 8
    // * 2 + 3 is the fourth byte of the third and last claimed record.
    for (const auto& c : cases) {
        // Chunk 1 meets the error on a read of its own, and chunk 7 after short reads that
        // straddle fields. Chunk 65536 meets it on a large request cut short at failAt.
        for (const std::size_t chunk : {1u, 7u, 65536u}) {
            SCOPED_TRACE(std::string(c.label) + ", chunk " + std::to_string(chunk));
            const track::Track track = Scripted(kThreePoints, chunk, c.failAt);
            EXPECT_EQ(track.outcome, track::LoadOutcome::ReadFailed);
            // A failed track lists as ReadFailed with no entries. The reason is the system text
            // for the EIO the source returned, and FailureText joins the fixed message with that
            // reason in parentheses.
            const track::TrackListing listing = track::ListTrack(track);
            EXPECT_EQ(listing.outcome, track::LoadOutcome::ReadFailed);
            EXPECT_EQ(listing.EntryCount(), 0u);
            EXPECT_EQ(listing.reason, "Input/output error");
            EXPECT_EQ(track::FailureText(listing), "ファイルが読めません (Input/output error)");
        }
    }
    // Past the claimed records nothing is read, so an error there is never met.
    EXPECT_EQ(Scripted(kThreePoints, 65536, 144 + 8 * 3).outcome, track::LoadOutcome::Listed);

    // An error near the end of a large file fails the whole track: no point of it is used.
    const std::string large = LargeTrack();
    // With chunk 4096 the error comes many reads into the file, inside its last record.
    const track::Track failed = Scripted(large, 4096, large.size() - 5);
    EXPECT_EQ(failed.outcome, track::LoadOutcome::ReadFailed);
    EXPECT_TRUE(failed.records.empty());
    EXPECT_EQ(failed.path, "t.trc");
    // The same bytes without the error list normally, so the failure above comes from the error
    // alone.
    EXPECT_EQ(Scripted(large, 4096).outcome, track::LoadOutcome::Listed);
}

TEST(TrackReader, KeepsTheRecordsTheFileHoldsAndTellsWhatEachIs)
{
    // Three whole records, then three bytes of a fourth; the header claims six.
    const std::string bytes = TrackBytes()
                                  .Count(6)
                                  .Point(0x0FAF14, 0x3D6AD0)
                                  .Point(0, 0)
                                  .Point(90 * 28800 + 1, 10)
                                  .Point(7, 8)
                                  .Truncate(144 + 8 * 3 + 3)
                                  .Bytes();
    // Chunk 5 ends reads in the middle of records, so whole records are counted by the bytes held,
    // whatever the read boundaries.
    const track::Track track = Scripted(bytes, 5);
    ASSERT_TRUE(track.Listed());
    // PointCount is the header's claim of 6. wholeRecords counts the 3 fully present records, and
    // MissingRecords is 6 - 3 = 3, so the part-held fourth counts as missing.
    EXPECT_EQ(track.PointCount(), 6u);
    EXPECT_EQ(track.wholeRecords, 3u);
    EXPECT_EQ(track.records.size(), 4u);  // the fourth in part
    EXPECT_TRUE(track.Truncated());
    EXPECT_EQ(track.MissingRecords(), 3u);
    using K = track::PointKind;
    // (0, 0) is NoFix. Latitude 90 * 28800 + 1, one unit past 90 degrees, is OffEarth. The
    // part-held fourth record and the two absent ones are all Partial.
    const K kinds[] = {K::Place, K::NoFix, K::OffEarth, K::Partial, K::Partial, K::Partial};
    for (std::uint32_t i = 0; i < 6; ++i)
        EXPECT_EQ(track.Kind(i), kinds[i]) << "record " << i;
    // Past the bytes the file holds, records read as 0xFF, as the listing shows them.
    EXPECT_EQ(track.Record(5).latitude, 0xFFFFFFu);
    EXPECT_EQ(track.Record(5).longitude, 0xFFFFFFu);
    EXPECT_EQ(track.Record(0).latitude, 0x0FAF14u);

    // A signature alone claims 65535 records and holds none.
    const track::Track bare = Scripted("TRAC1.00", 65536);
    EXPECT_EQ(bare.PointCount(), 65535u);
    EXPECT_TRUE(bare.records.empty());
    // Kind answers for any claimed index, even with no records held, and here gives Partial.
    EXPECT_EQ(bare.Kind(65534), K::Partial);
}

TEST(TrackReader, RecordedTimeIsKeptOnlyWhenItIsARealDateAndTime)
{
    const struct {
        const char* label;
        std::array<std::uint8_t, 7> bcd;
        std::optional<track::RecordedTime> time;
    } cases[] = {
        {"ordinary", {0x19, 0x98, 0x02, 0x13, 0x01, 0x15, 0x58}, track::RecordedTime{1998, 2, 13, 1, 15, 58}},
        {"leap day", {0x20, 0x00, 0x02, 0x29, 0x23, 0x59, 0x59}, track::RecordedTime{2000, 2, 29, 23, 59, 59}},
        {"no leap day in 1900", {0x19, 0x00, 0x02, 0x29, 0x00, 0x00, 0x00}, std::nullopt},
        {"not BCD", {0x19, 0x9A, 0x02, 0x13, 0x01, 0x15, 0x58}, std::nullopt},
        {"hour 24", {0x19, 0x98, 0x02, 0x13, 0x24, 0x00, 0x00}, std::nullopt},
        {"month 0", {0x19, 0x98, 0x00, 0x13, 0x01, 0x15, 0x58}, std::nullopt},
        {"year 0", {0x00, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00}, std::nullopt},
        {"missing bytes", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, std::nullopt},
    };
    // Seven BCD bytes become a RecordedTime only when every byte is valid BCD and the date and
    // time exist. 2000 has 29 February and 1900 does not. Hour 24, month 0 and year 0 are refused,
    // and 0xFF bytes are not BCD.
    for (const auto& c : cases)
        EXPECT_EQ(track::ReadRecordedTime(c.bcd), c.time) << c.label;
}

TEST(TrackReader, ForwardOnlySourceReadsAsAFile)
{
    TempDir dir;
    // The files cover a name filling all twenty bytes before non-NUL bytes, and a count of 0 with
    // a record after it. They also cover cuts inside a record, a signature alone, a wrong
    // signature and an empty file.
    const std::string files[] = {
        kThreePoints,
        LargeTrack(),
        LargeTrack().substr(0, 144 + 8 * 9000 + 3),
        TrackBytes().Count(2).Name("ABCDEFGHIJKLMNOPQRST").Raw(92, "UVW").Point(7, 8).Point(9, 10).Bytes(),
        TrackBytes().Count(0).Name("x").Point(1, 1).Bytes(),
        TrackBytes().Count(5).Point(1, 2).Truncate(150).Bytes(),
        "TRAC1.00",
        "TRAC1.01",
        "",
    };
    for (const std::string& bytes : files) {
        const std::string path = dir.Write("t.trc", bytes);
        // The listing and truncation read from a real file are the reference each scripted run
        // must match.
        const track::TrackListing expected = track::ListTrackFile(path);
        const bool truncated = track::ReadTrack(path).Truncated();
        // The chunk sizes do and do not line up with the 144-byte header and the 8-byte records,
        // so the splits fall in different fields.
        for (const std::size_t chunk : {1u, 3u, 8u, 145u, 65536u}) {
            SCOPED_TRACE("chunk " + std::to_string(chunk));
            const track::Track track = Scripted(bytes, chunk);
            EXPECT_EQ(track.Truncated(), truncated);
            const track::TrackListing listing = track::ListTrack(track);
            EXPECT_EQ(listing.outcome, expected.outcome);
            EXPECT_EQ(listing.signature, expected.signature);
            EXPECT_EQ(listing.text, expected.text);
        }
    }
}

TEST(TrackReader, TellsWhetherTheFileEndsBeforeItsLastPoint)
{
    // Two whole records end at 144 + 16 = 160 bytes.
    const std::string whole = TrackBytes().Count(2).Point(1, 2).Point(3, 4).Bytes();
    const struct {
        const char* label;
        std::string bytes;
        bool truncated;
    } cases[] = {
        {"exactly as claimed", whole, false},
        {"more than claimed", whole + "extra", false},
        {"one byte short", whole.substr(0, whole.size() - 1), true},
        {"no records", whole.substr(0, 144), true},
        {"cut inside the header", whole.substr(0, 100), true},
        {"signature alone", "TRAC1.00", true},
        {"no points claimed", TrackBytes().Count(0).Bytes(), false},
    };
    // Truncated means the bytes end before the last claimed record is whole. Extra bytes after it
    // and a claim of 0 points never count. A file cut inside the header still lists, but is
    // truncated.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const track::Track track = Scripted(c.bytes, 65536);
        ASSERT_EQ(track.outcome, track::LoadOutcome::Listed);
        EXPECT_EQ(track.Truncated(), c.truncated);
    }
}

TEST(TrackReader, TakesNoMoreFromTheSourceThanTheHeaderClaims)
{
    // A pipe far longer than the track: only the header and the claimed records are taken.
    const std::string junk(1 << 20, 'x');
    // taken is the furthest offset reached: 144 header bytes plus 8 per claimed record. That gives
    // 168 for three points and 524424 for 65535.
    const struct {
        std::string bytes;
        std::size_t taken;
    } cases[] = {
        {kThreePoints + junk, 144 + 8 * 3},
        {TrackBytes().Count(0).Bytes() + junk, 144},
        {TrackBytes().Count(65535).Bytes() + junk, 144 + 8 * 65535},
    };
    for (const auto& c : cases) {
        // With chunk 65536 the source gives whatever is asked, so the taken counts show that the
        // reader's own requests stop at the claimed end.
        for (const std::size_t chunk : {1u, 65536u}) {
            std::size_t taken = 0;
            const track::Track track = Scripted(c.bytes, chunk, std::nullopt, &taken);
            EXPECT_EQ(track.outcome, track::LoadOutcome::Listed);
            EXPECT_EQ(taken, c.taken);
        }
    }
}

}  // namespace
}  // namespace zelm
