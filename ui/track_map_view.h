// The map itself: the tracks painted on a graticule, zoomed with the wheel and moved by dragging.
#pragma once

#include <QImage>
#include <QPointF>
#include <QWidget>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "map/map_picture.h"
#include "map/map_scene.h"
#include "map/map_track.h"

// Paints a map scene with QPainter in the desktop palette and lets the user move it.
class QTimer;

namespace zelm::ui {

class TrackMapView : public QWidget {
    Q_OBJECT
public:
    // An empty map.
    explicit TrackMapView(QWidget* parent = nullptr);

    // Adds the newest track and fits every track into view.
    void AddTrack(zelm::map::MapTrack track);

    // Shows every track whole again (Home, a double click).
    void FitAll();

    // How track `index` is shown (a track list's colour, check box and selection).
    void SetTrackLook(std::size_t index, std::optional<std::uint32_t> colour, bool hidden, bool picked);

    // Removes the tracks of these indices and fits the others.
    void RemoveTracks(const std::vector<std::size_t>& indices);

    // Shows the given tracks whole.
    void FitTracks(const std::vector<std::size_t>& indices);

    // Marks one position on the map (a point being inspected), or none.
    void SetMarker(std::optional<zelm::geo::Position> position);

    // The position marked, if any.
    const std::optional<zelm::geo::Position>& Marker() const { return marker_; }

    // Moves the map by dx, dy pixels, as a drag does.
    void PanBy(double dx, double dy);

    // Zooms by factor keeping the point under `at` in place, as the wheel does.
    void ZoomAbout(QPointF at, double factor);

    // The tracks and the view, for tests.
    const zelm::map::MapScene& Scene() const { return scene_; }

    // The picture as the next paint lays it out, for tests and the benchmark.
    zelm::map::MapPicture LayOut() const;

    QSize sizeHint() const override;

signals:
    // A click that moved nothing, at a point of the view.
    void Clicked(QPointF at);
    // The pointer moved over the map without a button held (with mouse tracking on).
    void PointerMoved(QPointF at);
    // The pointer left the map.
    void PointerLeft();

protected:
    void leaveEvent(QEvent* event) override;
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
    // The background, the graticule's lines, the tracks and their marks drawn once for an area
    // twice the view's width and height around it, so that a pan within that area only moves
    // the picture and a repaint only copies it.
    struct Layer {
        QImage image;                     // opaque
        zelm::map::WorldPoint centre;     // the plane point at its centre
        double scale = 0;                 // the view's scale it was drawn at
        double factor = 1;                // its width and height over the view's
        qreal pixelRatio = 0;
        QSize viewSize;
        std::uint64_t revision = 0;       // the scene's tracks it shows
        QRgb base = 0, text = 0, highlight = 0;  // the palette it was drawn in
    };

    // Where the layer goes in the view, drawing it again first when it is stale or does not
    // cover the view. While the wheel turns, a layer of another scale is stretched instead and
    // drawn again once the wheel rests.
    QRectF PlaceLayer();
    void DrawLayer();

    zelm::map::MapScene scene_;
    std::uint64_t revision_ = 0;
    Layer layer_;
    QTimer* settle_;  // runs out once the wheel rests, to draw the tracks at the new scale
    QPointF dragFrom_;
    QPointF pressedAt_;
    bool dragging_ = false;
    std::optional<zelm::geo::Position> marker_;
};

}  // namespace zelm::ui
