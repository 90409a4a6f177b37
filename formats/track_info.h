// What the output formats say of a track before its points: its name and its time.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "track/track_reader.h"
#include "formats/track_writer.h"

namespace zelm::formats {

// The offset --utc-offset takes by default: the loggers of this format show Japanese local time.
inline constexpr int kDefaultUtcOffsetMinutes = 9 * 60;

// Appends the UTF-8 conversion of code page 932 bytes to `out`.
using Cp932Decoder = std::function<void(std::string& out, std::string_view cp932)>;

// The name and time of a track: the data name decoded by `decode` (trailing spaces, ideographic
// spaces, line feeds and carriage returns removed), or the file's base name without a ".trc"
// extension when that leaves nothing ("stdin" for "-"); the time as UtcTime() gives it.
TrackInfo MakeTrackInfo(const track::TrackHeader& header, std::string_view path, const Cp932Decoder& decode,
                        int utcOffsetMinutes);

// The header's date and time, read as local time `utcOffsetMinutes` east of UTC, written in UTC
// as "YYYY-MM-DDTHH:MM:SSZ"; nothing unless every byte is valid BCD and they make a real date and
// time (years 0001 to 9999, also after the shift to UTC).
std::optional<std::string> UtcTime(const std::array<std::uint8_t, 7>& bcd, int utcOffsetMinutes);

// Minutes east of UTC from "+HH:MM" or "-HH:MM" (hours 00 to 23, minutes 00 to 59); nothing when
// the text has any other form.
std::optional<int> ParseUtcOffset(std::string_view text);

}  // namespace zelm::formats
