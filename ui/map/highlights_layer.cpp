#include "ui/map/highlights_layer.h"

#include <QPainter>
#include <QPolygonF>
#include <QVector>

#include <algorithm>
#include <cmath>

#include "ui/map/map_painting.h"

namespace zelm::ui {

void HighlightsLayer::Paint(QPainter& painter, const MapFrame& frame)
{
    // Marks of an edit under way: not part of a picture of the map.
    if (highlights_.Empty() || !frame.OnScreen())
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const auto at = [&frame](const geo::Position& p) { return frame.At(p); };
    // The picked range: a wide band under dots. Opaque, as it is stroked leg by leg and overlapping
    // translucent legs would darken at every joint.
    const QColor band(0xff, 0xcc, 0x33);
    for (const auto& run : highlights_.picked) {
        // Points closer than a few pixels to the last one drawn add nothing to a band this wide
        // but work: a pick of tens of thousands of points strokes as a few hundred.
        QPolygonF line;
        line.reserve(static_cast<qsizetype>(std::min<std::size_t>(run.size(), 4096)));
        for (const geo::Position& p : run) {
            const QPointF c = at(p);
            if (line.isEmpty() || std::abs(c.x() - line.back().x()) + std::abs(c.y() - line.back().y()) >= 3.0)
                line.push_back(c);
        }
        if (!run.empty() && line.back() != at(run.back()))
            line.push_back(at(run.back()));
        if (line.size() > 1) {
            // Stroked leg by leg: one long polyline that crosses itself (a walk around a park) is
            // outlined as a whole by the painter, at a cost that grows far faster than its legs.
            QVector<QLineF> legs;
            legs.reserve(line.size() - 1);
            for (qsizetype i = 1; i < line.size(); ++i)
                legs.push_back(QLineF(line[i - 1], line[i]));
            painter.setBrush(Qt::NoBrush);
            painter.setPen(QPen(band, 9, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            painter.drawLines(legs);
        }
        painter.setPen(QPen(QColor(0x60, 0x40, 0x00), 1));
        painter.setBrush(QColor(0xff, 0xe0, 0x60));
        // Every point while they can be told apart; the ends only when they crowd.
        const bool every = run.size() <= 400 && line.size() == static_cast<qsizetype>(run.size());
        for (std::size_t i = 0; i < run.size(); ++i) {
            const bool end = i == 0 || i + 1 == run.size();
            if (every || end)
                painter.drawEllipse(at(run[i]), end ? 4.5 : 2.5, end ? 4.5 : 2.5);
        }
    }
    // What an edit would remove: red crosses.
    painter.setPen(QPen(QColor(0xd0, 0x10, 0x10), 2));
    for (const geo::Position& p : highlights_.doomed) {
        const QPointF c = at(p);
        painter.drawLine(c + QPointF(-4, -4), c + QPointF(4, 4));
        painter.drawLine(c + QPointF(-4, 4), c + QPointF(4, -4));
    }
    painter.restore();
}

void MarkerLayer::Paint(QPainter& painter, const MapFrame& frame)
{
    if (at_ && frame.scene.HasPositions())
        PaintMarker(painter, frame.At(*at_), frame.palette);
}

}  // namespace zelm::ui
