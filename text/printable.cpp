/*
 * Escapes UTF-8 or code page 932 text so that control characters, bidirectional overrides and
 * stray bytes show as visible escapes. AppendEscaped walks the text one well-formed sequence at a
 * time via Utf8SequenceLength and serves both Printable and AppendTerminalSafe; the latter keeps
 * line feeds, tabs and backslashes. The NeedsTerminalEscapes functions answer whether the matching
 * append would change anything.
 */
#include "text/printable.h"

#include <algorithm>

#include "text/utf8.h"

namespace zelm::text {
namespace {

// Writes the prefix and two lowercase hex digits of v's low byte, such as "\x1b" for 0x1B.
void AppendHex(std::string& out, unsigned v, const char* prefix = "\\x")
{
    static constexpr char kDigits[] = "0123456789abcdef";
    out += prefix;
    out += kDigits[v >> 4 & 0xF];
    out += kDigits[v & 0xF];
}

// The escaping both Printable() and AppendTerminalSafe() do; `forTerminal` keeps line feeds,
// tabs and backslashes.
// Whether a character reorders the text around it: the bidirectional embeddings and overrides
// U+202A to U+202E and the isolates U+2066 to U+2069.
bool IsBidiControl(std::string_view c)
{
    // All nine characters share lead byte E2. Second byte 80 with AA..AE covers U+202A to U+202E,
    // and 81 with A6..A9 covers U+2066 to U+2069.
    if (c.size() != 3 || static_cast<unsigned char>(c[0]) != 0xE2)
        return false;
    const auto b1 = static_cast<unsigned char>(c[1]), b2 = static_cast<unsigned char>(c[2]);
    return (b1 == 0x80 && b2 >= 0xAA && b2 <= 0xAE) || (b1 == 0x81 && b2 >= 0xA6 && b2 <= 0xA9);
}

void AppendEscaped(std::string& out, std::string_view utf8, bool forTerminal)
{
    for (std::size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        const std::size_t len = Utf8SequenceLength(utf8, i);
        // A byte that starts no well-formed sequence is escaped alone, and reading resumes at the
        // next byte.
        if (len == 0) {
            AppendHex(out, c);
            ++i;
        } else if (len == 1) {
            // Carriage return is not among these and is still escaped as \r.
            if (forTerminal && (c == '\n' || c == '\t' || c == '\\')) {
                out += static_cast<char>(c);
            } else {
                switch (c) {
                case '\n': out += "\\n"; break;
                case '\t': out += "\\t"; break;
                case '\r': out += "\\r"; break;
                case '\\': out += "\\\\"; break;
                default:
                    if (c < 0x20 || c == 0x7F)
                        AppendHex(out, c);
                    else
                        out += static_cast<char>(c);
                }
            }
            ++i;
        } else if (len == 2 && c == 0xC2 && static_cast<unsigned char>(utf8[i + 1]) < 0xA0) {
            // C1 controls, U+0080 to U+009F: shown by their code point, unlike a stray byte.
            AppendHex(out, static_cast<unsigned char>(utf8[i + 1]), "\\u00");
            i += 2;
        } else if (IsBidiControl(utf8.substr(i, len))) {
            // An override could show "gpj.exe" as "exe.jpg", or one name as another.
            const unsigned low = (static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu) << 6 |
                                 (static_cast<unsigned char>(utf8[i + 2]) & 0x3Fu);
            AppendHex(out, low & 0xFFu, "\\u20");
            i += len;
        } else {
            out.append(utf8.substr(i, len));
            i += len;
        }
    }
}

bool IsTerminalControl(unsigned char c) { return (c < 0x20 && c != '\n' && c != '\t') || c == 0x7F; }

}  // namespace

std::string Printable(std::string_view utf8)
{
    std::string out;
    out.reserve(utf8.size());
    AppendEscaped(out, utf8, false);
    return out;
}

void AppendTerminalSafe(std::string& out, std::string_view utf8) { AppendEscaped(out, utf8, true); }

// Works byte by byte: bytes of 0x80 and above pass unchanged, and carriage return is written "\r"
// as the UTF-8 terminal path writes it.
void AppendTerminalSafeCp932(std::string& out, std::string_view cp932)
{
    for (const char ch : cp932) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '\r')
            out += "\\r";
        else if (IsTerminalControl(c))
            AppendHex(out, c);
        else
            out += ch;
    }
}

bool NeedsTerminalEscapes(std::string_view utf8)
{
    for (std::size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        // The ASCII branch follows the terminal rules: a backslash passes, while a carriage return
        // or any other control needs escaping.
        if (c < 0x80) {
            if (IsTerminalControl(c))
                return true;
            ++i;
            continue;
        }
        const std::size_t len = Utf8SequenceLength(utf8, i);
        // The C2 test reads utf8[i + 1] only when len is nonzero, and then len is 2, so the read
        // stays in bounds.
        if (len == 0 || (c == 0xC2 && static_cast<unsigned char>(utf8[i + 1]) < 0xA0) ||
            IsBidiControl(utf8.substr(i, len)))
            return true;
        i += len;
    }
    return false;
}

bool NeedsTerminalEscapesCp932(std::string_view cp932)
{
    return std::any_of(cp932.begin(), cp932.end(),
                       [](char c) { return IsTerminalControl(static_cast<unsigned char>(c)); });
}

}  // namespace zelm::text
