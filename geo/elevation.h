// Heights above sea level read from elevation tiles: the pixel codings, the bilinear reading at a
// position, which tiles a set of positions needs, and ascent, descent, lowest and highest point.
// No fetching here (tiles/ does that): the reader asks for a tile's pixels through an interface.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "geo/position.h"

namespace zelm::geo {

// How an elevation tile codes a height in a pixel's red, green and blue.
enum class HeightCoding {
    Gsi,        // 0.01 m x (R*2^16 + G*2^8 + B), two's complement in 24 bits; (128,0,0) is no data
    Terrarium,  // (R*256 + G + B/256) - 32768 m
    Mapbox,     // -10000 m + 0.1 m x (R*2^16 + G*2^8 + B)
};

// The coding named in a source's file ("gsi", "terrarium", "mapbox"); nullopt for another name.
std::optional<HeightCoding> HeightCodingNamed(std::string_view name);

// The name of a coding, as a source's file gives it.
std::string_view HeightCodingName(HeightCoding coding);

// The height a pixel codes, in metres; NaN for no data.
double DecodeHeight(HeightCoding coding, std::uint8_t r, std::uint8_t g, std::uint8_t b);

// The side of an elevation tile in pixels, for working out which tiles a position needs (every
// known elevation source has 256; a source of larger tiles needs no more tiles than this says).
inline constexpr int kElevationTileSize = 256;

// One tile's heights, row by row from the north-west corner; NaN where there is no data. Either
// the heights themselves, or the tile's pixels read as they are asked for (a tile's few pixels
// under a track are decoded, not its 65,536).
struct HeightTile {
    int size = 0;                 // pixels along a side
    std::vector<float> heights;   // size * size values, or empty when `pixels` holds them
    // 0xAARRGGBB pixels (alpha not premultiplied; 0: no data), `stride` of them a row, coded as
    // `coding`; not owned.
    const std::uint32_t* pixels = nullptr;
    std::size_t stride = 0;
    HeightCoding coding = HeightCoding::Gsi;

    // A pixel's height, as a float whichever way the tile holds it.
    float At(int px, int py) const;
};

// Where the tile (x, y) of level z is along a Hilbert curve over the level: tiles near each other
// on the curve are near each other on the ground, so work done in this order finds the tiles it
// needs among the ones it used last.
std::uint64_t HilbertIndex(int z, int x, int y);

// A tile of the XYZ scheme (rows counted south from the top).
struct HeightTileId {
    int z = 0;
    int x = 0;
    int y = 0;

    friend bool operator==(const HeightTileId&, const HeightTileId&) = default;
    friend auto operator<=>(const HeightTileId&, const HeightTileId&) = default;
};

// Where the reader finds tiles' heights.
class HeightTiles {
public:
    virtual ~HeightTiles() = default;
    // The heights of tile `id`, or nullptr when the source has no such tile (no data there).
    virtual const HeightTile* Find(const HeightTileId& id) const = 0;
};

// A position in world pixels at level z for tiles of `tileSize` pixels: x east from 180 W, y south
// from the Mercator square's top edge (the latitude limited to +-85.0511 degrees).
struct WorldPixel {
    double x = 0;
    double y = 0;
};
WorldPixel ToWorldPixel(const Position& p, int z, int tileSize = kElevationTileSize);

// The tiles of level z whose pixels the height at `p` is read from: those holding the four
// pixel centres around it (one to four tiles).
void TilesForHeight(const Position& p, int z, std::vector<HeightTileId>& out);

// The tiles of level z that the heights of every position need, each once, sorted.
std::vector<HeightTileId> TilesForHeights(std::span<const Position> positions, int z);

// The height at `p` from the tiles of level z: a pixel's value belongs to the pixel's centre, and
// the height between centres is interpolated bilinearly from the four nearest. nullopt when any of
// the four has no data or its tile is missing: a missing height is never taken for sea level.
std::optional<double> HeightAt(const HeightTiles& tiles, const Position& p, int z);

// The rise and fall of a track's heights.
struct HeightSummary {
    double ascent = 0;   // metres climbed
    double descent = 0;  // metres descended
    double lowest = 0;
    double highest = 0;
    std::size_t known = 0;  // heights counted (points without one are passed over)
};

// Rises and falls smaller than this between turning points are noise, not climbing.
inline constexpr double kHeightHysteresisMetres = 5.0;

// Ascent and descent over the heights in order, with `hysteresis`: a turning point counts once the
// height has moved back from it by at least that much, so a wobble of a few metres on a level
// path adds nothing and a steady climb counts whole. Points without a height are passed over.
// nullopt when no point has a height.
std::optional<HeightSummary> SummariseHeights(std::span<const std::optional<double>> heights,
                                              double hysteresis = kHeightHysteresisMetres);

// Slopes are measured over at least this many metres along a track: over less, a height's error
// of a metre or two would make a level path look like a cliff.
inline constexpr double kSlopeRunMetres = 50.0;

// The steepest slope along a track, up or down, as a fraction (0.12 is 12 %): over every stretch
// from a point with a height to the first one at least `run` metres further along that has one.
// `along` holds the metres along the track to each record and `heights` their heights (NaN:
// none), one each. nullopt when no stretch is that long.
std::optional<double> SteepestSlope(std::span<const double> along, std::span<const double> heights,
                                    double run = kSlopeRunMetres);

}  // namespace zelm::geo
