/*
 * Turns a header's local recorded time into UTC text, parses the offset option, and builds the
 * TrackInfo the writers receive; MakeTrackInfo calls UtcTime only when the header holds a time, so
 * TrackInfo::time stays empty otherwise.
 */
#include "formats/track_info.h"

#include <chrono>

#include "formats/escape.h"

namespace zelm::formats {
namespace {

// Expects 0 to 99: for 7 the tens digit is 7 / 10 = 0, giving "07".
void Write2(std::string& out, int value)
{
    out += static_cast<char>('0' + value / 10);
    out += static_cast<char>('0' + value % 10);
}

}  // namespace

std::optional<std::string> UtcTime(const track::RecordedTime& time, int utcOffsetMinutes)
{
    const std::chrono::year_month_day date{std::chrono::year(time.year),
                                           std::chrono::month(static_cast<unsigned>(time.month)),
                                           std::chrono::day(static_cast<unsigned>(time.day))};
    using namespace std::chrono;
    const sys_seconds local = sys_days(date) + hours(time.hour) + minutes(time.minute) + seconds(time.second);
    // Subtracting the minutes east of UTC gives UTC: 09:00 local at +540 is 00:00 UTC the same
    // day, while 03:00 local becomes 18:00 of the day before.
    const sys_seconds utc = local - minutes(utcOffsetMinutes);
    // floor, unlike truncation toward zero, keeps a time before the epoch on its own day, so utc -
    // day is never negative.
    const sys_days day = floor<days>(utc);
    const year_month_day utcDate(day);
    if (utcDate.year() < year(1) || utcDate.year() > year(9999))
        return std::nullopt;
    const hh_mm_ss<seconds> clock(utc - day);

    std::string out;
    out.reserve(20);
    const int y = static_cast<int>(utcDate.year());
    // The year is written as two pairs of digits, so 987 becomes "0987".
    Write2(out, y / 100);
    Write2(out, y % 100);
    out += '-';
    Write2(out, static_cast<int>(static_cast<unsigned>(utcDate.month())));
    out += '-';
    Write2(out, static_cast<int>(static_cast<unsigned>(utcDate.day())));
    out += 'T';
    Write2(out, static_cast<int>(clock.hours().count()));
    out += ':';
    Write2(out, static_cast<int>(clock.minutes().count()));
    out += ':';
    Write2(out, static_cast<int>(clock.seconds().count()));
    out += 'Z';
    return out;
}

std::optional<int> ParseUtcOffset(std::string_view text)
{
    const auto digit = [&](std::size_t i) { return text[i] >= '0' && text[i] <= '9'; };
    if (text.size() != 6 || (text[0] != '+' && text[0] != '-') || !digit(1) || !digit(2) ||
        text[3] != ':' || !digit(4) || !digit(5))
        return std::nullopt;
    const int hours = (text[1] - '0') * 10 + (text[2] - '0');
    const int minutes = (text[4] - '0') * 10 + (text[5] - '0');
    if (hours > 23 || minutes > 59)
        return std::nullopt;
    const int total = hours * 60 + minutes;
    // Example: "-05:30" gives 5 * 60 + 30 = 330, returned as -330.
    return text[0] == '-' ? -total : total;
}

TrackInfo MakeTrackInfo(const track::Track& track, int utcOffsetMinutes)
{
    TrackInfo info;
    info.track = &track;
    if (track.time)
        info.time = UtcTime(*track.time, utcOffsetMinutes);
    return info;
}

}  // namespace zelm::formats
