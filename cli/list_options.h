// The command line of zelm-list.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "edit/track_edits.h"
#include "catalogue/search_geometry.h"
#include "geo/datum.h"
#include "cli/fd_sink.h"
#include "formats/format_registry.h"
#include "formats/html_writer.h"

namespace zelm::cli {

// The picture's size for --format=svg.
struct PictureSize {
    int width = 0;
    int height = 0;
};

// The command line, parsed and checked.
struct ListOptions {
    const formats::OutputFormat* format = &formats::DefaultOutputFormat();  // --format, never null
    std::optional<Encoding> encoding;       // --encoding, when given
    std::optional<geo::Datum> datum;        // --datum, when given
    std::optional<int> utcOffsetMinutes;    // --utc-offset, when given
    std::optional<PictureSize> size;        // --size, when given
    std::optional<std::string> map;         // --map: the base map's id, when given
    bool listMaps = false;                  // --list-maps: list the map sources instead
    bool full = false;                      // --full: the web page keeps every position
    // The web page's base maps, as zelm-maps found them: set by the run (never by the command line).
    std::shared_ptr<const formats::WebBaseMaps> baseMaps;
    std::optional<std::string> elevation;   // --elevation: the elevation source's id, when given
    std::optional<int> elevationTiles;      // --elevation-tiles: the most tiles heights may fetch
    // --format=pdf: maps on paper.
    std::optional<int> scale;               // --scale: the denominator (25000 for 1:25,000); 0: fit
    std::optional<std::string> paper;       // --paper: A4, A3,landscape... as given (checked)
    std::optional<double> marginMm;         // --margin: blank paper around each sheet, in mm
    std::optional<std::string> pages;       // --pages: route (the default) or grid
    std::optional<int> mapTiles;            // --map-tiles: the most tiles a sheet set may fetch
    std::vector<std::string> files;         // in order; "-" is standard input
    std::optional<std::string> outputDir;   // --output-dir: one output per input in this folder
    bool force = false;                     // --force: an output may replace an existing file
    bool inPlace = false;                   // --in-place: the edits written back over each input
    edit::EditOptions edits;                // --points, --drop, --join, --split, --name
    // The search: which of the inputs to take (folders are walked for track files).
    std::optional<catalogue::NearPlace> near;       // --near
    std::optional<catalogue::LatLonBox> within;     // --within
    std::optional<int> since;                       // --since, YYYYMMDD
    std::optional<int> until;                       // --until, YYYYMMDD
    bool withOriginals = false;                     // --with-originals: folders give kept originals too
    bool formatGiven = false;                       // --format was given (with a filter: convert the matches)
    bool print0 = false;                            // -0, --print0: the paths separated by NUL, as their bytes
    bool help = false;
    bool version = false;
    std::string error;  // why the command line is wrong; empty when it is right

    // The encoding shown: the one asked for, else UTF-8.
    Encoding Shown() const { return encoding.value_or(Encoding::Utf8); }

    // Whether a filter picks the inputs.
    bool Filtered() const { return near || within || since || until; }

    // Whether only the matching paths are printed: a filter, and no format nor folder to convert into.
    bool PathsOnly() const { return Filtered() && !formatGiven && !outputDir; }
};

// The largest picture drawn in pixels (--format=png, and any picture over a base map): at most
// this many pixels a side and kMaxRasterPixels in all (8192x8192, 256 MiB of image).
inline constexpr int kMaxRasterSide = 16384;
inline constexpr long long kMaxRasterPixels = 8192LL * 8192LL;

// The most tiles of a tile server --elevation fetches without --elevation-tiles.
inline constexpr int kDefaultElevationTiles = 200;

// The most tiles of a tile server --format=pdf fetches without --map-tiles.
inline constexpr int kDefaultMapTiles = 400;

// The paper and the margin of --format=pdf when not given, and the scale.
inline constexpr char kDefaultPaper[] = "A4";
inline constexpr double kDefaultMarginMm = 10;
inline constexpr int kDefaultScale = 25000;

// Whether heights (--elevation) apply to a format: those that place points on the Earth and are
// no picture (GPX, KML, GeoJSON, CSV, the summary).
bool TakesElevation(const formats::OutputFormat& format);

// The one-line usage text, ending in a line feed.
extern const char kListUsage[];

// The options the window (zelm) takes as zelm-list does, checked by the same code.
inline constexpr std::string_view kSharedOptions[] = {"--map", "--datum", "--near"};

// Parses one of kSharedOptions, `name` without its value, into `options` as ParseListOptions
// does: false with options.error set when the value is wrong (or `name` is none of them).
bool ParseSharedOption(std::string_view name, std::string_view value, ListOptions& options);

// Parses argv. Options and files may come in any order; "--" ends the options. An option that
// does not apply to the format chosen, an unknown value or a malformed one sets `error`.
ListOptions ParseListOptions(int argc, char** argv);

}  // namespace zelm::cli
