/*
 * Holds the fixed table of output formats and three lookups over it. Each row pairs a --format
 * name with its help text, example, file suffix, encoding, the options it accepts, its
 * FormatNeeds, a factory and a window title. The factory is a Make instantiation that builds that
 * writer over a TextSink, or nullptr for png and pdf, so callers must test `make` before calling
 * it. OutputFormats returns the whole table, FindOutputFormat searches it by name, and
 * DefaultOutputFormat returns its first row, so the listing has to stay first.
 */
#include "formats/format_registry.h"

#include "formats/csv_writer.h"
#include "formats/geojson_writer.h"
#include "formats/gpx_writer.h"
#include "formats/html_writer.h"
#include "formats/kml_writer.h"
#include "formats/listing_writer.h"
#include "formats/prefectures_writer.h"
#include "formats/summary_writer.h"
#include "formats/svg_writer.h"
#include "formats/trc_file_writer.h"

namespace zelm::formats {
namespace {

// One instantiation per writer type yields a plain function pointer that fits OutputFormat::make,
// with no capture or state.
template <typename Writer>
std::unique_ptr<TrackWriter> Make(TextSink& out)
{
    // The writer is constructed over `out`, which every writer's constructor takes by reference.
    return std::make_unique<Writer>(out);
}

// The help lines are English; zelm-list translates them through its message catalogue, whose
// extraction looks for this mark.
#define HELP(text) text

// The fields follow OutputFormat's order: name, help, example, extension, written, then
// takesEncoding, takesDatum, takesSize and takesMap, then needs, make and windowTitle. The four
// booleans depend on position alone, so a new row must keep that order. Row 0 is what
// DefaultOutputFormat returns. HELP expands to its argument unchanged, so it costs nothing at run
// time.
constexpr OutputFormat kFormats[] = {
    {"listing",
     HELP("the header block, then one line per point in degrees, minutes, seconds\n"
     "and tenths, exactly as the ZELM window shows it (the default)"),
     "zelm-list walk.trc", "txt", TextEncoding::Cp932, true, false, false, false, ListingWriter::kNeeds,
     Make<ListingWriter>, ""},
    {"gpx", HELP("GPX 1.1: one track per file"), "zelm-list --format=gpx *.trc > tracks.gpx", "gpx",
     TextEncoding::Utf8, false, true, false, false, GpxWriter::kNeeds, Make<GpxWriter>, "GPX"},
    {"kml", HELP("KML 2.2: one placemark per file"), "zelm-list --format=kml walk.trc > walk.kml", "kml",
     TextEncoding::Utf8, false, true, false, false, KmlWriter::kNeeds, Make<KmlWriter>, "KML"},
    {"geojson", HELP("GeoJSON (RFC 7946): a feature collection, one feature per file"),
     "zelm-list --format=geojson walk.trc > walk.geojson", "geojson", TextEncoding::Utf8, false, true, false,
     false, GeoJsonWriter::kNeeds, Make<GeoJsonWriter>, "GeoJSON"},
    {"csv", HELP("CSV (RFC 4180) with a header row: one row per point"), "zelm-list --format=csv walk.trc > walk.csv",
     "csv", TextEncoding::Utf8, false, true, false, false, CsvWriter::kNeeds, Make<CsvWriter>, "CSV"},
    {"summary",
     HELP("a short block per file: name, date, points, length in km, bounding box,\n"
     "first and last point"),
     "zelm-list --format=summary walk.trc", "txt", TextEncoding::Utf8, true, true, false, false, SummaryWriter::kNeeds,
     Make<SummaryWriter>, ""},
    {"svg",
     HELP("an SVG picture of the tracks with a graticule, a scale bar and a legend;\n"
     "with --map, over the base map's tiles (embedded as images)"),
     "zelm-list --format=svg --size=1200x900 walk.trc > walk.svg", "svg", TextEncoding::Utf8, false, true, true,
     true, SvgWriter::kNeeds, Make<SvgWriter>, ""},
    // A page for any browser: the base maps come from zelm-maps, the page from this writer.
    {"html",
     HELP("one self-contained web page: the tracks on a map over the base maps,\n"
     "with a list of the tracks; opens from the disk in any browser"),
     "zelm-list --format=html --map=osm *.trc > tracks.html", "html", TextEncoding::Utf8, false, true, false,
     true, HtmlWriter::kNeeds, Make<HtmlWriter>, "Web ページ (HTML)"},
    {"prefectures",
     HELP("CSV of Japan's prefectures the tracks passed through (code,name,tracks,\n"
     "first,last); over a folder, from the catalogue without reading the files"),
     "zelm-list --format=prefectures ~/logs > prefectures.csv", "csv", TextEncoding::Utf8, false, true, false,
     false, PrefecturesWriter::kNeeds, Make<PrefecturesWriter>, ""},
    // Drawn by zelm-maps with Qt, as the map window draws it; no writer here.
    {"png",
     HELP("a PNG picture of the tracks as the map window draws it, over the\n"
     "base map --map names (none without it)"),
     "zelm-list --format=png --map=gsi-std --size=1200x900 walk.trc > walk.png", "png", TextEncoding::Binary, false,
     true, true, true, FormatNeeds{}, nullptr, ""},
    // Maps on paper, drawn by zelm-maps as the map window draws the map; no writer here.
    {"pdf",
     HELP("a PDF of the tracks on paper at a true scale (--scale, default 1:25,000),\n"
     "over the base map --map names: one sheet, or a route book of sheets\n"
     "along the tracks, each with its grid, scale bar and the map's credit"),
     "zelm-list --format=pdf --map=gsi-std --scale=25000 --paper=A4 walk.trc > walk.pdf", "pdf",
     TextEncoding::Binary, false, true, false, true, FormatNeeds{}, nullptr, ""},
    // The format read, written back: edited tracks keep every byte their file held.
    {"trc",
     HELP("the track file itself, every header and record byte kept;\n"
     "one track per file (several need --join or --output-dir)"),
     "zelm-list --format=trc --drop=still walk.trc > walk-clean.trc", "trc", TextEncoding::Binary, false, false,
     false, false, TrcFileWriter::kNeeds, Make<TrcFileWriter>, ""},
};

}  // namespace

// The span views the static table itself, so it stays valid for the life of the program.
std::span<const OutputFormat> OutputFormats() { return kFormats; }

const OutputFormat* FindOutputFormat(std::string_view name)
{
    // A linear scan with an exact, case-sensitive comparison; with a dozen rows this costs nothing
    // worth indexing.
    for (const OutputFormat& format : kFormats) {
        // The returned pointer points into the static table and never dangles.
        if (format.name == name)
            return &format;
    }
    // Unknown names, including the empty one, get nullptr rather than the default; choosing a
    // fallback is left to the caller.
    return nullptr;
}

// The listing row, matching the default the help text announces.
const OutputFormat& DefaultOutputFormat() { return kFormats[0]; }

}  // namespace zelm::formats
