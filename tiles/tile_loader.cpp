#include "tiles/tile_loader.h"

#include <algorithm>
#include <cmath>

#include <QDateTime>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QHostAddress>
#include <QNetworkRequest>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

namespace zelm::tiles {
namespace {

// What a worker thread gives back: the image, or why there is none.
struct Decoded {
    DecodedTile tile;
    bool found = true;  // local sources: false when the source has no such tile
    QString readError;  // local sources: the source could not be read
};

// The properties marking a reply aborted by the loader itself, and why.
constexpr char kTimedOut[] = "zelmTimedOut";
constexpr char kTooLarge[] = "zelmTooLarge";

// Whether `to` is on the same scheme, host and port as `from`.
bool SameOrigin(const QUrl& from, const QUrl& to)
{
    return from.scheme().compare(to.scheme(), Qt::CaseInsensitive) == 0
           && from.host().compare(to.host(), Qt::CaseInsensitive) == 0
           && from.port(from.scheme() == u"https" ? 443 : 80) == to.port(to.scheme() == u"https" ? 443 : 80);
}

// Whether a reply's error is one of the network's (refused, reset, closed mid-body, DNS...) rather
// than an HTTP status or a protocol fault: those are worth trying again.
bool NetworkError(QNetworkReply::NetworkError error)
{
    return error > QNetworkReply::NoError && error < QNetworkReply::ProxyConnectionRefusedError;
}

}  // namespace

QByteArray UserAgent() { return QByteArrayLiteral(ZELM_TILES_USER_AGENT); }

TileLoader::TileLoader(TileCache* cache, QObject* parent)
    : QObject(parent), cache_(cache), source_(NoneSource()), tiles_(OpenTileSource(source_)),
      decoder_([](const QByteArray& bytes) { return DecodeTile(bytes); }),
      decoding_(decoder_), network_(new QNetworkAccessManager(this))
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
    source_ = source;
    decoding_ = decoder_ ? decoder_ : Decoder([](const QByteArray& bytes) { return DecodeTile(bytes); });
    setStatus({});
    // No tiles until the source is open; the view's tiles are asked for then.
    tiles_ = std::make_shared<NoTilesSource>(source_);
    opening_ = source_.kind != SourceKind::None;
    if (!opening_)
        return;
    // Opened on a worker: an MBTiles file may wait for a writer's lock (kMbTilesBusyMs) or sit
    // on a slow disk, and the GUI thread must not wait with it.
    const unsigned generation = generation_;
    QtConcurrent::run(&pool_, [info = source_] { return OpenTileSource(info); })
        .then(this, [this, generation](std::shared_ptr<const TileSource> opened) {
            if (generation != generation_)
                return;
            opening_ = false;
            tiles_ = std::move(opened);
            if (!tiles_->IsValid()) {
                setStatus(QStringLiteral("%1を開けません (%2: %3)").arg(what_, tiles_->Where(), tiles_->ErrorString()));
                wanted_.clear();
                wantedOrder_.clear();
            } else {
                for (const TileKey& key : std::as_const(wantedOrder_))
                    want(key);
                startRequests();
            }
            checkIdle();
        });
}

void TileLoader::setView(const map::PixelRect& view, double viewZoom, double devicePixelRatio)
{
    QList<TileKey> tiles;
    if (opening_ || (tiles_->IsValid() && tiles_->HowFetched() != TileSource::Transport::None)) {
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
    setWantedTiles(tiles);
}

void TileLoader::setWantedTiles(const QList<TileKey>& tiles)
{
    const QSet<TileKey> next(tiles.begin(), tiles.end());
    for (const TileKey& key : std::as_const(wantedOrder_))
        if (!next.contains(key))
            forget(key);
    const QSet<TileKey> before = wanted_;
    wanted_ = next;
    wantedOrder_ = tiles;
    // The queue follows the new order (looked up, not searched: heights may want thousands).
    QHash<TileKey, qsizetype> place;
    place.reserve(wantedOrder_.size());
    for (qsizetype i = 0; i < wantedOrder_.size(); ++i)
        place.insert(wantedOrder_[i], i);
    std::stable_sort(queue_.begin(), queue_.end(), [&](const TileKey& a, const TileKey& b) {
        return place.value(a, -1) < place.value(b, -1);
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
    return !opening_ && inFlight_.isEmpty() && queue_.isEmpty() && working_.isEmpty() && waiting_.isEmpty();
}

void TileLoader::want(const TileKey& key)
{
    if (opening_)
        return;  // asked for when the source is open
    if (tiles_->HowFetched() == TileSource::Transport::Local) {
        const QImage image = memory_.Find(source_.id, key);
        if (!image.isNull())
            emit tileReady(key, image);
        else
            readLocal(key);
        return;
    }
    if (tiles_->HowFetched() != TileSource::Transport::Http)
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
        decode(key, cached->data, std::nullopt, 0, cached->expires);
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
        send(key, tiles_->TileUrl(key), attempts_.take(key), 0);
    }
}

namespace {

// Whether a request may go to this URL's host. ZELM_TILE_HOSTS=loopback (what every test and
// benchmark runs with) allows only this machine: a test serves its own tiles on 127.0.0.1, and a
// window or a map made by a test must never reach a real tile server, whatever source it chose.
bool HostAllowed(const QUrl& url)
{
    // Read for every request (a trifle beside a request): a test may set it once it is running.
    if (qgetenv("ZELM_TILE_HOSTS") != "loopback")
        return true;
    const QString host = url.host();
    return host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 || QHostAddress(host).isLoopback();
}

}  // namespace

void TileLoader::send(const TileKey& key, const QUrl& url, int attempt, int hops)
{
    if (!HostAllowed(url)) {
        // Said like any other failure, with its reason, and never asked for again this run.
        fail(key, QStringLiteral("ZELM_TILE_HOSTS=loopback: %1 には接続しません").arg(url.host()));
        checkIdle();
        return;
    }
    QNetworkRequest request(url);
    request.setRawHeader("User-Agent", UserAgent());
    // Tiles are compressed pictures already; a body Qt inflated could be any size.
    request.setRawHeader("Accept-Encoding", "identity");
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, true);
    // Redirects are looked at, counted and followed here (finished), not by Qt.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    if (cache_ && !unconditional_.remove(key)) {
        if (const auto cached = cache_->Find(source_.id, key)) {
            if (!cached->etag.isEmpty())
                request.setRawHeader("If-None-Match", cached->etag);
            if (!cached->lastModified.isEmpty())
                request.setRawHeader("If-Modified-Since", cached->lastModified);
        }
    }
    QNetworkReply* reply = network_->get(request);
    // Qt's network thread stops reading once about this much waits in the reply, whatever the
    // server sends and however late this thread gets to see it. Twice the bound, so that the
    // reply certainly holds more than the bound when it stops (it stops a chunk short or long).
    reply->setReadBufferSize(2 * kMaxTileBytes);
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
    // A body past the bound is refused as soon as it is announced or exceeded: Qt keeps what it
    // has received until the reply is read, and six replies at a time are read.
    connect(reply, &QNetworkReply::metaDataChanged, reply, [reply] {
        if (reply->header(QNetworkRequest::ContentLengthHeader).toLongLong() > kMaxTileBytes) {
            reply->setProperty(kTooLarge, true);
            reply->abort();
        }
    });
    // (readyRead, not downloadProgress: Qt emits the progress at most every so often, and a
    // reply whose buffer is full receives nothing more to report.)
    connect(reply, &QNetworkReply::readyRead, reply, [reply] {
        if (reply->bytesAvailable() > kMaxTileBytes) {
            reply->setProperty(kTooLarge, true);
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::finished, this,
            [this, reply, key, attempt, hops] { finished(reply, key, attempt, hops); });
}

void TileLoader::finished(QNetworkReply* reply, const TileKey& key, int attempt, int hops)
{
    reply->deleteLater();
    if (inFlight_.value(key) != reply)
        return;  // aborted: the tile left the view or the source changed
    inFlight_.remove(key);
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QNetworkReply::NetworkError error = reply->error();
    if (reply->property(kTimedOut).toBool()) {
        retryOrGiveUp(key, attempt, QStringLiteral("応答がありません (%1 秒)").arg(options_.timeoutMs / 1000.0));
    } else if (reply->property(kTooLarge).toBool()) {
        fail(key, QStringLiteral("タイルが大きすぎます (%1 バイトまで)").arg(kMaxTileBytes));
    } else if (NetworkError(error)) {
        // Refused, reset, or closed before the body announced was whole: tried again.
        retryOrGiveUp(key, attempt, reply->errorString());
    } else if (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) {
        // Followed only to the source's own server: a tile from elsewhere would be cached and
        // drawn as the source's, and a redirect could point inside the user's network.
        const QByteArray location = reply->rawHeader("Location");
        const QUrl to = reply->url().resolved(QUrl::fromEncoded(location));
        if (location.isEmpty() || !to.isValid()) {
            fail(key, QStringLiteral("転送先がありません (HTTP %1)").arg(status));
        } else if (!SameOrigin(tiles_->TileUrl(key), to)) {
            fail(key, QStringLiteral("ほかのサーバーへの転送には従いません (%1)")
                          .arg(to.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery)));
        } else if (hops >= kMaxTileRedirects) {
            // A loop, or as good as one: a failure like any other, not tried again soon.
            fail(key, QStringLiteral("転送が繰り返されます (%1 回まで)").arg(kMaxTileRedirects));
        } else {
            send(key, to, attempt, hops + 1);
        }
    } else if (status == 304) {
        // Unchanged: the cached tile is fresh again, by the 304's headers where it has them and
        // by the stored ones where it has not.
        if (cache_) {
            if (auto cached = cache_->Find(source_.id, key)) {
                if (reply->hasRawHeader("Cache-Control"))
                    cached->cacheControl = reply->rawHeader("Cache-Control");
                if (reply->hasRawHeader("Expires"))
                    cached->expiresHeader = reply->rawHeader("Expires");
                cached->expires = ExpiryFromHeaders(now, cached->cacheControl,
                    cached->expiresHeader.isEmpty() ? QByteArray() : cached->expiresHeader);
                if (reply->hasRawHeader("ETag"))
                    cached->etag = reply->rawHeader("ETag");
                if (reply->hasRawHeader("Last-Modified"))
                    cached->lastModified = reply->rawHeader("Last-Modified");
                memory_.SetExpires(source_.id, key, cached->expires);
                if (working_.contains(key))
                    revalidated_.insert(key, cached->expires);  // its cached copy is still being decoded
                storeFetched(key, *cached);
            } else {
                // Dropped meanwhile (it did not decode): ask for the tile itself.
                unconditional_.insert(key);
                enqueue(key);
            }
        }
    } else if (status == 200 && error == QNetworkReply::NoError) {
        CachedTile tile;
        tile.data = reply->readAll();
        tile.etag = reply->rawHeader("ETag");
        tile.lastModified = reply->rawHeader("Last-Modified");
        tile.cacheControl = reply->rawHeader("Cache-Control");
        tile.expiresHeader = reply->rawHeader("Expires");
        tile.expires = ExpiryFromHeaders(now, tile.cacheControl,
            reply->hasRawHeader("Expires") ? tile.expiresHeader : QByteArray());
        const QByteArray data = tile.data;
        decode(key, data, std::move(tile), attempt);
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

void TileLoader::storeFetched(const TileKey& key, const CachedTile& tile)
{
    if (!cache_)
        return setStatus({});
    if (ForbidsStoring(tile.cacheControl)) {
        // Not to be kept: an older copy goes too, as the server has said what this one is.
        cache_->Drop(source_.id, key);
        return setStatus({});
    }
    QString error;
    if (cache_->Store(source_.id, key, tile, &error) || error.isEmpty())
        setStatus({});
    else
        setStatus(QStringLiteral("%1タイルをキャッシュに保存できません (%2)").arg(what_, error));
}

void TileLoader::retryOrGiveUp(const TileKey& key, int attempt, const QString& reason)
{
    if (attempt >= options_.retries) {
        fail(key, reason);
        return;
    }
    // Said at the first failure rather than after the retries (seconds later): a server that is
    // down leaves the map grey, and the user should know why while it is tried again.
    report(reason);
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
    report(reason);
    emit tileFailed(key, reason);
}

void TileLoader::report(const QString& reason)
{
    // One line for every tile that fails the same way: the status changes only with the reason.
    setStatus(QStringLiteral("%1タイルを取得できません (%2: %3)").arg(what_, tiles_->Where(), reason));
}

void TileLoader::decode(const TileKey& key, QByteArray data, std::optional<CachedTile> fetched, int attempt,
                        QDateTime expires)
{
    working_.insert(key);
    const unsigned generation = generation_;
    QtConcurrent::run(&pool_, [data = std::move(data), decoder = decoding_] {
        Decoded d;
        d.tile = decoder(data);
        return d;
    }).then(this, [this, key, generation, fetched = std::move(fetched), attempt, expires](const Decoded& d) {
        if (generation != generation_)
            return;
        working_.remove(key);
        const std::optional<QDateTime> revalidated = revalidated_.contains(key)
            ? std::optional<QDateTime>(revalidated_.take(key)) : std::nullopt;
        const bool fromNetwork = fetched.has_value();
        const QImage& image = d.tile.image;
        if (image.isNull()) {
            if (fromNetwork) {
                // Never stored; whatever was cached stays. A picture cut short or broken may come
                // whole next time; one of a size no tile has will not.
                const QString reason = QStringLiteral("画像として読めません (%1)").arg(d.tile.error);
                if (d.tile.failure == DecodeFailure::Refused)
                    fail(key, reason);
                else
                    retryOrGiveUp(key, attempt, reason);
            } else if (cache_) {
                // A cached file that does not decode is dropped and fetched again.
                cache_->Drop(source_.id, key);
                if (wanted_.contains(key))
                    enqueue(key);
                startRequests();
            }
        } else {
            if (fromNetwork)
                storeFetched(key, *fetched);
            memory_.Insert(source_.id, key, image, fromNetwork ? fetched->expires : revalidated.value_or(expires));
            if (wanted_.contains(key))
                emit tileReady(key, image);
        }
        checkIdle();
    });
}

void TileLoader::readLocal(const TileKey& key)
{
    if (!tiles_->IsValid() || working_.contains(key) || missing_.contains(key))
        return;
    const auto cool = coolUntil_.constFind(key);
    if (cool != coolUntil_.cend() && QDateTime::currentMSecsSinceEpoch() < *cool)
        return;  // failed a moment ago (a writer's lock): not read again at once
    working_.insert(key);
    const unsigned generation = generation_;
    QtConcurrent::run(&pool_, [source = tiles_, key, decoder = decoding_] {
        Decoded d;
        TileBytes bytes = source->Read(key);
        d.found = bytes.found;
        d.readError = bytes.error;
        if (bytes.found && bytes.error.isEmpty())
            d.tile = decoder(bytes.data);
        return d;
    }).then(this, [this, key, generation](const Decoded& d) {
        if (generation != generation_)
            return;
        working_.remove(key);
        if (!d.tile.image.isNull()) {
            memory_.Insert(source_.id, key, d.tile.image);
            setStatus({});
            if (wanted_.contains(key))
                emit tileReady(key, d.tile.image);
        } else if (!d.found && d.readError.isEmpty()) {
            missing_.insert(key);
            emit tileFailed(key, QStringLiteral("タイルがありません"));
        } else {
            if (d.readError.isEmpty())
                missing_.insert(key);  // a broken or refused picture stays so in this run
            fail(key, d.readError.isEmpty() ? QStringLiteral("画像として読めません (%1)").arg(d.tile.error) : d.readError);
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
