/*
 * Turns numbers into decimal text with integer arithmetic only. WriteFixed clamps a double and
 * rounds it to a whole count of 10^-decimals units, WriteScaled splits that count into whole and
 * fraction digits, and WriteUnsigned writes the whole part. Each writes into the caller's buffer
 * and returns the new end, so the caller must reserve room (kMaxNumberChars) first.
 */
#include "formats/decimal.h"

#include <cmath>
#include <cstring>

namespace zelm::formats {
namespace {

// Indexed by `decimals`, so only 0 to 9 decimals have an entry.
constexpr std::int64_t kPowersOfTen[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000,
                                         1000000000};

}  // namespace

std::int32_t ScaleDegrees(double degrees)
{
    // For example, 35.6812 degrees becomes 356812000.
    return static_cast<std::int32_t>(std::llround(degrees * 1e7));
}

char* WriteUnsigned(char* out, std::uint64_t value)
{
    char digits[20];
    std::size_t n = 0;
    // A do-while loop, so a value of 0 still writes "0". Digits are gathered lowest first and then
    // copied out in reverse; 20 is enough for the largest 64-bit value.
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (n > 0)
        *out++ = digits[--n];
    return out;
}

char* WriteScaled(char* out, std::int64_t scaled, int decimals)
{
    if (scaled < 0)
        *out++ = '-';
    // Through unsigned arithmetic so that the most negative value has a magnitude too.
    const std::uint64_t magnitude =
        scaled < 0 ? 0 - static_cast<std::uint64_t>(scaled) : static_cast<std::uint64_t>(scaled);
    const auto unit = static_cast<std::uint64_t>(kPowersOfTen[decimals]);
    out = WriteUnsigned(out, magnitude / unit);
    if (decimals > 0) {
        *out++ = '.';
        std::uint64_t fraction = magnitude % unit;
        // The fraction is filled from its right end, so leading zeros stay: scaled -5 with 1
        // decimal writes "-0.5", and 42 with 3 decimals writes "0.042".
        for (int i = decimals - 1; i >= 0; --i) {
            out[i] = static_cast<char>('0' + fraction % 10);
            fraction /= 10;
        }
        out += decimals;
    }
    return out;
}

char* WriteFixed(char* out, double value, int decimals)
{
    if (!std::isfinite(value))
        value = 0;
    // 10^18 keeps the scaled value inside 64 bits with room to spare.
    const double limit = 1e18 / static_cast<double>(kPowersOfTen[decimals]);
    // With 2 decimals the limit is 1e16, so the product below stays at or under 1e18.
    if (value > limit)
        value = limit;
    if (value < -limit)
        value = -limit;
    // For example, 3.14159 with 2 decimals scales to 314.159, rounds to 314, and is written as
    // "3.14".
    const std::int64_t scaled = std::llround(value * static_cast<double>(kPowersOfTen[decimals]));
    return WriteScaled(out, scaled, decimals);
}

}  // namespace zelm::formats
