#include "ui/map/map_tool.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

#include "geo/track_shape.h"

#include "ui/map/search_tool.h"
#include "ui/map/track_map_view.h"

namespace zelm::ui {

namespace {

// A press and release this close together (in pixels, summed) is a click, not a drag.
constexpr double kClickSlop = 3;

// A drag under way moves the map with the pointer, from where it last was.
void PanAlong(TrackMapView& view, const QMouseEvent& event, QPointF& from)
{
    const QPointF delta = event.position() - from;
    from = event.position();
    view.PanBy(delta.x(), delta.y());
}

}  // namespace

void MapTool::Paint(const TrackMapView&, QPainter&) const {}

bool MapTool::Key(TrackMapView&, QKeyEvent&) { return false; }

std::unique_ptr<MapTool> MakeMapTool(MapToolKind kind)
{
    switch (kind) {
    case MapToolKind::Browse: return std::make_unique<BrowseTool>();
    case MapToolKind::Points: return std::make_unique<PointsTool>();
    case MapToolKind::Ruler: return std::make_unique<RulerTool>();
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
    PanAlong(view, event, dragFrom_);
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

// ---- Points ------------------------------------------------------------------------------

bool PointsTool::Press(TrackMapView& view, QMouseEvent& event)
{
    if (event.button() != Qt::LeftButton)
        return false;
    dragFrom_ = event.position();
    PointPicker* picker = view.Picker();
    picking_ = picker != nullptr && picker->PickStart(event.position(), event.modifiers() & Qt::ShiftModifier);
    panning_ = !picking_;
    if (panning_)
        view.setCursor(Qt::ClosedHandCursor);
    return true;
}

bool PointsTool::Move(TrackMapView& view, QMouseEvent& event)
{
    if (picking_) {
        if (PointPicker* picker = view.Picker())
            picker->PickExtend(event.position());
        return true;
    }
    if (!panning_) {
        emit view.PointerMoved(event.position());
        return false;
    }
    PanAlong(view, event, dragFrom_);
    return true;
}

bool PointsTool::Release(TrackMapView& view, QMouseEvent& event)
{
    if (event.button() != Qt::LeftButton)
        return false;
    const bool panned = panning_;
    picking_ = panning_ = false;
    view.setCursor(Cursor());
    if (panned)
        view.update();  // the base map smooth again
    return true;
}

void PointsTool::Leave(TrackMapView& view) { emit view.PointerLeft(); }

// ---- Ruler -------------------------------------------------------------------------------

std::optional<double> RulerTool::Metres(bool withPointer) const
{
    std::vector<geo::Position> line = points_;
    if (withPointer && laying_ && pointer_)
        line.push_back(*pointer_);
    return geo::GeodesicLength({line});
}

void RulerTool::Tell(TrackMapView& view) const
{
    if (points_.empty()) {
        emit view.ToolStatus(QStringLiteral("距離を測る: 地図上の点をクリックしてください"));
        return;
    }
    const std::optional<double> metres = Metres(true);
    const QString length = metres ? QStringLiteral("%1 km").arg(*metres / 1000, 0, 'f', 3) : QStringLiteral("(PROJ を読み込めません)");
    emit view.ToolStatus(laying_ ? QStringLiteral("距離 %1（%2 点）　Esc で終わる").arg(length).arg(points_.size())
                                 : QStringLiteral("距離 %1（%2 点）").arg(length).arg(points_.size()));
}

bool RulerTool::Press(TrackMapView&, QMouseEvent& event)
{
    if (event.button() != Qt::LeftButton)
        return false;
    pressed_ = true;
    pressedAt_ = dragFrom_ = event.position();
    return true;
}

bool RulerTool::Move(TrackMapView& view, QMouseEvent& event)
{
    if (pressed_) {
        const QPointF moved = event.position() - pressedAt_;
        if (!panning_ && std::abs(moved.x()) + std::abs(moved.y()) >= kClickSlop) {
            panning_ = true;
            view.setCursor(Qt::ClosedHandCursor);
        }
        if (panning_) {
            PanAlong(view, event, dragFrom_);
        }
        return true;
    }
    if (laying_) {
        pointer_ = view.Scene().ToPosition({event.position().x(), event.position().y()});
        Tell(view);
        view.update();
    }
    return false;
}

bool RulerTool::Release(TrackMapView& view, QMouseEvent& event)
{
    if (event.button() != Qt::LeftButton || !pressed_)
        return false;
    pressed_ = false;
    if (panning_) {
        panning_ = false;
        view.setCursor(Cursor());
        view.update();
        return true;
    }
    if (!laying_) {
        // A click after a finished line starts another.
        points_.clear();
        laying_ = true;
    }
    const geo::Position at = view.Scene().ToPosition({event.position().x(), event.position().y()});
    points_.push_back(at);
    pointer_ = at;
    Tell(view);
    view.update();
    return true;
}

void RulerTool::Leave(TrackMapView& view)
{
    pointer_.reset();
    view.update();
}

bool RulerTool::Key(TrackMapView& view, QKeyEvent& event)
{
    if (event.key() != Qt::Key_Escape)
        return false;
    if (laying_) {
        laying_ = false;
        pointer_.reset();
    } else {
        points_.clear();
    }
    Tell(view);
    view.update();
    return true;
}

void RulerTool::Paint(const TrackMapView& view, QPainter& painter) const
{
    if (points_.empty())
        return;
    std::vector<QPointF> at;
    for (const geo::Position& p : points_) {
        const map::DevicePoint d = view.Scene().ToDevice(p);
        at.emplace_back(d.x, d.y);
    }
    if (laying_ && pointer_) {
        const map::DevicePoint d = view.Scene().ToDevice(*pointer_);
        at.emplace_back(d.x, d.y);
    }
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // A white casing under a dark line reads over any base map.
    QPainterPath path;
    path.moveTo(at.front());
    for (std::size_t i = 1; i < at.size(); ++i)
        path.lineTo(at[i]);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(Qt::white, 5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(path);
    painter.setPen(QPen(QColor(0x20, 0x20, 0x20), 2, Qt::DashLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(path);
    painter.setPen(QPen(QColor(0x20, 0x20, 0x20), 1.5));
    painter.setBrush(Qt::white);
    for (std::size_t i = 0; i < points_.size(); ++i)
        painter.drawEllipse(at[i], 4, 4);
    if (const std::optional<double> metres = Metres(true)) {
        const QString label = QStringLiteral("%1 km").arg(*metres / 1000, 0, 'f', 3);
        const QFontMetricsF metrics(painter.font());
        QRectF box = metrics.boundingRect(label).adjusted(-4, -2, 4, 2);
        box.moveTopLeft(at.back() + QPointF(10, 8));
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(255, 255, 255, 225));
        painter.drawRoundedRect(box, 3, 3);
        painter.setPen(QColor(0x20, 0x20, 0x20));
        painter.drawText(box, Qt::AlignCenter, label);
    }
    painter.restore();
}

}  // namespace zelm::ui
