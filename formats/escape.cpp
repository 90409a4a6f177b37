#include "formats/escape.h"

#include <cstdint>

namespace zelm::formats {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Length of the well-formed UTF-8 sequence at s[i] (RFC 3629: no overlongs, no surrogates, at
// most U+10FFFF), or 0 when the byte there does not start one.
std::size_t SequenceLength(std::string_view s, std::size_t i)
{
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = byte(i);
    if (c < 0x80)
        return 1;
    std::size_t n = 0;
    unsigned char low = 0x80, high = 0xBF;  // the range allowed for the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0)
            low = 0xA0;
        if (c == 0xED)
            high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0)
            low = 0x90;
        if (c == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    if (i + n > s.size() || byte(i + 1) < low || byte(i + 1) > high)
        return 0;
    for (std::size_t k = 2; k < n; ++k) {
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF)
            return 0;
    }
    return n;
}

// Calls emit(character) for each character of valid UTF-8 (as a view of its bytes), U+FFFD for
// each byte that starts no well-formed sequence.
template <typename Emit>
void ForEachCharacter(std::string_view s, Emit emit)
{
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = SequenceLength(s, i);
        if (n == 0) {
            emit(kReplacement);
            ++i;
        } else {
            emit(s.substr(i, n));
            i += n;
        }
    }
}

void AppendHex4(std::string& out, unsigned value)
{
    constexpr char kHex[] = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4)
        out += kHex[(value >> shift) & 0xF];
}

}  // namespace

std::string ValidUtf8(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    ForEachCharacter(bytes, [&](std::string_view c) { out += c; });
    return out;
}

std::string XmlEscaped(std::string_view utf8)
{
    std::string out;
    out.reserve(utf8.size() + 16);
    ForEachCharacter(utf8, [&](std::string_view c) {
        if (c.size() == 1) {
            switch (c[0]) {
            case '&': out += "&amp;"; return;
            case '<': out += "&lt;"; return;
            case '>': out += "&gt;"; return;
            case '"': out += "&quot;"; return;
            case '\'': out += "&apos;"; return;
            case '\t': out += "&#9;"; return;
            case '\n': out += "&#10;"; return;
            case '\r': out += "&#13;"; return;
            default:
                if (static_cast<unsigned char>(c[0]) < 0x20) {
                    out += kReplacement;
                    return;
                }
            }
        } else if (c == "\xEF\xBF\xBE" || c == "\xEF\xBF\xBF") {  // U+FFFE, U+FFFF
            out += kReplacement;
            return;
        }
        out += c;
    });
    return out;
}

std::string JsonQuoted(std::string_view utf8)
{
    std::string out;
    out.reserve(utf8.size() + 8);
    out += '"';
    ForEachCharacter(utf8, [&](std::string_view c) {
        if (c.size() == 1) {
            const auto b = static_cast<unsigned char>(c[0]);
            switch (b) {
            case '"': out += "\\\""; return;
            case '\\': out += "\\\\"; return;
            case '\n': out += "\\n"; return;
            case '\r': out += "\\r"; return;
            case '\t': out += "\\t"; return;
            default:
                if (b < 0x20 || b == 0x7F) {
                    AppendHex4(out, b);
                    return;
                }
            }
        }
        out += c;
    });
    out += '"';
    return out;
}

std::string CsvField(std::string_view text)
{
    const bool quote = text.find_first_of(",\"\r\n") != std::string_view::npos ||
                       (!text.empty() && (text.front() == ' ' || text.back() == ' '));
    if (!quote)
        return std::string(text);
    std::string out;
    out.reserve(text.size() + 4);
    out += '"';
    for (const char c : text) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
    return out;
}

}  // namespace zelm::formats
