// Laying a map scene out as a picture.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>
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

// What the tracks' layout of one view keeps for the next (LayoutOptions::cache). A track of many
// points whose line fills its box (a scatter of bad fixes, a logger left at rest) is drawn by
// density, and finding where its line tangles costs far more than drawing it; a window lays its
// tracks out again at every change (tracks added as a folder opens, one picked, one hidden). For
// each such track the layout keeps which of its points tangle, with the view it found them for,
// and takes them again while the track's plane and the view are the same: drawn once, not on
// every change. What a layout does not lay out is forgotten. One thread at a time.
class LayoutCache {
public:
    // Tracks of at least this many points are kept.
    static constexpr std::size_t kMinPoints = 10000;

    // How far, in picture units, the view may have moved a track's points for what was found to
    // hold: a twentieth of a pixel, which a block's edge (8 units) cannot tell.
    static constexpr double kSlop = 0.05;

    // The view a track was laid out for, and the track's plane (MapScene::WorldSegments).
    struct Key {
        const void* world = nullptr;
        double scale = 0, centreX = 0, centreY = 0, width = 0, height = 0, column = 0;
    };
    // Whether what was found for one holds for the other: the same plane in the same picture,
    // moved or scaled by less than kSlop anywhere in it.
    static bool SameView(const Key& a, const Key& b);
    // What was found: whether the track is drawn by density, and then, point by point in order,
    // whether the point tangles.
    struct Tangles {
        bool dense = false;
        std::vector<bool> tangled;
    };

    // What was kept for this key (the track, laid out for that view), or null; marks it used.
    const Tangles* Find(const Key& key);
    // Keeps what was found for key; `world` keeps the plane alive so that its address stays its.
    void Keep(const Key& key, std::shared_ptr<const void> world, Tangles tangles);
    // A layout begins: nothing is used yet.
    void Begin();
    // A layout ended: what it did not use is forgotten.
    void End();

    // How many tracks are kept, and how many the last layout took from here.
    std::size_t Size() const { return entries_.size(); }
    std::size_t Hits() const { return hits_; }

private:
    struct Entry {
        Key key;
        std::shared_ptr<const void> world;
        Tangles tangles;
        bool used = false;
    };
    std::unordered_map<const void*, Entry> entries_;
    std::size_t hits_ = 0;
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
    // What the last layout of this view kept (for one view laid out again and again: the tracks'
    // layer's); null: every track is worked out afresh.
    std::shared_ptr<LayoutCache> cache;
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
