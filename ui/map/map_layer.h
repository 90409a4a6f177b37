// One layer of the map: something that paints itself with a QPainter for a given frame — where the
// map is placed, at what scale, on what surface and at what resolution. The view on screen and the
// pictures it saves put the same layers together, bottom up; a layer is added in one place (the
// view's list) and drawn wherever the map is.
#pragma once

#include <QPalette>
#include <QPointF>
#include <QSizeF>

#include "geo/position.h"
#include "map/map_scene.h"
#include "map/map_view.h"

class QPainter;

namespace zelm::ui {

// What the map is painted on. The screen may show what was drawn before (a layer drawn on a worker
// thread, a picture of the tiles composed once); a picture is drawn whole, now, at the painter's
// resolution (an SVG gets vectors); a page is a picture whose frame is a sheet's map frame at a true
// scale, its grid, labels and credit drawn by the sheet around it (ui/map/print_sheet.h).
enum class MapSurface {
    Screen,
    Picture,
    Page,
};

// The frame a layer paints in: the tracks (their projection), the view (placement and scale, in
// painter units from the top left), the surface and its resolution.
struct MapFrame {
    const map::MapScene& scene;
    map::MapView view;
    QSizeF size;             // painter units
    qreal pixelRatio = 1;    // device pixels per painter unit
    QPalette palette;
    MapSurface surface = MapSurface::Screen;
    bool moving = false;     // a drag or the wheel under way: what can wait for rest does

    bool OnScreen() const { return surface == MapSurface::Screen; }
    // Where a position lands in the frame.
    QPointF At(const geo::Position& p) const
    {
        const map::DevicePoint d = view.ToDevice(scene.Projection().ToWorld(p));
        return {d.x, d.y};
    }
};

class MapLayer {
public:
    virtual ~MapLayer() = default;
    // Paints the layer over what the layers below it painted.
    virtual void Paint(QPainter& painter, const MapFrame& frame) = 0;
};

}  // namespace zelm::ui
