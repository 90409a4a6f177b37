// The search tool: a click chooses a place (searched within the radius the 検索 menu sets), a
// drag chooses a box; either is handed to the window by the view's AreaChosen.
#pragma once

#include <QPointF>

#include "ui/map/map_tool.h"

namespace zelm::ui {

class SearchTool : public MapTool {
public:
    const char* Name() const override { return "search"; }
    QCursor Cursor() const override { return Qt::CrossCursor; }
    bool Press(TrackMapView& view, QMouseEvent& event) override;
    bool Move(TrackMapView& view, QMouseEvent& event) override;
    bool Release(TrackMapView& view, QMouseEvent& event) override;
    void Leave(TrackMapView& view) override;
    bool Dragging() const override { return pressed_; }
    // The box being dragged.
    void Paint(const TrackMapView& view, QPainter& painter) const override;

private:
    // Whether the pointer has moved far enough from where it was pressed to make a box.
    bool Boxing() const;

    QPointF from_;
    QPointF to_;
    bool pressed_ = false;
};

}  // namespace zelm::ui
