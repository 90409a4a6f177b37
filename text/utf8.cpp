/*
 * Decides where each well-formed UTF-8 sequence ends. IsValidUtf8 walks sequences until one fails,
 * and ValidUtf8 copies through ForEachCharacter, which puts U+FFFD for each bad byte.
 */
#include "text/utf8.h"

namespace zelm::text {

// i must be below s.size(), as byte(i) is read unchecked.
std::size_t Utf8SequenceLength(std::string_view s, std::size_t i)
{
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = byte(i);
    if (c < 0x80)
        return 1;
    std::size_t n = 0;
    // E0 80 80 fails here because E0 needs at least A0 next. ED A0 80, a surrogate, fails because
    // ED allows at most 9F.
    unsigned char low = 0x80, high = 0xBF;  // the range allowed for the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0)
            low = 0xA0;  // no overlong forms
        if (c == 0xED)
            high = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0)
            low = 0x90;
        if (c == 0xF4)
            high = 0x8F;  // nothing past U+10FFFF
    } else {
        // Continuation bytes, C0, C1 and F5 to FF start nothing.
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

bool IsValidUtf8(std::string_view s)
{
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = Utf8SequenceLength(s, i);
        if (n == 0)
            return false;
        i += n;
    }
    return true;
}

std::string ValidUtf8(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    ForEachCharacter(s, [&](std::string_view c) { out += c; });
    return out;
}

}  // namespace zelm::text
