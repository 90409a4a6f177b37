#include "track_map_view.h"

#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPaintEvent>
#include <QWheelEvent>

#include <cmath>
#include <utility>
#include <vector>

#include "map_layout.h"
#include "map_style.h"

namespace {

// Zoom per wheel notch (120 units of angle): four notches double the scale.
constexpr double kZoomPerNotch = 1.189207115;  // 2^(1/4)

// Every text of the map is this many pixels high, as in the SVG picture.
constexpr double kFontSize = 12;

QPointF ToQt(zelm::map::DevicePoint p) { return {p.x, p.y}; }

QColor FromRgb(std::uint32_t rgb) { return QColor::fromRgb(static_cast<QRgb>(rgb)); }

// The track's pen: the newest in the palette's highlight, older ones lighter in their own hue.
QPen TrackPen(const zelm::map::TrackLines& track, const QPalette& palette)
{
    QColor colour = track.newest ? palette.color(QPalette::Highlight) : FromRgb(zelm::map::OlderTrackColour(track.colour));
    if (!track.newest)
        colour.setAlphaF(static_cast<float>(zelm::map::kOlderTrackOpacity));
    QPen pen(colour, track.newest ? zelm::map::kNewestTrackWidth : zelm::map::kOlderTrackWidth);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

void DrawText(QPainter& painter, const zelm::map::MapText& t)
{
    const QString text = QString::fromStdString(t.text);
    double x = t.at.x;
    if (t.anchor != zelm::map::TextAnchor::Start) {
        const double w = painter.fontMetrics().horizontalAdvance(text);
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

void DrawMark(QPainter& painter, const zelm::map::MapMark& mark, const zelm::map::MapPicture& picture,
              const QPalette& palette)
{
    QColor colour = TrackPen(picture.tracks.at(mark.track), palette).color();
    colour.setAlpha(255);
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

QRectF ToQt(const zelm::map::DeviceRect& r) { return QRectF(QPointF(r.left, r.top), QPointF(r.right, r.bottom)); }

}  // namespace

TrackMapView::TrackMapView(QWidget* parent) : QWidget(parent), scene_(width(), height())
{
    setFocusPolicy(Qt::StrongFocus);
    setAutoFillBackground(false);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setCursor(Qt::OpenHandCursor);
    QFont f = font();
    f.setPixelSize(static_cast<int>(kFontSize));
    setFont(f);
}

QSize TrackMapView::sizeHint() const { return {640, 480}; }

void TrackMapView::AddTrack(zelm::map::MapTrack track)
{
    scene_.AddTrack(std::move(track));
    update();
}

void TrackMapView::FitAll()
{
    scene_.Fit();
    update();
}

zelm::map::MapPicture TrackMapView::LayOut() const
{
    zelm::map::LayoutOptions options;
    options.fontSize = kFontSize;
    options.pixelRatio = devicePixelRatioF();
    const QFontMetricsF metrics(font());
    options.measure = [metrics](std::string_view text) {
        return metrics.horizontalAdvance(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    };
    return zelm::map::LayOutMap(scene_, options);
}

void TrackMapView::paintEvent(QPaintEvent*)
{
    const zelm::map::MapPicture picture = LayOut();
    const QPalette& pal = palette();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), pal.color(QPalette::Base));

    QColor grid = pal.color(QPalette::Text);
    grid.setAlphaF(0.18f);
    painter.setPen(QPen(grid, zelm::map::kGraticuleWidth));
    DrawLines(painter, picture.graticule);

    painter.setBrush(Qt::NoBrush);
    for (const zelm::map::TrackLines& track : picture.tracks) {
        QPen pen = TrackPen(track, pal);
        painter.setPen(pen);
        std::vector<QPointF> points;
        for (const auto& line : track.lines) {
            points.clear();
            points.reserve(line.size());
            for (const auto& p : line)
                points.push_back(ToQt(p));
            painter.drawPolyline(points.data(), static_cast<int>(points.size()));
        }
        for (const auto& dot : track.dots)
            painter.drawPoint(ToQt(dot));
    }
    for (const zelm::map::MapMark& mark : picture.marks)
        DrawMark(painter, mark, picture, pal);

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
    const zelm::map::Legend& legend = picture.legend;
    if (!legend.texts.empty()) {
        painter.setPen(QPen(frame, 1));
        painter.setBrush(panel);
        painter.drawRect(ToQt(legend.box));
        painter.setBrush(Qt::NoBrush);
        for (std::size_t i = 0; i < legend.swatches.size(); ++i) {
            painter.setPen(TrackPen(picture.tracks.empty() ? zelm::map::TrackLines{} : picture.tracks.at(legend.swatchTracks[i]), pal));
            painter.drawLine(ToQt(legend.swatches[i].from), ToQt(legend.swatches[i].to));
        }
        for (const zelm::map::MapMark& mark : legend.marks)
            DrawMark(painter, mark, picture, pal);
        painter.setPen(pal.color(QPalette::Text));
        for (const zelm::map::MapText& text : legend.texts)
            DrawText(painter, text);
    }
    if (picture.message) {
        painter.setPen(pal.color(QPalette::Text));
        DrawText(painter, *picture.message);
    }
}

void TrackMapView::resizeEvent(QResizeEvent*)
{
    scene_.Resize(width(), height());
}

void TrackMapView::wheelEvent(QWheelEvent* event)
{
    const double notches = event->angleDelta().y() / 120.0;
    if (notches == 0)
        return;
    const QPointF at = event->position();
    scene_.ZoomAbout({at.x(), at.y()}, std::pow(kZoomPerNotch, notches));
    update();
    event->accept();
}

void TrackMapView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    dragging_ = true;
    dragFrom_ = event->position();
    setCursor(Qt::ClosedHandCursor);
}

void TrackMapView::mouseMoveEvent(QMouseEvent* event)
{
    if (!dragging_)
        return QWidget::mouseMoveEvent(event);
    const QPointF delta = event->position() - dragFrom_;
    dragFrom_ = event->position();
    scene_.PanBy(delta.x(), delta.y());
    update();
}

void TrackMapView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !dragging_)
        return QWidget::mouseReleaseEvent(event);
    dragging_ = false;
    setCursor(Qt::OpenHandCursor);
}

void TrackMapView::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mouseDoubleClickEvent(event);
    FitAll();
}

void TrackMapView::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Home && event->modifiers() == Qt::NoModifier)
        return FitAll();
    QWidget::keyPressEvent(event);
}
