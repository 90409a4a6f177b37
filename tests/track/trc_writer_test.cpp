// Writing tracks back as track files: every byte a file holds comes back, counts follow the
// records written, and what the format cannot hold is refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "tests/support/test_files.h"
#include "track/byte_source.h"
#include "track/track.h"
#include "track/trc_writer.h"

namespace zelm {
namespace {

using namespace std::string_literals;
using test::TrackBytes;

// Bytes held in memory as a track file.
class MemorySource final : public track::ByteSource {
public:
    explicit MemorySource(std::string bytes) : bytes_(std::move(bytes)) {}
    // Returns how many bytes it copied: fewer than n near the end and 0 once every byte has been
    // handed out, never a negative count.
    std::ptrdiff_t Read(std::uint8_t* dst, std::size_t n) override
    {
        // take never exceeds what is left, so at_ never passes bytes_.size() and the subtraction
        // cannot wrap. For 10 bytes with at_ at 8, a read of 4 takes 2, and the next read takes 0.
        const std::size_t take = std::min(n, bytes_.size() - at_);
        std::memcpy(dst, bytes_.data() + at_, take);
        at_ += take;
        return static_cast<std::ptrdiff_t>(take);
    }

private:
    std::string bytes_;
    // Read position into bytes_; it only grows, by what each read takes.
    std::size_t at_ = 0;
};

// Reads a track from bytes in memory rather than from a path, so it sees a pipe, not a file;
// compare the trailing-byte tests below.
track::Track Read(const std::string& bytes)
{
    return track::ReadTrack(track::TrackFile(std::make_unique<MemorySource>(bytes)), "t.trc");
}

// Every byte no field takes, set to something no writer would make up.
TrackBytes Scribbled()
{
    TrackBytes file;
    // Leaves bytes 0 to 7 as TrackBytes makes them and stops at 144, the header's size. Each value
    // lies from 0xA0 to 0xC4: byte 8 gets 0xA8, and byte 45 gets 0xA0 + 8 = 0xA8 again. Calls made
    // afterwards, such as Name or Count, write over their own fields.
    for (std::size_t at = 8; at < 144; ++at)
        file.Raw(at, std::string(1, static_cast<char>(0xA0 + at % 37)));
    return file;
}

// One input file, with the label SCOPED_TRACE shows when its comparison fails.
struct RoundTrip {
    const char* label;
    std::string bytes;
};

TEST(TrcWriter, FilesWhoseCountMatchesTheirRecordsComeBackByteForByte)
{
    // Records with their unused bytes (3 and 7) set, as some loggers leave them.
    const std::string spareRecords = "\x01\x02\x03\xEE\x04\x05\x06\xDD"s + "\x00\x00\x00\x7F\x00\x00\x00\x80"s;
    const RoundTrip cases[] = {
        {"zero points", TrackBytes().DateTime(1998, 5, 3, 10, 20, 30).Name("walk").Count(0).Bytes()},
        {"every unused header byte set, no points", Scribbled().Count(0).Bytes()},
        {"unused header and record bytes set", Scribbled().Append(spareRecords).Count(2).Bytes()},
        {"name ending at a NUL with bytes after it", Scribbled().Raw(72, "ab\0cdefghijklmnopqr"s).Append(spareRecords).Count(2).Bytes()},
        {"name ending in a line feed with bytes after it", Scribbled().Raw(72, "ab\ncd\0\xFF"s).Count(0).Bytes()},
        {"name of 20 bytes", TrackBytes().Raw(72, "12345678901234567890").PointAt(35.5, 139.5).CountRecords().Bytes()},
        {"Shift-JIS name", TrackBytes().Name(test::Utf8ToCp932("散歩道")).PointAt(35.5, 139.5).PointAt(35.6, 139.6).CountRecords().Bytes()},
        {"no fix, off the Earth and repeated records", TrackBytes().Point(0, 0).Point(0xFFFFFF, 0xFFFFFF).PointAt(35, 139).PointAt(35, 139).CountRecords().Bytes()},
        {"signature followed by a line feed", TrackBytes().Raw(8, "\n").PointAt(1, 2).CountRecords().Bytes()},
    };
    // Each case must read as listed and whole, then be written back unchanged, byte for byte.
    for (const RoundTrip& c : cases) {
        SCOPED_TRACE(c.label);
        const track::Track track = Read(c.bytes);
        ASSERT_TRUE(track.Listed());
        ASSERT_FALSE(track.Truncated());
        const Result<std::string> written = track::TrcBytes(track);
        ASSERT_TRUE(written.Ok()) << written.Failure().message;
        EXPECT_EQ(*written, c.bytes);
    }
}

TEST(TrcWriter, ExtraBytesAfterTheCountedRecordsOfAPipeAreLeftInIt)
{
    TrackBytes file;
    // The count covers only the first two points; the third point and "tail" follow it uncounted.
    file.PointAt(35, 139).PointAt(35.1, 139.1).CountRecords().PointAt(1, 1).Append("tail");
    const Result<std::string> written = track::TrcBytes(Read(file.Bytes()));
    ASSERT_TRUE(written.Ok());
    // From a pipe, nothing after the counted records is kept: only the 144-byte header and two
    // 8-byte records come back.
    EXPECT_EQ(*written, file.Bytes().substr(0, 144 + 16));
}

TEST(TrcWriter, BytesAfterTheCountedRecordsOfAFileAreKeptAfterTheRecordsWritten)
{
    test::TempDir dir;
    TrackBytes file;
    file.PointAt(35, 139).PointAt(35.1, 139.1).CountRecords().PointAt(1, 1).Append("tail\n\0\xff"s);
    const std::string path = dir.Write("t.trc", file.Bytes());
    track::Track track = track::ReadTrack(path);
    ASSERT_TRUE(track.Listed());
    // One uncounted 8-byte record, plus the 7 bytes t, a, i, l, line feed, NUL and 0xFF.
    EXPECT_EQ(track.trailingBytes, 8u + 7u);
    const Result<std::string> same = track::TrcBytes(track);
    ASSERT_TRUE(same.Ok());
    EXPECT_EQ(*same, file.Bytes());

    // Edited: the records and the count change, and the bytes after them stay after them.
    std::swap(track.records[0], track.records[1]);
    track.records.pop_back();
    // Both the whole-record count and the header's point count are set to the new size.
    track.wholeRecords = 1;
    track.header.pointCount = 1;
    const Result<std::string> edited = track::TrcBytes(track);
    ASSERT_TRUE(edited.Ok());
    // The header, the one record, then all 15 trailing bytes moved up to follow it.
    EXPECT_EQ(edited->size(), 144u + 8u + 15u);
    EXPECT_EQ(edited->substr(144, 8), file.Bytes().substr(152, 8));
    EXPECT_EQ(edited->substr(152), file.Bytes().substr(160));

    // More than reading keeps: listed as ever, and a write of it refused rather than cut short.
    TrackBytes huge;
    // One byte more than kMaxTrailingBytes follows the single counted record.
    huge.PointAt(35, 139).CountRecords().Append(std::string(track::kMaxTrailingBytes + 1, 'x'));
    const track::Track big = track::ReadTrack(dir.Write("big.trc", huge.Bytes()));
    ASSERT_TRUE(big.Listed());
    EXPECT_EQ(big.records.size(), 1u);
    EXPECT_EQ(big.trailingBytes, track::kMaxTrailingBytes + 1);
    const Result<std::string> refused = track::TrcBytes(big);
    ASSERT_FALSE(refused.Ok());
    EXPECT_NE(refused.Failure().message.find("after its records"), std::string::npos);
}

TEST(TrcWriter, ATruncatedFileIsWrittenWithItsWholeRecordsAndACountThatMatches)
{
    TrackBytes file = Scribbled();
    // The count claims 10 records, but the file is cut 5 bytes into the third of three: 144 + 16 +
    // 5 bytes.
    file.PointAt(35, 139).PointAt(35.1, 139.1).PointAt(35.2, 139.2).Count(10).Truncate(144 + 8 * 2 + 5);
    const track::Track track = Read(file.Bytes());
    ASSERT_TRUE(track.Truncated());
    const Result<std::string> written = track::TrcBytes(track);
    ASSERT_TRUE(written.Ok());
    std::string expected = file.Bytes().substr(0, 144 + 16);
    // The count field sits at bytes 34 and 35, high byte first, so 2 records are written as 0 then
    // 2. The 65535 check below sees 0xFF 0xFF there.
    expected[34] = 0;
    expected[35] = 2;
    EXPECT_EQ(*written, expected);
    const track::Track back = Read(*written);
    EXPECT_FALSE(back.Truncated());
    EXPECT_EQ(back.PointCount(), 2u);
}

TEST(TrcWriter, AFileEndingInsideItsHeaderKeepsWhatItHasAndReadsBackWithTheSameName)
{
    // Ends inside the name: the missing bytes are 0xFF, the name is the bytes the file holds.
    const std::string bytes = Scribbled().Raw(72, "abcdef").Truncate(78).Bytes();
    const track::Track track = Read(bytes);
    ASSERT_TRUE(track.Listed());
    const Result<std::string> written = track::TrcBytes(track);
    ASSERT_TRUE(written.Ok());
    ASSERT_EQ(written->size(), 144u);
    EXPECT_EQ(written->substr(0, 34), bytes.substr(0, 34));
    // The count is rewritten as zero because the file holds no records.
    EXPECT_EQ(written->substr(34, 2), "\0\0"s);
    EXPECT_EQ(written->substr(36, 42), bytes.substr(36, 42));
    const track::Track back = Read(*written);
    EXPECT_EQ(back.header.dataName, "abcdef");
    EXPECT_EQ(back.header.dateTime, track.header.dateTime);
    // The 52 header bytes from 92 to 143, which the file never reached, are written as 0xFF.
    EXPECT_EQ(written->substr(92), std::string(52, '\xFF'));
}

TEST(TrcWriter, ANameSetIsWrittenPaddedWithNuls)
{
    track::Track track = Read(Scribbled().Name("old name").PointAt(35, 139).CountRecords().Bytes());
    track.header.dataName = test::Utf8ToCp932("新しい名前");
    const Result<std::string> written = track::TrcBytes(track);
    ASSERT_TRUE(written.Ok());
    // Five Shift-JIS characters take 10 bytes, and the rest of the 20-byte field is NULs.
    EXPECT_EQ(written->substr(72, 20), test::Utf8ToCp932("新しい名前") + std::string(10, '\0'));
    EXPECT_EQ(Read(*written).header.dataName, track.header.dataName);
}

TEST(TrcWriter, WhatTheFormatCannotHoldIsRefused)
{
    track::Track track = Read(TrackBytes().PointAt(35, 139).CountRecords().Bytes());
    track::Track tooLong = track;
    // One byte longer than the 20-byte name field.
    tooLong.header.dataName = std::string(21, 'x');
    EXPECT_FALSE(track::TrcBytes(tooLong).Ok());
    track::Track withLineFeed = track;
    withLineFeed.header.dataName = "a\nb";
    EXPECT_FALSE(track::TrcBytes(withLineFeed).Ok());
    track::Track tooMany = track;
    // One record more than the two-byte count can hold.
    tooMany.records.assign(65536, track.records[0]);
    tooMany.wholeRecords = 65536;
    const Result<std::string> refused = track::TrcBytes(tooMany);
    ASSERT_FALSE(refused.Ok());
    EXPECT_NE(refused.Failure().message.find("65535"), std::string::npos);
    tooMany.records.resize(65535);
    tooMany.wholeRecords = 65535;
    const Result<std::string> fits = track::TrcBytes(tooMany);
    ASSERT_TRUE(fits.Ok());
    EXPECT_EQ(fits->substr(34, 2), "\xFF\xFF");
    // A default-constructed Track is refused as well.
    EXPECT_FALSE(track::TrcBytes(track::Track{}).Ok());
}

TEST(TrcWriter, DataNamesAreCheckedForWhatTheReaderWouldCutShort)
{
    EXPECT_TRUE(track::CheckDataName("").Ok());
    // 20 bytes fits exactly. So do ten two-byte Shift-JIS characters, while eleven of them, 22
    // bytes, do not.
    EXPECT_TRUE(track::CheckDataName(std::string(20, 'a')).Ok());
    EXPECT_TRUE(track::CheckDataName(test::Utf8ToCp932("あいうえおかきくけこ")).Ok());
    EXPECT_FALSE(track::CheckDataName(test::Utf8ToCp932("あいうえおかきくけこさ")).Ok());
    // A NUL or a line feed would end the name early when it is read back, so neither is accepted.
    EXPECT_FALSE(track::CheckDataName("ab\0c"s).Ok());
    EXPECT_FALSE(track::CheckDataName("ab\n").Ok());
}

}  // namespace
}  // namespace zelm
