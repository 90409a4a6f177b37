// A base map's tiles as bytes, wherever they come from: one class per kind of source (a tile
// server named by a TileJSON file, an MBTiles file...), chosen by the table in tile_source.cpp.
// What the bytes are (a picture to draw, heights coded in pixels) is the business of whoever
// decodes them; fetching, the disk cache, limits and retries are the loader's and shared by all.
//
// Adding a kind of source takes one class deriving from TileSource (a constructor that opens it,
// a static Describe that reads its file for the maps menu) and one row in that table.
#pragma once

#include <memory>
#include <optional>

#include <QByteArray>
#include <QString>
#include <QUrl>

#include "tiles/map_source.h"
#include "tiles/tile_key.h"

namespace zelm::tiles {

// What reading one tile from a local source gave.
struct TileBytes {
    bool found = false;  // false: the source has no such tile (not an error)
    QByteArray data;     // the stored bytes when found
    QString error;       // non-empty when the source could not be read
};

// One opened source. A source that could not be opened is still a value: IsValid() is false and
// ErrorString() says why, so that the caller shows the reason instead of losing it.
class TileSource {
public:
    // How a kind's tiles are had.
    enum class Transport {
        None,   // no tiles at all ("なし")
        Http,   // fetched by the loader from TileUrl(), through the disk cache
        Local,  // read by Read() on a worker thread, not cached (they are on disk already)
    };

    virtual ~TileSource() = default;
    TileSource(const TileSource&) = delete;
    TileSource& operator=(const TileSource&) = delete;

    const MapSource& Info() const { return info_; }
    bool IsValid() const { return error_.isEmpty(); }
    const QString& ErrorString() const { return error_; }

    virtual Transport HowFetched() const = 0;

    // Http: the address of a tile.
    virtual QUrl TileUrl(const TileKey& key) const;

    // Local: a tile's bytes, from any thread. Never more than kMaxTileBytes are read.
    virtual TileBytes Read(const TileKey& key) const;

    // Where the tiles come from, for messages: "host:port" or the file.
    virtual QString Where() const;

protected:
    explicit TileSource(MapSource info) : info_(std::move(info)) {}
    void SetError(QString error) { error_ = std::move(error); }

private:
    MapSource info_;
    QString error_;
};

// Tiles from the server a TileJSON file names.
class TileJsonSource final : public TileSource {
public:
    static constexpr const char* kSuffix = "json";
    explicit TileJsonSource(MapSource info);
    static std::optional<MapSource> Describe(const QString& path, QString* error);

    Transport HowFetched() const override { return Transport::Http; }
    QUrl TileUrl(const TileKey& key) const override;
    QString Where() const override;
};

// A ZELM vector map (map/offline_map.h): no tiles; the base map layer draws its outlines.
class VectorMapSource final : public TileSource {
public:
    static constexpr const char* kSuffix = "zvec";
    explicit VectorMapSource(MapSource info) : TileSource(std::move(info)) {}
    // Reads the name and credit at the file's start.
    static std::optional<MapSource> Describe(const QString& path, QString* error);
    Transport HowFetched() const override { return Transport::None; }
};

// The built-in source without tiles.
class NoTilesSource final : public TileSource {
public:
    explicit NoTilesSource(MapSource info) : TileSource(std::move(info)) {}
    Transport HowFetched() const override { return Transport::None; }
};

// Opens the source `info` describes, by its kind; a source whose ErrorString() says why it
// cannot be used when the file no longer opens or its kind is unknown.
std::shared_ptr<const TileSource> OpenTileSource(const MapSource& info);

// The kind of the file `fileName` by its suffix ("json", "mbtiles"), or nullopt for a file that
// is no source.
std::optional<SourceKind> KindOfFile(const QString& fileName);

// Reads a source's file for the maps menu, by its kind; nullopt and `error` set when it cannot
// be used.
std::optional<MapSource> DescribeSource(SourceKind kind, const QString& path, QString* error);

}  // namespace zelm::tiles
