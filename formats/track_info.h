// What the output formats say of a track before its points: its name and its time.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "formats/track_writer.h"

namespace zelm::formats {

// The offset --utc-offset takes by default: the loggers of this format show Japanese local time.
inline constexpr int kDefaultUtcOffsetMinutes = 9 * 60;

// What the writers are told of a listed track: the track itself and its time in UTC.
TrackInfo MakeTrackInfo(const track::Track& track, int utcOffsetMinutes);

// A recorded time, read as local time `utcOffsetMinutes` east of UTC, written in UTC as
// "YYYY-MM-DDTHH:MM:SSZ"; nothing when it falls outside the years 0001 to 9999 in UTC.
std::optional<std::string> UtcTime(const track::RecordedTime& time, int utcOffsetMinutes);

// Minutes east of UTC from "+HH:MM" or "-HH:MM" (hours 00 to 23, minutes 00 to 59); nothing when
// the text has any other form.
std::optional<int> ParseUtcOffset(std::string_view text);

}  // namespace zelm::formats
