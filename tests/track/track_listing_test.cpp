// Whole listings, byte for byte, for small hand-built files.
#include <gtest/gtest.h>

#include <vector>

#include "tests/support/test_files.h"
#include "track/track_listing.h"

namespace zelm {
namespace {

using test::TempDir;
using test::TrackBytes;
using test::Utf8ToCp932;

// The listing's text for entries written as readable UTF-8.
std::string Expected(const std::vector<std::string>& entries)
{
    // Each entry is passed through Utf8ToCp932 and followed by exactly one line feed. An entry
    // that holds its own line feed, such as the name and count pair, still gets only this one
    // added.
    std::string text;
    for (const auto& e : entries)
        text += Utf8ToCp932(e) + "\n";
    return text;
}

// kRule1 opens every header and kRule2 closes it. kRule2 carries its own line feed, so Expected
// adds a second one and the text shows an empty line after the header.
const std::string kRule1 = "=====ファイルヘッダ情報=================";
const std::string kRule2 = "========================================\n";

// label names the case in failure traces, file holds the raw bytes written to disk, and entries
// lists the expected listing entries in UTF-8, one per entry, in order.
struct GoldenCase {
    const char* label;
    std::string file;
    std::vector<std::string> entries;
};

TEST(TrackListing, GoldenListings)
{
    // Seven BCD bytes of two decimal digits each, listed as 1998, 02, 13, 01, 15, 58.
    const std::array<std::uint8_t, 7> date1998 = {0x19, 0x98, 0x02, 0x13, 0x01, 0x15, 0x58};
    // Worked example from the first case: latitude 0x0FAF14 is 1027860 units. 35 degrees of 28800
    // leave 19860, 41 minutes of 480 leave 180, and 180 / 8 gives 22.5 seconds. Longitude 0x3D6AD0
    // (4025040) gives 139, 45, 30.0 the same way. In the last case 0xFFFFFF gives 582, 32, 31.875,
    // shown as 31.8, and 7 / 8 = 0.875 shows as 0.8. Names are padded to twenty columns by byte,
    // so a twenty-byte name gets no padding.
    const GoldenCase cases[] = {
        {"two points, the worked example first",
         TrackBytes().DateTime(date1998).Count(2).Name("Tokyo").Point(0x0FAF14, 0x3D6AD0).Point(0, 0).Bytes(),
         {kRule1, "データ日時  1998年02月13日　01時15分58秒",
          "データ名称  Tokyo               \n軌　跡　数     2", kRule2,
          "[   1]   N  35, 41, 22.5     E 139, 45, 30.0",
          "[   2]   N   0,  0,  0.0     E   0,  0,  0.0"}},
        {"count 0 ignores the records that follow",
         TrackBytes().DateTime(date1998).Count(0).Name("x").Point(1, 1).Bytes(),
         {kRule1, "データ日時  1998年02月13日　01時15分58秒",
          "データ名称  x                   \n軌　跡　数     0", kRule2}},
        {"more records than claimed",
         TrackBytes().DateTime(date1998).Count(1).Point(8, 16).Point(99, 99).Bytes(),
         {kRule1, "データ日時  1998年02月13日　01時15分58秒",
          "データ名称                      \n軌　跡　数     1", kRule2,
          "[   1]   N   0,  0,  1.0     E   0,  0,  2.0"}},
        {"name padded after its line feed, bytes not valid BCD",
         TrackBytes().DateTime({0xAB, 0xCD, 0xEF, 0x00, 0x99, 0x5A, 0xA5}).Count(0).Name("abc\n").Bytes(),
         {kRule1, "データ日時  abcd年ef月00日　99時5a分a5秒",
          "データ名称  abc\n                \n軌　跡　数     0", kRule2}},
        {"double-byte name counts two columns a character",
         TrackBytes().DateTime(date1998).Count(0).Name(Utf8ToCp932("仙台")).Bytes(),
         {kRule1, "データ日時  1998年02月13日　01時15分58秒",
          "データ名称  仙台                \n軌　跡　数     0", kRule2}},
        {"twenty-byte name fills its field",
         TrackBytes().DateTime(date1998).Count(0).Name(Utf8ToCp932("仙台駅から定禅寺通り")).Bytes(),
         {kRule1, "データ日時  1998年02月13日　01時15分58秒",
          "データ名称  仙台駅から定禅寺通り\n軌　跡　数     0", kRule2}},
        {"tenths are truncated eighths",
         TrackBytes().DateTime(date1998).Count(3).Point(3, 4).Point(7, 0xFFFFFF).Point(28800 * 500 + 480 * 59 + 8 * 59 + 6, 1).Bytes(),
         {kRule1, "データ日時  1998年02月13日　01時15分58秒",
          "データ名称                      \n軌　跡　数     3", kRule2,
          "[   1]   N   0,  0,  0.3     E   0,  0,  0.5",
          "[   2]   N   0,  0,  0.8     E 582, 32, 31.8",
          "[   3]   N 500, 59, 59.7     E   0,  0,  0.1"}},
    };
    // One temporary directory serves every case, and each case overwrites t.trc before it is
    // listed.
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const track::TrackListing listing = track::ListTrackFile(dir.Write("t.trc", c.file));
        // An ASSERT failure returns from the whole test, so the remaining cases are not run after
        // a file fails to list.
        ASSERT_EQ(listing.outcome, track::LoadOutcome::Listed);
        EXPECT_EQ(listing.text, Expected(c.entries));
        // Checking the count first keeps the Entry(i) calls below within range.
        ASSERT_EQ(listing.EntryCount(), c.entries.size());
        for (std::size_t i = 0; i < c.entries.size(); ++i)
            EXPECT_EQ(listing.Entry(i), Utf8ToCp932(c.entries[i])) << "entry " << i;
    }
}

TEST(TrackListing, SignatureAloneListsSixtyFiveThousandFiveHundredThirtyFivePoints)
{
    TempDir dir;
    // Only the eight signature bytes are written. Every missing byte reads as 0xFF, so the count
    // is 0xFFFF and every point field is 0xFFFFFF.
    const track::TrackListing listing = track::ListTrackFile(dir.Write("max.trc", "TRAC1.00"));
    ASSERT_EQ(listing.outcome, track::LoadOutcome::Listed);
    ASSERT_EQ(listing.EntryCount(), 4u + 65535u);
    EXPECT_EQ(listing.Entry(1), Utf8ToCp932("データ日時  ffff年ff月ff日　ff時ff分ff秒"));
    EXPECT_EQ(listing.Entry(2), Utf8ToCp932("データ名称                      \n軌　跡　数  65535"));
    // 0xFFFFFF is 16777215 units. 582 degrees leave 15615, 32 minutes leave 255, and 255 / 8 =
    // 31.875 seconds, truncated to 31.8.
    const std::string tail = "   N 582, 32, 31.8     E 582, 32, 31.8";
    EXPECT_EQ(listing.Entry(4), "[   1]" + tail);
    // Index 4 + 9998 is point 9999, the last whose number fits the four-column field.
    EXPECT_EQ(listing.Entry(4 + 9998), "[9999]" + tail);
    EXPECT_EQ(listing.Entry(4 + 9999), "[10000]" + tail);  // the brackets widen by one column
    EXPECT_EQ(listing.Entry(4 + 65534), "[65535]" + tail);
    // 40 + 40 + 50 + 41 bytes of header, 44 bytes for points 1 to 9999, 45 bytes after; each with a line feed.
    EXPECT_EQ(listing.text.size(), 41u + 41 + 51 + 42 + 9999u * 45 + (65535u - 9999) * 46);
}

TEST(TrackListing, WrongSignatureCarriesTheMessageAndTheTextRead)
{
    TempDir dir;
    // The signature text stops before the first NUL, so only the five bytes ahead of it are
    // reported. No header or point is listed.
    const track::TrackListing listing = track::ListTrackFile(dir.Write("zip.trc", std::string("PK\x03\x04\x14\0\0\0", 8)));
    EXPECT_EQ(listing.outcome, track::LoadOutcome::BadSignature);
    EXPECT_EQ(listing.message, Utf8ToCp932("軌跡データファイルのヘッダが違います"));
    EXPECT_EQ(listing.signature, "PK\x03\x04\x14");
    EXPECT_EQ(listing.EntryCount(), 0u);
    EXPECT_TRUE(listing.text.empty());
}

TEST(TrackListing, UnopenableFileCarriesTheStatusText)
{
    TempDir dir;
    // A missing file, a directory and an empty path all end as OpenFailed with the same message,
    // whatever the underlying cause.
    for (const std::string& path : {(dir.Path() / "none.trc").string(), dir.Path().string(), std::string()}) {
        SCOPED_TRACE(path);
        const track::TrackListing listing = track::ListTrackFile(path);
        EXPECT_EQ(listing.outcome, track::LoadOutcome::OpenFailed);
        EXPECT_EQ(listing.message, Utf8ToCp932("ファイルが見つかりません"));
        EXPECT_EQ(listing.EntryCount(), 0u);
    }
}

}  // namespace
}  // namespace zelm
