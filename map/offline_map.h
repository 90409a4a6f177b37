// The map drawn with no network: land, Japan's prefectures and the borders, as outlines read from
// the "ZELM vector map" file shipped as maps/offline.zvec (made by tools/make-offline-map.py from
// Natural Earth; the layout is described there). Standard C++, no Qt: the map layer draws it, the
// prefectures listing and any export that carries an outline of its own read it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "geo/position.h"
#include "map/map_projection.h"

namespace zelm::map {

// A box of positions, in degrees.
struct GeoBox {
    double south = 90, west = 180, north = -90, east = -180;

    bool Empty() const { return south > north; }
    void Add(const geo::Position& p);
    bool Intersects(const GeoBox& o) const
    {
        return !Empty() && !o.Empty() && south <= o.north && o.south <= north && west <= o.east && o.west <= east;
    }
    bool Contains(const geo::Position& p) const
    {
        return p.latitude >= south && p.latitude <= north && p.longitude >= west && p.longitude <= east;
    }
};

// One closed outline (an area's ring: the last point joins the first) or one open line (a border).
struct OfflineRing {
    std::vector<geo::Position> points;
    std::vector<WorldPoint> world;  // the same on the Web Mercator plane, for drawing
    GeoBox box;
};

enum class OfflineAreaKind : std::uint8_t {
    Country = 1,     // a country other than Japan
    Prefecture = 2,  // one of Japan's 47 prefectures (Japan is their union)
};

enum class OfflineLineKind : std::uint8_t {
    PrefectureBorder = 1,
    CountryBorder = 2,
};

// A country or a prefecture: its rings, holes included, read with the even-odd rule.
struct OfflineArea {
    OfflineAreaKind kind = OfflineAreaKind::Country;
    int code = 0;              // a prefecture's JIS X 0401 code, 1 to 47; 0 for a country
    std::string name;          // UTF-8: a prefecture's Japanese name ("宮城県"), a country's English one
    geo::Position label;       // a prefecture's point well inside it, for its name
    std::vector<OfflineRing> rings;
    GeoBox box;
};

struct OfflineLine {
    OfflineLineKind kind = OfflineLineKind::PrefectureBorder;
    OfflineRing ring;
};

// One polygon of an outline handed to an export: rings of [longitude, latitude] pairs.
struct OutlinePolygon {
    OfflineAreaKind kind = OfflineAreaKind::Country;
    int code = 0;
    std::string name;
    std::vector<std::vector<geo::Position>> rings;
};

class OfflineMap {
public:
    // The file's name: "offline.zvec".
    static constexpr const char* kFileName = "offline.zvec";
    static constexpr const char* kSuffix = "zvec";

    // Reads a whole file's bytes; an error says what is wrong and where.
    static Result<OfflineMap> Parse(std::string_view bytes);
    // Reads a file (a few hundred KB).
    static Result<OfflineMap> Load(const std::filesystem::path& path);
    // Reads only the name and credit at the start of a file (for listing sources).
    static Result<std::pair<std::string, std::string>> ReadTitle(std::string_view bytes);

    const std::string& Name() const { return name_; }
    const std::string& Attribution() const { return attribution_; }
    const std::vector<OfflineArea>& Areas() const { return areas_; }
    const std::vector<OfflineLine>& Lines() const { return lines_; }

    // Whether p is on land (in any country or prefecture).
    bool IsLand(const geo::Position& p) const;

    // The areas, rings simplified (Douglas-Peucker in degrees, `tolerance` > 0; 0 keeps every
    // point) and rings that shrink below three points left out, limited to those meeting `box`
    // (an empty box: all). For exports that carry the outline with them.
    std::vector<OutlinePolygon> Outline(double tolerance, const GeoBox& box = {}) const;

private:
    std::string name_;
    std::string attribution_;
    std::vector<OfflineArea> areas_;
    std::vector<OfflineLine> lines_;
};

// The land a web page carries under its base maps: Japan's prefectures simplified to 0.005 degrees
// (about 500 m), the other countries to 0.1, as closed rings.
std::vector<std::vector<geo::Position>> PageOutline(const OfflineMap& offline);

// Whether p lies inside the rings (even-odd).
bool InsideRings(const std::vector<OfflineRing>& rings, const geo::Position& p);

// Douglas-Peucker on a closed ring in degrees (the first point kept).
std::vector<geo::Position> SimplifyRing(const std::vector<geo::Position>& ring, double tolerance);

}  // namespace zelm::map
