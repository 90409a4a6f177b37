// Where base maps come from: TileJSON files naming a tile server, MBTiles files holding the tiles,
// and "none". Sources are files in the maps folders; a file's base name is the source's id.
#pragma once

#include <optional>
#include <vector>

#include <QString>
#include <QStringList>
#include <QUrl>

#include "tiles/tile_key.h"

namespace zelm::tiles {

// What kind of file a source comes from.
enum class SourceKind {
    None,      // the built-in "no base map"
    TileJson,  // a TileJSON file: tiles fetched over HTTP(S)
    MbTiles,   // an MBTiles file: tiles read from a local SQLite database
};

// The id of the source a new user sees.
inline constexpr char kDefaultSourceId[] = "gsi-std";

// The id of the built-in source without a base map.
inline constexpr char kNoneSourceId[] = "none";

// One base map.
struct MapSource {
    QString id;           // the file's base name ("gsi-std"), or "none"
    QString name;         // shown to the user ("地理院 標準地図")
    SourceKind kind = SourceKind::None;
    QString file;         // absolute path of the TileJSON or MBTiles file; empty for "none"
    QString urlTemplate;  // TileJSON: the tile address with {z}, {x} and {y}
    bool tmsRows = false; // TileJSON "scheme": "tms": the server counts rows from the bottom
    int minZoom = 0;      // the coarsest level the source has
    int maxZoom = 0;      // the finest level; finer views enlarge these tiles
    QString attribution;  // HTML the source's terms ask to be shown with the map
    QString format;       // MBTiles: "png", "jpg", "webp"...; TileJSON: empty

    // The address of a tile (TileJSON sources only).
    QUrl TileUrl(const TileKey& key) const;
};

// A map file that could not be used, and why (shown to the user once; the file is left out).
struct SourceProblem {
    QString file;
    QString message;
};

// The sources found, in the order to offer them, and the files left out.
struct SourceList {
    std::vector<MapSource> sources;
    std::vector<SourceProblem> problems;

    // The source with this id, or nullptr.
    const MapSource* Find(const QString& id) const;
};

// The built-in source without a base map ("なし").
MapSource NoneSource();

// The folders searched for map files, first first: $XDG_DATA_HOME/zelm/maps, each of
// $XDG_DATA_DIRS/zelm/maps, and the build tree's maps/ when the program runs from build/bin.
QStringList MapFolders();

// Reads one TileJSON file; the id is the file's base name. nullopt and `error` set when the file
// cannot be used.
std::optional<MapSource> ReadTileJson(const QString& path, QString* error);

// Reads one MBTiles file's metadata; nullopt and `error` set when the file cannot be used.
std::optional<MapSource> ReadMbTilesSource(const QString& path, QString* error);

// The sources in `folders` (earlier folders win for an id, so a user's file overrides a shipped
// one), "none" first, then the others sorted by id. A broken file is listed in `problems` and left
// out, and a file of the same id in a later folder is taken instead.
SourceList FindMapSources(const QStringList& folders);

// FindMapSources(MapFolders()).
SourceList FindMapSources();

// "tilejson", "mbtiles" or "none".
QString KindName(SourceKind kind);

}  // namespace zelm::tiles
