#include "cli/list_options.h"

#include <charconv>
#include <string_view>

#include "cli/messages.h"
#include "formats/format_registry.h"
#include "text/printable.h"
#include "formats/track_info.h"

namespace zelm::cli {

const char kListUsage[] =
    N_("usage: zelm-list [--format=FORMAT] [--encoding=utf-8|cp932] [--datum=wgs84|tokyo]\n"
    "                 [--utc-offset=+HH:MM] [--size=WxH] [--map=ID]\n"
    "                 [--elevation=ID [--elevation-tiles=N]]\n"
    "                 [--output-dir=DIR [--force]] FILE...\n"
    "       zelm-list --list-maps\n");

namespace {

// The largest picture side --size takes, in pixels.
constexpr int kMaxPictureSide = 100000;

std::string Quoted(std::string_view value)
{
    // Appended piece by piece: GCC 12 warns wrongly (-Wrestrict) about "'" + std::string.
    std::string quoted(1, '\'');
    quoted += text::Printable(value);
    quoted += '\'';
    return quoted;
}

bool ParseFormat(std::string_view value, ListOptions& options)
{
    if (const formats::OutputFormat* format = formats::FindOutputFormat(value)) {
        options.format = format;
        return true;
    }
    std::string names;
    for (const formats::OutputFormat& format : formats::OutputFormats())
        names += (names.empty() ? "" : ", ") + std::string(format.name);
    // The names in a message of their own, which a language may put them into as it needs.
    std::string choices = _(" (%s)");
    if (const std::size_t at = choices.find("%s"); at != std::string::npos)
        choices.replace(at, 2, names);
    options.error = _("unknown format ") + Quoted(value) + choices;
    return false;
}

bool ParseEncoding(std::string_view value, ListOptions& options)
{
    if (value == "utf-8" || value == "utf8" || value == "UTF-8") {
        options.encoding = Encoding::Utf8;
    } else if (value == "cp932" || value == "CP932" || value == "shift-jis" || value == "sjis") {
        options.encoding = Encoding::Cp932;
    } else {
        options.error = _("unknown encoding ") + Quoted(value) + _(" (utf-8 or cp932)");
        return false;
    }
    return true;
}

bool ParseDatum(std::string_view value, ListOptions& options)
{
    if (value == "wgs84") {
        options.datum = geo::Datum::Wgs84;
    } else if (value == "tokyo") {
        options.datum = geo::Datum::Tokyo;
    } else {
        options.error = _("unknown datum ") + Quoted(value) + _(" (wgs84 or tokyo)");
        return false;
    }
    return true;
}

bool ParseOutputDir(std::string_view value, ListOptions& options)
{
    if (value.empty()) {
        options.error = _("--output-dir needs a folder");
        return false;
    }
    options.outputDir = std::string(value);
    return true;
}

bool ParseOffset(std::string_view value, ListOptions& options)
{
    options.utcOffsetMinutes = formats::ParseUtcOffset(value);
    if (!options.utcOffsetMinutes)
        options.error = _("malformed UTC offset ") + Quoted(value) + _(" (+HH:MM or -HH:MM)");
    return options.utcOffsetMinutes.has_value();
}

bool ParseSide(std::string_view text, int& side)
{
    if (text.empty() || text.size() > 6)
        return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), side);
    return ec == std::errc() && end == text.data() + text.size() && side >= 1 && side <= kMaxPictureSide;
}

bool ParseSize(std::string_view value, ListOptions& options)
{
    const std::size_t x = value.find('x');
    PictureSize size;
    if (x == std::string_view::npos || !ParseSide(value.substr(0, x), size.width) ||
        !ParseSide(value.substr(x + 1), size.height)) {
        options.error = _("malformed size ") + Quoted(value) + _(" (WIDTHxHEIGHT in pixels, such as 800x600)");
        return false;
    }
    options.size = size;
    return true;
}

bool ParseMap(std::string_view value, ListOptions& options)
{
    // An id is a file's base name: no folder, nothing hidden.
    if (value.empty() || value.find('/') != std::string_view::npos || value.front() == '.') {
        options.error = _("malformed map id ") + Quoted(value) + _(" (zelm-list --list-maps lists them)");
        return false;
    }
    options.map = std::string(value);
    return true;
}

bool ParseElevation(std::string_view value, ListOptions& options)
{
    if (value.empty() || value.find('/') != std::string_view::npos || value.front() == '.') {
        options.error = _("malformed elevation source id ") + Quoted(value) + _(" (zelm-list --list-maps lists them)");
        return false;
    }
    options.elevation = std::string(value);
    return true;
}

bool ParseElevationTiles(std::string_view value, ListOptions& options)
{
    int n = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    if (value.empty() || ec != std::errc() || end != value.data() + value.size() || n < 1) {
        options.error = _("malformed tile count ") + Quoted(value) + _(" (a whole number from 1)");
        return false;
    }
    options.elevationTiles = n;
    return true;
}

// An option that takes a value, as --name=VALUE or --name VALUE.
struct ValueOption {
    std::string_view name;
    bool (*parse)(std::string_view, ListOptions&);
};

constexpr ValueOption kValueOptions[] = {
    {"--format", ParseFormat},  {"--encoding", ParseEncoding}, {"--datum", ParseDatum},
    {"--utc-offset", ParseOffset}, {"--size", ParseSize}, {"--map", ParseMap},
    {"--output-dir", ParseOutputDir}, {"--elevation-tiles", ParseElevationTiles}, {"--elevation", ParseElevation},
};

// Options that only some formats take, and --force without a folder to write into.
void CheckCombination(ListOptions& options)
{
    const formats::OutputFormat& f = *options.format;
    if (options.encoding && !f.takesEncoding)
        options.error = _("--encoding applies only to --format=listing and --format=summary; the other formats are UTF-8");
    else if (options.datum && !f.takesDatum)
        options.error = _("--datum does not apply to the listing, which shows the file's own values");
    else if (options.utcOffsetMinutes && !f.takesDatum)
        options.error = _("--utc-offset does not apply to the listing, which shows the file's own date");
    else if (options.size && !f.takesSize)
        options.error = _("--size applies only to the pictures, --format=svg and --format=png");
    else if (options.map && !f.takesMap)
        options.error = _("--map applies only to the pictures, --format=svg and --format=png");
    else if (options.force && !options.outputDir)
        options.error = _("--force applies only to --output-dir");
    else if (options.elevation && !TakesElevation(f))
        options.error = _("--elevation applies only to gpx, kml, geojson, csv and summary");
    else if (options.elevationTiles && !options.elevation)
        options.error = _("--elevation-tiles applies only to --elevation");
}

}  // namespace

bool TakesElevation(const formats::OutputFormat& format) { return format.takesDatum && !format.takesSize; }

ListOptions ParseListOptions(int argc, char** argv)
{
    ListOptions options;
    bool onlyFiles = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (onlyFiles || arg.size() < 2 || arg[0] != '-') {
            options.files.emplace_back(arg);
            continue;
        }
        if (arg == "--") {
            onlyFiles = true;
            continue;
        }
        if (arg == "--help" || arg == "-h") {
            options.help = true;
            continue;
        }
        if (arg == "--version") {
            options.version = true;
            continue;
        }
        if (arg == "--list-maps") {
            options.listMaps = true;
            continue;
        }
        if (arg == "--force") {
            options.force = true;
            continue;
        }
        const ValueOption* option = nullptr;
        std::string_view value;
        for (const ValueOption& o : kValueOptions) {
            if (arg == o.name) {
                if (i + 1 == argc) {
                    options.error = _("option '") + std::string(o.name) + _("' needs a value");
                    return options;
                }
                option = &o;
                value = argv[++i];
                break;
            }
            if (arg.starts_with(o.name) && arg.size() > o.name.size() && arg[o.name.size()] == '=') {
                option = &o;
                value = arg.substr(o.name.size() + 1);
                break;
            }
        }
        if (!option) {
            options.error = _("unknown option ") + Quoted(arg);
            return options;
        }
        if (!option->parse(value, options))
            return options;
    }
    if (options.help || options.version)
        return options;
    if (options.listMaps) {
        if (!options.files.empty() || options.map || options.size || options.datum || options.encoding ||
            options.utcOffsetMinutes || options.outputDir || options.force || options.elevation ||
            options.elevationTiles ||
            options.format != &formats::DefaultOutputFormat())
            options.error = _("--list-maps takes no FILE and no other option");
        return options;
    }
    CheckCombination(options);
    if (options.error.empty() && options.files.empty())
        options.error = _("no FILE given");
    return options;
}

}  // namespace zelm::cli
