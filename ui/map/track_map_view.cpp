#include "ui/map/track_map_view.h"

#include <QBuffer>
#include <QDesktopServices>
#include <QRegularExpression>
#include <QSettings>
#include <QFontMetricsF>
#include <QSvgGenerator>
#include <QKeyEvent>
#include <QTextDocumentFragment>
#include <QtConcurrent/QtConcurrentRun>
#include <QMouseEvent>
#include <QHelpEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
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
#include "ui/map/map_painting.h"
#include "map/tile_placement.h"
#include "tiles/tile_cache.h"
#include "tiles/tile_loader.h"

namespace zelm::ui {

namespace {

// Zoom per wheel notch (120 units of angle): four notches double the scale.
constexpr double kZoomPerNotch = 1.189207115;  // 2^(1/4)

// Every text of the map is this many pixels high, as in the SVG picture.
constexpr double kFontSize = 12;






// How long the wheel must rest before the tracks are drawn at the new scale, in milliseconds.
constexpr int kSettleMs = 150;




}  // namespace

TrackMapView::TrackMapView(QWidget* parent, const QString& cacheRoot)
    : QWidget(parent), scene_(width(), height()), tracks_(new TracksLayer(scene_, *this)), base_(this, cacheRoot),
      settle_(new QTimer(this))
{
    tool_ = MakeMapTool(MapToolKind::Browse);
    settle_->setSingleShot(true);
    settle_->setInterval(kSettleMs);
    // Once the wheel rests the tracks are drawn at the new scale: the worker starts now, while
    // the paint that shows the stretched layer runs.
    connect(settle_, &QTimer::timeout, this, [this] {
        tracks_->Update(settle_->isActive());
        update();
    });
    connect(tracks_, &TracksLayer::Ready, this, &TrackMapView::layerReady);
    connect(base_.Loader(), &zelm::tiles::TileLoader::tileReady, this, [this] {
        base_.TileArrived();
        update();
    });
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setCursor(tool_->Cursor());
    QFont f = font();
    f.setPixelSize(static_cast<int>(kFontSize));
    setFont(f);
}

TrackMapView::~TrackMapView()
{
    // The tracks' layer waits for its drawing as it goes (a child of the view).
}

QSize TrackMapView::sizeHint() const { return {640, 480}; }

std::uint64_t TrackMapView::AddTrack(zelm::map::MapTrack track)
{
    const std::uint64_t id = scene_.AddTrack(std::move(track));
    TracksChanged();
    return id;
}

void TrackMapView::AddTracks(std::vector<zelm::map::MapTrack> tracks)
{
    if (tracks.empty())
        return;
    scene_.AddTracks(std::move(tracks));
    TracksChanged();
}

void TrackMapView::ReplaceTracks(std::vector<zelm::map::MapTrack> tracks)
{
    if (tracks.empty())
        return;
    scene_.ReplaceTracks(std::move(tracks));
    TracksChanged();
}

void TrackMapView::SetDatumNote(const QString& note)
{
    if (note == datumNote_)
        return;
    datumNote_ = note;
    UpdateInsets();
    update();
}

void TrackMapView::SetLegendTracks(std::optional<std::vector<std::uint64_t>> ids)
{
    if (ids == legendTracks_)
        return;
    legendTracks_ = std::move(ids);
    UpdateInsets();
    update();
}

void TrackMapView::SetLegendShown(bool shown)
{
    legendShown_ = shown;
    UpdateInsets();
    update();
}

void TrackMapView::SetTileProblem(const QString& problem)
{
    if (problem == tileProblem_)
        return;
    tileProblem_ = problem;
    update();
}

void TrackMapView::SetTool(MapToolKind kind)
{
    tool_ = MakeMapTool(kind);
    setCursor(tool_->Cursor());
    update();
}

void TrackMapView::UpdateInsets()
{
    std::optional<std::size_t> listed;
    if (legendTracks_)
        listed = legendTracks_->size();
    scene_.SetInsets(legendShown_ ? zelm::map::LegendInsets(scene_, kFontSize, LegendRowsExtra(), listed)
                                  : zelm::map::Insets{});
}

void TrackMapView::TracksChanged()
{
    UpdateInsets();
    tracks_->Invalidate();
    update();
}

void TrackMapView::SetMapSource(const zelm::tiles::MapSource& source)
{
    base_.SetSource(source);
    UpdateTileView();
    update();
}

QString TrackMapView::AttributionText() const { return base_.AttributionText(); }

QUrl TrackMapView::AttributionLink() const { return base_.AttributionLink(); }

// Whether a point of the view lies on the attribution's panel.
static bool OnAttribution(const zelm::map::MapPicture& picture, QPointF at)
{
    if (!picture.attribution)
        return false;
    const zelm::map::DeviceRect& box = picture.attribution->box;
    return at.x() >= box.left && at.x() <= box.right && at.y() >= box.top && at.y() <= box.bottom;
}

int TrackMapView::LegendRowsExtra() const { return datumNote_.isEmpty() ? 0 : 1; }

void TrackMapView::FitAll()
{
    scene_.Fit();
    update();
}

void TrackMapView::SetTrackLook(std::uint64_t id, std::optional<std::uint32_t> colour, bool hidden, bool picked)
{
    scene_.SetTrackLook(id, colour, hidden, picked);
    tracks_->Invalidate();
    update();
}

void TrackMapView::RemoveTracks(const std::vector<std::uint64_t>& ids)
{
    scene_.RemoveTracks(ids);
    TracksChanged();
}

void TrackMapView::FitTracks(const std::vector<std::uint64_t>& ids)
{
    scene_.FitTracks(ids);
    update();
}

void TrackMapView::SetMarker(std::optional<zelm::geo::Position> position)
{
    marker_ = position;
    update();
}

void TrackMapView::SetHighlights(MapHighlights highlights)
{
    highlights_ = std::move(highlights);
    update();
}

void TrackMapView::DrawHighlights(QPainter& painter) const
{
    if (highlights_.Empty())
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const auto at = [this](const zelm::geo::Position& p) {
        const zelm::map::DevicePoint d = scene_.ToDevice(p);
        return QPointF(d.x, d.y);
    };
    // The picked range: a wide band under dots. Opaque, as it is stroked leg by leg and overlapping
    // translucent legs would darken at every joint.
    const QColor band(0xff, 0xcc, 0x33);
    for (const auto& run : highlights_.picked) {
        // Points closer than a few pixels to the last one drawn add nothing to a band this wide
        // but work: a pick of tens of thousands of points strokes as a few hundred.
        QPolygonF line;
        line.reserve(static_cast<qsizetype>(std::min<std::size_t>(run.size(), 4096)));
        for (const zelm::geo::Position& p : run) {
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
    for (const zelm::geo::Position& p : highlights_.doomed) {
        const QPointF c = at(p);
        painter.drawLine(c + QPointF(-4, -4), c + QPointF(4, 4));
        painter.drawLine(c + QPointF(-4, 4), c + QPointF(4, -4));
    }
    painter.restore();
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

zelm::map::LayoutOptions TrackMapView::DecorationOptions() const
{
    zelm::map::LayoutOptions options;
    options.fontSize = kFontSize;
    options.pixelRatio = devicePixelRatioF();
    const QFontMetricsF metrics(font());
    options.measure = [metrics](std::string_view text) {
        return metrics.horizontalAdvance(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    };
    if (scene_.HasPositions()) {
        QString attribution = AttributionText();
        // A failure to fetch the base map shows where its credit is, as well as in the status bar.
        if (!tileProblem_.isEmpty() && !attribution.isEmpty())
            attribution += QStringLiteral("　⚠ ") + tileProblem_;
        options.attribution = attribution.toStdString();
    }
    options.datumNote = datumNote_.toStdString();
    options.legend = legendShown_;
    if (legendTracks_) {
        std::vector<std::size_t> indices;
        indices.reserve(legendTracks_->size());
        for (const std::uint64_t id : *legendTracks_) {
            if (const std::optional<std::size_t> i = scene_.IndexOf(id))
                indices.push_back(*i);
        }
        options.legendTracks = std::move(indices);
    }
    return options;
}

zelm::map::LayoutOptions TrackMapView::TrackOptions(double pixelRatio) { return TracksLayer::Options(pixelRatio); }

bool TrackMapView::LayerCurrent() const { return tracks_->Current(); }

zelm::map::MapPicture TrackMapView::LayOut() const { return zelm::map::LayOutMap(scene_, DecorationOptions()); }

void TrackMapView::changeEvent(QEvent* event)
{
    // A new palette (the desktop's dark style, say) needs the tracks drawn again: the worker
    // starts at once rather than after the next paint.
    if (event->type() == QEvent::PaletteChange && isVisible())
        tracks_->Update(settle_->isActive());
    QWidget::changeEvent(event);
}

bool TrackMapView::event(QEvent* event)
{
    if (event->type() != QEvent::ToolTip)
        return QWidget::event(event);
    const QPoint at = static_cast<QHelpEvent*>(event)->pos();
    const zelm::map::MapPicture picture = LayOut();
    if (const QUrl link = AttributionLink(); !link.isEmpty() && OnAttribution(picture, at)) {
        QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), link.toString().toHtmlEscaped(), this);
        return true;
    }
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

void TrackMapView::UpdateTileView()
{
    if (scene_.HasPositions())
        base_.Want(scene_.View(), devicePixelRatioF());
}

void TrackMapView::DrawDecorations(QPainter& painter, const zelm::map::MapPicture& picture)
{
    PaintDecorations(painter, picture, palette());
    if (marker_ && scene_.HasPositions())
        PaintMarker(painter, ToQt(scene_.ToDevice(*marker_)), palette());
}

void TrackMapView::MeasureTracks()
{
    // Lengths are only in the legend: the snapshot for the layer needs none of them.
    scene_.MeasureTracks();
}

void TrackMapView::paintEvent(QPaintEvent*)
{
    // Tracks are measured once the map is first drawn, never while they load.
    MeasureTracks();
    UpdateTileView();
    tracks_->Update(settle_->isActive());
    // Only the decorations here: the tracks are the layer's, laid out on the worker thread.
    zelm::map::LayoutOptions options = DecorationOptions();
    options.parts = zelm::map::MapParts::Decorations;
    const zelm::map::MapPicture picture = zelm::map::LayOutMap(scene_, options);
    QPainter painter(this);
    // The layers from the bottom up: the base map, the tracks, the decorations, the tool's overlay.
    const bool smooth = !settle_->isActive() && !tool_->Dragging();
    if (scene_.HasPositions())
        base_.DrawComposed(painter, scene_.View(), size(), devicePixelRatioF(), smooth, palette().color(QPalette::Base));
    else
        painter.fillRect(rect(), base_.None() ? palette().color(QPalette::Base) : QColor(0xe8, 0xe8, 0xe8));
    painter.setRenderHint(QPainter::Antialiasing);
    tracks_->Paint(painter);
    DrawHighlights(painter);
    DrawDecorations(painter, picture);
    // The active tool's overlay, above everything.
    tool_->Paint(*this, painter);
}

void TrackMapView::Render(QPainter& painter)
{
    MeasureTracks();
    zelm::map::LayoutOptions decorations = DecorationOptions();
    decorations.parts = zelm::map::MapParts::Decorations;
    const zelm::map::MapPicture picture = zelm::map::LayOutMap(scene_, decorations);
    if (scene_.HasPositions())
        base_.Draw(painter, QRectF(0, 0, width(), height()), scene_.View(), devicePixelRatioF(), true,
                   palette().color(QPalette::Base));
    else
        painter.fillRect(QRectF(0, 0, width(), height()), palette().color(QPalette::Base));
    painter.setRenderHint(QPainter::Antialiasing);
    // The tracks drawn here and now, at the painter's own resolution (an SVG gets vectors).
    QColor grid = palette().color(QPalette::Text);
    grid.setAlphaF(0.18f);
    painter.setPen(QPen(grid, zelm::map::kGraticuleWidth));
    DrawLines(painter, picture.graticule);
    const zelm::map::MapPicture tracks = zelm::map::LayOutMap(scene_, TracksLayer::Options(devicePixelRatioF()));
    PaintTracks(painter, tracks, palette(), 1);
    DrawDecorations(painter, picture);
}

QByteArray TrackMapView::Picture(bool svg, const QString& title) const
{
    // Render() measures the tracks and draws; neither changes what the map shows.
    auto& self = const_cast<TrackMapView&>(*this);
    QByteArray bytes;
    if (svg) {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QSvgGenerator generator;
        generator.setOutputDevice(&buffer);
        generator.setSize(size());
        generator.setViewBox(QRect(QPoint(0, 0), size()));
        generator.setTitle(title);
        generator.setDescription(AttributionText());
        QPainter painter;
        if (!painter.begin(&generator))
            return {};
        painter.setFont(font());
        self.Render(painter);
        if (!painter.end())
            return {};
        return bytes;
    }
    const qreal ratio = devicePixelRatioF();
    QImage image(size() * ratio, QImage::Format_RGB32);
    image.setDevicePixelRatio(ratio);
    QPainter painter(&image);
    painter.setFont(font());
    self.Render(painter);
    painter.end();
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    return image.save(&buffer, "PNG") ? bytes : QByteArray();
}

int TrackMapView::TilesInView() const
{
    return scene_.HasPositions() ? base_.TilesInView(scene_.View(), devicePixelRatioF()) : 0;
}

qint64 TrackMapView::TileCacheCapBytes() const { return base_.Cache().CapBytes(); }

int TrackMapView::MissingTiles() const
{
    return scene_.HasPositions() ? base_.MissingTiles(scene_.View(), devicePixelRatioF()) : 0;
}

void TrackMapView::resizeEvent(QResizeEvent*)
{
    scene_.Resize(width(), height());
    // The legend lists as many tracks as the new height has room for.
    UpdateInsets();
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
    if (!tool_->Press(*this, *event))
        QWidget::mousePressEvent(event);
}

void TrackMapView::mouseMoveEvent(QMouseEvent* event)
{
    if (!tool_->Move(*this, *event))
        QWidget::mouseMoveEvent(event);
}

void TrackMapView::mouseReleaseEvent(QMouseEvent* event)
{
    if (!tool_->Release(*this, *event))
        QWidget::mouseReleaseEvent(event);
}

bool TrackMapView::OpenAttributionLinkAt(QPointF at)
{
    const QUrl link = AttributionLink();
    if (link.isEmpty() || !OnAttribution(LayOut(), at))
        return false;
    QDesktopServices::openUrl(link);
    return true;
}

void TrackMapView::leaveEvent(QEvent* event)
{
    tool_->Leave(*this);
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
    if (tool_->Key(*this, *event))
        return;
    QWidget::keyPressEvent(event);
}

}  // namespace zelm::ui
