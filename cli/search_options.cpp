/*
 * Turns the values of zelm-list's place and date filters into fields of ListOptions. Any filter
 * given a second time, or any malformed value, sets options.error and returns false. Each parser
 * first checks that its field is still unset, then parses the value. Places are read through
 * Numbers, which reads comma-separated decimals with std::from_chars, and dates through
 * catalogue::ParseDay. A place field is written only after its whole value has passed every check.
 */
#include "cli/search_options.h"

#include <charconv>
#include <cmath>
#include <vector>

#include "cli/list_options.h"
#include "cli/messages.h"
#include "text/printable.h"

namespace zelm::cli {
namespace {

// Numbers separated by commas, in the C locale's notation whatever the locale.
std::optional<std::vector<double>> Numbers(std::string_view value)
{
    std::vector<double> numbers;
    while (true) {
        const std::size_t comma = value.find(',');
        const std::string_view part = value.substr(0, comma);
        double v = 0;
        // std::from_chars ignores the locale, so "38.5" reads as a number even where the decimal
        // mark is a comma. Requiring end to reach the part's end refuses trailing text such as
        // "38.5x". An empty part, as in "1,,2" or a trailing comma, fails too, and isfinite
        // refuses the infinities and NaN that from_chars would accept.
        const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), v);
        if (part.empty() || ec != std::errc() || end != part.data() + part.size() || !std::isfinite(v))
            return std::nullopt;
        numbers.push_back(v);
        if (comma == std::string_view::npos)
            return numbers;
        // Skips the comma itself: "38.2,140.8" yields "38.2", then "140.8", which has no comma and
        // ends the list.
        value.remove_prefix(comma + 1);
    }
}

bool Latitude(double v) { return v >= -90 && v <= 90; }
bool Longitude(double v) { return v >= -180 && v <= 180; }

// Wraps the value in single quotes for error messages, after passing it through text::Printable.
std::string Quoted(std::string_view value)
{
    std::string quoted(1, '\'');
    quoted += text::Printable(value);
    quoted += '\'';
    return quoted;
}

// A filter given twice would read as "either" and take only the last: refused.
bool GivenBefore(bool given, std::string_view name, ListOptions& options)
{
    // The error is set only when the filter was given before; the caller stops on the true this
    // returns.
    if (given)
        options.error = std::string(name) + _(" is given twice; a search takes one of each filter");
    return given;
}

}  // namespace

bool ParseNear(std::string_view value, ListOptions& options)
{
    if (GivenBefore(options.near.has_value(), "--near", options))
        return false;
    const auto n = Numbers(value);
    // Two numbers are a point, and a third is a distance from 0 to 20,000,000 metres.
    // "38.2601,140.8824" leaves metres at NearPlace's own value, while a fourth number or a
    // latitude of 91 is refused.
    if (!n || n->size() < 2 || n->size() > 3 || !Latitude((*n)[0]) || !Longitude((*n)[1]) ||
        (n->size() == 3 && !((*n)[2] >= 0 && (*n)[2] <= 20000000))) {
        options.error = _("malformed place ") + Quoted(value) +
                        _(" (LATITUDE,LONGITUDE[,METRES] in decimal degrees, such as 38.2601,140.8824,50)");
        return false;
    }
    catalogue::NearPlace near;
    near.place = {(*n)[0], (*n)[1]};
    if (n->size() == 3)
        near.metres = (*n)[2];
    options.near = near;
    return true;
}

bool ParseWithin(std::string_view value, ListOptions& options)
{
    if (GivenBefore(options.within.has_value(), "--within", options))
        return false;
    const auto n = Numbers(value);
    if (!n || n->size() != 4 || !Latitude((*n)[0]) || !Longitude((*n)[1]) || !Latitude((*n)[2]) ||
        !Longitude((*n)[3]) || (*n)[0] > (*n)[2]) {
        // West east of east is a box across the 180th meridian; south north of north is no box.
        options.error = _("malformed box ") + Quoted(value) +
                        _(" (SOUTH,WEST,NORTH,EAST in decimal degrees, south below north)");
        return false;
    }
    options.within = catalogue::LatLonBox{(*n)[0], (*n)[1], (*n)[2], (*n)[3]};
    return true;
}

namespace {

bool ParseDate(std::string_view value, std::optional<int>& day, ListOptions& options)
{
    day = catalogue::ParseDay(value);
    if (!day)
        options.error = _("malformed date ") + Quoted(value) + _(" (YYYY-MM-DD, a real date)");
    return day.has_value();
}

}  // namespace

bool ParseSince(std::string_view value, ListOptions& options)
{
    // Short-circuiting checks for a repeat before parsing. ParseDate assigns the field even when
    // the date is malformed, leaving it empty, so a refused --since does not count as given.
    return !GivenBefore(options.since.has_value(), "--since", options) && ParseDate(value, options.since, options);
}
bool ParseUntil(std::string_view value, ListOptions& options)
{
    return !GivenBefore(options.until.has_value(), "--until", options) && ParseDate(value, options.until, options);
}

}  // namespace zelm::cli
