// A map laid out in picture coordinates: everything a painter or a writer draws, nothing of how.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "map/density_grid.h"
#include "map/map_view.h"

namespace zelm::map {

// A rectangle of the picture.
struct DeviceRect {
    double left = 0, top = 0, right = 0, bottom = 0;

    // Whether the two overlap (touching edges do not).
    bool Intersects(const DeviceRect& o) const
    {
        return left < o.right && o.left < right && top < o.bottom && o.top < bottom;
    }
};

// Where a text's anchor point sits along its baseline.
enum class TextAnchor { Start, Middle, End };

// One line of text; `at` is a point of its baseline.
struct MapText {
    DevicePoint at;
    std::string text;  // UTF-8
    TextAnchor anchor = TextAnchor::Start;
};

// A straight line of the graticule, the scale bar or a legend swatch.
struct MapLine {
    DevicePoint from, to;
};

// What a mark shows: a track's first position (a circle) or its last (a square).
enum class MarkKind { Start, End };

// A start or end mark.
struct MapMark {
    DevicePoint at;
    MarkKind kind = MarkKind::Start;
    std::size_t track = 0;  // index into MapPicture::tracks, for its colour
};

// One track's lines, simplified for the picture's pixels.
struct TrackLines {
    std::vector<std::vector<DevicePoint>> lines;  // one per segment, each of two or more points
    std::vector<DevicePoint> dots;                // segments of a single position
    // Instead of lines and dots, where the line would paint its part of the picture over and over
    // (a logger left on a desk all night, a scatter of bad fixes): its points counted per pixel.
    std::optional<DensityGrid> density;
    std::size_t colour = 0;                       // index of its hue among the older tracks' hues
    bool newest = false;                          // the most recent track: drawn strongest, on top
    std::optional<std::uint32_t> rgb;             // a colour of its own (MapTrack::colour)
    bool picked = false;                          // picked out of the others (MapTrack::picked)
    bool faint = false;                           // others are picked and this one is not
};

// The scale bar: a horizontal bar with end ticks and its length above it.
struct ScaleBar {
    MapLine bar;
    MapLine ticks[2];
    MapText label;
    DeviceRect box;  // the area it takes, background included
};

// The legend: a box with a row per track (a swatch and a text) and a row explaining the marks.
struct Legend {
    DeviceRect box;
    std::vector<MapLine> swatches;
    std::vector<std::size_t> swatchTracks;  // the track each swatch stands for
    std::vector<DeviceRect> trackRows;      // the row of each of those tracks, swatch and text
    std::vector<bool> elided;               // whether that row's name was shortened to fit
    std::vector<MapMark> marks;             // the marks' key, drawn in the text colour
    std::vector<MapText> texts;
};

// The base map's credit: one line on a panel in the bottom-right corner, which the source's terms
// ask to stay visible wherever the map is shown.
struct Attribution {
    DeviceRect box;
    MapText text;
};

// The whole map, in drawing order from the bottom up.
struct MapPicture {
    double width = 0, height = 0;
    std::vector<MapLine> graticule;
    std::vector<MapText> graticuleLabels;
    std::vector<TrackLines> tracks;  // in load order: the newest is last
    std::vector<MapMark> marks;
    std::optional<ScaleBar> scaleBar;
    Legend legend;
    std::optional<Attribution> attribution;
    std::optional<MapText> message;  // an empty state, centred
};

}  // namespace zelm::map
