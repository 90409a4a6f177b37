// Tiles kept between runs (on disk, with the HTTP validators that let a server say "unchanged")
// and while the map shows (decoded images in memory).
#pragma once

#include <optional>

#include <QByteArray>
#include <QCache>
#include <QDateTime>
#include <QHash>
#include <QImage>
#include <QString>

#include "tiles/tile_key.h"

namespace zelm::tiles {

// How long a tile whose server said nothing about freshness is used without asking again.
inline constexpr qint64 kDefaultFreshSeconds = 7 * 24 * 3600;

// The disk cache's default size: 1 GiB.
inline constexpr qint64 kDefaultCacheBytes = qint64{1} << 30;

// One tile as the server sent it, with what is needed to ask again cheaply.
struct CachedTile {
    QByteArray data;          // the body: PNG, JPEG...
    QByteArray etag;          // ETag, sent back as If-None-Match
    QByteArray lastModified;  // Last-Modified, sent back as If-Modified-Since
    QDateTime expires;        // fresh until then (UTC)
    // The response's Cache-Control and Expires as the server sent them: a 304 that says nothing
    // of freshness is fresh by these again (RFC 9111: the stored headers it does not replace).
    QByteArray cacheControl;
    QByteArray expiresHeader;

    // Whether the tile is past its expiry and should be revalidated (it is still shown).
    bool Stale(const QDateTime& now) const { return !expires.isValid() || now >= expires; }
};

// When a response fetched at `now` expires: Cache-Control max-age first, then Expires (an
// unreadable date counts as already expired), else kDefaultFreshSeconds. no-cache and no-store
// make it stale at once; a no-cache tile is kept all the same, to be shown offline.
QDateTime ExpiryFromHeaders(const QDateTime& now, const QByteArray& cacheControl, const QByteArray& expires);

// Whether Cache-Control forbids storing the response (no-store): such a tile is shown, never
// written to disk.
bool ForbidsStoring(const QByteArray& cacheControl);

// Tiles on disk under <root>/<source folder>/<z>/<x>/<y>.tile, one file each holding the
// validators and the body; a source's folder is its id with every character but letters, digits,
// '-', '_' and '.' written as %XX (so two ids never share one). Files are replaced atomically
// (written beside, then renamed), so a crash or a full disk never leaves half a tile under a
// tile's name and keeps the tile there was; a file that does not read back is deleted and the
// tile fetched again.
//
// The total size is kept under a cap by deleting the least recently used tiles, and only when a
// new tile has just been stored: expiry alone never deletes a tile, and nothing is deleted while
// no new tiles arrive (offline). A tile larger than half the cap is not stored at all, so that one
// tile never sweeps the others away (tiles are at most kMaxTileBytes anyway). Used from one thread.
class TileCache {
public:
    // A cache under `root` (normally DefaultRoot()) of at most `capBytes`.
    explicit TileCache(QString root, qint64 capBytes = kDefaultCacheBytes);

    // $XDG_CACHE_HOME/zelm/tiles (~/.cache/zelm/tiles).
    static QString DefaultRoot();

    const QString& Root() const { return root_; }
    qint64 CapBytes() const { return capBytes_; }
    // Changes the cap; takes effect when the next tile is stored.
    void SetCapBytes(qint64 capBytes) { capBytes_ = capBytes; }

    // The tile stored for `source`, marked as just used; nullopt when there is none or its file
    // was corrupt (the file is then deleted).
    std::optional<CachedTile> Find(const QString& source, const TileKey& key);

    // Stores a tile (replacing any older one), then trims the cache to its cap, the new tile
    // spared. False when it was not stored: too large for the cap (`error` left empty: nothing is
    // wrong), or the file could not be written (`error` says why; the older tile stays).
    bool Store(const QString& source, const TileKey& key, const CachedTile& tile, QString* error = nullptr);

    // Deletes a tile, when what was stored turned out not to be a picture.
    void Drop(const QString& source, const TileKey& key);

    // The bytes of all tile files (the folder is read once, then kept up to date).
    qint64 SizeBytes();

    // The file of a tile.
    QString PathOf(const QString& source, const TileKey& key) const;

private:
    struct FileUse {
        qint64 size = 0;
        qint64 lastUse = 0;  // milliseconds since the epoch, strictly increasing within a run
    };

    // A tile file as the index names it: its source's folder (an index into folders_) and the
    // tile. A few bytes held in the hash itself, where a path was a string of its own per tile:
    // the index grows with every tile stored, up to the cap (tens of thousands of tiles).
    struct FileKey {
        int folder = 0;
        TileKey tile;
        friend bool operator==(const FileKey&, const FileKey&) = default;
        friend size_t qHash(const FileKey& k, size_t seed = 0) noexcept
        {
            return qHashMulti(seed, k.folder, k.tile.z, k.tile.x, k.tile.y);
        }
    };

    void LoadIndex();
    qint64 NextUse();
    void Trim(const FileKey& spare);
    FileKey KeyOf(const QString& source, const TileKey& key);
    FileKey KeyOfFolder(const QString& folder, const TileKey& key);
    QString PathOf(const FileKey& key) const;
    void Forget(const FileKey& key);

    QString root_;
    qint64 capBytes_;
    bool indexed_ = false;
    QStringList folders_;             // the sources' folder names met so far
    QHash<QString, int> folderIds_;   // folder name -> its index in folders_
    QHash<FileKey, FileUse> index_;   // tile file -> size and last use
    QHash<QString, FileUse> others_;  // *.tile files not named as a tile (left by hand): counted, trimmed
    qint64 total_ = 0;
    qint64 clock_ = 0;
};

// Decoded tiles in memory, bounded by their bytes; the oldest unused go first.
class DecodedTileCache {
public:
    explicit DecodedTileCache(qint64 maxBytes = qint64{96} << 20);

    // The image of a tile, or a null image.
    QImage Find(const QString& source, const TileKey& key) const;
    // Keeps a tile's image, with the time it is fresh until (invalid: not known, as for MBTiles).
    void Insert(const QString& source, const TileKey& key, const QImage& image, const QDateTime& expires = {});
    // When a tile in memory expires; invalid when it is not in memory or has no expiry. Kept with
    // the image so that it goes with it, rather than a list of every tile ever seen.
    QDateTime Expires(const QString& source, const TileKey& key) const;
    // A tile in memory found unchanged by its server (a 304): fresh until `expires`.
    void SetExpires(const QString& source, const TileKey& key, const QDateTime& expires);
    void Remove(const QString& source, const TileKey& key);
    void Clear() { cache_.clear(); }
    // Changes the bound; the oldest unused tiles go at once when it shrinks.
    void SetMaxBytes(qint64 maxBytes);

private:
    static QString Key(const QString& source, const TileKey& key);

    struct Entry {
        QImage image;
        QDateTime expires;
    };
    mutable QCache<QString, Entry> cache_;  // cost in KiB, so a cap of some GiB fits in qsizetype
};

}  // namespace zelm::tiles
