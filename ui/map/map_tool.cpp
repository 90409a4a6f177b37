#include "ui/map/map_tool.h"

#include <QMouseEvent>

#include <cmath>

#include "ui/map/search_tool.h"
#include "ui/map/track_map_view.h"

namespace zelm::ui {

namespace {

// A press and release this close together (in pixels, summed) is a click, not a drag.
constexpr double kClickSlop = 3;

}  // namespace

void MapTool::Paint(const TrackMapView&, QPainter&) const {}

std::unique_ptr<MapTool> MakeMapTool(MapToolKind kind)
{
    switch (kind) {
    case MapToolKind::Browse: return std::make_unique<BrowseTool>();
    case MapToolKind::Search: return std::make_unique<SearchTool>();
    }
    return std::make_unique<BrowseTool>();
}

bool BrowseTool::Press(TrackMapView& view, QMouseEvent& event)
{
    if (event.button() != Qt::LeftButton)
        return false;
    dragging_ = true;
    dragFrom_ = event.position();
    pressedAt_ = event.position();
    view.setCursor(Qt::ClosedHandCursor);
    return true;
}

bool BrowseTool::Move(TrackMapView& view, QMouseEvent& event)
{
    if (!dragging_) {
        emit view.PointerMoved(event.position());
        return false;
    }
    const QPointF delta = event.position() - dragFrom_;
    dragFrom_ = event.position();
    view.PanBy(delta.x(), delta.y());
    return true;
}

bool BrowseTool::Release(TrackMapView& view, QMouseEvent& event)
{
    if (event.button() != Qt::LeftButton || !dragging_)
        return false;
    dragging_ = false;
    view.setCursor(Cursor());
    view.update();  // the base map smooth again
    const QPointF moved = event.position() - pressedAt_;
    if (std::abs(moved.x()) + std::abs(moved.y()) >= kClickSlop)
        return true;
    if (view.OpenAttributionLinkAt(event.position()))
        return true;
    emit view.Clicked(event.position());
    return true;
}

void BrowseTool::Leave(TrackMapView& view) { emit view.PointerLeft(); }

}  // namespace zelm::ui
