// Laying a map scene out as a picture.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "map/map_picture.h"
#include "map/map_scene.h"

namespace zelm::map {

// The texts of the empty states.
inline constexpr const char* kNoTrackText = "軌跡が読み込まれていません";
inline constexpr const char* kNoPositionText = "有効な位置がありません";

// What the legend says of a length that could not be measured (PROJ cannot be loaded).
inline constexpr const char* kUnknownLengthText = "長さ不明";

// Measures the width in pixels of a UTF-8 text at the layout's font size.
using TextMeasure = std::function<double(std::string_view)>;

// Which parts of the map a layout holds.
enum class MapParts {
    All,          // everything
    Tracks,       // what moves with the map: the graticule's lines, the tracks and their marks
    Decorations,  // everything but the tracks and their marks
};

// How a picture is laid out.
struct LayoutOptions {
    MapParts parts = MapParts::All;
    std::optional<MapView> view;  // lay out for this view instead of the scene's
    double fontSize = 12;     // pixels; every text of the map has this size
    double pixelRatio = 1;    // device pixels per picture pixel: lines are simplified per device column
    bool mergePixels = false;  // also drop points sharing a whole pixel (for text output)
    // Also drop points the line passes within this many picture units of (SimplifyWithin); 0
    // keeps every point the pixel columns need.
    double tolerance = 0;
    // A track whose line would paint the picture many times over is laid out as a DensityGrid
    // (for a painter; text output keeps its lines).
    bool density = false;
    TextMeasure measure;      // empty: an estimate from the character count (see EstimateTextWidth)
    std::string attribution;  // the base map's credit, kept in the bottom-right corner; "" none
    std::string datumNote;    // a legend row naming how the positions were converted; "" none
    bool legend = true;       // whether the legend is drawn at all
    // The tracks the legend lists, by index, first first (a window lists the shown ones, those
    // picked first); none: the newest tracks that fit, oldest first.
    std::optional<std::vector<std::size_t>> legendTracks;
};

// A text's width estimated without a font: 0.6 em for Latin letters, digits and signs, 1 em for
// Japanese characters. Generous, so that what is laid out with it does not overlap when drawn.
double EstimateTextWidth(std::string_view utf8, double fontSize);

// The text of a track's legend row: its name, its points and its length in km with 3 decimals.
std::string LegendText(const MapTrack& track);

// The band along the bottom that the legend takes at fontSize, for fits to keep the tracks out of;
// extraRows: rows below the tracks' (a datum note).
// listed: how many tracks the legend lists (none: every track of the scene).
Insets LegendInsets(const MapScene& scene, double fontSize, int extraRows = 0,
                    std::optional<std::size_t> listed = std::nullopt);

// Lays out the scene's tracks, graticule, marks, scale bar and legend for its view.
MapPicture LayOutMap(const MapScene& scene, const LayoutOptions& options);

}  // namespace zelm::map
