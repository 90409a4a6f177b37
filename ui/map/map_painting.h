// How the map's picture (map/map_picture.h, laid out without Qt) is painted with QPainter, in the
// desktop's palette: the tracks, the decorations and the marker. Shared by the view's layers and
// the pictures it saves.
#pragma once

#include <QColor>
#include <QPalette>
#include <QPen>
#include <QPointF>
#include <QRectF>

#include <vector>

#include "map/density_grid.h"
#include "map/map_picture.h"

class QPainter;

namespace zelm::ui {

inline QPointF ToQt(zelm::map::DevicePoint p) { return {p.x, p.y}; }
inline QRectF ToQt(const zelm::map::DeviceRect& r) { return QRectF(QPointF(r.left, r.top), QPointF(r.right, r.bottom)); }

// The track's colour: its own, or the newest in the palette's highlight and older ones lighter.
QColor TrackColour(const zelm::map::TrackLines& track, const QPalette& palette);
// The track's pen, `ratio` device pixels per picture pixel.
QPen TrackPen(const zelm::map::TrackLines& track, const QPalette& palette, qreal ratio = 1);
void DrawText(QPainter& painter, const zelm::map::MapText& t);
void DrawLines(QPainter& painter, const std::vector<zelm::map::MapLine>& lines);
// A start or end mark in its track's colour, or in the text colour for the legend's key.
void DrawMark(QPainter& painter, const zelm::map::MapMark& mark, const zelm::map::MapPicture& picture,
              const QPalette& palette, bool key = false);
// Where a track's points are, by density.
void DrawDensity(QPainter& painter, const zelm::map::DensityGrid& grid, const QColor& colour);

// The tracks' lines, density pictures and marks.
void PaintTracks(QPainter& painter, const zelm::map::MapPicture& picture, const QPalette& palette, qreal ratio);

// Drawn lines get a direction arrow every this many picture pixels along them, the first half of
// it from the line's start; a line shorter than this gets none.
inline constexpr double kArrowSpacing = 80;

// Where an arrow goes along a drawn line: its middle and the way the line runs there (a unit
// vector, the way the points were recorded).
struct ArrowPlace {
    QPointF at;
    QPointF direction;
};

// The arrows along one drawn line (points in the order recorded), kArrowSpacing apart.
std::vector<ArrowPlace> ArrowsAlong(const std::vector<zelm::map::DevicePoint>& line);

// Direction arrows along the tracks drawn as lines, in each track's colour with an edge that
// stands out from it; none on a track drawn by density.
void PaintArrows(QPainter& painter, const zelm::map::MapPicture& picture, const QPalette& palette);
// The graticule's labels, the scale bar, the credit, the legend and any message.
void PaintDecorations(QPainter& painter, const zelm::map::MapPicture& picture, const QPalette& palette);
// The marker of the point inspected, at `at`.
void PaintMarker(QPainter& painter, QPointF at, const QPalette& palette);

}  // namespace zelm::ui
