/*
 * Escapes UTF-8 text for XML, JSON, terminal-safe plain text and CSV. Each function walks the text
 * one character at a time with ForEachCharacter and copies it, swapping in a reference, an escape
 * or the replacement character where the target format needs one. CsvField builds on PlainText, so
 * a field is cleaned before the code decides whether to quote it.
 */
#include "formats/escape.h"

#include <cstdint>

#include "text/utf8.h"

namespace zelm::formats {
namespace {

using text::ForEachCharacter;
constexpr std::string_view kReplacement = text::kReplacementCharacter;

void AppendHex4(std::string& out, unsigned value)
{
    constexpr char kHex[] = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4)
        out += kHex[(value >> shift) & 0xF];
}

}  // namespace

std::string XmlEscaped(std::string_view utf8)
{
    std::string out;
    out.reserve(utf8.size() + 16);
    ForEachCharacter(utf8, [&](std::string_view c) {
        // Only single-byte characters can be the ASCII specials handled here; longer sequences
        // skip to the U+FFFE and U+FFFF test.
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
                // The remaining C0 controls have no XML 1.0 form at all, even as references, so
                // they are replaced.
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

std::string PlainText(std::string_view utf8)
{
    std::string out;
    out.reserve(utf8.size());
    ForEachCharacter(utf8, [&](std::string_view c) {
        const auto first = static_cast<unsigned char>(c[0]);
        // C1 controls U+0080 to U+009F are encoded as C2 80 to C2 9F, hence the test on the second
        // byte being below 0xA0.
        const bool control = (c.size() == 1 && ((first < 0x20 && first != '\t') || first == 0x7F)) ||
                             (c.size() == 2 && first == 0xC2 && static_cast<unsigned char>(c[1]) < 0xA0);
        out += control ? kReplacement : c;
    });
    return out;
}

std::string CsvField(std::string_view raw)
{
    const std::string plain = PlainText(raw);
    const std::string_view text = plain;
    // The decision is made on the cleaned text, so the quoting matches the bytes that are actually
    // written.
    const bool quote = text.find_first_of(",\"\r\n") != std::string_view::npos ||
                       (!text.empty() && (text.front() == ' ' || text.back() == ' '));
    if (!quote)
        return std::string(text);
    std::string out;
    out.reserve(text.size() + 4);
    out += '"';
    for (const char c : text) {
        // Each quote is doubled, so say "hi" becomes "say ""hi""" with the outer quotes added.
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
    return out;
}

}  // namespace zelm::formats
