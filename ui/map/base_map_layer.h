// The map's bottom layer: the base map's tiles under the view, from the loader, with coarser
// tiles standing in for missing ones, composed once per view and copied while only what lies
// above it changes.
#pragma once

#include <QColor>
#include <QImage>
#include <QRectF>
#include <QSize>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <memory>

#include "map/map_view.h"
#include "tiles/map_source.h"
#include "ui/map/map_layer.h"

class QObject;
class QPainter;

namespace zelm::tiles {
class TileCache;
class TileLoader;
}  // namespace zelm::tiles

namespace zelm::ui {

class BaseMapLayer : public MapLayer {
public:
    // Tiles fetched from servers are kept in `cacheRoot` (empty: TileCache::DefaultRoot()); the
    // loader is a child of `owner`, whose thread it works for.
    BaseMapLayer(QObject* owner, const QString& cacheRoot);
    ~BaseMapLayer();

    void SetSource(const tiles::MapSource& source);
    const tiles::MapSource& Source() const { return source_; }
    bool None() const { return source_.kind == tiles::SourceKind::None; }
    tiles::TileLoader* Loader() const { return loader_; }
    tiles::TileCache& Cache() const { return *cache_; }

    // A tile arrived: the composed picture is out of date.
    void TileArrived() { ++revision_; }

    // Tells the loader what `view` shows on a screen of `ratio`.
    void Want(const map::MapView& view, qreal ratio);

    // Draws the tiles of `view` over `area`, on `background` where there is no base map.
    void Draw(QPainter& painter, const QRectF& area, const map::MapView& view, qreal ratio, bool smooth,
              const QColor& background) const;
    // The same from the picture composed for this view, composed again when the view or the
    // tiles changed; drawn directly for a view too large to keep a second picture of.
    void DrawComposed(QPainter& painter, const map::MapView& view, QSize size, qreal ratio, bool smooth,
                      const QColor& background);
    // The tiles under the frame: on screen the picture composed for the view (smoothed once the
    // view rests), elsewhere drawn now; the background where there is nothing to place them on.
    void Paint(QPainter& painter, const MapFrame& frame) override;
    // Drops the composed picture (nothing to show under it).
    void Forget() { composed_ = {}; }

    // How many tiles `view` shows, and how many of those are not in memory.
    int TilesInView(const map::MapView& view, qreal ratio) const;
    int MissingTiles(const map::MapView& view, qreal ratio) const;

    // The plain text of the source's credit (its HTML without tags); empty for none.
    QString AttributionText() const;
    // The web page the credit links to; empty when it has none (only http and https).
    QUrl AttributionLink() const;

private:
    struct Composed {
        QImage image;
        map::WorldPoint centre;
        double scale = 0;
        QSize size;
        qreal pixelRatio = 0;
        std::uint64_t revision = 0;  // revision_ it shows (a new source counts too)
        bool smooth = false;
        const void* offline = nullptr;  // the offline map under the tiles, null before it is read
    };

    tiles::MapSource source_;
    std::unique_ptr<tiles::TileCache> cache_;
    tiles::TileLoader* loader_;
    Composed composed_;
    std::uint64_t revision_ = 0;  // counts the tiles that arrived, and changes of source
};

}  // namespace zelm::ui
