// Numbers as text: fixed decimals without locale or exponent, built from integers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zelm::formats {

// Room that WriteScaled, WriteFixed and WriteUnsigned need at most.
inline constexpr std::size_t kMaxNumberChars = 24;

// Degrees times 10^7, rounded to the nearest integer: the 7-decimal value. A stored coordinate
// (a count of 1/28800 degree) never lies halfway between two such values, so this gives the same
// digits as exact rational rounding. Every latitude and longitude (up to 214 degrees) fits in 32
// bits this way.
std::int32_t ScaleDegrees(double degrees);

// Writes scaled / 10^decimals with exactly `decimals` decimals ("-0.5" never "-.5", no "-0.000");
// returns the end.
char* WriteScaled(char* out, std::int64_t scaled, int decimals);

// Writes value rounded to `decimals` decimals (0 to 9); returns the end. Magnitudes beyond
// 10^18 / 10^decimals are clamped there, and a value that is not finite is written as 0.
char* WriteFixed(char* out, double value, int decimals);

// Writes an unsigned integer in decimal; returns the end.
char* WriteUnsigned(char* out, std::uint64_t value);

}  // namespace zelm::formats
