/*
 * Draws the map widget as a stack of layers painted bottom to top over one shared MapScene, which
 * holds the tracks and the view. Changes to tracks go through TracksChanged, which recomputes the
 * insets and invalidates the tracks layer before asking for a paint. Each wheel notch restarts a
 * settle timer, and each frame carries whether the wheel is still settling or a drag is on. Mouse
 * input passes through MapGestures to the current tool. The same painting serves the screen,
 * pictures saved as SVG or PNG, and pages rendered with a given view.
 */
#include "ui/map/track_map_view.h"

#include "ui/map/offline_map_layer.h"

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

// How long the wheel must rest before the tracks are drawn at the new scale, in milliseconds.
constexpr int kSettleMs = 150;

}  // namespace

// The active tool's overlay, above every other layer (on screen only: a picture shows the map, not
// the tool in hand).
class TrackMapView::ToolOverlay : public MapLayer {
public:
    explicit ToolOverlay(const TrackMapView& view) : view_(view) {}
    void Paint(QPainter& painter, const MapFrame& frame) override
    {
        if (frame.OnScreen())
            view_.tool_->Paint(painter, frame);
    }

private:
    const TrackMapView& view_;
};

// `tracks_` and `decorations_` are handed `scene_` and `base_`, so those members must be declared,
// and therefore built, before them.
TrackMapView::TrackMapView(QWidget* parent, const QString& cacheRoot)
    : QWidget(parent), scene_(width(), height()), tool_(MakeMapTool(MapTools().front().info.name)),
      gestures_(MapGestures::Hands{[this](double dx, double dy) { PanBy(dx, dy); },
                                   [this](bool grabbing) {
                                       // While grabbing, the closed hand shows; afterwards the
                                       // current tool's cursor comes back.
                                       setCursor(grabbing ? QCursor(Qt::ClosedHandCursor) : tool_->Cursor());
                                       update();  // the base map smooth again after a drag
                                   }}),
      base_(this, cacheRoot), tracks_(new TracksLayer(scene_, *this)), decorations_(base_),
      toolOverlay_(std::make_unique<ToolOverlay>(*this)), settle_(new QTimer(this))
{
    // Every notch restarts it through ZoomAbout, so it fires kSettleMs after the last notch.
    settle_->setSingleShot(true);
    settle_->setInterval(kSettleMs);
    // Once the wheel rests the tracks are drawn at the new scale: the worker starts now, while
    // the paint that shows the stretched layer runs.
    connect(settle_, &QTimer::timeout, this, [this] {
        tracks_->Update(settle_->isActive());
        update();
    });
    connect(tracks_, &TracksLayer::Ready, this, &TrackMapView::layerReady);
    // The base layer learns of the new tile first, so the repaint that follows can draw it.
    connect(base_.Loader(), &zelm::tiles::TileLoader::tileReady, this, [this] {
        base_.TileArrived();
        update();
    });
    // The offline map under the tiles, read on a worker thread; drawn once it is there.
    OfflineMapStore::Start(this, [this] { update(); });
    setFocusPolicy(Qt::StrongFocus);
    // Tells Qt that the paint covers the whole widget, so it skips erasing the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setCursor(tool_->Cursor());
    QFont f = font();
    // The same pixel size the decorations lay out with, so that text measured and text drawn
    // agree.
    f.setPixelSize(static_cast<int>(DecorationsLayer::kFontSize));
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
    // An empty list changes nothing, so the tracks layer is not invalidated for it.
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
    // Insets and repaint happen only when the note actually changed.
    if (!decorations_.SetDatumNote(note))
        return;
    UpdateInsets();
    update();
}

void TrackMapView::SetLegendTracks(std::optional<std::vector<std::uint64_t>> ids)
{
    if (!decorations_.SetLegendTracks(std::move(ids)))
        return;
    UpdateInsets();
    update();
}

void TrackMapView::SetLegendShown(bool shown)
{
    decorations_.SetLegendShown(shown);
    UpdateInsets();
    update();
}

void TrackMapView::SetArrowsShown(bool shown)
{
    tracks_->SetArrows(shown);
    update();
}

bool TrackMapView::ArrowsShown() const { return tracks_->Arrows(); }

void TrackMapView::SetTileProblem(const QString& problem)
{
    if (decorations_.SetTileProblem(problem))
        update();
}

void TrackMapView::SetTool(std::string_view name)
{
    // Any gesture under way is dropped before the tool it was running with is replaced.
    gestures_.Forget();
    tool_ = MakeMapTool(name);
    setCursor(tool_->Cursor());
    update();
}

MapLayer* TrackMapView::AddLayer(std::unique_ptr<MapLayer> layer)
{
    // The view owns the layer. The returned pointer stays valid while the view lives, since moving
    // the unique_ptr within the vector does not move the layer itself. Added layers paint above
    // the marker and below the tool overlay, in the order they were added.
    added_.push_back(std::move(layer));
    update();
    return added_.back().get();
}

// The scene keeps the tracks clear of the room the decorations (legend, notes) take.
void TrackMapView::UpdateInsets() { scene_.SetInsets(decorations_.Insets(scene_)); }

void TrackMapView::TracksChanged()
{
    // Insets come first, since the legend depends on the list of tracks.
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
    // The edges count as on the panel.
    const zelm::map::DeviceRect& box = picture.attribution->box;
    return at.x() >= box.left && at.x() <= box.right && at.y() >= box.top && at.y() <= box.bottom;
}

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
    marker_.Set(position);
    update();
}

void TrackMapView::SetHighlights(MapHighlights highlights)
{
    highlights_.Set(std::move(highlights));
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
    // Restarting the timer keeps the frame marked as settling until the wheel rests.
    settle_->start();
    update();
}

zelm::map::LayoutOptions TrackMapView::TrackOptions(double pixelRatio) { return TracksLayer::Options(pixelRatio); }

bool TrackMapView::LayerCurrent() const { return tracks_->Current(); }

zelm::map::MapPicture TrackMapView::LayOut() const
{
    // Laid out afresh on every call, so tooltips and clicks always test against the current
    // layout.
    return zelm::map::LayOutMap(scene_, decorations_.Options(scene_, font(), devicePixelRatioF()));
}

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
    // The attribution link is checked first; its text is escaped because the tooltip may treat it
    // as rich text.
    if (const QUrl link = AttributionLink(); !link.isEmpty() && OnAttribution(picture, at)) {
        QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), link.toString().toHtmlEscaped(), this);
        return true;
    }
    const zelm::map::Legend& legend = picture.legend;
    for (std::size_t i = 0; i < legend.trackRows.size(); ++i) {
        const zelm::map::DeviceRect& row = legend.trackRows[i];
        // Only rows whose name was cut short get a tooltip with the full name; `at` throws if the
        // swatch's track index is out of range.
        if (legend.elided[i] && at.x() >= row.left && at.x() <= row.right && at.y() >= row.top && at.y() <= row.bottom) {
            const std::string& name = scene_.Tracks().at(legend.swatchTracks[i]).name;
            QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), QString::fromStdString(name).toHtmlEscaped(),
                               this);
            return true;
        }
    }
    // Anywhere else, any tooltip is hidden; the event is ignored yet reported as handled.
    QToolTip::hideText();
    event->ignore();
    return true;
}

void TrackMapView::UpdateTileView()
{
    // With no positions there is no view worth tiles.
    if (scene_.HasPositions())
        base_.Want(scene_.View(), devicePixelRatioF());
}

void TrackMapView::MeasureTracks()
{
    // Lengths are only in the legend: the snapshot for the layer needs none of them.
    scene_.MeasureTracks();
}

MapFrame TrackMapView::Frame(MapSurface surface) const
{
    // The frame counts as moving while the wheel settles or a drag is on.
    return MapFrame{scene_,
                    scene_.View(),
                    QSizeF(size()),
                    devicePixelRatioF(),
                    palette(),
                    surface,
                    settle_->isActive() || gestures_.Dragging()};
}

void TrackMapView::PaintLayers(QPainter& painter, const MapFrame& frame)
{
    // Paint order, bottom to top: base tiles, tracks, highlights, decorations, marker, then the
    // added layers, with the tool overlay last.
    std::vector<MapLayer*> layers{&base_, tracks_, &highlights_, &decorations_, &marker_};
    for (const std::unique_ptr<MapLayer>& layer : added_)
        layers.push_back(layer.get());
    layers.push_back(toolOverlay_.get());
    for (MapLayer* layer : layers) {
        layer->Paint(painter, frame);
        // The base map is images; everything above it is drawn smooth.
        painter.setRenderHint(QPainter::Antialiasing);
    }
}

void TrackMapView::paintEvent(QPaintEvent*)
{
    // Tracks are measured once the map is first drawn, never while they load.
    MeasureTracks();
    UpdateTileView();
    // The worker starts before painting, so a redraw at the current scale is already under way
    // while the stretched layer shows.
    tracks_->Update(settle_->isActive());
    QPainter painter(this);
    PaintLayers(painter, Frame(MapSurface::Screen));
}

void TrackMapView::Render(QPainter& painter)
{
    MeasureTracks();
    PaintLayers(painter, Frame(MapSurface::Picture));
}

void TrackMapView::RenderFrame(QPainter& painter, const zelm::map::MapView& view, qreal pixelRatio)
{
    MeasureTracks();
    // A page is drawn with its own view and size and is never treated as moving.
    PaintLayers(painter, MapFrame{scene_, view, QSizeF(view.Width(), view.Height()), pixelRatio, palette(),
                                  MapSurface::Page, false});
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
        // Size and view box are both in logical pixels, matching the widget.
        generator.setSize(size());
        generator.setViewBox(QRect(QPoint(0, 0), size()));
        generator.setTitle(title);
        generator.setDescription(AttributionText());
        QPainter painter;
        // A painter that cannot start or finish yields an empty array.
        if (!painter.begin(&generator))
            return {};
        painter.setFont(font());
        self.Render(painter);
        if (!painter.end())
            return {};
        return bytes;
    }
    const qreal ratio = devicePixelRatioF();
    // The image holds device pixels while the painter draws in logical ones: 640×480 at ratio 2
    // gives a 1280×960 image.
    QImage image(size() * ratio, QImage::Format_RGB32);
    image.setDevicePixelRatio(ratio);
    QPainter painter(&image);
    painter.setFont(font());
    self.Render(painter);
    painter.end();
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // An empty array if PNG encoding fails.
    return image.save(&buffer, "PNG") ? bytes : QByteArray();
}

int TrackMapView::TilesInView() const
{
    // With no positions no tiles are wanted, so none are counted.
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
    // 120 units make one notch; high-resolution wheels give fractions, and horizontal scrolling is
    // ignored. A delta of 240 gives 2 notches and a factor of kZoomPerNotch², about 1.414.
    const double notches = event->angleDelta().y() / 120.0;
    if (notches == 0)
        return;
    ZoomAbout(event->position(), std::pow(kZoomPerNotch, notches));
    event->accept();
}

void TrackMapView::mousePressEvent(QMouseEvent* event)
{
    // The gestures report whether they consumed the event; if not, it goes to QWidget.
    if (!gestures_.Press(*tool_, *this, *event))
        QWidget::mousePressEvent(event);
}

void TrackMapView::mouseMoveEvent(QMouseEvent* event)
{
    if (!gestures_.Move(*tool_, *this, *event))
        QWidget::mouseMoveEvent(event);
}

void TrackMapView::mouseReleaseEvent(QMouseEvent* event)
{
    if (!gestures_.Release(*tool_, *this, *event))
        QWidget::mouseReleaseEvent(event);
}

void TrackMapView::ClickTrackAt(QPointF at)
{
    // A click on the attribution opens its link instead of reporting a click on the map.
    if (!OpenAttributionLinkAt(at))
        emit Clicked(at);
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
    gestures_.Leave(*tool_, *this);
    QWidget::leaveEvent(event);
}

void TrackMapView::mouseDoubleClickEvent(QMouseEvent* event)
{
    // Other buttons' double clicks go to QWidget.
    if (event->button() != Qt::LeftButton)
        return QWidget::mouseDoubleClickEvent(event);
    FitAll();
}

void TrackMapView::keyPressEvent(QKeyEvent* event)
{
    // Home with no modifiers fits every track before the tool sees the key.
    if (event->key() == Qt::Key_Home && event->modifiers() == Qt::NoModifier)
        return FitAll();
    // The tool gets the remaining keys, and QWidget gets whatever the tool does not take.
    if (tool_->Key(*this, *event))
        return;
    QWidget::keyPressEvent(event);
}

}  // namespace zelm::ui
