#include "ui/map/tracks_layer.h"

#include <QPainter>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>
#include <utility>

#include "map/map_layout.h"
#include "map/map_style.h"
#include "ui/map/map_painting.h"

namespace zelm::ui {
namespace {

// The layer of tracks is this many times the view's width and height: a pan of half the view in
// any direction needs no drawing of tracks.
constexpr double kLayerFactor = 2;

// The most device pixels a layer may have (64 MiB of image): a maximised map on a large HiDPI
// screen gets a smaller margin, and a view larger still a layer of coarser pixels, rather than
// half a gigabyte.
constexpr double kMaxLayerPixels = 4096.0 * 4096.0;

// How far a drawn track may stray from its points, in device pixels: a sixth of its pen, less
// than antialiasing shows.
constexpr double kTolerance = 0.4;

// The layer's factor for a view of that many device pixels: kLayerFactor while the layer stays
// within kMaxLayerPixels, less (down to the view itself) for a view too large for that.
double LayerFactor(double width, double height)
{
    const double area = width * height;
    if (area * kLayerFactor * kLayerFactor <= kMaxLayerPixels)
        return kLayerFactor;
    return std::max(1.0, std::sqrt(kMaxLayerPixels / std::max(area, 1.0)));
}

}  // namespace

TracksLayer::TracksLayer(const zelm::map::MapScene& scene, QWidget& view)
    : QObject(&view), scene_(scene), view_(view), snapshot_(scene.DrawingCopy()),
      watcher_(new QFutureWatcher<Layer>(this)), pool_(new QThreadPool(this))
{
    // One thread draws the layer; a newer layer waits for it rather than competing for the cores.
    pool_->setMaxThreadCount(1);
    connect(watcher_, &QFutureWatcher<Layer>::finished, this, &TracksLayer::Done);
}

TracksLayer::~TracksLayer()
{
    // A layer being drawn holds only its own snapshot; wait so that nothing outlives the view.
    watcher_->waitForFinished();
    pool_->waitForDone();
}

void TracksLayer::Invalidate()
{
    snapshot_.reset();  // taken again when a layer is next drawn
    ++revision_;
}

void TracksLayer::SetArrows(bool on)
{
    if (on == arrows_)
        return;
    arrows_ = on;
    ++revision_;  // the drawing on screen is of the other kind: draw again, from the same snapshot
}

void TracksLayer::Paint(QPainter& painter, const MapFrame& frame)
{
    if (!frame.scene.HasPositions())
        return;
    if (!frame.OnScreen()) {
        zelm::map::LayoutOptions options = Options(frame.pixelRatio);
        options.view = frame.view;
        zelm::map::MapPicture picture = zelm::map::LayOutMap(frame.scene, options);
        // A sheet draws its own grid, labelled in its margin.
        if (frame.surface == MapSurface::Page)
            picture.graticule.clear();
        DrawPicture(painter, picture, frame.palette, frame.pixelRatio, 1, arrows_);
        return;
    }
    if (layer_.image.isNull() || layer_.revision == 0)
        return;
    // The last layer drawn, moved and scaled to the view until the next one is ready.
    const QRectF target = Place(layer_);
    const qreal ratio = view_.devicePixelRatioF();
    if (layer_.scale == scene_.View().Scale() && layer_.image.devicePixelRatio() == ratio)
        painter.drawImage(target.topLeft(), layer_.image);
    else if (Current() || view_.width() * view_.height() * ratio * ratio <= kMaxLayerPixels)
        painter.drawImage(target, layer_.image);
    // A view larger than any layer (8000 x 8000, say) shows no stale layer stretched: scaling it
    // onto that many pixels would hold the window longer than the new layer takes to come.
}

zelm::map::LayoutOptions TracksLayer::Options(double pixelRatio)
{
    zelm::map::LayoutOptions options;
    options.parts = zelm::map::MapParts::Tracks;
    options.pixelRatio = pixelRatio;
    options.tolerance = kTolerance / pixelRatio;
    options.density = true;
    return options;
}


TracksLayer::Layer TracksLayer::Draw(const Job& job)
{
    Layer layer = job.layer;
    zelm::map::LayoutOptions options = Options(job.imageRatio);
    options.view = job.view;
    options.cache = job.cache;
    const zelm::map::MapPicture picture = zelm::map::LayOutMap(*job.scene, options);

    const qreal ratio = job.imageRatio;
    const QSize pixels(static_cast<int>(std::ceil(job.view.Width() * ratio)),
                       static_cast<int>(std::ceil(job.view.Height() * ratio)));
    layer.image = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
    layer.image.setDevicePixelRatio(ratio);
    layer.image.fill(Qt::transparent);
    QPainter painter(&layer.image);
    DrawPicture(painter, picture, job.palette, ratio, ratio, job.arrows);
    return layer;
}

void TracksLayer::DrawPicture(QPainter& painter, const zelm::map::MapPicture& picture, const QPalette& palette,
                              qreal gridRatio, qreal penRatio, bool arrows)
{
    // The graticule's lines run along whole device pixels, so they are filled as thin rectangles:
    // Qt fills a rectangle far faster than it strokes a line across a large image, and a picture
    // saved shows them as sharp as the screen does.
    QColor grid = palette.color(QPalette::Text);
    grid.setAlphaF(0.18f);
    for (const zelm::map::MapLine& l : picture.graticule) {
        const double x = std::floor(l.from.x * gridRatio) / gridRatio, y = std::floor(l.from.y * gridRatio) / gridRatio;
        const double w = zelm::map::kGraticuleWidth;
        painter.fillRect(l.from.x == l.to.x ? QRectF(x, 0, w, l.to.y) : QRectF(0, y, l.to.x, w), grid);
    }
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    PaintTracks(painter, picture, palette, penRatio);
    if (arrows)
        PaintArrows(painter, picture, palette);
    painter.restore();
}

QRectF TracksLayer::Place(const Layer& layer) const
{
    // The layer's centre where the view shows it now, its size at the view's scale.
    const zelm::map::MapView& view = scene_.View();
    const zelm::map::DevicePoint c = view.ToDevice(layer.centre);
    const double stretch = layer.scale > 0 ? view.Scale() / layer.scale : 1;
    const double w = layer.viewSize.width() * layer.factor * stretch, h = layer.viewSize.height() * layer.factor * stretch;
    return {c.x - w / 2, c.y - h / 2, w, h};
}


bool TracksLayer::Current() const
{
    if (watcher_->isRunning() || again_)
        return false;
    return !scene_.HasPositions() || (!layer_.image.isNull() && Fits(layer_));
}


bool TracksLayer::Fits(const Layer& layer) const
{
    const zelm::map::MapView& view = scene_.View();
    const QRectF at = Place(layer);
    const bool covers = at.left() <= 0.5 && at.top() <= 0.5 && at.right() >= view.Width() - 0.5 &&
                        at.bottom() >= view.Height() - 0.5;
    const QPalette& pal = view_.palette();
    return covers && layer.pixelRatio == view_.devicePixelRatioF() && layer.viewSize == view_.size() &&
           layer.revision == revision_ && layer.scale == view.Scale() && layer.base == pal.color(QPalette::Base).rgb() &&
           layer.text == pal.color(QPalette::Text).rgb() && layer.highlight == pal.color(QPalette::Highlight).rgb();
}


void TracksLayer::Update(bool settling)
{
    if (!scene_.HasPositions() || Current())
        return;
    // While the wheel turns, the layer of the old scale is stretched; it is drawn again at rest.
    const bool onlyScale = !layer_.image.isNull() && layer_.revision == revision_ && layer_.viewSize == view_.size() &&
                           layer_.pixelRatio == view_.devicePixelRatioF() && layer_.scale != scene_.View().Scale();
    if (onlyScale && settling)
        return;
    if (watcher_->isRunning()) {
        // One more once this one is done, for the view as it is then, unless this one will do.
        again_ = !Fits(pending_);
        return;
    }
    Start();
}

void TracksLayer::Start()
{
    again_ = false;
    const zelm::map::MapView& view = scene_.View();
    const qreal ratio = view_.devicePixelRatioF();
    Job job;
    // A copy of the tracks for the worker, made once per change rather than once per track added:
    // loading a folder adds hundreds.
    if (!snapshot_)
        snapshot_ = scene_.DrawingCopy();
    job.scene = snapshot_;
    job.palette = view_.palette();
    job.arrows = arrows_;
    job.cache = cache_;
    const double factor = LayerFactor(view.Width() * ratio, view.Height() * ratio);
    job.view = view.Enlarged(factor);
    // A view too large for the cap even without a margin gets coarser pixels, scaled up on screen.
    const double area = job.view.Width() * job.view.Height() * ratio * ratio;
    job.imageRatio = area > kMaxLayerPixels ? ratio * std::sqrt(kMaxLayerPixels / area) : ratio;
    job.layer.centre = view.Centre();
    job.layer.scale = view.Scale();
    job.layer.factor = factor;
    job.layer.pixelRatio = ratio;
    job.layer.viewSize = view_.size();
    job.layer.revision = revision_;
    job.layer.base = job.palette.color(QPalette::Base).rgb();
    job.layer.text = job.palette.color(QPalette::Text).rgb();
    job.layer.highlight = job.palette.color(QPalette::Highlight).rgb();
    pending_ = job.layer;
    watcher_->setFuture(QtConcurrent::run(pool_, [job = std::move(job)] { return Draw(job); }));
}

void TracksLayer::Done()
{
    layer_ = watcher_->result();
    if (again_)
        Start();
    view_.update();
    emit Ready();
}


}  // namespace zelm::ui
