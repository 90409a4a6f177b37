// Pieces of what is typed on the command line: lists, whole numbers and metres.
#pragma once

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace zelm::edit::typed {

// The pieces of `text` between each `separator` (one piece when there is none).
inline std::vector<std::string_view> SplitOn(std::string_view text, char separator)
{
    std::vector<std::string_view> pieces;
    for (;;) {
        const std::size_t at = text.find(separator);
        pieces.push_back(text.substr(0, at));
        if (at == std::string_view::npos)
            return pieces;
        text.remove_prefix(at + 1);
    }
}

// A whole number of digits only, as it fits in 32 bits.
inline std::optional<std::uint32_t> Number(std::string_view text)
{
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Metres: a finite number over 0, digits with at most one point.
inline std::optional<double> Metres(std::string_view text)
{
    if (text.empty() ||
        !std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; }))
        return std::nullopt;
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value) || value <= 0)
        return std::nullopt;
    return value;
}

// Metres as Metres() reads them back to the same value: the shortest decimal, never an exponent.
inline std::string MetresText(double metres)
{
    char text[400];
    const auto [end, error] = std::to_chars(text, text + sizeof text, metres, std::chars_format::fixed);
    return error == std::errc() ? std::string(text, end) : std::string();
}

// An error that quotes the piece not understood: `what "piece"`.
inline Error Quoting(const std::string& what, std::string_view piece)
{
    return Error{what + " \"" + std::string(piece) + "\""};
}

}  // namespace zelm::edit::typed
