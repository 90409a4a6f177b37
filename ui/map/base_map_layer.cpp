#include "ui/map/base_map_layer.h"

#include <QPainter>
#include <QRegularExpression>
#include <QSettings>
#include <QTextDocumentFragment>

#include <algorithm>
#include <cmath>

#include "map/tile_placement.h"
#include "map/web_mercator.h"
#include "tiles/tile_cache.h"
#include "tiles/tile_loader.h"
#include "ui/map/map_settings.h"
#include "ui/map/map_painting.h"
#include "ui/map/offline_map_layer.h"

namespace zelm::ui {
namespace {

// How many levels coarser a tile in memory may be to stand in for a missing one.
constexpr int kStandInLevels = 6;

// The background where the base map has no tile (yet) while the offline map is not read: a light
// grey, so a gap reads as missing. Once it is read, the offline map is under every tile.
constexpr QRgb kMissingTile = 0xffe8e8e8;

// The most device pixels the composed picture may have (64 MiB): a larger view is drawn directly.
constexpr double kMaxComposedPixels = 4096.0 * 4096.0;

// Draws a tile over `target`; a tile enlarged far beyond the area (a source without the fine
// levels a sheet at 1:25,000 asks for) only as the whole pixels of it that fall within the area,
// so that a PDF never holds an image placed hundreds of metres wide.
void DrawTile(QPainter& painter, const QRectF& target, const QImage& image, const QRectF& area)
{
    const double limit = 8 * std::max(area.width(), area.height());
    if (target.width() <= limit && target.height() <= limit) {
        painter.drawImage(target, image);
        return;
    }
    const QRectF shown = target.intersected(area);
    if (shown.isEmpty())
        return;
    const double sx = image.width() / target.width(), sy = image.height() / target.height();
    const int x0 = std::max(0, static_cast<int>(std::floor((shown.left() - target.left()) * sx)));
    const int y0 = std::max(0, static_cast<int>(std::floor((shown.top() - target.top()) * sy)));
    const int x1 = std::min(image.width(), static_cast<int>(std::ceil((shown.right() - target.left()) * sx)));
    const int y1 = std::min(image.height(), static_cast<int>(std::ceil((shown.bottom() - target.top()) * sy)));
    if (x1 <= x0 || y1 <= y0)
        return;
    const QRectF part(target.left() + x0 / sx, target.top() + y0 / sy, (x1 - x0) / sx, (y1 - y0) / sy);
    painter.drawImage(part, image.copy(x0, y0, x1 - x0, y1 - y0));
}

}  // namespace

BaseMapLayer::BaseMapLayer(QObject* owner, const QString& cacheRoot)
    : source_(tiles::NoneSource()),
      cache_(std::make_unique<tiles::TileCache>(cacheRoot.isEmpty() ? tiles::TileCache::DefaultRoot() : cacheRoot)),
      loader_(new tiles::TileLoader(cache_.get(), owner))
{
    // The disk cache's cap, in MiB, as the user set it in the settings file (map/cacheMegabytes).
    bool ok = false;
    const qint64 megabytes = MapSettings()
                                 .value(QStringLiteral("map/cacheMegabytes"))
                                 .toLongLong(&ok);
    if (ok && megabytes > 0)
        cache_->SetCapBytes(std::min<qint64>(megabytes, qint64{1} << 30) << 20);
}

// The loader belongs to its owner and goes with it; the cache outlives it only while the owner
// deletes its children after this (QObject's order), which the loader never touches then.
BaseMapLayer::~BaseMapLayer() = default;

void BaseMapLayer::SetSource(const tiles::MapSource& source)
{
    source_ = source;
    ++revision_;
    loader_->setSource(source);
}

void BaseMapLayer::Want(const map::MapView& view, qreal ratio)
{
    if (None())
        return;
    loader_->setView(map::ViewPixels(view), map::ViewZoom(view), ratio);
}

void BaseMapLayer::Draw(QPainter& painter, const QRectF& area, const map::MapView& view, qreal ratio, bool smooth,
                        const QColor& background) const
{
    if (None()) {
        painter.fillRect(area, background);
        return;
    }
    // Under the tiles, the map drawn with no network: offline, while tiles load, where a source
    // has none, land and sea show rather than grey.
    if (const auto offline = OfflineMapStore::Get())
        PaintOfflineMap(painter, *offline, view, area);
    else
        painter.fillRect(area, QColor::fromRgba(kMissingTile));
    if (source_.kind == tiles::SourceKind::Vector)
        return;
    const auto placed = map::PlaceTiles(view, ratio, source_.minZoom, source_.maxZoom);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
    for (const map::PlacedTile& t : placed) {
        const QRectF target = ToQt(t.rect);
        QImage image = loader_->image(t.tile);
        if (!image.isNull()) {
            DrawTile(painter, target, image, area);
            continue;
        }
        // A coarser tile in memory stands in, its part enlarged, until this one arrives.
        for (int up = 1; up <= kStandInLevels && t.tile.z - up >= 0; ++up) {
            const map::TileId parent{t.tile.z - up, t.tile.x >> up, t.tile.y >> up};
            image = loader_->image(parent);
            if (image.isNull())
                continue;
            const double part = static_cast<double>(image.width()) / (1 << up);
            const QRectF source((t.tile.x - (parent.x << up)) * part, (t.tile.y - (parent.y << up)) * part, part, part);
            painter.drawImage(target, image, source);
            break;
        }
    }
}

void BaseMapLayer::DrawComposed(QPainter& painter, const map::MapView& view, QSize size, qreal ratio, bool smooth,
                                const QColor& background)
{
    const QRectF area(QPointF(0, 0), QSizeF(size));
    if (None() || size.width() * size.height() * ratio * ratio > kMaxComposedPixels) {
        composed_ = {};
        Draw(painter, area, view, ratio, smooth, background);
        return;
    }
    Composed& c = composed_;
    if (c.image.isNull() || c.centre != view.Centre() || c.scale != view.Scale() || c.size != size ||
        c.pixelRatio != ratio || c.revision != revision_ || c.smooth != smooth ||
        c.offline != OfflineMapStore::Get().get()) {
        if (c.image.size() != size * ratio) {
            c.image = QImage(size * ratio, QImage::Format_RGB32);
            c.image.setDevicePixelRatio(ratio);
        }
        QPainter tiles(&c.image);
        Draw(tiles, area, view, ratio, smooth, background);
        c.centre = view.Centre();
        c.scale = view.Scale();
        c.size = size;
        c.pixelRatio = ratio;
        c.revision = revision_;
        c.smooth = smooth;
        c.offline = OfflineMapStore::Get().get();
    }
    painter.drawImage(QPointF(0, 0), c.image);
}

int BaseMapLayer::TilesInView(const map::MapView& view, qreal ratio) const
{
    if (None() || source_.kind == tiles::SourceKind::Vector)
        return 0;
    return static_cast<int>(map::PlaceTiles(view, ratio, source_.minZoom, source_.maxZoom).size());
}

int BaseMapLayer::MissingTiles(const map::MapView& view, qreal ratio) const
{
    if (None() || source_.kind == tiles::SourceKind::Vector)
        return 0;
    int missing = 0;
    for (const map::PlacedTile& t : map::PlaceTiles(view, ratio, source_.minZoom, source_.maxZoom))
        missing += loader_->image(t.tile).isNull() ? 1 : 0;
    return missing;
}

QString BaseMapLayer::AttributionText() const
{
    if (None() || source_.attribution.isEmpty())
        return {};
    return QTextDocumentFragment::fromHtml(source_.attribution).toPlainText().simplified();
}

QUrl BaseMapLayer::AttributionLink() const
{
    if (None())
        return {};
    static const QRegularExpression kHref(QStringLiteral("href\\s*=\\s*[\"']([^\"']+)[\"']"),
                                          QRegularExpression::CaseInsensitiveOption);
    const QUrl url(kHref.match(source_.attribution).captured(1));
    // Only a web page: the file is data anyone may write.
    return url.isValid() && (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http")) ? url
                                                                                                            : QUrl();
}

void BaseMapLayer::Paint(QPainter& painter, const MapFrame& frame)
{
    const QColor background = frame.palette.color(QPalette::Base);
    if (!frame.scene.HasPositions()) {
        // On screen a grey of its own says that a base map waits for tracks to be placed under.
        painter.fillRect(QRectF(QPointF(), frame.size),
                         None() || !frame.OnScreen() ? background : QColor(0xe8, 0xe8, 0xe8));
        return;
    }
    if (frame.OnScreen())
        DrawComposed(painter, frame.view, frame.size.toSize(), frame.pixelRatio, !frame.moving, background);
    else
        Draw(painter, QRectF(QPointF(), frame.size), frame.view, frame.pixelRatio, true, background);
}

}  // namespace zelm::ui
