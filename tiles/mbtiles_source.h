// Reading MBTiles 1.3 files: an SQLite database of tiles, opened read-only.
#pragma once

#include <memory>
#include <optional>

#include <QByteArray>
#include <QImage>
#include <QRectF>
#include <QString>

#include "tiles/tile_image.h"
#include "tiles/tile_key.h"
#include "tiles/tile_source.h"

struct sqlite3;

namespace zelm::tiles {

// How long a read waits for another program that is writing to the file (SQLite's busy
// timeout), in milliseconds, before giving up with the reason. Long enough for a tool adding
// tiles in one transaction; the window finds and opens sources on workers, so only they wait.
inline constexpr int kMbTilesBusyMs = 10000;

// The metadata table's rows that ZELM uses.
struct MbTilesMetadata {
    QString name;
    QString format;             // "png", "jpg", "webp", "pbf"...
    std::optional<int> minZoom;
    std::optional<int> maxZoom;
    std::optional<QRectF> bounds;  // degrees: x west..east, y south..north
    QString attribution;
    QString encoding;           // elevation tiles: how heights are coded ("gsi", "terrarium"...)
};

// An MBTiles file opened read-only. Reads may come from any thread (SQLite serialises them on
// the one connection).
class MbTilesFile {
public:
    // Opens `path` read-only and reads its metadata; nullptr and `error` set when it cannot, with
    // the reason: not a regular file, not an MBTiles database, locked by a writer for longer than
    // kMbTilesBusyMs, unreadable. On a read-only medium (or in a folder this user cannot write,
    // where SQLite could not keep a WAL file's shared memory) the file is opened as immutable:
    // SQLite then takes no locks and reads no journal, as nothing can change it there.
    static std::unique_ptr<MbTilesFile> Open(const QString& path, QString* error);

    ~MbTilesFile();
    MbTilesFile(const MbTilesFile&) = delete;
    MbTilesFile& operator=(const MbTilesFile&) = delete;

    const MbTilesMetadata& Metadata() const { return metadata_; }
    // Whether the file was opened as immutable (see Open).
    bool Immutable() const { return immutable_; }

    // The bytes of an XYZ tile; the file's TMS row is 2^z - 1 - y. A tile larger than
    // kMaxTileBytes is an error, and its bytes are never loaded.
    TileBytes Read(const TileKey& key) const;

private:
    MbTilesFile(sqlite3* db, bool immutable) : db_(db), immutable_(immutable) {}

    sqlite3* db_ = nullptr;
    bool immutable_ = false;
    MbTilesMetadata metadata_;
};

// Tiles from an MBTiles file.
class MbTilesSource final : public TileSource {
public:
    static constexpr const char* kSuffix = "mbtiles";
    explicit MbTilesSource(MapSource info);
    static std::optional<MapSource> Describe(const QString& path, QString* error);

    Transport HowFetched() const override { return Transport::Local; }
    TileBytes Read(const TileKey& key) const override;

private:
    std::unique_ptr<MbTilesFile> file_;
};

}  // namespace zelm::tiles
