#include "ui/map/search_tool.h"

#include <QMouseEvent>
#include <QPainter>

#include <cmath>

#include "ui/map/track_map_view.h"

namespace zelm::ui {
namespace {

// A press and release this close together (in pixels) is a click on a place, not a box.
constexpr double kClickSlop = 4;

}  // namespace

bool SearchTool::Boxing() const
{
    return pressed_ && std::abs(to_.x() - from_.x()) + std::abs(to_.y() - from_.y()) > kClickSlop;
}

bool SearchTool::Press(TrackMapView& view, QMouseEvent& event)
{
    if (event.button() != Qt::LeftButton)
        return false;
    pressed_ = true;
    from_ = to_ = event.position();
    view.update();
    return true;
}

bool SearchTool::Move(TrackMapView& view, QMouseEvent& event)
{
    if (!pressed_) {
        emit view.PointerMoved(event.position());
        return false;
    }
    to_ = event.position();
    view.update();
    return true;
}

bool SearchTool::Release(TrackMapView& view, QMouseEvent& event)
{
    if (!pressed_ || event.button() != Qt::LeftButton)
        return false;
    to_ = event.position();
    const bool box = Boxing();
    pressed_ = false;
    view.update();
    emit view.AreaChosen(from_, box ? to_ : from_);
    return true;
}

void SearchTool::Leave(TrackMapView& view) { emit view.PointerLeft(); }

void SearchTool::Paint(const TrackMapView&, QPainter& painter) const
{
    if (!Boxing())
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(QPen(QColor(0x1a, 0x5f, 0xb4), 1.5, Qt::DashLine));
    painter.setBrush(QColor(0x1a, 0x5f, 0xb4, 40));
    painter.drawRect(QRectF(from_, to_).normalized());
    painter.restore();
}

}  // namespace zelm::ui
