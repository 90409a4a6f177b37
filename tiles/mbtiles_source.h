// Reading MBTiles 1.3 files: an SQLite database of tiles, opened read-only.
#pragma once

#include <memory>
#include <optional>

#include <QByteArray>
#include <QImage>
#include <QRectF>
#include <QString>

#include "tiles/tile_key.h"

struct sqlite3;

namespace zelm::tiles {

// The metadata table's rows that ZELM uses.
struct MbTilesMetadata {
    QString name;
    QString format;             // "png", "jpg", "webp", "pbf"...
    std::optional<int> minZoom;
    std::optional<int> maxZoom;
    std::optional<QRectF> bounds;  // degrees: x west..east, y south..north
    QString attribution;
};

// What reading one tile gave.
struct TileBytes {
    bool found = false;  // false: the file has no such tile (not an error)
    QByteArray data;     // the stored bytes when found
    QString error;       // non-empty when the database could not be read
};

// An MBTiles file opened read-only. Reads may come from any thread (SQLite serialises them on
// the one connection).
class MbTilesFile {
public:
    // Opens `path` read-only and reads its metadata; nullptr and `error` set when the file is not
    // an MBTiles database.
    static std::unique_ptr<MbTilesFile> Open(const QString& path, QString* error);

    ~MbTilesFile();
    MbTilesFile(const MbTilesFile&) = delete;
    MbTilesFile& operator=(const MbTilesFile&) = delete;

    const MbTilesMetadata& Metadata() const { return metadata_; }

    // The bytes of an XYZ tile; the file's TMS row is 2^z - 1 - y.
    TileBytes Read(const TileKey& key) const;

private:
    explicit MbTilesFile(sqlite3* db) : db_(db) {}

    sqlite3* db_ = nullptr;
    MbTilesMetadata metadata_;
};

// Decodes PNG, JPEG (and WebP when Qt's image plug-in is installed) tile bytes; a null image and
// `error` set when they are not a picture Qt can read. The image is RGB32 (ARGB32 premultiplied
// when it has transparency), the formats QPainter draws without converting, and its pixels are in
// memory pages of their own, given back to the system as soon as the last copy of the image goes
// (not kept by the heap: a long pan must not grow the process).
QImage DecodeTileImage(const QByteArray& data, QString* error);

}  // namespace zelm::tiles
