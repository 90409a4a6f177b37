// The tracks' layer of the map: the graticule's lines, the tracks and their marks, drawn on a
// thread of its own for an area larger than the view, from a snapshot of the scene. Until a new
// drawing is ready the last one is shown, moved and scaled to the view (as Qt's mandelbrot
// example shows its last picture), so a pan within the margin costs no drawing at all.
#pragma once

#include <QFutureWatcher>
#include <QImage>
#include <QObject>
#include <QPalette>
#include <QRectF>
#include <QSize>
#include <QThreadPool>
#include <QWidget>

#include <cstdint>
#include <memory>

#include "map/map_layout.h"
#include "map/map_scene.h"
#include "map/map_view.h"
#include "ui/map/map_layer.h"

class QPainter;

namespace zelm::ui {

class TracksLayer : public QObject, public MapLayer {
    Q_OBJECT
public:
    // The layer of `scene` as `view` shows it (its size, screen and palette); a child of the view.
    TracksLayer(const zelm::map::MapScene& scene, QWidget& view);
    ~TracksLayer() override;

    // How tracks are laid out for drawing at `pixelRatio` device pixels per picture unit: points
    // within a fraction of a pixel dropped, tangles drawn by density.
    static zelm::map::LayoutOptions Options(double pixelRatio);

    // The scene's tracks changed: the next drawing takes a new snapshot.
    void Invalidate();
    // Whether direction arrows are drawn along the tracks (ui/map/map_painting.h, PaintArrows).
    void SetArrows(bool on);
    bool Arrows() const { return arrows_; }
    // Starts a drawing when the one on screen no longer fits the view; while `settling` (the
    // wheel turning) a drawing of another scale is only stretched.
    void Update(bool settling);
    // Whether the drawing on screen is the one the view needs and none is under way.
    bool Current() const;
    // On screen the last drawing, placed on the view; on a picture the graticule's lines and the
    // tracks drawn now for the frame, as vectors where the painter keeps them.
    void Paint(QPainter& painter, const MapFrame& frame) override;

signals:
    // A new drawing is ready.
    void Ready();

private:
    struct Layer {
        QImage image;                     // premultiplied ARGB, transparent where nothing is
        zelm::map::WorldPoint centre;     // the plane point at its centre
        double scale = 0;                 // the view's scale it was drawn at
        double factor = 1;                // its width and height over the view's
        qreal pixelRatio = 0;             // the screen's ratio it was drawn for
        QSize viewSize;
        std::uint64_t revision = 0;       // the scene's tracks it shows
        QRgb base = 0, text = 0, highlight = 0;  // the palette it was drawn in
    };

    // What a worker needs to draw a layer: a snapshot of the tracks, never the live scene.
    struct Job {
        std::shared_ptr<const zelm::map::MapScene> scene;
        zelm::map::MapView view;  // the enlarged view to draw
        Layer layer;              // the layer's description, its image still to draw
        qreal imageRatio = 1;     // device pixels per view pixel in the image (capped)
        QPalette palette;
        bool arrows = false;
        // What the last drawing kept of its tracks (one drawing at a time: the layer's one thread).
        std::shared_ptr<zelm::map::LayoutCache> cache;
    };

    // Draws a job's layer (any thread).
    static Layer Draw(const Job& job);
    // The graticule's lines and the tracks as laid out in `picture`: the lines on whole device
    // pixels of a surface of `gridRatio` device pixels per unit, the tracks' pens for `penRatio`.
    // With `arrows`, direction arrows along them.
    static void DrawPicture(QPainter& painter, const zelm::map::MapPicture& picture, const QPalette& palette,
                            qreal gridRatio, qreal penRatio, bool arrows);
    // The layer's place in the view.
    QRectF Place(const Layer& layer) const;
    // Whether a layer so described shows the view as it is now (covers it, same scale, tracks,
    // palette and screen).
    bool Fits(const Layer& layer) const;
    void Start();
    void Done();

    const zelm::map::MapScene& scene_;
    QWidget& view_;
    std::shared_ptr<const zelm::map::MapScene> snapshot_;  // the tracks at revision_, for workers
    std::uint64_t revision_ = 0;
    bool arrows_ = false;
    Layer layer_;
    QFutureWatcher<Layer>* watcher_;
    Layer pending_;       // the description of the layer being drawn (no image)
    bool again_ = false;  // the view changed while a layer was drawn: draw another after it
    QThreadPool* pool_;   // the layer's own thread: Qt's global pool is its painter's
    // What one drawing keeps for the next: a scatter's tangles are found once, not at every change.
    std::shared_ptr<zelm::map::LayoutCache> cache_ = std::make_shared<zelm::map::LayoutCache>();
};

}  // namespace zelm::ui
