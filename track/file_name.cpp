/*
 * Turns path bytes into display text. A path that is valid UTF-8 as a whole is used unchanged.
 * Otherwise DecodePath walks it part by part, keeping UTF-8 parts and decoding the rest from code
 * page 932 character by character, with bytes that start no character hex-escaped. FileNameText
 * and PrintableFileName differ only in whether the decoded text passes through text::Printable.
 * TrackFileStem works on the bytes alone.
 */
#include "track/file_name.h"

#include "text/printable.h"
#include "text/utf8.h"
#include "track/cp932.h"

namespace zelm::track {
namespace {

// Bytes that open a two-byte character. 0xA1–0xDF are excluded; they are single-byte.
bool IsLeadByte(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }
bool IsTrailByte(unsigned char c) { return c >= 0x40 && c <= 0xFC && c != 0x7F; }

void AppendHex(std::string& out, unsigned char c)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    out += "\\x";
    out += kDigits[c >> 4];
    // High nibble, then low nibble: 0xE9 gives "\xe9".
    out += kDigits[c & 0xF];
}

// Calls text(utf8) for every piece of the path that decodes and byte(b) for every byte that does
// not, in order.
template <typename Text, typename Byte>
void DecodePath(std::string_view bytes, Text&& text, Byte&& byte)
{
    // One converter for the whole path, so its descriptor is opened at most once per call.
    Cp932Converter converter;
    std::string decoded;
    while (!bytes.empty()) {
        const std::size_t slash = bytes.find('/');
        const std::string_view part = bytes.substr(0, slash);
        if (text::IsValidUtf8(part)) {
            text(part);
        } else {
            // Character by character, so that a byte that is not code page 932 either is known.
            for (std::size_t i = 0; i < part.size();) {
                const auto c = static_cast<unsigned char>(part[i]);
                std::size_t n = 0;
                if (c < 0x80 || (c >= 0xA1 && c <= 0xDF))
                    n = 1;  // ASCII or a half-width katakana
                else if (IsLeadByte(c) && i + 1 < part.size() && IsTrailByte(static_cast<unsigned char>(part[i + 1])))
                    n = 2;
                if (n != 0) {
                    decoded.clear();
                    converter.AppendUtf8(decoded, part.substr(i, n));
                    // A well-formed pair the converter maps to U+FFFD is handled as bytes, one at
                    // a time.
                    if (decoded != text::kReplacementCharacter) {
                        text(decoded);
                        i += n;
                        continue;
                    }
                }
                byte(c);  // not a character: only this byte, the next may start one
                ++i;
            }
        }
        if (slash == std::string_view::npos)
            break;
        // The separator is emitted even when the path ends in '/', so "a/" keeps its trailing
        // slash.
        text("/");
        bytes.remove_prefix(slash + 1);
    }
}

}  // namespace

std::string FileNameText(std::string_view bytes)
{
    if (text::IsValidUtf8(bytes))
        return std::string(bytes);
    std::string out;
    DecodePath(bytes, [&](std::string_view t) { out += t; }, [&](unsigned char c) { AppendHex(out, c); });
    return out;
}

std::string PrintableFileName(std::string_view bytes)
{
    if (text::IsValidUtf8(bytes))
        return text::Printable(bytes);
    std::string out;
    DecodePath(bytes, [&](std::string_view t) { out += text::Printable(t); },
               [&](unsigned char c) { AppendHex(out, c); });
    return out;
}

std::string_view TrackFileStem(std::string_view path)
{
    if (path == "-")
        return "stdin";
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    // The size guard keeps "/" as "/". "dir/a.trc/" reaches here as "dir/a.trc" and becomes
    // "a.trc", then "a".
    if (const std::size_t slash = path.rfind('/'); slash != std::string_view::npos && path.size() > 1)
        path.remove_prefix(slash + 1);
    // Requiring more than four bytes keeps a bare ".trc" whole.
    if (path.size() > 4 && (path.ends_with(".trc") || path.ends_with(".TRC")))
        path.remove_suffix(4);
    return path;
}

}  // namespace zelm::track
