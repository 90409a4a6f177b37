// Fetching the base-map tiles a view needs: from memory, the disk cache, an MBTiles file or the
// source's server, without ever making the map wait.
#pragma once

#include <functional>
#include <memory>

#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QSet>
#include <QThreadPool>

#include "map/web_mercator.h"
#include "tiles/map_source.h"
#include "tiles/tile_cache.h"
#include "tiles/tile_image.h"
#include "tiles/tile_key.h"
#include "tiles/tile_source.h"

class QNetworkAccessManager;
class QNetworkReply;

namespace zelm::tiles {

// "ZELM/<version> (+<home page>)": what the loader tells tile servers it is.
QByteArray UserAgent();

// How many redirects a tile request follows, all within the source's own scheme, host and port;
// more is a loop, and the tile fails.
inline constexpr int kMaxTileRedirects = 3;

// Loads the tiles of the view for one source at a time. Cached tiles are served at once, even
// when stale (they are then revalidated with If-None-Match / If-Modified-Since); missing ones are
// fetched, at most a few requests at a time, and a request for a tile that left the view is
// aborted. Images are decoded on a worker thread and arrive by tileReady. A failure never blocks:
// it is reported by tileFailed and the status, and whatever was cached stays.
//
// What a tile server sends is bounded: a body larger than kMaxTileBytes is refused as soon as its
// Content-Length or its bytes say so (never kept whole, never stored); a picture that is not a
// tile's size is refused before it is decoded; a redirect is followed only to the source's own
// scheme, host and port, at most kMaxTileRedirects times; compressed bodies are not asked for.
// A body that ends early (a connection closed mid-way, a picture cut short) is retried as a
// network error and never cached; Cache-Control: no-store is honoured (shown, never written).
//
// The source's tiles come as bytes from its TileSource (tile_source.h); the decoder turns them
// into images (DecodeTile unless set otherwise), so that a kind of tile that is not a picture to
// draw (heights coded in pixels) reuses the fetching, the limits and the cache.
class TileLoader : public QObject {
    Q_OBJECT

public:
    // Limits, settable so that tests need not wait for real-world times.
    struct Options {
        int maxRequests = 6;            // requests at once to the source's server
        int timeoutMs = 30000;          // a request with no data for this long fails
        int retries = 3;                // tries after the first on 5xx, time-outs and network errors
        int retryDelayMs = 1000;        // before the first retry; doubled for each next one
        int failureCooldownMs = 60000;  // after the last retry, the tile is left alone this long
    };

    // A loader that keeps fetched tiles in `cache` (not owned; null: nothing kept on disk).
    explicit TileLoader(TileCache* cache, QObject* parent = nullptr);
    ~TileLoader() override;

    void setOptions(const Options& options) { options_ = options; }

    // What the tiles are, as the status names them: "地図" unless set ("標高" for heights).
    void setWhat(const QString& what) { what_ = what; }
    const Options& options() const { return options_; }

    // Turns a tile's bytes into the image tileReady gives, on a worker thread (so it must be safe
    // to call from any thread). DecodeTile unless set; takes effect at the next setSource. A
    // decoder of its own should still refuse what DecodeTile refuses (heights, for instance:
    // DecodeTile(bytes, TilePixels::Exact)).
    using Decoder = std::function<DecodedTile(const QByteArray&)>;
    void setDecoder(Decoder decoder) { decoder_ = std::move(decoder); }

    // Bounds the decoded tiles kept in memory (96 MiB unless set): a picture far larger than a
    // screen needs every tile it shows at once.
    void setMemoryBytes(qint64 bytes) { memory_.SetMaxBytes(bytes); }

    // Changes the source: every request is dropped and the view is empty until the next setView.
    // The source is opened on a worker thread (the loader is not idle meanwhile) and the view's
    // tiles are asked for once it is open; one that cannot be opened (an MBTiles file gone, or
    // locked by a writer past kMbTilesBusyMs) shows no tiles and says why in the status.
    void setSource(const MapSource& source);
    const MapSource& source() const { return source_; }
    // The opened source (one without tiles while it is being opened).
    const TileSource& tileSource() const { return *tiles_; }

    // The view: `view` in world pixels at `viewZoom`, on a screen of `devicePixelRatio`. The
    // tiles wanted are those of TileLevelForView() covering it, plus one tile around.
    void setView(const map::PixelRect& view, double viewZoom, double devicePixelRatio);

    // Asks for exactly `tiles`, first first, instead of a view's (heights along a track need the
    // tiles under it, not a rectangle): tiles asked for before and not now are dropped.
    void setWantedTiles(const QList<TileKey>& tiles);

    // The tiles of the last setView, nearest the view's centre first.
    const QList<TileKey>& wantedTiles() const { return wantedOrder_; }

    // The level of the last setView's tiles.
    int level() const { return level_; }

    // The decoded image of a tile, when it is in memory; a null image otherwise.
    QImage image(const TileKey& key) const;

    // Requests on the wire now.
    int requestsInFlight() const { return int(inFlight_.size()); }

    // Whether nothing is being read, decoded, fetched or waited for.
    bool isIdle() const;

    // The failures of the current source summed up in one line for a status bar, with the reason
    // and where it happened: "地図タイルを取得できません (127.0.0.1:8080: Connection refused)", or
    // the MBTiles file and SQLite's reason. Set once, whatever the number of tiles failing the same
    // way, and emptied as soon as tiles arrive again (and by setSource). Empty while all goes
    // well; a tile the source does not have (404) is no failure.
    const QString& status() const { return status_; }

signals:
    // A tile's image, from any of the places it is kept (maybe again, newer, after a revalidation).
    void tileReady(zelm::tiles::TileKey key, QImage image);
    // A tile that could not be had now: no such tile (404, not asked again this run), a server
    // error after the retries, a time-out, a network error or a picture that does not decode.
    void tileFailed(zelm::tiles::TileKey key, QString reason);
    // status() changed: emitted once per change, never for the same text twice in a row.
    void statusChanged(QString status);
    // The last outstanding work finished.
    void idle();

private:
    void want(const TileKey& key);
    void forget(const TileKey& key);
    void enqueue(const TileKey& key);
    void startRequests();
    // Asks for `key` at `url` (its own, or where it was redirected `hops` times).
    void send(const TileKey& key, const QUrl& url, int attempt, int hops);
    void finished(QNetworkReply* reply, const TileKey& key, int attempt, int hops);
    void retryOrGiveUp(const TileKey& key, int attempt, const QString& reason);
    void fail(const TileKey& key, const QString& reason);
    // Sets the status to the failure `reason` at the source's server or file.
    void report(const QString& reason);
    // Decodes a tile's bytes: from the disk cache (no `fetched`), or just fetched as try
    // `attempt` (`fetched`: to store once it decodes).
    void decode(const TileKey& key, QByteArray data, std::optional<CachedTile> fetched, int attempt = 0,
                QDateTime expires = {});
    void storeFetched(const TileKey& key, const CachedTile& tile);
    void readLocal(const TileKey& key);
    void setStatus(const QString& status);
    void checkIdle();

    TileCache* cache_;
    Options options_;
    MapSource source_;
    std::shared_ptr<const TileSource> tiles_;
    Decoder decoder_;
    Decoder decoding_;  // the decoder of the current source
    QNetworkAccessManager* network_;
    QThreadPool pool_;
    DecodedTileCache memory_;

    unsigned generation_ = 0;           // bumped by setSource; results of older ones are dropped
    bool opening_ = false;              // the source is being opened on a worker
    int level_ = 0;
    QList<TileKey> wantedOrder_;
    QSet<TileKey> wanted_;
    QList<TileKey> queue_;              // to fetch, in order
    QHash<TileKey, int> attempts_;      // tries made so far of queued tiles
    QHash<TileKey, QNetworkReply*> inFlight_;
    QSet<TileKey> unconditional_;       // to fetch without validators: the cached copy was bad
    QSet<TileKey> working_;             // being read or decoded
    QHash<TileKey, QDateTime> revalidated_;  // being decoded from the disk, found unchanged meanwhile: the new expiry
    QSet<TileKey> waiting_;             // waiting for a retry
    QSet<TileKey> missing_;             // 404 this run
    QHash<TileKey, qint64> coolUntil_;  // failed: left alone until then (ms since the epoch)
    QString status_;
    QString what_ = QStringLiteral("地図");
};

}  // namespace zelm::tiles
