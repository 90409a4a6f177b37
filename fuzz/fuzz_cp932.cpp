// Fuzzes the Shift-JIS conversion and the escaping of text for display with arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "track/cp932.h"
#include "text/printable.h"
#include "fuzz/require.h"
#include "fuzz/utf8_checks.h"

namespace track = zelm::track;
namespace text = zelm::text;

using zelm::fuzz::Require;

namespace {

// True when every byte is below 0x80; an empty string counts as ASCII.
bool IsAscii(std::string_view s)
{
    for (const char c : s) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    }
    return true;
}

// Printable must make any bytes safe to show, and leave text that is already safe alone.
void CheckPrintable(std::string_view text)
{
    const std::string shown = text::Printable(text);
    Require(zelm::fuzz::IsValidUtf8(shown), "Printable writes valid UTF-8");
    Require(!zelm::fuzz::HasControl(shown), "Printable writes no control character");
    Require(!zelm::fuzz::HasBidiControl(shown), "Printable shows no character that reorders text");
    // Text that is valid UTF-8 with no control and no reordering character must come back
    // unchanged, but only when it also holds no backslash; text with one is checked just for the
    // three properties above.
    if (zelm::fuzz::IsValidUtf8(text) && !zelm::fuzz::HasControl(text) && !zelm::fuzz::HasBidiControl(text) &&
        text.find('\\') == std::string_view::npos)
        Require(shown == text, "Printable keeps safe text as it is");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    // The conversion must give valid UTF-8, keep the bytes LowBytes picks out in the same order,
    // and return ASCII input unchanged.
    const std::string utf8 = track::Cp932ToUtf8(input);
    Require(zelm::fuzz::IsValidUtf8(utf8), "Cp932ToUtf8 writes valid UTF-8");
    Require(zelm::fuzz::LowBytes(utf8) == zelm::fuzz::LowBytes(input),
            "Cp932ToUtf8 keeps the bytes below 0x40 in order");
    if (IsAscii(input))
        Require(utf8 == input, "Cp932ToUtf8 keeps ASCII as it is");

    // A non-empty prefix shows that appending adds to the string rather than replacing it.
    std::string appended = "prefix";
    track::AppendCp932AsUtf8(appended, input);
    Require(appended == "prefix" + utf8, "AppendCp932AsUtf8 appends what Cp932ToUtf8 returns");

    // Printable is tried on the converted text and on the raw bytes, which need not be valid
    // UTF-8.
    CheckPrintable(utf8);
    CheckPrintable(input);
    return 0;
}
