// The fixed texts, the code page 932 conversion, and showing untrusted text safely.
#include <gtest/gtest.h>

#include "track/cp932.h"
#include "track/listing_texts.h"
#include "text/printable.h"

namespace zelm {
namespace {

TEST(ListingTexts, DecodeToTheTextsAsWritten)
{
    const struct {
        const char* cp932;
        const char* utf8;
    } cases[] = {
        {track::texts::kFileNotFound, "ファイルが見つかりません"},
        {track::texts::kBadHeader, "軌跡データファイルのヘッダが違います"},
        {track::texts::kFileUnreadable, "ファイルが読めません"},
        {track::texts::kHeaderRule, "=====ファイルヘッダ情報================="},
        {track::texts::kDateFormat, "データ日時  %02x%02x年%02x月%02x日　%02x時%02x分%02x秒"},
        {track::texts::kNameCountFormat, "データ名称  %-20s\n軌　跡　数  %4d"},
        {track::texts::kEndRule, "========================================\n"},
        {track::texts::kIndexFormat, "[%4ld]   "},
        {track::texts::kLatitudeFormat, "N %3ld,%3ld,%3ld.%1ld"},
        {track::texts::kLongitudeFormat, "     E %3ld,%3ld,%3ld.%1ld"},
    };
    // Each fixed text is stored in code page 932 bytes, and this checks that it decodes to exactly
    // the UTF-8 written in the table, format directives included.
    for (const auto& c : cases)
        EXPECT_EQ(track::Cp932ToUtf8(c.cp932), c.utf8);
}

TEST(ListingTexts, RulesAreFortyBytesWide)
{
    // The count is in code page 932 bytes, where each full-width character takes two bytes. A rule
    // that mixes katakana and '=' is therefore forty bytes wide.
    EXPECT_EQ(std::string_view(track::texts::kHeaderRule).size(), 40u);
    // The end rule is forty '=' characters plus a trailing line feed, which makes 41 bytes.
    EXPECT_EQ(std::string_view(track::texts::kEndRule).size(), 41u);
}

TEST(Cp932ToUtf8, Table)
{
    using namespace std::string_literals;
    // The fields are std::string, not const char*, so the "s" literals with an embedded NUL keep
    // their full length.
    const struct {
        const char* label;
        std::string cp932;
        std::string utf8;
    } cases[] = {
        {"ASCII passes through", "abc 123 ~", "abc 123 ~"},
        {"0x5C is a backslash", "\x5C", "\\"},
        {"wave dash maps to the fullwidth tilde", "\x81\x60", "\xEF\xBD\x9E"},
        {"NEC circled digit", "\x87\x40", "①"},
        {"IBM extension", "\xFA\x40", "ⅰ"},
        {"half-width katakana", "\xB1\xB2", "ｱｲ"},
        {"double-byte with an ASCII trail byte", "\x83\x5C", "ソ"},
        {"NUL kept", "a\0b"s, "a\0b"s},
        {"invalid single byte", "a\x80z", "a\uFFFDz"},
        {"truncated lead byte at the end", "ab\x82", "ab\uFFFD"},
        {"lead byte before a line feed keeps the line feed", "\x82\nx", "\uFFFD\nx"},
        {"unmapped pair is one replacement", "\x85\x40z", "\uFFFDz"},
        {"conversion goes on after bad bytes", "\xFF\x82\xA0\xFD", "\uFFFDあ\uFFFD"},
    };
    // Each case checks one point: a NUL byte is kept, and each bad or cut-off sequence becomes a
    // single U+FFFD while the bytes after it still decode.
    for (const auto& c : cases)
        EXPECT_EQ(track::Cp932ToUtf8(c.cp932), c.utf8) << c.label;
}

TEST(Printable, Table)
{
    using namespace std::string_literals;
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"TRAC1.01", "TRAC1.01"},
        {"軌跡", "軌跡"},
        {"a\nb\tc\rd", "a\\nb\\tc\\rd"},
        {"PK\x03\x04", "PK\\x03\\x04"},
        {"\x1B[2J", "\\x1b[2J"},
        {"\x7F", "\\x7f"},
        {"back\\slash", "back\\\\slash"},
        {"\xC2\x85", "\\u0085"},
        {"\xFF\xFE.trc", "\\xff\\xfe.trc"},
        {"\xE3\x81", "\\xe3\\x81"},          // truncated sequence
        {"\xC0\xAF", "\\xc0\\xaf"},          // overlong
        {"\xED\xA0\x80", "\\xed\\xa0\\x80"},  // surrogate
        {"walk\xE2\x80\xAE" "cod.trc", "walk\\u202e" "cod.trc"},  // right-to-left override
        {"a\xE2\x80\xAA" "b\xE2\x81\xA6" "c\xE2\x81\xA9", "a\\u202a" "b\\u2066" "c\\u2069"},
        {"\xE2\x80\xAF\xE2\x81\xA5", "\xE2\x80\xAF\xE2\x81\xA5"},  // U+202F and U+2065: not controls
    };
    for (const auto& c : cases)
        EXPECT_EQ(text::Printable(c.in), c.out);
}


TEST(Cp932Converter, Utf8ToCp932Table)
{
    using namespace std::string_literals;
    const struct {
        const char* label;
        std::string utf8;
        std::string cp932;
    } cases[] = {
        {"ASCII passes through", "abc ~\\", "abc ~\\"},
        {"kana and kanji", "仙台ソ", "\x90\xe5\x91\xe4\x83\x5c"},
        {"NEC circled digit", "①", "\x87\x40"},
        {"fullwidth tilde is the wave dash's code", "\xEF\xBD\x9E", "\x81\x60"},
        {"half-width katakana", "ｱｲ", "\xB1\xB2"},
        {"a character code page 932 lacks", "a😀b", "a?b"},
        {"the replacement character", "\uFFFDx", "?x"},
        {"a stray continuation byte", "a\x80z", "a?z"},
        {"a truncated sequence at the end", "ab\xE3\x81", "ab??"},
        {"NUL kept", "a\0b"s, "a\0b"s},
    };
    track::Cp932Converter converter;  // one converter for every case: state never leaks between calls
    for (const auto& c : cases) {
        // Starting each output with "<" checks that AppendCp932 appends to the string instead of
        // replacing it.
        std::string out = "<";
        // A character code page 932 lacks, U+FFFD, and each byte of malformed UTF-8 all become one
        // '?'. A sequence cut off at the end gives one '?' per byte.
        converter.AppendCp932(out, c.utf8);
        EXPECT_EQ(out, "<" + c.cp932) << c.label;
    }
}

TEST(Cp932Converter, ReusedAcrossPiecesAndDirections)
{
    track::Cp932Converter converter;
    std::string utf8;
    // A bad byte in one piece leaves nothing behind for the next.
    for (const char* piece : {"\x82\xa0", "\x82", "\x82\xa2", "\xFF", "ok"})
        converter.AppendUtf8(utf8, piece);
    EXPECT_EQ(utf8, "あ\uFFFDい\uFFFDok");
    std::string back;
    // The converter that decoded the pieces then encodes, and the result round-trips through
    // Cp932ToUtf8.
    converter.AppendCp932(back, "あい");
    EXPECT_EQ(back, "\x82\xa0\x82\xa2");
    EXPECT_EQ(track::Cp932ToUtf8(back), "あい");
}

TEST(TerminalSafe, EscapesWhatATerminalWouldObey)
{
    const struct {
        std::string in;
        // Each case holds both expected outputs: one when the bytes are read as UTF-8 and one when
        // the same bytes are read as code page 932.
        std::string utf8;   // track::AppendTerminalSafe
        std::string cp932;  // track::AppendTerminalSafeCp932 of the same bytes
    } cases[] = {
        {"plain\tline\n", "plain\tline\n", "plain\tline\n"},
        {"\x1b[2J", "\\x1b[2J", "\\x1b[2J"},
        {"\x1b]52;c;SGk=\x07", "\\x1b]52;c;SGk=\\x07", "\\x1b]52;c;SGk=\\x07"},
        {"over\rwrite", "over\\rwrite", "over\\rwrite"},
        {"del\x7f", "del\\x7f", "del\\x7f"},
        {"back\\slash", "back\\slash", "back\\slash"},
        {"\xC2\x9B" "31m", "\\u009b31m", "\xC2\x9B" "31m"},  // a C1 CSI in UTF-8; two plain bytes in code page 932
        {"\xFF", "\\xff", "\xFF"},
        {"仙台", "仙台", "仙台"},
        {"\xE2\x80\xAE" "gpj.exe", "\\u202egpj.exe", "\xE2\x80\xAE" "gpj.exe"},
    };
    for (const auto& c : cases) {
        std::string utf8;
        text::AppendTerminalSafe(utf8, c.in);
        EXPECT_EQ(utf8, c.utf8) << text::Printable(c.in);
        // The Needs... check has to agree with whether escaping changed the bytes, so callers can
        // skip the copy when it reports false.
        EXPECT_EQ(text::NeedsTerminalEscapes(c.in), utf8 != c.in) << text::Printable(c.in);
        std::string cp932;
        text::AppendTerminalSafeCp932(cp932, c.in);
        EXPECT_EQ(cp932, c.cp932) << text::Printable(c.in);
        // In code page 932, bytes such as 0xC2 0x9B and 0xFF are ordinary characters. Only the C0
        // controls and DEL are escaped, while tab and line feed pass through.
        EXPECT_EQ(text::NeedsTerminalEscapesCp932(c.in), cp932 != c.in) << text::Printable(c.in);
    }
    // A double-byte character whose trail byte is a backslash or a bracket passes whole.
    std::string sjis;
    // The trail bytes 0x5C and 0x5B equal the ASCII backslash and '[' bytes. They are read as part
    // of their two-byte character, not on their own.
    text::AppendTerminalSafeCp932(sjis, "\x83\x5c\x83\x5b");
    EXPECT_EQ(sjis, "\x83\x5c\x83\x5b");
}

}  // namespace
}  // namespace zelm
