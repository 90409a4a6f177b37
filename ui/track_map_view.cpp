#include "ui/track_map_view.h"

#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>
#include <QPaintEvent>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "map/map_layout.h"
#include "map/map_style.h"

namespace zelm::ui {

namespace {

// Zoom per wheel notch (120 units of angle): four notches double the scale.
constexpr double kZoomPerNotch = 1.189207115;  // 2^(1/4)

// Every text of the map is this many pixels high, as in the SVG picture.
constexpr double kFontSize = 12;

// The layer of tracks is this many times the view's width and height: a pan of half the view in
// any direction needs no drawing of tracks.
constexpr double kLayerFactor = 2;

// The most device pixels a layer may have (64 MiB of image): a maximised map on a large HiDPI
// screen gets a smaller margin rather than half a gigabyte.
constexpr double kMaxLayerPixels = 4096.0 * 4096.0;

// The layer's factor for a view of that many device pixels: kLayerFactor while the layer stays
// within kMaxLayerPixels, less (down to the view itself) for a view too large for that.
double LayerFactor(double width, double height)
{
    const double area = width * height;
    if (area * kLayerFactor * kLayerFactor <= kMaxLayerPixels)
        return kLayerFactor;
    return std::max(1.0, std::sqrt(kMaxLayerPixels / std::max(area, 1.0)));
}

// How long the wheel must rest before the tracks are drawn at the new scale, in milliseconds.
constexpr int kSettleMs = 150;

// Points per piece of a painted line. Qt strokes a wide antialiased polyline as one outline and
// fills it, which costs far more than the number of points once the line crosses itself; short
// pieces keep each outline simple.
constexpr std::size_t kPiece = 32;

QPointF ToQt(zelm::map::DevicePoint p) { return {p.x, p.y}; }

QRectF ToQt(const zelm::map::DeviceRect& r) { return QRectF(QPointF(r.left, r.top), QPointF(r.right, r.bottom)); }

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
QPen TrackPen(const zelm::map::TrackLines& track, const QPalette& palette)
{
    const double width = track.picked ? zelm::map::kNewestTrackWidth + 1.5
                         : track.newest || track.rgb ? zelm::map::kNewestTrackWidth
                                                     : zelm::map::kOlderTrackWidth;
    QPen pen(TrackColour(track, palette), width);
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
              const QPalette& palette, bool key = false)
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

void DrawTracks(QPainter& painter, const zelm::map::MapPicture& picture, const QPalette& palette)
{
    painter.setBrush(Qt::NoBrush);
    std::vector<QPointF> points;
    for (const zelm::map::TrackLines& track : picture.tracks) {
        painter.setPen(TrackPen(track, palette));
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

}  // namespace

TrackMapView::TrackMapView(QWidget* parent)
    : QWidget(parent), scene_(width(), height()), settle_(new QTimer(this))
{
    settle_->setSingleShot(true);
    settle_->setInterval(kSettleMs);
    connect(settle_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    setFocusPolicy(Qt::StrongFocus);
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
    scene_.SetInsets(zelm::map::LegendInsets(scene_, kFontSize));
    ++revision_;
    update();
}

void TrackMapView::FitAll()
{
    scene_.Fit();
    update();
}

void TrackMapView::SetTrackLook(std::size_t index, std::optional<std::uint32_t> colour, bool hidden, bool picked)
{
    scene_.SetTrackLook(index, colour, hidden, picked);
    ++revision_;
    update();
}

void TrackMapView::RemoveTracks(const std::vector<std::size_t>& indices)
{
    scene_.RemoveTracks(indices);
    scene_.SetInsets(zelm::map::LegendInsets(scene_, kFontSize));
    ++revision_;
    update();
}

void TrackMapView::FitTracks(const std::vector<std::size_t>& indices)
{
    scene_.FitTracks(indices);
    update();
}

void TrackMapView::SetMarker(std::optional<zelm::geo::Position> position)
{
    marker_ = position;
    update();
}

void TrackMapView::PanBy(double dx, double dy)
{
    scene_.PanBy(dx, dy);
    update();
}

void TrackMapView::ZoomAbout(QPointF at, double factor)
{
    scene_.ZoomAbout({at.x(), at.y()}, factor);
    settle_->start();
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

void TrackMapView::DrawLayer()
{
    const zelm::map::MapView& view = scene_.View();
    const qreal ratio = devicePixelRatioF();
    zelm::map::LayoutOptions options;
    options.parts = zelm::map::MapParts::Tracks;
    options.pixelRatio = ratio;
    const double factor = LayerFactor(view.Width() * ratio, view.Height() * ratio);
    options.view = view.Enlarged(factor);
    const zelm::map::MapPicture picture = zelm::map::LayOutMap(scene_, options);

    const QSize pixels(static_cast<int>(std::ceil(options.view->Width() * ratio)),
                       static_cast<int>(std::ceil(options.view->Height() * ratio)));
    // Opaque, so without alpha: Qt fills and blends into it faster, and copies it into the
    // window's backing store as it is.
    if (layer_.image.size() != pixels)
        layer_.image = QImage(pixels, QImage::Format_RGB32);
    layer_.image.setDevicePixelRatio(ratio);
    layer_.image.fill(palette().color(QPalette::Base));
    QPainter painter(&layer_.image);
    // The graticule's lines run along whole device pixels, so they are filled as thin rectangles:
    // Qt fills a rectangle far faster than it strokes a line across a large image.
    QColor grid = palette().color(QPalette::Text);
    grid.setAlphaF(0.18f);
    for (const zelm::map::MapLine& l : picture.graticule) {
        const double x = std::floor(l.from.x * ratio) / ratio, y = std::floor(l.from.y * ratio) / ratio;
        const double w = zelm::map::kGraticuleWidth;
        painter.fillRect(l.from.x == l.to.x ? QRectF(x, 0, w, l.to.y) : QRectF(0, y, l.to.x, w), grid);
    }
    painter.setRenderHint(QPainter::Antialiasing);
    DrawTracks(painter, picture, palette());

    layer_.centre = view.Centre();
    layer_.scale = view.Scale();
    layer_.factor = factor;
    layer_.pixelRatio = ratio;
    layer_.viewSize = size();
    layer_.revision = revision_;
    layer_.base = palette().color(QPalette::Base).rgb();
    layer_.text = palette().color(QPalette::Text).rgb();
    layer_.highlight = palette().color(QPalette::Highlight).rgb();
}

QRectF TrackMapView::PlaceLayer()
{
    const zelm::map::MapView& view = scene_.View();
    const auto place = [&] {
        // The layer's centre where the view shows it now, its size at the view's scale.
        const zelm::map::DevicePoint c = view.ToDevice(layer_.centre);
        const double stretch = layer_.scale > 0 ? view.Scale() / layer_.scale : 1;
        const double w = view.Width() * layer_.factor * stretch, h = view.Height() * layer_.factor * stretch;
        return QRectF(c.x - w / 2, c.y - h / 2, w, h);
    };
    QRectF at = place();
    const bool covers = at.left() <= 0 && at.top() <= 0 && at.right() >= view.Width() && at.bottom() >= view.Height();
    const bool current = layer_.pixelRatio == devicePixelRatioF() && layer_.viewSize == size() &&
                         layer_.revision == revision_ && layer_.base == palette().color(QPalette::Base).rgb() &&
                         layer_.text == palette().color(QPalette::Text).rgb() &&
                         layer_.highlight == palette().color(QPalette::Highlight).rgb();
    const bool sameScale = layer_.scale == view.Scale();
    if (!covers || !current || !(sameScale || settle_->isActive())) {
        DrawLayer();
        at = place();
    }
    return at;
}

bool TrackMapView::event(QEvent* event)
{
    if (event->type() != QEvent::ToolTip)
        return QWidget::event(event);
    const QPoint at = static_cast<QHelpEvent*>(event)->pos();
    const zelm::map::MapPicture picture = LayOut();
    const zelm::map::Legend& legend = picture.legend;
    for (std::size_t i = 0; i < legend.trackRows.size(); ++i) {
        const zelm::map::DeviceRect& row = legend.trackRows[i];
        if (legend.elided[i] && at.x() >= row.left && at.x() <= row.right && at.y() >= row.top && at.y() <= row.bottom) {
            const std::string& name = scene_.Tracks().at(legend.swatchTracks[i]).name;
            QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), QString::fromStdString(name).toHtmlEscaped(),
                               this);
            return true;
        }
    }
    QToolTip::hideText();
    event->ignore();
    return true;
}

void TrackMapView::paintEvent(QPaintEvent*)
{
    // Tracks are measured once the map is first drawn, never while they load.
    scene_.MeasureTracks();
    zelm::map::LayoutOptions options;
    options.parts = zelm::map::MapParts::Decorations;
    options.fontSize = kFontSize;
    const QFontMetricsF metrics(font());
    options.measure = [metrics](std::string_view text) {
        return metrics.horizontalAdvance(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    };
    const zelm::map::MapPicture picture = zelm::map::LayOutMap(scene_, options);
    const QPalette& pal = palette();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (scene_.HasPositions()) {
        const QRectF target = PlaceLayer();
        // The layer is opaque: copied, not blended. Stretched only while the wheel turns;
        // smoothing then costs more than it shows. At its own scale it is placed, which Qt does
        // far faster than a stretch of factor one.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        if (layer_.scale == scene_.View().Scale())
            painter.drawImage(target.topLeft(), layer_.image);
        else
            painter.drawImage(target, layer_.image);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    } else {
        painter.fillRect(rect(), pal.color(QPalette::Base));
    }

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
        if (bar.hasBar)
            DrawLines(painter, {bar.bar, bar.ticks[0], bar.ticks[1]});
        DrawText(painter, bar.label);
    }
    const zelm::map::Legend& legend = picture.legend;
    if (!legend.texts.empty()) {
        painter.setPen(QPen(frame, 1));
        painter.setBrush(panel);
        painter.drawRect(ToQt(legend.box));
        for (std::size_t i = 0; i < legend.swatches.size(); ++i) {
            painter.setPen(TrackPen(picture.tracks.at(legend.swatchTracks[i]), pal));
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
    if (marker_ && scene_.HasPositions()) {
        // A ring in the text colour on a halo of the background: seen on any track.
        const QPointF at = ToQt(scene_.ToDevice(*marker_));
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(pal.color(QPalette::Base), 5));
        painter.drawEllipse(at, 7.0, 7.0);
        painter.setPen(QPen(pal.color(QPalette::Text), 2));
        painter.drawEllipse(at, 7.0, 7.0);
    }
}

void TrackMapView::resizeEvent(QResizeEvent*)
{
    scene_.Resize(width(), height());
    // The legend lists as many tracks as the new height has room for.
    scene_.SetInsets(zelm::map::LegendInsets(scene_, kFontSize));
}

void TrackMapView::wheelEvent(QWheelEvent* event)
{
    const double notches = event->angleDelta().y() / 120.0;
    if (notches == 0)
        return;
    ZoomAbout(event->position(), std::pow(kZoomPerNotch, notches));
    event->accept();
}

void TrackMapView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    dragging_ = true;
    dragFrom_ = event->position();
    pressedAt_ = event->position();
    setCursor(Qt::ClosedHandCursor);
}

void TrackMapView::mouseMoveEvent(QMouseEvent* event)
{
    if (!dragging_) {
        emit PointerMoved(event->position());
        return QWidget::mouseMoveEvent(event);
    }
    const QPointF delta = event->position() - dragFrom_;
    dragFrom_ = event->position();
    PanBy(delta.x(), delta.y());
}

void TrackMapView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !dragging_)
        return QWidget::mouseReleaseEvent(event);
    dragging_ = false;
    setCursor(Qt::OpenHandCursor);
    const QPointF moved = event->position() - pressedAt_;
    if (std::abs(moved.x()) + std::abs(moved.y()) < 3)
        emit Clicked(event->position());
}

void TrackMapView::leaveEvent(QEvent* event)
{
    emit PointerLeft();
    QWidget::leaveEvent(event);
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

}  // namespace zelm::ui
