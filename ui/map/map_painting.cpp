#include "ui/map/map_painting.h"

#include <QFontMetricsF>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <utility>

#include "map/map_style.h"

namespace zelm::ui {
namespace {

// Points per piece of a painted line. Qt strokes a wide antialiased polyline as one outline and
// fills it, which costs far more than the number of points once the line crosses itself; short
// pieces keep each outline simple.
constexpr std::size_t kPiece = 16;

// How strongly a pixel holding a single point of a track drawn by density is coloured.
constexpr double kDensityFaintest = 0.35;

}  // namespace



// The track's colour: the newest in the palette's highlight, older ones lighter in their own hue.
QColor TrackColour(const zelm::map::TrackLines& track, const QPalette& palette)
{
    const std::uint32_t background = palette.color(QPalette::Base).rgb() & 0xFFFFFFu;
    if (track.rgb)  // a colour of its own: full strength, faint while others are picked out
        return QColor::fromRgb(static_cast<QRgb>(track.faint ? zelm::map::Mix(*track.rgb, background, 0.3) : *track.rgb));
    if (track.newest)
        return palette.color(QPalette::Highlight);
    const std::uint32_t base = palette.color(QPalette::Base).rgb() & 0xFFFFFFu;
    return QColor::fromRgb(static_cast<QRgb>(
        zelm::map::Mix(zelm::map::OlderTrackColour(track.colour), base, zelm::map::kOlderTrackStrength)));
}

// The track's pen. Bevel joins cost a fraction of round ones and at these widths look the same;
// round caps close the joints between the pieces of a line.
QPen TrackPen(const zelm::map::TrackLines& track, const QPalette& palette, qreal ratio)
{
    // Cosmetic: the width is in device pixels whatever the painter's scale, which keeps Qt's
    // stroker on its simple path; `ratio` makes it as wide as the picture's pixels say. A track
    // picked out in the list is drawn wider, one with a colour of its own as the newest.
    const double width = track.picked ? zelm::map::kNewestTrackWidth + 1.5
                         : track.newest || track.rgb ? zelm::map::kNewestTrackWidth
                                                     : zelm::map::kOlderTrackWidth;
    QPen pen(TrackColour(track, palette), width * ratio);
    pen.setCosmetic(true);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::BevelJoin);
    return pen;
}

void DrawText(QPainter& painter, const zelm::map::MapText& t)
{
    const QString text = QString::fromStdString(t.text);
    double x = t.at.x;
    if (t.anchor != zelm::map::TextAnchor::Start) {
        const double w = QFontMetricsF(painter.font()).horizontalAdvance(text);
        x -= t.anchor == zelm::map::TextAnchor::Middle ? w / 2 : w;
    }
    painter.drawText(QPointF(x, t.at.y), text);
}

void DrawLines(QPainter& painter, const std::vector<zelm::map::MapLine>& lines)
{
    std::vector<QLineF> qlines;
    qlines.reserve(lines.size());
    for (const auto& l : lines)
        qlines.emplace_back(ToQt(l.from), ToQt(l.to));
    painter.drawLines(qlines.data(), static_cast<int>(qlines.size()));
}

// Draws a mark in the colour of its track, or in the text colour for the legend's key.
void DrawMark(QPainter& painter, const zelm::map::MapMark& mark, const zelm::map::MapPicture& picture,
              const QPalette& palette, bool key)
{
    const QColor colour = key ? palette.color(QPalette::Text) : TrackColour(picture.tracks.at(mark.track), palette);
    painter.setPen(QPen(colour, 2));
    const QPointF at = ToQt(mark.at);
    if (mark.kind == zelm::map::MarkKind::Start) {
        // The start is an open ring, the end a filled square: told apart without colour.
        painter.setBrush(palette.color(QPalette::Base));
        painter.drawEllipse(at, zelm::map::kStartMarkRadius, zelm::map::kStartMarkRadius);
    } else {
        painter.setBrush(colour);
        const double h = zelm::map::kEndMarkHalfSide;
        painter.drawRect(QRectF(at.x() - h, at.y() - h, 2 * h, 2 * h));
    }
}

// Draws where a track's points are: each pixel with any in the track's colour, faint where few
// are and solid where most are (on a logarithmic scale: a logger at rest piles thousands on a
// few pixels, and a single point must still show).
void DrawDensity(QPainter& painter, const zelm::map::DensityGrid& grid, const QColor& colour)
{
    if (grid.columns <= 0 || grid.rows <= 0)
        return;
    QImage image(grid.columns, grid.rows, QImage::Format_ARGB32_Premultiplied);
    const QRgb rgb = colour.rgb();
    // The 256 possible counts' pixels, worked out once.
    QRgb shade[256];
    shade[0] = 0;
    const double most = std::log1p(static_cast<double>(std::max<std::uint8_t>(grid.most, 1)));
    for (int count = 1; count < 256; ++count) {
        const double alpha = kDensityFaintest + (1 - kDensityFaintest) * std::min(1.0, std::log1p(count) / most);
        shade[count] = qPremultiply(qRgba(qRed(rgb), qGreen(rgb), qBlue(rgb), static_cast<int>(std::lround(alpha * 255))));
    }
    for (int r = 0; r < grid.rows; ++r) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(r));
        for (int c = 0; c < grid.columns; ++c)
            line[c] = shade[grid.At(c, r)];
    }
    const QRectF target(grid.left * grid.cell, grid.top * grid.cell, grid.columns * grid.cell, grid.rows * grid.cell);
    painter.drawImage(target, image);
}

void PaintTracks(QPainter& painter, const zelm::map::MapPicture& picture, const QPalette& palette, qreal ratio)
{
    painter.setBrush(Qt::NoBrush);
    std::vector<QPointF> points;
    for (const zelm::map::TrackLines& track : picture.tracks) {
        if (track.density)
            DrawDensity(painter, *track.density, TrackColour(track, palette));
        painter.setPen(TrackPen(track, palette, ratio));
        for (const auto& line : track.lines) {
            points.clear();
            for (const auto& p : line)
                points.push_back(ToQt(p));
            for (std::size_t from = 0; from + 1 < points.size(); from += kPiece - 1)
                painter.drawPolyline(points.data() + from, static_cast<int>(std::min(kPiece, points.size() - from)));
        }
        for (const auto& dot : track.dots)
            painter.drawPoint(ToQt(dot));
    }
    for (const zelm::map::MapMark& mark : picture.marks)
        DrawMark(painter, mark, picture, palette);
}

std::vector<ArrowPlace> ArrowsAlong(const std::vector<zelm::map::DevicePoint>& line)
{
    std::vector<ArrowPlace> arrows;
    if (line.size() < 2)
        return arrows;
    // Lengths along the line to each point.
    std::vector<double> along(line.size(), 0.0);
    for (std::size_t i = 1; i < line.size(); ++i)
        along[i] = along[i - 1] + std::hypot(line[i].x - line[i - 1].x, line[i].y - line[i - 1].y);
    const double length = along.back();
    if (length < kArrowSpacing)
        return arrows;
    // The point `s` along the line.
    std::size_t leg = 1;
    const auto at = [&](double s) {
        s = std::clamp(s, 0.0, length);
        while (leg + 1 < line.size() && along[leg] < s)
            ++leg;
        while (leg > 1 && along[leg - 1] > s)
            --leg;
        const double span = along[leg] - along[leg - 1];
        const double t = span > 0 ? (s - along[leg - 1]) / span : 0;
        return QPointF(line[leg - 1].x + t * (line[leg].x - line[leg - 1].x),
                       line[leg - 1].y + t * (line[leg].y - line[leg - 1].y));
    };
    // The way the line runs over a few pixels either side, not the last leg alone: a jitter of a
    // pixel would turn the arrow.
    constexpr double kReach = 6;
    for (double s = kArrowSpacing / 2; s <= length - kArrowSpacing / 4; s += kArrowSpacing) {
        const QPointF behind = at(s - kReach), ahead = at(s + kReach), middle = at(s);
        const QPointF d = ahead - behind;
        const double n = std::hypot(d.x(), d.y());
        if (n < 1e-6)
            continue;  // the line turns back on itself here: no way to point
        arrows.push_back({middle, d / n});
    }
    return arrows;
}

void PaintArrows(QPainter& painter, const zelm::map::MapPicture& picture, const QPalette& palette)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // A head 13 pixels long and 13 wide, its middle on the line: over the line's width by half
    // on either side.
    constexpr double kAhead = 7, kBehind = 6, kHalfWidth = 6.5;
    for (const zelm::map::TrackLines& track : picture.tracks) {
        if (track.density)
            continue;
        const QColor fill = TrackColour(track, palette);
        // Dark on a light colour, white on a dark one: seen against the line and any base map.
        const QColor edge = fill.lightness() > 150 ? QColor(0x20, 0x20, 0x20) : QColor(Qt::white);
        QPen pen(edge, 1.2);
        pen.setJoinStyle(Qt::MiterJoin);
        painter.setPen(pen);
        painter.setBrush(fill);
        for (const auto& line : track.lines) {
            for (const ArrowPlace& a : ArrowsAlong(line)) {
                const QPointF across(-a.direction.y(), a.direction.x());
                const QPointF head[3] = {a.at + a.direction * kAhead, a.at - a.direction * kBehind + across * kHalfWidth,
                                         a.at - a.direction * kBehind - across * kHalfWidth};
                painter.drawPolygon(head, 3);
            }
        }
    }
    painter.restore();
}


void PaintDecorations(QPainter& painter, const zelm::map::MapPicture& picture, const QPalette& pal)
{
    // Labels on a halo of the background, so that a track passing under one leaves it readable.
    painter.setPen(pal.color(QPalette::Base));
    for (const zelm::map::MapText& label : picture.graticuleLabels) {
        for (const auto& [dx, dy] : {std::pair{-1, 0}, {1, 0}, {0, -1}, {0, 1}})
            DrawText(painter, {{label.at.x + dx, label.at.y + dy}, label.text, label.anchor});
    }
    QColor labelColour = pal.color(QPalette::Text);
    labelColour.setAlphaF(0.7f);
    painter.setPen(labelColour);
    for (const zelm::map::MapText& label : picture.graticuleLabels)
        DrawText(painter, label);

    QColor panel = pal.color(QPalette::Base);
    panel.setAlphaF(0.85f);
    QColor frame = pal.color(QPalette::Text);
    frame.setAlphaF(0.3f);
    if (picture.scaleBar) {
        const zelm::map::ScaleBar& bar = *picture.scaleBar;
        painter.setPen(Qt::NoPen);
        painter.setBrush(panel);
        painter.drawRect(ToQt(bar.box));
        painter.setPen(QPen(pal.color(QPalette::Text), 2, Qt::SolidLine, Qt::FlatCap));
        DrawLines(painter, {bar.bar, bar.ticks[0], bar.ticks[1]});
        DrawText(painter, bar.label);
    }
    if (picture.attribution) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(panel);
        painter.drawRect(ToQt(picture.attribution->box));
        painter.setPen(pal.color(QPalette::Text));
        DrawText(painter, picture.attribution->text);
    }
    const zelm::map::Legend& legend = picture.legend;
    if (!legend.texts.empty()) {
        painter.setPen(QPen(frame, 1));
        painter.setBrush(panel);
        painter.drawRect(ToQt(legend.box));
        for (std::size_t i = 0; i < legend.swatches.size(); ++i) {
            QPen pen = TrackPen(picture.tracks.at(legend.swatchTracks[i]), pal);
            pen.setCosmetic(false);  // as wide on a saved picture as on the screen
            painter.setPen(pen);
            painter.drawLine(ToQt(legend.swatches[i].from), ToQt(legend.swatches[i].to));
        }
        for (const zelm::map::MapMark& mark : legend.marks)
            DrawMark(painter, mark, picture, pal, true);
        painter.setPen(pal.color(QPalette::Text));
        for (const zelm::map::MapText& text : legend.texts)
            DrawText(painter, text);
    }
    if (picture.message) {
        painter.setPen(pal.color(QPalette::Text));
        DrawText(painter, *picture.message);
    }
}

void PaintMarker(QPainter& painter, QPointF at, const QPalette& pal)
{
    // A ring in the text colour on a halo of the background: seen on any track.
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(pal.color(QPalette::Base), 5));
    painter.drawEllipse(at, 7.0, 7.0);
    painter.setPen(QPen(pal.color(QPalette::Text), 2));
    painter.drawEllipse(at, 7.0, 7.0);
}

}  // namespace zelm::ui
