#include "tiles/tile_loader.h"

#include <algorithm>
#include <cmath>

#include <QDateTime>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include "tiles/mbtiles_source.h"

namespace zelm::tiles {
namespace {

// What a worker thread gives back: the image, or why there is none.
struct Decoded {
    QImage image;
    QString error;
    bool found = true;  // MBTiles: false when the file has no such tile
};

// The property marking a reply aborted by its own timer.
constexpr char kTimedOut[] = "zelmTimedOut";

}  // namespace

QByteArray UserAgent() { return QByteArrayLiteral(ZELM_TILES_USER_AGENT); }

TileLoader::TileLoader(TileCache* cache, QObject* parent)
    : QObject(parent), cache_(cache), source_(NoneSource()), network_(new QNetworkAccessManager(this))
{
    qRegisterMetaType<zelm::tiles::TileKey>();
    pool_.setMaxThreadCount(2);
}

TileLoader::~TileLoader()
{
    ++generation_;
    // Aborting a reply finishes it at once, and its handler would change inFlight_ while it is
    // walked and call into a loader being destroyed: the replies are let go of first.
    const auto replies = inFlight_;
    inFlight_.clear();
    for (QNetworkReply* reply : replies) {
        reply->disconnect(this);
        reply->abort();
    }
    pool_.waitForDone();
}

void TileLoader::setSource(const MapSource& source)
{
    ++generation_;
    const auto replies = inFlight_;
    inFlight_.clear();
    for (QNetworkReply* reply : replies)
        reply->abort();
    queue_.clear();
    attempts_.clear();
    unconditional_.clear();
    working_.clear();
    waiting_.clear();
    missing_.clear();
    coolUntil_.clear();
    wanted_.clear();
    wantedOrder_.clear();
    memory_.Clear();
    revalidated_.clear();
    mbtiles_.reset();
    source_ = source;
    if (source_.kind == SourceKind::MbTiles) {
        QString error;
        mbtiles_ = MbTilesFile::Open(source_.file, &error);
        if (!mbtiles_)
            setStatus(QStringLiteral("%1: %2").arg(source_.file, error));
    }
    setStatus({});
}

void TileLoader::setView(const map::PixelRect& view, double viewZoom, double devicePixelRatio)
{
    QList<TileKey> tiles;
    if (source_.kind != SourceKind::None) {
        level_ = map::TileLevelForView(viewZoom, devicePixelRatio, source_.minZoom, source_.maxZoom);
        const map::TileRange range = map::TilesForView(view, viewZoom, level_, 1);
        // Nearest the centre first, so the middle of the map fills in first.
        const double toTiles = std::exp2(level_ - viewZoom) / map::kTileSize;
        const double cx = (view.left + view.right) / 2 * toTiles, cy = (view.top + view.bottom) / 2 * toTiles;
        for (int y = range.yMin; y <= range.yMax; ++y)
            for (int x = range.xMin; x <= range.xMax; ++x)
                tiles.append({level_, x, y});
        std::stable_sort(tiles.begin(), tiles.end(), [&](const TileKey& a, const TileKey& b) {
            const auto d = [&](const TileKey& t) { return std::hypot(t.x + 0.5 - cx, t.y + 0.5 - cy); };
            return d(a) < d(b);
        });
    }
    const QSet<TileKey> next(tiles.begin(), tiles.end());
    for (const TileKey& key : std::as_const(wantedOrder_))
        if (!next.contains(key))
            forget(key);
    const QSet<TileKey> before = wanted_;
    wanted_ = next;
    wantedOrder_ = tiles;
    // The queue follows the new order.
    std::stable_sort(queue_.begin(), queue_.end(), [&](const TileKey& a, const TileKey& b) {
        return wantedOrder_.indexOf(a) < wantedOrder_.indexOf(b);
    });
    for (const TileKey& key : std::as_const(wantedOrder_))
        if (!before.contains(key))
            want(key);
    startRequests();
    checkIdle();
}

QImage TileLoader::image(const TileKey& key) const { return memory_.Find(source_.id, key); }

bool TileLoader::isIdle() const
{
    return inFlight_.isEmpty() && queue_.isEmpty() && working_.isEmpty() && waiting_.isEmpty();
}

void TileLoader::want(const TileKey& key)
{
    if (source_.kind == SourceKind::MbTiles) {
        const QImage image = memory_.Find(source_.id, key);
        if (!image.isNull())
            emit tileReady(key, image);
        else
            readMbTiles(key);
        return;
    }
    if (source_.kind != SourceKind::TileJson)
        return;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QImage image = memory_.Find(source_.id, key);
    if (!image.isNull()) {
        emit tileReady(key, image);
        if (now >= memory_.Expires(source_.id, key))
            enqueue(key);
        return;
    }
    std::optional<CachedTile> cached = cache_ ? cache_->Find(source_.id, key) : std::nullopt;
    if (cached) {
        // Shown at once however old; a stale one is asked about as well.
        const bool stale = cached->Stale(now);
        decode(key, cached->data, std::nullopt, cached->expires);
        if (stale)
            enqueue(key);
        return;
    }
    enqueue(key);
}

void TileLoader::forget(const TileKey& key)
{
    queue_.removeAll(key);
    attempts_.remove(key);
    waiting_.remove(key);
    if (QNetworkReply* reply = inFlight_.take(key))
        reply->abort();
}

void TileLoader::enqueue(const TileKey& key)
{
    if (missing_.contains(key) || inFlight_.contains(key) || queue_.contains(key) || waiting_.contains(key))
        return;
    const auto cool = coolUntil_.constFind(key);
    if (cool != coolUntil_.cend() && QDateTime::currentMSecsSinceEpoch() < *cool)
        return;
    queue_.append(key);
}

void TileLoader::startRequests()
{
    while (inFlight_.size() < options_.maxRequests && !queue_.isEmpty()) {
        const TileKey key = queue_.takeFirst();
        const int attempt = attempts_.take(key);
        QNetworkRequest request(source_.TileUrl(key));
        request.setRawHeader("User-Agent", UserAgent());
        request.setAttribute(QNetworkRequest::Http2AllowedAttribute, true);
        if (cache_ && !unconditional_.remove(key)) {
            if (const auto cached = cache_->Find(source_.id, key)) {
                if (!cached->etag.isEmpty())
                    request.setRawHeader("If-None-Match", cached->etag);
                if (!cached->lastModified.isEmpty())
                    request.setRawHeader("If-Modified-Since", cached->lastModified);
            }
        }
        QNetworkReply* reply = network_->get(request);
        inFlight_.insert(key, reply);
        // A timer of our own: a server that accepts and then says nothing fails after timeoutMs
        // without data.
        auto* timer = new QTimer(reply);
        timer->setSingleShot(true);
        timer->setInterval(options_.timeoutMs);
        connect(timer, &QTimer::timeout, reply, [reply] {
            reply->setProperty(kTimedOut, true);
            reply->abort();
        });
        connect(reply, &QNetworkReply::downloadProgress, timer, [timer] { timer->start(); });
        timer->start();
        connect(reply, &QNetworkReply::finished, this, [this, reply, key, attempt] { finished(reply, key, attempt); });
    }
}

void TileLoader::finished(QNetworkReply* reply, const TileKey& key, int attempt)
{
    reply->deleteLater();
    if (inFlight_.value(key) != reply)
        return;  // aborted: the tile left the view or the source changed
    inFlight_.remove(key);
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (reply->property(kTimedOut).toBool()) {
        retryOrGiveUp(key, attempt, QStringLiteral("応答がありません (%1 秒)").arg(options_.timeoutMs / 1000.0));
    } else if (status == 304) {
        // Unchanged: the cached tile is fresh again.
        if (cache_) {
            if (auto cached = cache_->Find(source_.id, key)) {
                cached->expires = ExpiryFromHeaders(now, reply->rawHeader("Cache-Control"), reply->rawHeader("Expires"));
                if (reply->hasRawHeader("ETag"))
                    cached->etag = reply->rawHeader("ETag");
                if (reply->hasRawHeader("Last-Modified"))
                    cached->lastModified = reply->rawHeader("Last-Modified");
                memory_.SetExpires(source_.id, key, cached->expires);
                if (working_.contains(key))
                    revalidated_.insert(key, cached->expires);  // its cached copy is still being decoded
                cache_->Store(source_.id, key, *cached);
            } else {
                // Dropped meanwhile (it did not decode): ask for the tile itself.
                unconditional_.insert(key);
                enqueue(key);
            }
        }
        setStatus({});
    } else if (status == 200 && reply->error() == QNetworkReply::NoError) {
        CachedTile tile;
        tile.data = reply->readAll();
        tile.etag = reply->rawHeader("ETag");
        tile.lastModified = reply->rawHeader("Last-Modified");
        tile.expires = ExpiryFromHeaders(now, reply->rawHeader("Cache-Control"),
            reply->hasRawHeader("Expires") ? reply->rawHeader("Expires") : QByteArray());
        const QByteArray data = tile.data;
        decode(key, data, std::move(tile));
    } else if (status == 404 || status == 410) {
        missing_.insert(key);
        emit tileFailed(key, QStringLiteral("タイルがありません (HTTP %1)").arg(status));
    } else if (status >= 500) {
        retryOrGiveUp(key, attempt, QStringLiteral("サーバーのエラー (HTTP %1)").arg(status));
    } else if (status != 0) {
        fail(key, QStringLiteral("取得できません (HTTP %1)").arg(status));
    } else {
        retryOrGiveUp(key, attempt, reply->errorString());
    }
    startRequests();
    checkIdle();
}

void TileLoader::retryOrGiveUp(const TileKey& key, int attempt, const QString& reason)
{
    if (attempt >= options_.retries) {
        fail(key, reason);
        return;
    }
    waiting_.insert(key);
    const unsigned generation = generation_;
    const int delay = options_.retryDelayMs * (1 << std::min(attempt, 10));
    QTimer::singleShot(delay, this, [this, key, attempt, generation] {
        if (generation != generation_ || !waiting_.remove(key))
            return;  // the source changed or the tile left the view meanwhile
        if (wanted_.contains(key)) {
            enqueue(key);
            attempts_.insert(key, attempt + 1);
            startRequests();
        }
        checkIdle();
    });
}

void TileLoader::fail(const TileKey& key, const QString& reason)
{
    coolUntil_.insert(key, QDateTime::currentMSecsSinceEpoch() + options_.failureCooldownMs);
    setStatus(QStringLiteral("地図タイルを取得できません: %1").arg(reason));
    emit tileFailed(key, reason);
}

void TileLoader::decode(const TileKey& key, QByteArray data, std::optional<CachedTile> toStore, QDateTime expires)
{
    working_.insert(key);
    const unsigned generation = generation_;
    QtConcurrent::run(&pool_, [data = std::move(data)] {
        Decoded d;
        d.image = DecodeTileImage(data, &d.error);
        return d;
    }).then(this, [this, key, generation, toStore = std::move(toStore), expires](const Decoded& d) {
        if (generation != generation_)
            return;
        working_.remove(key);
        const std::optional<QDateTime> revalidated = revalidated_.contains(key)
            ? std::optional<QDateTime>(revalidated_.take(key)) : std::nullopt;
        const bool fromNetwork = toStore.has_value();
        if (d.image.isNull()) {
            if (fromNetwork) {
                // A broken picture from the server: whatever was cached stays.
                fail(key, QStringLiteral("画像として読めません (%1)").arg(d.error));
            } else if (cache_) {
                // A cached file that does not decode is dropped and fetched again.
                cache_->Drop(source_.id, key);
                if (wanted_.contains(key))
                    enqueue(key);
                startRequests();
            }
        } else {
            if (fromNetwork) {
                if (cache_)
                    cache_->Store(source_.id, key, *toStore);
                setStatus({});
            }
            memory_.Insert(source_.id, key, d.image, fromNetwork ? toStore->expires : revalidated.value_or(expires));
            if (wanted_.contains(key))
                emit tileReady(key, d.image);
        }
        checkIdle();
    });
}

void TileLoader::readMbTiles(const TileKey& key)
{
    if (!mbtiles_ || working_.contains(key) || missing_.contains(key))
        return;
    working_.insert(key);
    const unsigned generation = generation_;
    QtConcurrent::run(&pool_, [file = mbtiles_, key] {
        Decoded d;
        const TileBytes bytes = file->Read(key);
        d.found = bytes.found;
        if (!bytes.error.isEmpty())
            d.error = bytes.error;
        else if (bytes.found)
            d.image = DecodeTileImage(bytes.data, &d.error);
        return d;
    }).then(this, [this, key, generation](const Decoded& d) {
        if (generation != generation_)
            return;
        working_.remove(key);
        if (!d.image.isNull()) {
            memory_.Insert(source_.id, key, d.image);
            if (wanted_.contains(key))
                emit tileReady(key, d.image);
        } else if (!d.found && d.error.isEmpty()) {
            missing_.insert(key);
            emit tileFailed(key, QStringLiteral("タイルがありません"));
        } else {
            missing_.insert(key);
            fail(key, QStringLiteral("%1: %2").arg(source_.file, d.error));
        }
        checkIdle();
    });
}

void TileLoader::setStatus(const QString& status)
{
    if (status == status_)
        return;
    status_ = status;
    emit statusChanged(status_);
}

void TileLoader::checkIdle()
{
    if (isIdle())
        emit idle();
}

}  // namespace zelm::tiles
