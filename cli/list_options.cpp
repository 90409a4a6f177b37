/*
 * Turns zelm-list's command line into a ListOptions and checks that the chosen options fit the
 * chosen output format. ParseListOptions walks argv: bare words, and every word after "--", become
 * files; flags set booleans; and options that take a value are looked up in kValueOptions and
 * handed to their parser. Each parser fills its field, or writes options.error and returns false.
 * The first error ends the walk, and a non-empty options.error is how a caller sees failure. Once
 * the walk ends, --help and --version return at once, --list-maps must stand alone, and
 * CheckCombination reports at most one conflict between the options and the format.
 */
#include "cli/list_options.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <string>
#include <cstdio>
#include <string_view>

#include "cli/messages.h"
#include "cli/search_options.h"
#include "track/cp932.h"
#include "track/trc_writer.h"
#include "formats/format_registry.h"
#include "text/printable.h"
#include "formats/track_info.h"
#include "map/print_layout.h"

namespace zelm::cli {

// N_ marks the text for the message catalogue without translating it here, so the array is a plain
// constant that can be translated wherever it is used.
const char kListUsage[] =
    N_("usage: zelm-list [--format=FORMAT] [--encoding=utf-8|cp932] [--datum=wgs84|tokyo]\n"
    "                 [--utc-offset=+HH:MM] [--size=WxH] [--map=ID] [--full]\n"
    "                 [--points=RANGES] [--drop=KINDS] [--join]\n"
    "                 [--split=gap:M|every:N] [--name=TEXT]\n"
    "                 [--elevation=ID [--elevation-tiles=N]]\n"
    "                 [--scale=N|fit] [--paper=SIZE[,landscape|,portrait]] [--margin=MM]\n"
    "                 [--pages=route|grid] [--map-tiles=N]\n"
"                 [--output-dir=DIR [--force] | --in-place]\n"
    "                 [--near=LAT,LON[,METRES]] [--within=S,W,N,E]\n"
    "                 [--since=YYYY-MM-DD] [--until=YYYY-MM-DD] [--with-originals] [-0]\n"
    "                 FILE|FOLDER...\n"
    "       zelm-list --list-maps\n");

namespace {

// The largest picture side --size takes, in pixels.
constexpr int kMaxPictureSide = 100000;

// Every error message that echoes a user's value goes through here, so the value shows between
// single quotes, passed through text::Printable first.
std::string Quoted(std::string_view value)
{
    // Appended piece by piece: GCC 12 warns wrongly (-Wrestrict) about "'" + std::string.
    std::string quoted(1, '\'');
    quoted += text::Printable(value);
    quoted += '\'';
    return quoted;
}

// On failure options.format is left as it was, and the message lists every registered format name
// joined by ", ", for example "a, b, c" for three formats.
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
    // A translation may move or drop the %s; if it drops it, the names are simply left out and the
    // translated piece is used as it stands.
    if (const std::size_t at = choices.find("%s"); at != std::string::npos)
        choices.replace(at, 2, names);
    options.error = _("unknown format ") + Quoted(value) + choices;
    return false;
}

bool ParseEncoding(std::string_view value, ListOptions& options)
{
    // Only these exact spellings are accepted; the comparison is case-sensitive, so "Utf-8" is an
    // error.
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

// Only the two lower-case names are taken; the datum stays unset when --datum is not given.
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

// An empty value ("--output-dir=") is refused here so that later code never sees an empty folder
// name.
bool ParseOutputDir(std::string_view value, ListOptions& options)
{
    if (value.empty()) {
        options.error = _("--output-dir needs a folder");
        return false;
    }
    options.outputDir = std::string(value);
    return true;
}

// The result is stored even when parsing fails, which clears any earlier offset, but the false
// return ends the whole parse anyway.
bool ParseOffset(std::string_view value, ListOptions& options)
{
    options.utcOffsetMinutes = formats::ParseUtcOffset(value);
    if (!options.utcOffsetMinutes)
        options.error = _("malformed UTC offset ") + Quoted(value) + _(" (+HH:MM or -HH:MM)");
    return options.utcOffsetMinutes.has_value();
}

// The six-character cap keeps from_chars far from int overflow. A sign, any trailing text, 0 and
// anything above kMaxPictureSide all fail: "800" passes, "0" and "100001" do not, and "-5" parses
// but fails the range check.
bool ParseSide(std::string_view text, int& side)
{
    if (text.empty() || text.size() > 6)
        return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), side);
    return ec == std::errc() && end == text.data() + text.size() && side >= 1 && side <= kMaxPictureSide;
}

bool ParseSize(std::string_view value, ListOptions& options)
{
    // The split is at the first 'x'. "800x600" gives "800" and "600", while "800x600x2" leaves
    // "600x2" for the height, which ParseSide rejects because the digits stop before the end.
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

// Rejects "", "a/b", ".." and ".hidden", so the id can only name a file directly inside whatever
// folder it is looked up in.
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

// The ranges are only checked here; options.edits.points keeps the text exactly as the user typed
// it, not the parsed result.
bool ParsePoints(std::string_view value, ListOptions& options)
{
    if (!edit::ParsePointRanges(value)) {
        options.error = _("malformed point ranges ") + Quoted(value) +
                        _(" (point numbers from 1 and ranges, such as 10-20,50,398-)");
        return false;
    }
    options.edits.points = std::string(value);
    return true;
}

// Unlike --points, the parsed rules are stored, so the text is not read again later.
bool ParseDrop(std::string_view value, ListOptions& options)
{
    Result<edit::DropRules> rules = edit::ParseDropRules(value);
    if (!rules) {
        options.error = _("malformed --drop ") + Quoted(value) +
                        _(" (nofix, offearth, dups, spikes[:M], still[:R[:N]], separated by commas)");
        return false;
    }
    options.edits.drop = *rules;
    return true;
}

// A value starting with "every:" is parsed only as a point count; anything else goes to
// ParseSplitRule. Each branch resets the other field, so at most one of splitEvery and
// splitGapMetres is ever set.
bool ParseSplit(std::string_view value, ListOptions& options)
{
    // One rule: a second --split takes the place of the first.
    if (value.starts_with("every:")) {
        Result<std::uint32_t> points = edit::ParseSplitEvery(value);
        if (!points) {
            options.error = _("malformed --split ") + Quoted(value) + _(" (every:N, N points from 2 to 65535)");
            return false;
        }
        options.edits.splitEvery = *points;
        options.edits.splitGapMetres.reset();
        return true;
    }
    Result<double> metres = edit::ParseSplitRule(value);
    if (!metres) {
        options.error = _("malformed --split ") + Quoted(value) + _(" (gap:M, M metres; or every:N, N points)");
        return false;
    }
    options.edits.splitGapMetres = *metres;
    options.edits.splitEvery.reset();
    return true;
}

// Converting UTF-8 to CP932 and back finds characters CP932 lacks, because they do not survive the
// round trip. The byte limit is then checked on the CP932 form, where a kanji takes two bytes, so
// ten kanji already fill 20 bytes. The stored name is the CP932 bytes, not the UTF-8 text.
bool ParseName(std::string_view value, ListOptions& options)
{
    // The command line is UTF-8; the format holds code page 932.
    track::Cp932Converter converter;
    std::string cp932, back;
    converter.AppendCp932(cp932, value);
    converter.AppendUtf8(back, cp932);
    if (back != value) {
        options.error = _("the name ") + Quoted(value) + _(" holds characters that Shift-JIS (code page 932) lacks");
        return false;
    }
    if (cp932.size() > track::kDataNameField) {
        options.error = _("the name ") + Quoted(value) + WithCount(_(" is %u bytes in Shift-JIS; a track file holds at most 20"),
                                                                  static_cast<unsigned>(cp932.size()));
        return false;
    }
    if (!track::CheckDataName(cp932)) {
        options.error = _("the name ") + Quoted(value) + _(" holds a line feed or a NUL, which would end it early");
        return false;
    }
    options.edits.name = std::move(cp932);
    return true;
}

// Uses the same id rules as --map: not empty, no '/', no leading '.'.
bool ParseElevation(std::string_view value, ListOptions& options)
{
    if (value.empty() || value.find('/') != std::string_view::npos || value.front() == '.') {
        options.error = _("malformed elevation source id ") + Quoted(value) + _(" (zelm-list --list-maps lists them)");
        return false;
    }
    options.elevation = std::string(value);
    return true;
}

// Any whole number from 1 upwards is taken; there is no upper bound. from_chars overflow gives an
// error code, so a huge count is rejected rather than wrapped.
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

// "fit" is stored as scale 0. Otherwise an optional "1:" prefix is dropped and every comma
// removed, so "1:25,000" becomes "25000", giving 25000. Because commas are removed anywhere,
// "2,5000" also reads as 25000. An int overflow in from_chars fails the error-code test.
bool ParseScale(std::string_view value, ListOptions& options)
{
    if (value == "fit") {
        options.scale = 0;
        return true;
    }
    // "1:25000" and "25,000" are read as the denominator too.
    std::string digits;
    std::string_view rest = value.starts_with("1:") ? value.substr(2) : value;
    for (const char c : rest)
        if (c != ',')
            digits += c;
    int n = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || n < map::kMinScale ||
        n > map::kMaxScale) {
        options.error = _("malformed scale ") + Quoted(value) +
                        _(" (the denominator, such as 25000 for 1:25,000, from 500 to 10000000, or fit)");
        return false;
    }
    options.scale = n;
    return true;
}

// The paper is validated here but kept as text; CheckCombination parses it again to find the
// largest margin.
bool ParsePaperOption(std::string_view value, ListOptions& options)
{
    if (!map::ParsePaper(value)) {
        options.error = _("unknown paper ") + Quoted(value) +
                        _(" (A4, A3, B4, B5, A5 or letter, then ,landscape or ,portrait if fixed)");
        return false;
    }
    options.paper = std::string(value);
    return true;
}

// from_chars accepts "nan" and "inf"; !(mm >= 0) refuses NaN and negatives, and mm > 100 refuses
// infinity.
bool ParseMargin(std::string_view value, ListOptions& options)
{
    double mm = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), mm);
    if (value.empty() || ec != std::errc() || end != value.data() + value.size() || !(mm >= 0) || mm > 100) {
        options.error = _("malformed margin ") + Quoted(value) + _(" (millimetres, such as 10)");
        return false;
    }
    options.marginMm = mm;
    return true;
}

bool ParsePages(std::string_view value, ListOptions& options)
{
    if (value != "route" && value != "grid") {
        options.error = _("unknown page layout ") + Quoted(value) + _(" (route or grid)");
        return false;
    }
    options.pages = std::string(value);
    return true;
}

bool ParseMapTiles(std::string_view value, ListOptions& options)
{
    int n = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    if (value.empty() || ec != std::errc() || end != value.data() + value.size() || n < 1) {
        options.error = _("malformed tile count ") + Quoted(value) + _(" (a whole number from 1)");
        return false;
    }
    options.mapTiles = n;
    return true;
}

// An option that takes a value, as --name=VALUE or --name VALUE.
struct ValueOption {
    // Matched either exactly, with the value taken from the next argument, or as a prefix followed
    // directly by '='.
    std::string_view name;
    // Returns false only after it has written options.error, which ParseListOptions relies on when
    // it stops.
    bool (*parse)(std::string_view, ListOptions&);
};

// The '=' must come right after the name, so "--elevation-tiles=3" never matches "--elevation",
// whatever the order of the entries.
constexpr ValueOption kValueOptions[] = {
    {"--format", ParseFormat},  {"--encoding", ParseEncoding}, {"--datum", ParseDatum},
    {"--utc-offset", ParseOffset}, {"--size", ParseSize}, {"--map", ParseMap},
    {"--output-dir", ParseOutputDir}, {"--elevation-tiles", ParseElevationTiles}, {"--elevation", ParseElevation},
    {"--points", ParsePoints}, {"--drop", ParseDrop}, {"--split", ParseSplit}, {"--name", ParseName},
    {"--near", ParseNear}, {"--within", ParseWithin}, {"--since", ParseSince}, {"--until", ParseUntil},
    {"--scale", ParseScale}, {"--paper", ParsePaperOption}, {"--margin", ParseMargin}, {"--pages", ParsePages},
    {"--map-tiles", ParseMapTiles},
};

// A number as %g writes it.
std::string NumberText(double value)
{
    // %g gives at most six significant digits, so 12.5 prints as "12.5" and 150 as "150"; 32 bytes
    // hold any double in that form.
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// YYYY-MM-DD of a day held as YYYYMMDD.
std::string DayText(int day)
{
    char text[16];
    // The year is day / 10000, the month the hundreds pair, and the day of the month the last two
    // digits.
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", day / 10000, day / 100 % 100, day % 100);
    return text;
}

// Options that only some formats take, and --force without a folder to write into.
void CheckCombination(ListOptions& options)
{
    // Dereferences options.format, so it relies on ParseListOptions never leaving that pointer
    // null.
    const formats::OutputFormat& f = *options.format;
    // The formats that hold one track: the track file, and the listing (which has no frame
    // around several tracks but their files).
    const bool oneTrack = f.name == "trc" || f.name == "listing";
    // With --in-place only the three checks below run, and at most one of them sets an error.
    if (options.inPlace) {
        // Track files written back over themselves: the edits that keep one track to one file.
        if (options.edits.join || options.edits.splitGapMetres || options.edits.splitEvery)
            options.error = _("--in-place writes each track back to its own file: --join and --split make other files; use --output-dir");
        else if (!options.edits.Any())
            options.error = _("--in-place needs an edit: --points, --drop or --name");
        else if (options.formatGiven || options.outputDir || options.force || options.elevation || options.map ||
                 options.size || options.encoding || options.utcOffsetMinutes)
            options.error = _("--in-place writes track files back and takes no --format, --output-dir, --force, --elevation, --map, --size, --encoding or --utc-offset");
        // The format checks below do not apply to files written back in place, so they are
        // skipped.
        return;
    }
    // The checks form one else-if chain, so only the first conflict in this order is reported, and
    // a later one shows only after that one is fixed.
    if (options.encoding && !f.takesEncoding)
        options.error = _("--encoding applies only to --format=listing and --format=summary; the other formats are UTF-8");
    // Edited tracks with heights are one document: zelm-maps edits them, then asks their heights.
    else if (options.edits.Any() && options.elevation && options.outputDir)
        options.error = _("--elevation together with --points, --drop, --join, --split or --name writes one document to standard output; leave out --output-dir");
    else if (options.edits.Any() && (f.make == nullptr || (options.map && f.name != "html")))
        options.error = _("--points, --drop, --join, --split and --name do not apply to pictures drawn over a map or as PNG");
    else if ((options.edits.splitGapMetres || options.edits.splitEvery) && oneTrack && !options.outputDir)
        options.error = _("--split makes several tracks: --format=") + std::string(f.name) +
                        _(" needs --output-dir, which names them BASE-1, BASE-2, ...");
    else if (f.name == "trc" && options.files.size() > 1 && !options.edits.join && !options.outputDir)
        options.error = _("--format=trc writes one track: give one FILE, --join, or --output-dir");
    // The datum places the points the rules measure, even for the formats that show stored values.
    else if (options.datum && f.name == "trc" && !options.edits.Geographic())
        options.error = _("--datum applies to --format=trc only with --drop=spikes, --drop=still or --split, whose distances it measures");
    else if (options.datum && !f.takesDatum && !options.edits.Geographic() && !options.PathsOnly())
        options.error = _("--datum does not apply to the listing, which shows the file's own values");
    else if (options.utcOffsetMinutes && !f.takesDatum)
        options.error = _("--utc-offset does not apply to the listing, which shows the file's own date");
    else if (options.size && !f.takesSize)
        options.error = _("--size applies only to the pictures, --format=svg and --format=png");
    else if (options.map && !f.takesMap)
        options.error = _("--map applies only to the pictures, --format=svg, --format=png and --format=pdf, and to --format=html");
    else if (options.full && f.name != "html")
        options.error = _("--full applies only to --format=html");
    else if ((options.scale || options.paper || options.marginMm || options.pages || options.mapTiles) &&
             f.name != "pdf")
        options.error = _("--scale, --paper, --margin, --pages and --map-tiles apply only to --format=pdf");
    else if (options.marginMm &&
             *options.marginMm > map::MaxMargin(*map::ParsePaper(options.paper.value_or(kDefaultPaper))))
        options.error = _("--margin=") + NumberText(*options.marginMm) +
                        _(" leaves no room for the map on that paper");
    else if (options.size && (f.name == "png" || options.map) &&
             (options.size->width > kMaxRasterSide || options.size->height > kMaxRasterSide ||
              static_cast<long long>(options.size->width) * options.size->height > kMaxRasterPixels))
        options.error = _("--size=") + std::to_string(options.size->width) + "x" + std::to_string(options.size->height) +
                        _(" is larger than a picture drawn in pixels may be: at most 16384 pixels a side and"
                          " 67108864 pixels in all (such as 8192x8192)");
    else if (options.force && !options.outputDir)
        options.error = _("--force applies only to --output-dir");
    else if (options.elevation && !TakesElevation(f))
        options.error = _("--elevation applies only to gpx, kml, geojson, csv and summary");
    else if (options.elevationTiles && !options.elevation)
        options.error = _("--elevation-tiles applies only to --elevation");
    else if (options.since && options.until && *options.since > *options.until)
        options.error = "--since=" + DayText(*options.since) + _(" is after --until=") + DayText(*options.until) +
                        _(": no track could match");
    else if (options.print0 && !options.PathsOnly())
        options.error = _("-0 applies only to the paths a search prints (--near, --within, --since or --until without --format)");
}

}  // namespace

// The name must appear both in kValueOptions and in kSharedOptions, and it is compared with its
// leading dashes, such as "--near". Any other name is reported as unknown, even when zelm-list
// itself accepts it.
bool ParseSharedOption(std::string_view name, std::string_view value, ListOptions& options)
{
    for (const ValueOption& o : kValueOptions) {
        if (o.name == name && std::find(std::begin(kSharedOptions), std::end(kSharedOptions), name) != std::end(kSharedOptions))
            return o.parse(value, options);
    }
    options.error = _("unknown option ") + Quoted(name);
    return false;
}

// A format gets heights when it takes a datum but not a picture size; the flags of each format
// decide this, not its name.
bool TakesElevation(const formats::OutputFormat& format) { return format.takesDatum && !format.takesSize; }

ListOptions ParseListOptions(int argc, char** argv)
{
    ListOptions options;
    bool onlyFiles = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // A word shorter than two characters, such as "-", counts as a file; the header treats "-"
        // as standard input.
        if (onlyFiles || arg.size() < 2 || arg[0] != '-') {
            options.files.emplace_back(arg);
            continue;
        }
        if (arg == "--") {
            onlyFiles = true;
            continue;
        }
        // Flags may repeat and may appear between files; each one only sets a boolean.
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
        if (arg == "--full") {
            options.full = true;
            continue;
        }
        if (arg == "--force") {
            options.force = true;
            continue;
        }
        if (arg == "--in-place") {
            options.inPlace = true;
            continue;
        }
        if (arg == "--with-originals") {
            options.withOriginals = true;
            continue;
        }
        if (arg == "-0" || arg == "--print0") {
            options.print0 = true;
            continue;
        }
        if (arg == "--join") {
            options.edits.join = true;
            continue;
        }
        // Each entry is tried in turn until one matches exactly or as name=value.
        const ValueOption* option = nullptr;
        std::string_view value;
        for (const ValueOption& o : kValueOptions) {
            if (arg == o.name) {
                // A name given last, with nothing after it, is an error. Otherwise the next word
                // is always taken as the value, even one starting with '-', so "--name -x" names
                // the track "-x".
                if (i + 1 == argc) {
                    options.error = _("option '") + std::string(o.name) + _("' needs a value");
                    return options;
                }
                option = &o;
                value = argv[++i];
                break;
            }
            // "--size=800x600" gives "800x600", while "--size=" gives an empty value, which each
            // parser must refuse itself.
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
        // The parser has already set options.error, so parsing stops here and the options are
        // returned as they stand.
        if (!option->parse(value, options))
            return options;
        // Lets the --in-place check tell an explicit --format from the default one.
        if (option->parse == ParseFormat)
            options.formatGiven = true;
    }
    // Help and version skip every later check, including the one for a missing FILE.
    if (options.help || options.version)
        return options;
    // --list-maps must stand alone; a format other than the default one also counts as another
    // option.
    if (options.listMaps) {
        if (!options.files.empty() || options.map || options.size || options.datum || options.encoding ||
            options.utcOffsetMinutes || options.outputDir || options.force || options.edits.Any() || options.Filtered() ||
            options.withOriginals || options.elevation || options.elevationTiles || options.print0 || options.full ||
            options.scale || options.paper || options.marginMm || options.pages || options.mapTiles ||
            options.format != &formats::DefaultOutputFormat())
            options.error = _("--list-maps takes no FILE and no other option");
        return options;
    }
    // The missing-FILE error is set only when CheckCombination reported nothing, so a user sees
    // one error at a time.
    CheckCombination(options);
    if (options.error.empty() && options.files.empty())
        options.error = _("no FILE given");
    return options;
}

}  // namespace zelm::cli
