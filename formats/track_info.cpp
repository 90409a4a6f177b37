#include "formats/track_info.h"

#include <chrono>

#include "formats/escape.h"

namespace zelm::formats {
namespace {

// The decimal value of a BCD byte, or nothing when a nibble is over 9.
std::optional<int> FromBcd(std::uint8_t b)
{
    const int high = b >> 4, low = b & 0x0F;
    if (high > 9 || low > 9)
        return std::nullopt;
    return high * 10 + low;
}

// Removes what pads a data name at its end: spaces (ASCII and U+3000), line feeds, carriage returns.
void TrimPadding(std::string& name)
{
    constexpr std::string_view kIdeographicSpace = "\xE3\x80\x80";
    for (;;) {
        if (!name.empty() && (name.back() == ' ' || name.back() == '\n' || name.back() == '\r')) {
            name.pop_back();
        } else if (std::string_view(name).ends_with(kIdeographicSpace)) {
            name.resize(name.size() - kIdeographicSpace.size());
        } else {
            return;
        }
    }
}

std::string BaseName(std::string_view path)
{
    if (path == "-")
        return "stdin";
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    if (const std::size_t slash = path.rfind('/'); slash != std::string_view::npos && path.size() > 1)
        path.remove_prefix(slash + 1);
    const std::string_view stem = path.substr(0, path.size() >= 4 ? path.size() - 4 : 0);
    const std::string_view extension = path.substr(stem.size());
    if (!stem.empty() && (extension == ".trc" || extension == ".TRC"))
        path = stem;
    // File names are bytes; the formats want UTF-8.
    return ValidUtf8(path);
}

void Write2(std::string& out, int value)
{
    out += static_cast<char>('0' + value / 10);
    out += static_cast<char>('0' + value % 10);
}

}  // namespace

std::optional<std::string> UtcTime(const std::array<std::uint8_t, 7>& bcd, int utcOffsetMinutes)
{
    int field[7];
    for (std::size_t i = 0; i < bcd.size(); ++i) {
        const std::optional<int> value = FromBcd(bcd[i]);
        if (!value)
            return std::nullopt;
        field[i] = *value;
    }
    const std::chrono::year_month_day date{std::chrono::year(field[0] * 100 + field[1]),
                                           std::chrono::month(static_cast<unsigned>(field[2])),
                                           std::chrono::day(static_cast<unsigned>(field[3]))};
    if (!date.ok() || date.year() < std::chrono::year(1) || field[4] > 23 || field[5] > 59 || field[6] > 59)
        return std::nullopt;

    using namespace std::chrono;
    const sys_seconds local = sys_days(date) + hours(field[4]) + minutes(field[5]) + seconds(field[6]);
    const sys_seconds utc = local - minutes(utcOffsetMinutes);
    const sys_days day = floor<days>(utc);
    const year_month_day utcDate(day);
    if (utcDate.year() < year(1) || utcDate.year() > year(9999))
        return std::nullopt;
    const hh_mm_ss<seconds> clock(utc - day);

    std::string out;
    out.reserve(20);
    const int y = static_cast<int>(utcDate.year());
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
    return text[0] == '-' ? -total : total;
}

TrackInfo MakeTrackInfo(const track::TrackHeader& header, std::string_view path, const Cp932Decoder& decode,
                        int utcOffsetMinutes)
{
    TrackInfo info;
    info.header = &header;
    info.path = std::string(path);
    if (header.signatureMatches) {
        decode(info.name, header.dataName);
        TrimPadding(info.name);
        info.time = UtcTime(header.dateTime, utcOffsetMinutes);
    }
    if (info.name.empty())
        info.name = BaseName(path);
    return info;
}

}  // namespace zelm::formats
