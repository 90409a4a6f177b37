// The map itself: the tracks painted over base-map tiles and a graticule, zoomed with the wheel
// and moved by dragging.
#pragma once

#include <QFutureWatcher>
#include <QImage>
#include <QPalette>
#include <QPointF>
#include <QUrl>
#include <QThreadPool>
#include <QWidget>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "geo/datum.h"
#include "map/map_layout.h"
#include "map/map_picture.h"
#include "map/map_scene.h"
#include "map/map_track.h"
#include "tiles/map_source.h"
#include "ui/map/base_map_layer.h"
#include "ui/map/decorations_layer.h"
#include "ui/map/highlights_layer.h"
#include "ui/map/map_gestures.h"
#include "ui/map/map_layer.h"
#include "ui/map/map_tool.h"
#include "ui/map/tracks_layer.h"

class QPainter;
class QTimer;

namespace zelm::tiles {
class TileCache;
class TileLoader;
}  // namespace zelm::tiles

namespace zelm::ui {

// Paints a map scene with QPainter in the desktop palette, as layers from the bottom up (the base
// map, the tracks, the highlights, the decorations, the marker, any layer added, the tool's
// overlay), and lets the user move it. Nothing slow runs on the GUI thread: tiles are fetched and decoded by the
// TileLoader, and the tracks' layer is drawn on a worker thread while the last one is shown,
// moved and scaled to the view.
class TrackMapView : public QWidget, private MapToolContext {
    Q_OBJECT
public:
    // An empty map without a base map; tiles fetched from servers are kept in `cacheRoot`
    // (empty: TileCache::DefaultRoot()).
    explicit TrackMapView(QWidget* parent = nullptr, const QString& cacheRoot = {});
    ~TrackMapView() override;

    // Adds the newest track, positions after its datum (a track without an id is numbered by
    // the scene); a view never moved fits every track. Returns the track's id.
    std::uint64_t AddTrack(zelm::map::MapTrack track);
    // Adds tracks in one go: the bounds, the legend and the picture are worked out once.
    void AddTracks(std::vector<zelm::map::MapTrack> tracks);
    // Puts tracks in the place of those of their ids (a track converted to another datum),
    // keeping how they are shown and where the view is.
    void ReplaceTracks(std::vector<zelm::map::MapTrack> tracks);

    // The legend's note on how positions were converted ("" for none).
    void SetDatumNote(const QString& note);

    // The base map under the tracks ("none": the background colour, as without tiles).
    void SetMapSource(const zelm::tiles::MapSource& source);
    const zelm::tiles::MapSource& MapSource() const { return base_.Source(); }

    // The loader of the base map's tiles, for tests (timeouts) and the status line.
    zelm::tiles::TileLoader* Loader() const { return base_.Loader(); }

    // Measures the lengths of the tracks added unmeasured (see MapScene::MeasureTracks): PROJ is
    // loaded once a map is to be shown, never while tracks load.
    void MeasureTracks();

    // Shows every track whole again (Home, a double click).
    void FitAll();

    // How the track of this id is shown (a track list's colour, check box and selection).
    void SetTrackLook(std::uint64_t id, std::optional<std::uint32_t> colour, bool hidden, bool picked);

    // Removes the tracks of these ids; the view stays where it is.
    void RemoveTracks(const std::vector<std::uint64_t>& ids);

    // Shows the given tracks whole.
    void FitTracks(const std::vector<std::uint64_t>& ids);

    // The tracks the legend lists, first first (the shown ones, those picked first); none: the
    // newest that fit.
    void SetLegendTracks(std::optional<std::vector<std::uint64_t>> ids);
    // Whether the legend is drawn.
    void SetLegendShown(bool shown);
    bool LegendShown() const { return decorations_.LegendShown(); }
    // Whether direction arrows are drawn along the tracks, on screen and in pictures.
    void SetArrowsShown(bool shown);
    bool ArrowsShown() const;

    // What went wrong fetching the base map, shown beside its credit ("" when all is well).
    void SetTileProblem(const QString& problem);

    // The active mouse tool, by its name (see MapTools(); browsing unless another is chosen).
    void SetTool(std::string_view name);
    const MapTool& Tool() const { return *tool_; }

    // Opens the base map's terms when `at` lies on its credit; false when it does not.
    bool OpenAttributionLinkAt(QPointF at);

    // Marks one position on the map (a point being inspected), or none.
    void SetMarker(std::optional<zelm::geo::Position> position);

    // Marks the points picked for editing and those an edit would remove (none: empty).
    void SetHighlights(MapHighlights highlights);
    const MapHighlights& Highlights() const { return highlights_.Get(); }

    // Who picks points for the points tool; nullptr: nobody.
    void SetPointPicker(PointPicker* picker) { picker_ = picker; }
    PointPicker* Picker() const override { return picker_; }

    // The position marked, if any.
    const std::optional<zelm::geo::Position>& Marker() const { return marker_.Get(); }

    // Adds a layer above the marker and below the tool's overlay (the search's area); the view
    // keeps it.
    MapLayer* AddLayer(std::unique_ptr<MapLayer> layer);

    // Moves the map by dx, dy pixels, as a drag does.
    void PanBy(double dx, double dy);

    // Zooms by factor keeping the point under `at` in place, as the wheel does.
    void ZoomAbout(QPointF at, double factor);

    // The tracks and the view.
    const zelm::map::MapScene& Scene() const override { return scene_; }

    // How the tracks are laid out for drawing at `pixelRatio` device pixels per picture unit:
    // points within a fraction of a pixel dropped, tangles drawn by density.
    static zelm::map::LayoutOptions TrackOptions(double pixelRatio);

    // The picture as the next paint lays it out, for tests and the benchmark.
    zelm::map::MapPicture LayOut() const;

    // Whether the tracks' layer on screen is the one the view needs (no drawing under way): what
    // tests wait for before they look at the picture.
    bool LayerCurrent() const;

    // Draws the whole map as it shows now with `painter` on a surface of the view's size, waiting
    // for nothing: a picture to save. The layers of the screen, each drawn for a picture.
    void Render(QPainter& painter);

    // Draws the map as the layers paint it for `view` instead of the one shown (a sheet's frame:
    // painter units from the frame's top-left corner), on a page: the base map's tiles at the level
    // `pixelRatio` device pixels per unit asks for, and the tracks as vectors; no grid, labels or
    // credit, which the sheet puts in its margins. Waits for nothing.
    void RenderFrame(QPainter& painter, const zelm::map::MapView& view, qreal pixelRatio);

    // The whole map as Render() draws it, encoded as a PNG (at the screen's pixel ratio) or, with
    // `svg`, as an SVG document titled `title` whose tiles are embedded images.
    QByteArray Picture(bool svg, const QString& title) const;

    // Asks the loader for the tiles the view shows now, without waiting for a paint (a picture
    // drawn with no window on screen).
    void LoadTilesInView() { UpdateTileView(); }

    // The most bytes the disk cache of fetched tiles keeps: 1 GiB, or what the settings file's
    // map/cacheMegabytes says.
    qint64 TileCacheCapBytes() const;

    // How many of the tiles the view shows are not in memory (0 without a base map).
    int MissingTiles() const;

    // How many tiles the view shows (0 without a base map).
    int TilesInView() const;

    // The plain text of the base map's attribution (its HTML without tags); empty for none.
    QString AttributionText() const;

    // The web page the attribution links to (the source's terms ask for it: GSI's list of tiles,
    // OpenStreetMap's copyright page); empty when it has none. A click on the attribution opens
    // it, and its tooltip shows it.
    QUrl AttributionLink() const;

    QSize sizeHint() const override;

signals:
    // A new tracks' layer is on screen.
    void layerReady();
    // A click that moved nothing, at a point of the view.
    void Clicked(QPointF at);
    // The pointer moved over the map without a button held (with mouse tracking on).
    void PointerMoved(QPointF at);
    // The pointer left the map.
    void PointerLeft();
    // What the active tool has to say (the ruler's length) for the status bar.
    void ToolStatus(const QString& text);
    // A tool chose a place (a click: from == to) or a box (a drag from one corner to the other),
    // in the widget's coordinates.
    void AreaChosen(QPointF from, QPointF to);

protected:
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    // A tooltip over a legend row whose name was shortened: the whole name.
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // MapToolContext: what the tools act on.
    void Repaint() override { update(); }
    void Say(const QString& text) override { emit ToolStatus(text); }
    void Inspect(QPointF at) override { emit PointerMoved(at); }
    void InspectNothing() override { emit PointerLeft(); }
    void ClickTrackAt(QPointF at) override;
    void ChooseArea(QPointF from, QPointF to) override { emit AreaChosen(from, to); }

    // The frame the layers paint in for `surface`, the view's size.
    MapFrame Frame(MapSurface surface) const;
    // Paints every layer, bottom up.
    void PaintLayers(QPainter& painter, const MapFrame& frame);
    // Tells the loader what the view shows.
    void UpdateTileView();
    // The insets the legend needs, set again after a change of tracks, legend or size.
    void UpdateInsets();
    // The scene's tracks changed: the layer is drawn again.
    void TracksChanged();

    class ToolOverlay;

    zelm::map::MapScene scene_;
    std::unique_ptr<MapTool> tool_;
    MapGestures gestures_;
    BaseMapLayer base_;           // the base map's tiles, at the bottom
    TracksLayer* tracks_;         // the tracks, above the base map (a child of the view)
    HighlightsLayer highlights_;  // the points picked and those an edit would remove
    DecorationsLayer decorations_;
    MarkerLayer marker_;
    std::vector<std::unique_ptr<MapLayer>> added_;  // layers added by others (the search's area)
    std::unique_ptr<MapLayer> toolOverlay_;
    QTimer* settle_;  // runs out once the wheel rests, to draw the tracks at the new scale
    PointPicker* picker_ = nullptr;
};

}  // namespace zelm::ui
