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
#include "track/track_stream.h"

namespace zelm {
namespace {

using test::TempDir;
using test::TrackBytes;

track::TrackHeader HeaderOf(const TempDir& dir, const std::string& bytes)
{
    auto file = track::OpenTrackFile(dir.Write("t.trc", bytes));
    EXPECT_TRUE(file.has_value());
    return file ? track::ReadTrackHeader(*file) : track::TrackHeader{};
}

struct SignatureCase {
    const char* label;
    std::string bytes;
    std::string signature;  // the text the reader reports
    bool matches;
};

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
    const track::TrackHeader h = HeaderOf(dir, TrackBytes().Signature("TRAC1.01").Count(7).Name("x").Bytes());
    EXPECT_FALSE(h.signatureMatches);
    EXPECT_EQ(h.pointCount, 0);
    EXPECT_EQ(h.dataName, "");
}

TEST(TrackReader, ReadsHeaderFieldsAtTheirOffsets)
{
    TempDir dir;
    const track::TrackHeader h = HeaderOf(
        dir, TrackBytes().DateTime({0x19, 0x98, 0x02, 0x13, 0x01, 0x15, 0xAB}).Count(0x1234).Name("abc").Bytes());
    EXPECT_TRUE(h.signatureMatches);
    EXPECT_EQ(h.dateTime, (std::array<std::uint8_t, 7>{0x19, 0x98, 0x02, 0x13, 0x01, 0x15, 0xAB}));
    EXPECT_EQ(h.pointCount, 0x1234);
    EXPECT_EQ(h.dataName, "abc");
}

TEST(TrackReader, DataNameIsALineReadOfTwentyBytes)
{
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
    EXPECT_EQ(p.latitude, 0xABFFFFu);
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
    EXPECT_EQ(track::ReadTrackPoint(*file).latitude, 0xFFFFFFu);
}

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
    socketPath.copy(addr.sun_path, sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

    const std::string unreadable = dir.Write("locked.trc", "TRAC1.00");
    ::chmod(unreadable.c_str(), 0);
    const bool root = ::geteuid() == 0;  // root reads a file whatever its mode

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
        std::string why;
        EXPECT_FALSE(track::OpenTrackFile(c.path, &why).has_value());
        EXPECT_EQ(why, c.why);
        EXPECT_FALSE(track::OpenTrackFile(c.path).has_value());
    }
    if (!root) {
        std::string why;
        EXPECT_FALSE(track::OpenTrackFile(unreadable, &why).has_value());
        EXPECT_EQ(why, "Permission denied");
    }
    ::close(sock);
}


// A byte source a test scripts: a file's bytes handed out at most `chunk` at a time, as a pipe
// hands them out, with a read error at `failAt` when one is set; rewindable as a file when asked.
class ScriptedSource : public track::ByteSource {
public:
    ScriptedSource(std::string bytes, std::size_t chunk, std::optional<std::size_t> failAt, std::size_t* taken,
                   bool rewindable)
        : bytes_(std::move(bytes)), chunk_(chunk), failAt_(failAt), taken_(taken), rewindable_(rewindable)
    {
    }

    bool CanRewind() const override { return rewindable_; }

    bool Rewind(std::uint64_t offset) override
    {
        if (!rewindable_ || offset > pos_)
            return false;
        pos_ = static_cast<std::size_t>(offset);
        if (onRereading_)
            onRereading_(*this);
        return true;
    }

    // What happens to the file between the first reading and the second.
    std::function<void(ScriptedSource&)> onRereading_;
    void FailAt(std::size_t offset) { failAt_ = offset; }
    void CutTo(std::size_t size) { bytes_.resize(size); }

    std::ptrdiff_t Read(std::uint8_t* dst, std::size_t n) override
    {
        if (failAt_ && pos_ >= *failAt_)
            return -EIO;
        std::size_t end = std::min({bytes_.size(), pos_ + std::min(n, chunk_)});
        if (failAt_)
            end = std::min(end, *failAt_);
        std::memcpy(dst, bytes_.data() + pos_, end - pos_);
        const std::size_t got = end - pos_;
        pos_ = end;
        if (taken_)
            *taken_ = std::max(*taken_, pos_);
        return static_cast<std::ptrdiff_t>(got);
    }

private:
    std::string bytes_;
    std::size_t chunk_;
    std::optional<std::size_t> failAt_;
    std::size_t* taken_;  // the furthest offset read
    bool rewindable_;
    std::size_t pos_ = 0;
};

track::TrackStream Scripted(const std::string& bytes, std::size_t chunk, std::optional<std::size_t> failAt = {},
                     std::size_t* taken = nullptr, bool rewindable = false)
{
    track::TrackFile file(std::make_unique<ScriptedSource>(bytes, chunk, failAt, taken, rewindable));
    file.AllowRereading(rewindable);
    return track::TrackStream(std::move(file));
}

// A track large enough that a file is read through and back rather than held: 10000 points.
std::string LargeTrack()
{
    TrackBytes bytes;
    bytes.Count(10000).Name("large");
    for (std::uint32_t i = 0; i < 10000; ++i)
        bytes.Point(i * 7, i * 13);
    return bytes.Bytes();
}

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
    for (const auto& c : cases) {
        for (const std::size_t chunk : {1u, 7u, 65536u}) {
            SCOPED_TRACE(std::string(c.label) + ", chunk " + std::to_string(chunk));
            track::TrackStream track = Scripted(kThreePoints, chunk, c.failAt);
            EXPECT_EQ(track.Outcome(), track::LoadOutcome::ReadFailed);
            const track::TrackListing listing = track::ListTrack(track);
            EXPECT_EQ(listing.outcome, track::LoadOutcome::ReadFailed);
            EXPECT_EQ(listing.EntryCount(), 0u);
            EXPECT_EQ(listing.reason, "Input/output error");
            EXPECT_EQ(track::FailureText(listing), "ファイルが読めません (Input/output error)");
        }
    }
    // Past the claimed records nothing is read, so an error there is never met.
    track::TrackStream beyond = Scripted(kThreePoints, 65536, 144 + 8 * 3);
    EXPECT_EQ(beyond.Outcome(), track::LoadOutcome::Listed);

    // A large file read through and back: an error near its end is known before any point.
    const std::string large = LargeTrack();
    for (const bool rewindable : {false, true}) {
        SCOPED_TRACE(rewindable ? "file" : "pipe");
        track::TrackStream track = Scripted(large, 4096, large.size() - 5, nullptr, rewindable);
        EXPECT_EQ(track.Outcome(), track::LoadOutcome::ReadFailed);
        track::TrackStream whole = Scripted(large, 4096, std::nullopt, nullptr, rewindable);
        EXPECT_EQ(whole.Outcome(), track::LoadOutcome::Listed);
    }
}

TEST(TrackReader, FileThatFailsOrShrinksWhenReadAgainIsAFailure)
{
    // A large file is read through once, then again for its points: what the second reading
    // meets must not pass for data.
    const std::string large = LargeTrack();
    const struct {
        const char* label;
        std::function<void(ScriptedSource&)> change;
        const char* reason;  // empty: nothing went wrong
    } cases[] = {
        {"unchanged", nullptr, ""},
        {"read error", [](ScriptedSource& s) { s.FailAt(300); }, "Input/output error"},
        {"cut short", [](ScriptedSource& s) { s.CutTo(144 + 8 * 5000); }, "the file changed while it was read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto source = std::make_unique<ScriptedSource>(large, 4096, std::nullopt, nullptr, true);
        source->onRereading_ = c.change;
        track::TrackFile file(std::move(source));
        file.AllowRereading(true);
        track::TrackStream track(std::move(file));
        ASSERT_EQ(track.Outcome(), track::LoadOutcome::Listed);
        for (std::uint32_t n = 0; n < track.Header().pointCount; ++n)
            track.Next();
        EXPECT_EQ(track.FailedOnRereading(), *c.reason != '\0');
        if (*c.reason != '\0') {
            EXPECT_EQ(track.Outcome(), track::LoadOutcome::ReadFailed);
            EXPECT_EQ(track::FailureText(track.Failure()), std::string("ファイルが読めません (") + c.reason + ")");
        }
    }
}

TEST(TrackReader, ForwardOnlySourceReadsAsAFile)
{
    TempDir dir;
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
        const track::TrackListing expected = track::ListTrackFile(path);
        const bool truncated = track::TrackStream::Open(path).Truncated();
        for (const std::size_t chunk : {1u, 3u, 8u, 145u, 65536u}) {
            for (const bool rewindable : {false, true}) {
                SCOPED_TRACE("chunk " + std::to_string(chunk) + (rewindable ? ", file" : ", pipe"));
                track::TrackStream track = Scripted(bytes, chunk, std::nullopt, nullptr, rewindable);
                EXPECT_EQ(track.Truncated(), truncated);
                const track::TrackListing listing = track::ListTrack(track);
                EXPECT_EQ(listing.outcome, expected.outcome);
                EXPECT_EQ(listing.signature, expected.signature);
                EXPECT_EQ(listing.text, expected.text);
            }
        }
    }
}

TEST(TrackReader, TellsWhetherTheFileEndsBeforeItsLastPoint)
{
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
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        track::TrackStream track = Scripted(c.bytes, 65536);
        ASSERT_EQ(track.Outcome(), track::LoadOutcome::Listed);
        EXPECT_EQ(track.Truncated(), c.truncated);
    }
}

TEST(TrackReader, TakesNoMoreFromTheSourceThanTheHeaderClaims)
{
    // A pipe far longer than the track: only the header and the claimed records are taken.
    const std::string junk(1 << 20, 'x');
    const struct {
        std::string bytes;
        std::size_t taken;
    } cases[] = {
        {kThreePoints + junk, 144 + 8 * 3},
        {TrackBytes().Count(0).Bytes() + junk, 144},
        {TrackBytes().Count(65535).Bytes() + junk, 144 + 8 * 65535},
    };
    for (const auto& c : cases) {
        for (const std::size_t chunk : {1u, 65536u}) {
            std::size_t taken = 0;
            track::TrackStream track = Scripted(c.bytes, chunk, std::nullopt, &taken);
            EXPECT_EQ(track.Outcome(), track::LoadOutcome::Listed);
            EXPECT_EQ(taken, c.taken);
        }
    }
}

}  // namespace
}  // namespace zelm
