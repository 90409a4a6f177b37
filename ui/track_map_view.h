// The map itself: the tracks painted on a graticule, zoomed with the wheel and moved by dragging.
#pragma once

#include <QPointF>
#include <QWidget>

#include "map_picture.h"
#include "map_scene.h"
#include "map_track.h"

// Paints a map scene with QPainter in the desktop palette and lets the user move it.
class TrackMapView : public QWidget {
    Q_OBJECT
public:
    // An empty map.
    explicit TrackMapView(QWidget* parent = nullptr);

    // Adds the newest track and fits every track into view.
    void AddTrack(zelm::map::MapTrack track);

    // Shows every track whole again (Home, a double click).
    void FitAll();

    // The tracks and the view, for tests.
    const zelm::map::MapScene& Scene() const { return scene_; }

    // The picture as the next paint lays it out, for tests and the benchmark.
    zelm::map::MapPicture LayOut() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    zelm::map::MapScene scene_;
    QPointF dragFrom_;
    bool dragging_ = false;
};
