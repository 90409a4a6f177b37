// The pieces the formats are made of: numbers, escaped text, the track's name and UTC time.
#include <gtest/gtest.h>

#include <string>

#include "track/cp932.h"
#include "formats/decimal.h"
#include "formats/escape.h"
#include "tests/support/test_files.h"
#include "formats/track_info.h"

namespace zelm::formats {
namespace {

// Runs every count from 0 to 180 × 28800 = 5,184,000 inclusive; ASSERT stops at the first mismatch
// instead of printing millions of failures.
TEST(Decimal, StoredCoordinatesRoundLikeExactFractions)
{
    // Every count up to 180 degrees: ScaleDegrees must agree with v * 10^7 / 28800 rounded in
    // integers (never a tie: 28800 / 10^7 leaves a factor 9 in the denominator).
    for (std::uint32_t v = 0; v <= 180 * 28800; ++v) {
        // Doubling the numerator and adding 28800 before dividing by 2 × 28800 gives floor(v ×
        // 10^7 / 28800 + 1/2), rounding to nearest in integers; for v = 1 that is 20,028,800 /
        // 57,600 = 347, where 10^7 / 28800 is 347.2.
        const std::int64_t exact = (static_cast<std::int64_t>(v) * 10000000 * 2 + 28800) / (2 * 28800);
        // ScaleDegrees gets a double that 28800 seldom divides exactly, so this checks that the
        // floating quotient still rounds to the same integer as the exact fraction.
        ASSERT_EQ(ScaleDegrees(v / 28800.0), exact) << v;
    }
}

// WriteScaled prints an integer with `decimals` digits after the point, and the string is cut from
// the buffer by what it returns; INT64_MIN, whose negation overflows int64, still comes out as all
// 19 digits in 21 characters.
TEST(Decimal, Writes)
{
    struct Case {
        std::int64_t scaled;
        int decimals;
        const char* text;
    };
    const Case cases[] = {
        {0, 7, "0.0000000"},          {1, 7, "0.0000001"},           {-1, 7, "-0.0000001"},
        {1800000000, 7, "180.0000000"}, {-1799999999, 7, "-179.9999999"}, {1234, 0, "1234"},
        {497268, 3, "497.268"},       {INT64_MIN, 3, "-9223372036854775.808"},
    };
    for (const Case& c : cases) {
        char text[kMaxNumberChars];
        EXPECT_EQ(std::string(text, WriteScaled(text, c.scaled, c.decimals)), c.text);
    }

    // WriteFixed rounds a double to `decimals` places: a value that rounds to zero loses its minus
    // sign, NaN is written as zero, and the 1e300 cases show the scaled value held to ±10^18, so
    // 10^18 with 0 decimals and -10^15.000 with 3.
    struct FixedCase {
        double value;
        int decimals;
        const char* text;
    };
    const FixedCase fixed[] = {
        {497.2684129, 3, "497.268"}, {0.0004, 3, "0.000"},    {-0.0004, 3, "0.000"},
        {1e300, 0, "1000000000000000000"}, {-1e300, 3, "-1000000000000000.000"},
        {std::numeric_limits<double>::quiet_NaN(), 3, "0.000"}, {2243001.2453675, 3, "2243001.245"},
    };
    for (const FixedCase& c : fixed) {
        char text[kMaxNumberChars];
        EXPECT_EQ(std::string(text, WriteFixed(text, c.value, c.decimals)), c.text) << c.value;
    }
}

// Markup characters become entities and tab, LF and CR become character references; every other C0
// control, U+FFFE, U+FFFF and each byte of malformed UTF-8 become one U+FFFD apiece, while DEL,
// NEL and four-byte characters pass through.
TEST(Escape, Xml)
{
    struct Case {
        std::string in, out;
    };
    // Strings holding NUL carry an explicit length, and literals are split where a hex digit
    // follows a hex escape, as in "\xEF\xBF\xBD" "b", since the b would otherwise extend the
    // escape.
    const Case cases[] = {
        {"散歩<&>\"'", "散歩&lt;&amp;&gt;&quot;&apos;"},
        {"a\tb\nc\rd", "a&#9;b&#10;c&#13;d"},
        {std::string("\x1b]52;c;QQ==\x07", 12), "\xEF\xBF\xBD]52;c;QQ==\xEF\xBF\xBD"},  // C0 controls
        {std::string("a\0b", 3), "a\xEF\xBF\xBD" "b"},
        {"\xEF\xBF\xBE\xEF\xBF\xBF", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // U+FFFE, U+FFFF
        {"\x93\xFA", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // Shift-JIS bytes, not UTF-8
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong '/'
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
        {"\xF0\x9F\x97\xBA\x7F\xC2\x85", "\xF0\x9F\x97\xBA\x7F\xC2\x85"},  // 🗺, DEL and NEL are allowed
    };
    for (const Case& c : cases)
        EXPECT_EQ(XmlEscaped(c.in), c.out) << c.in;
}

TEST(Escape, Json)
{
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"散歩", "\"散歩\""},
        {"<&>\"'\\/", "\"<&>\\\"'\\\\/\""},
        {std::string("\n\t\r\x1b\x7f\0", 6), "\"\\n\\t\\r\\u001b\\u007f\\u0000\""},
        {"\x93\xFA", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(JsonQuoted(c.in), c.out) << c.in;
}

// A field is quoted only for a comma, a quote or a leading space, with inner quotes doubled; CR
// and LF become U+FFFD instead of being quoted, keeping each record on one line, and the empty
// string stays empty.
TEST(Escape, Csv)
{
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"walk", "walk"},           {"散歩", "散歩"},         {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""}, {"two\nlines", "two\xEF\xBF\xBDlines"}, {"cr\r", "cr\xEF\xBF\xBD"},
        {" padded", "\" padded\""}, {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CsvField(c.in), c.out) << c.in;
}

// Tab survives, but every other control becomes U+FFFD, including DEL and the C1 range that
// XmlEscaped lets through, as do bytes that are not UTF-8; the second check shows CsvField lets no
// ESC through from these inputs either.
TEST(PlainText, NoControlCharacterReachesATextFile)
{
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"仙台\tまで", "仙台\tまで"},
        {"\x1B]52;c;SGk=\x07", "\xEF\xBF\xBD]52;c;SGk=\xEF\xBF\xBD"},  // a clipboard write
        {"over\rwrite\n", "over\xEF\xBF\xBDwrite\xEF\xBF\xBD"},
        {"del\x7F", "del\xEF\xBF\xBD"},
        {"\xC2\x9B" "31m", "\xEF\xBF\xBD" "31m"},  // C1 CSI
        {"\xFF", "\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PlainText(c.in), c.out) << c.in;
        EXPECT_EQ(CsvField(c.in).find('\x1B'), std::string::npos);
    }
}

// The seven BCD bytes are century, year, month, day, hour, minute and second, and the offset, in
// minutes east of UTC, is subtracted: 10:20:30 at +540 gives 01:20:30, and at -330 gives 15:50:30,
// carrying into day, month and year.
TEST(UtcTime, RealDatesOnly)
{
    struct Case {
        std::array<std::uint8_t, 7> bcd;
        int offset;
        std::optional<std::string> utc;
    };
    const Case cases[] = {
        {{0x19, 0x98, 0x05, 0x03, 0x10, 0x20, 0x30}, 540, "1998-05-03T01:20:30Z"},
        {{0x19, 0x98, 0x05, 0x03, 0x10, 0x20, 0x30}, 0, "1998-05-03T10:20:30Z"},
        {{0x19, 0x98, 0x05, 0x03, 0x10, 0x20, 0x30}, -330, "1998-05-03T15:50:30Z"},
        {{0x19, 0x98, 0x01, 0x01, 0x05, 0x00, 0x00}, 540, "1997-12-31T20:00:00Z"},  // back a year
        {{0x19, 0x99, 0x12, 0x31, 0x23, 0x59, 0x59}, -60, "2000-01-01T00:59:59Z"},  // on a year
        {{0x20, 0x00, 0x02, 0x29, 0x12, 0x00, 0x00}, 540, "2000-02-29T03:00:00Z"},  // leap day
        {{0x20, 0x24, 0x03, 0x01, 0x08, 0x59, 0x59}, 540, "2024-02-29T23:59:59Z"},  // back to one
        {{0x19, 0x00, 0x02, 0x29, 0x12, 0x00, 0x00}, 540, std::nullopt},  // 1900 was no leap year
        {{0x20, 0x23, 0x02, 0x29, 0x12, 0x00, 0x00}, 540, std::nullopt},
        {{0x19, 0x98, 0x04, 0x31, 0x12, 0x00, 0x00}, 540, std::nullopt},  // April has 30 days
        {{0x19, 0x98, 0x13, 0x01, 0x00, 0x00, 0x00}, 540, std::nullopt},  // month 13
        {{0x19, 0x98, 0x00, 0x01, 0x00, 0x00, 0x00}, 540, std::nullopt},  // month 0
        {{0x19, 0x98, 0x05, 0x00, 0x00, 0x00, 0x00}, 540, std::nullopt},  // day 0
        {{0x19, 0x98, 0x05, 0x03, 0x24, 0x00, 0x00}, 540, std::nullopt},  // hour 24
        {{0x19, 0x98, 0x05, 0x03, 0x23, 0x60, 0x00}, 540, std::nullopt},  // minute 60
        {{0x19, 0x98, 0x05, 0x03, 0x23, 0x59, 0x60}, 540, std::nullopt},  // second 60
        {{0x19, 0x98, 0x05, 0x0A, 0x00, 0x00, 0x00}, 540, std::nullopt},  // not BCD
        {{0x1A, 0x98, 0x05, 0x03, 0x00, 0x00, 0x00}, 540, std::nullopt},  // not BCD
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 540, std::nullopt},  // a truncated header
        {{0x00, 0x00, 0x01, 0x01, 0x12, 0x00, 0x00}, 540, std::nullopt},  // year 0
        {{0x00, 0x01, 0x01, 0x01, 0x05, 0x00, 0x00}, 540, std::nullopt},  // UTC falls in year 0
        {{0x00, 0x01, 0x01, 0x01, 0x09, 0x00, 0x00}, 540, "0001-01-01T00:00:00Z"},
        {{0x99, 0x99, 0x12, 0x31, 0x23, 0x00, 0x00}, -120, std::nullopt},  // UTC falls in 10000
    };
    for (const Case& c : cases) {
        // An expected nullopt can come from either step: ReadRecordedTime refuses non-BCD nibbles
        // and dates or times off the calendar, and UtcTime refuses a UTC result outside years 0001
        // to 9999.
        const std::optional<track::RecordedTime> recorded = track::ReadRecordedTime(c.bcd);
        EXPECT_EQ(recorded ? UtcTime(*recorded, c.offset) : std::nullopt, c.utc)
            << std::hex << int{c.bcd[0]} << ' ' << int{c.bcd[1]} << ' ' << int{c.bcd[2]} << ' '
            << int{c.bcd[3]} << ' ' << int{c.bcd[4]} << ' ' << int{c.bcd[5]} << ' ' << int{c.bcd[6]};
    }
}

// Only sign, two-digit hour, colon and two-digit minute are accepted, with hours to 23 and minutes
// to 59; "-00:00" is zero and nothing may trail.
TEST(ParseUtcOffset, Forms)
{
    struct Case {
        const char* text;
        std::optional<int> minutes;
    };
    const Case cases[] = {
        {"+09:00", 540}, {"-05:30", -330}, {"+00:00", 0}, {"-00:00", 0}, {"+23:59", 1439},
        {"+24:00", std::nullopt}, {"+09:60", std::nullopt}, {"09:00", std::nullopt},
        {"+9:00", std::nullopt}, {"+0900", std::nullopt}, {"+09:00 ", std::nullopt},
        {"+09:0a", std::nullopt}, {"", std::nullopt}, {"Z", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseUtcOffset(c.text), c.minutes) << c.text;
}

// The data name wins once trailing spaces, ideographic spaces and newlines are trimmed; otherwise
// the file name without directories is used, losing its extension only when that is .trc in any
// case with something before it, "-" becomes stdin, and the name is read as code page 932 with an
// unused byte shown as \xff.
TEST(TrackName, FromDataNameOrFile)
{
    struct Case {
        std::string dataName;  // UTF-8, converted to code page 932 for the header
        std::string path;
        std::string name;
    };
    const Case cases[] = {
        {"散歩", "x/walk.trc", "散歩"},
        {"散歩  \n", "walk.trc", "散歩"},        // padding removed
        {"散歩　　", "walk.trc", "散歩"},         // ideographic spaces too
        {"  散 歩", "walk.trc", "  散 歩"},       // only at the end
        {"", "/data/logs/walk.trc", "walk"},
        {" \n", "walk.TRC", "walk"},
        {"", "walk.gpx", "walk.gpx"},
        {"", ".trc", ".trc"},
        {"", "-", "stdin"},
        {"", "logs/\x93\xFA.trc", "日"},             // a Shift-JIS file name
        {"", "logs/\x93\xFA\xFF.trc", "日\\xff"},  // a byte of no character
    };
    for (const Case& c : cases)
        EXPECT_EQ(track::TrackName(test::Utf8ToCp932(c.dataName), c.path), c.name) << c.path;
}

}  // namespace
}  // namespace zelm::formats
