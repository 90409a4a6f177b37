// File names shown as their owners wrote them: UTF-8 as it is, old Shift-JIS names decoded, and
// bytes of neither escaped.
#include <gtest/gtest.h>

#include <string>

#include "track/file_name.h"

namespace zelm::track {
namespace {

TEST(FileNameText, DecodesEachPartThatIsNotUtf8)
{
    const struct {
        const char* bytes;
        const char* text;       // FileNameText
        const char* printable;  // PrintableFileName
    } cases[] = {
        {"/data/walk.trc", "/data/walk.trc", "/data/walk.trc"},
        {"/data/散歩.trc", "/data/散歩.trc", "/data/散歩.trc"},  // UTF-8 stays
        // テスト.trc in Shift-JIS
        {"/card/\x83\x65\x83\x58\x83\x67.trc", "/card/テスト.trc", "/card/テスト.trc"},
        // a UTF-8 folder holding a Shift-JIS name: each part by its own encoding
        {"/山/\x8e\x52.trc", "/山/山.trc", "/山/山.trc"},
        // half-width katakana
        {"\xb1\xb2.trc", "ｱｲ.trc", "ｱｲ.trc"},
        // 0x80, 0xFF and a lead byte at the end start no character in either encoding
        {"\x80\x83\x65\xff\x83", "\\x80テ\\xff\\x83", "\\x80テ\\xff\\x83"},
        // a lead byte whose next byte cannot follow it: only the lead is escaped
        {"\x83\x31.trc", "\\x831.trc", "\\x831.trc"},
        // a pair the code page leaves unmapped (0x85 0x40): both bytes escaped, one at a time
        {"\x85\x40\x83\x65", "\\x85@テ", "\\x85@テ"},
        // controls and backslashes: kept in the text, escaped when shown
        {"\x83\x65\x1b\\n", "テ\x1b\\n", "テ\\x1b\\\\n"},
        {"a\nb.trc", "a\nb.trc", "a\\nb.trc"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FileNameText(c.bytes), c.text) << c.bytes;
        EXPECT_EQ(PrintableFileName(c.bytes), c.printable) << c.bytes;
    }
}

}  // namespace
}  // namespace zelm::track
