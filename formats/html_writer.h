// The web page format: one self-contained HTML file that shows the tracks on a slippy map.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/track_writer.h"
#include "geo/position.h"

namespace zelm::formats {

// The deepest zoom level the page offers (base maps finer than their last level show it enlarged).
inline constexpr int kPageMaxZoom = 19;
// Positions are thinned only where the line moves by less than this many pixels at kPageMaxZoom
// (about 0.3 m on the equator, 0.24 m in Japan): no person can see it on the page.
inline constexpr double kPageTolerancePixels = 1.0;

// A base map the page offers: a TileJSON source a browser can reach.
struct WebBaseMap {
    std::string id;           // the source's id ("gsi-std")
    std::string name;         // shown in the layer switcher
    std::string urlTemplate;  // http(s) address with {z}, {x} and {y}
    std::string attribution;  // HTML its terms ask to be shown with it: links and text are kept
    int minZoom = 0;
    int maxZoom = 18;
    bool tmsRows = false;     // rows counted from the bottom
};

// The base maps of a page, the first one shown.
struct WebBaseMaps {
    std::vector<WebBaseMap> maps;  // in the order offered; the one to show first is `shown`
    std::string shown;             // id of the map shown when the page opens; empty: none
    // Outlines drawn under every base map, shown with no network too (the coast, the
    // prefectures): closed rings of positions, already simplified (to millionths of a degree in
    // BaseMapsText() and in the page).
    std::vector<std::vector<geo::Position>> outline;
};

// The base maps as lines of text, for handing them from one program to another: "shown\tID", then
// one "map\tid\tname\turl\tattribution\tminzoom\tmaxzoom\ttms|xyz" line each, a tab, line break
// or backslash in a field written \t, \n, \\; then one "ring\tLAT LON LAT LON..." line per outline
// ring, in millionths of a degree.
std::string BaseMapsText(const WebBaseMaps& maps);
// The base maps such text holds; nullopt when it is not such text.
std::optional<WebBaseMaps> ParseBaseMapsText(std::string_view text);

// The origin ("https://host:port") a tile address template asks, as a Content-Security-Policy
// source; a label holding a placeholder ({s}) becomes "*". Empty when the template is not an
// http(s) address or its host holds anything else than letters, digits, '.', '-', ':' and '[]'.
std::string TileOrigin(std::string_view urlTemplate);

// A piece of a base map's credit: text, a link when `link` is an http(s) address.
struct CreditPiece {
    std::string text;
    std::string link;
    friend bool operator==(const CreditPiece&, const CreditPiece&) = default;
};

// The credit a TileJSON attribution (HTML) shows: its text, its character references decoded, and
// the addresses of its <a href="http(s)://..."> links; every other element and attribute is
// dropped, so that a credit can neither run code nor load anything in the page.
std::vector<CreditPiece> CreditPieces(std::string_view html);

// One thinned run of positions, as the page stores it: record numbers (1-based) and positions in
// millionths of a degree.
struct PagePoint {
    std::uint32_t index = 0;
    std::int32_t latitude = 0;   // millionths of a degree
    std::int32_t longitude = 0;
};

// The positions of `run` a person can tell apart at kPageMaxZoom: Douglas-Peucker in Web Mercator
// pixels at that zoom with `tolerancePixels`; the first and last always stay. Records at the same
// spot collapse into one.
std::vector<PagePoint> ThinForPage(const std::vector<PagePoint>& run, double tolerancePixels = kPageTolerancePixels);

// Writes one HTML5 document holding Leaflet, its style, the page's own script and every track
// (as JSON data, never as code): it opens in any browser from the disk with no server and no other
// file. A Content-Security-Policy lets run only the page's own scripts (by their hashes) and load
// only the base maps' tiles. Each track's positions are held until it ends (12 bytes a point).
class HtmlWriter : public TrackWriter {
public:
    static constexpr FormatNeeds kNeeds{true, true};

    explicit HtmlWriter(TextSink& out) : TrackWriter(out, kNeeds) {}

    // The head (the policy needs the base maps' origins), the page's frame and the data's start.
    void BeginDocument(const DocumentInfo& document) override;
    void BeginTrack(const TrackInfo& info) override;
    void Point(const track::TrackPoint& raw, const geo::PlacedPoint& placed) override;
    // The track's entry in the data: name, file, date, counts, length, ascent, thinned segments.
    void EndTrack(const geo::TrackStats& stats) override;
    // The data's end and the page's script.
    void EndDocument() override;

private:
    void EndRun();

    bool full_ = false;     // keep every position (--full)
    bool heights_ = false;  // the document's tracks come with heights
    bool firstTrack_ = true;
    std::string entry_;     // the track's entry up to its segments
    std::vector<PagePoint> run_;       // the segment being read
    std::vector<std::vector<PagePoint>> runs_;  // the track's thinned segments
};

}  // namespace zelm::formats
