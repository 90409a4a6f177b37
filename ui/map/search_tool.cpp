/*
 * A map tool that turns a click into a point and a drag into a rectangle, and hands either one to
 * the context's ChooseArea. During a drag it keeps the box and requests repaints, so that Paint
 * draws it dashed and tinted.
 */
#include "ui/map/search_tool.h"

#include <QPainter>

namespace zelm::ui {

// Chosen from the 検索 menu, which says what it does: no entry of its own, no hint.
const MapToolInfo SearchTool::kInfo{"search", nullptr, 0, nullptr, false, Qt::CrossCursor};

// Every press is claimed; nothing is chosen until the click or the drag's end.
bool SearchTool::Press(MapToolContext&, QPointF, Qt::KeyboardModifiers) { return true; }

void SearchTool::Drag(MapToolContext& context, QPointF from, QPointF to)
{
    // normalized keeps the width and height positive when the drag goes up or to the left.
    box_ = QRectF(from, to).normalized();
    context.Repaint();
}

void SearchTool::DragEnd(MapToolContext& context, QPointF from, QPointF to)
{
    // The box is dropped before the area is chosen, so the repaint no longer shows it.
    box_.reset();
    context.Repaint();
    context.ChooseArea(from, to);
}

void SearchTool::Click(MapToolContext& context, QPointF at, Qt::KeyboardModifiers)
{
    // A click passes the same point twice, giving a zero-sized area.
    context.ChooseArea(at, at);
}

void SearchTool::Paint(QPainter& painter, const MapFrame&) const
{
    if (!box_)
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(QPen(QColor(0x1a, 0x5f, 0xb4), 1.5, Qt::DashLine));
    painter.setBrush(QColor(0x1a, 0x5f, 0xb4, 40));
    painter.drawRect(*box_);
    painter.restore();
}

}  // namespace zelm::ui
