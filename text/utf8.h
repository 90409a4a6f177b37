// UTF-8 as the whole program checks it: one definition of a well-formed sequence.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zelm::text {

// U+FFFD, which stands in for every byte that starts no well-formed sequence.
inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// Length of the well-formed UTF-8 sequence at s[i] (RFC 3629: shortest forms only, no surrogates,
// nothing past U+10FFFF), or 0 when the byte there starts none.
std::size_t Utf8SequenceLength(std::string_view s, std::size_t i);

// Calls emit(character) for each character of s as a view of its bytes, and emit(U+FFFD) for
// each byte that starts no well-formed sequence.
template <typename Emit>
void ForEachCharacter(std::string_view s, Emit&& emit)
{
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = Utf8SequenceLength(s, i);
        if (n == 0) {
            emit(kReplacementCharacter);
            ++i;
        } else {
            emit(s.substr(i, n));
            i += n;
        }
    }
}

// Whether every byte of s belongs to a well-formed sequence.
bool IsValidUtf8(std::string_view s);

// s with every byte that starts no well-formed sequence replaced by U+FFFD.
std::string ValidUtf8(std::string_view s);

}  // namespace zelm::text
