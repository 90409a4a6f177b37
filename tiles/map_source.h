// Where base maps come from: TileJSON files naming a tile server, MBTiles files holding the tiles,
// and "none". Sources are files in the maps folders; a file's base name is the source's id.
#pragma once

#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include <QString>
#include <QStringList>
#include <QUrl>

#include "map/era_photos.h"
#include "tiles/tile_key.h"

namespace zelm::tiles {

// What kind of file a source comes from, by the name zelm-list --list-maps gives it. Each kind is
// one class deriving from TileSource and one row of the table in tile_source.cpp; the kinds
// below are the ones callers test for.
class SourceKind {
public:
    constexpr explicit SourceKind(std::string_view name) : name_(name) {}
    constexpr std::string_view Name() const { return name_; }
    friend constexpr bool operator==(SourceKind a, SourceKind b) { return a.name_ == b.name_; }

    static const SourceKind None;      // the built-in "no base map"
    static const SourceKind TileJson;  // a TileJSON file: tiles fetched over HTTP(S)
    static const SourceKind MbTiles;   // an MBTiles file: tiles read from a local SQLite database
    static const SourceKind Vector;    // a ZELM vector map (offline.zvec): outlines drawn, no tiles

private:
    std::string_view name_;
};

inline constexpr SourceKind SourceKind::None{"none"};
inline constexpr SourceKind SourceKind::TileJson{"tilejson"};
inline constexpr SourceKind SourceKind::MbTiles{"mbtiles"};
inline constexpr SourceKind SourceKind::Vector{"vector"};

// The most bytes of a TileJSON file read: a real one is a few hundred bytes.
inline constexpr qint64 kMaxTileJsonBytes = qint64{1} << 20;

// The id of the source a new user sees.
inline constexpr char kDefaultSourceId[] = "gsi-std";

// The id of the map drawn with no network (maps/offline.zvec).
inline constexpr char kOfflineSourceId[] = "offline";

// The id --map takes for the photos of the tracks' own years (PickEraSource).
inline constexpr char kEraSourceId[] = "era";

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
    // TileJSON "printAttribution" (a member of ours): the plain text a printed sheet carries
    // instead, where the source's terms word it otherwise on paper; it says that tracks were
    // added. Empty: the attribution as text, with that note.
    QString printAttribution;
    QString format;       // MBTiles: "png", "jpg", "webp"...; TileJSON: empty
    // Elevation sources only (elevation_source.h): how the pixels code heights ("gsi", "terrarium",
    // "mapbox"; TileJSON "encoding", MBTiles metadata "encoding"), and the id of the elevation
    // source read where this one has no data (TileJSON "fallback"; empty: none).
    QString encoding;
    QString fallback;
    // Aerial photos of a period (TileJSON "years": [from, to]): the years they were taken; unset
    // for any other map. --map=era and 地図 → 記録した頃の写真 pick among these.
    std::optional<map::EraYears> years;

    // The address of a tile (TileJSON sources only).
    QUrl TileUrl(const TileKey& key) const;
};

// A map file that could not be used, and why (shown to the user once; the file is left out).
struct SourceProblem {
    QString file;         // the path, for showing; a name that is not UTF-8 has U+FFFD in it
    QString message;
    QByteArray localFile; // the path's bytes as the system has them, for escaping them exactly
};

// The sources found, in the order to offer them, and the files left out.
struct SourceList {
    std::vector<MapSource> sources;
    std::vector<SourceProblem> problems;

    // The source with this id, or nullptr.
    const MapSource* Find(const QString& id) const;
};

// The source with years (aerial photos) for a track of `year`, by map::PickEra; nullptr when
// `list` has none. `holds` says whether its years hold the year.
const MapSource* PickEraSource(const SourceList& list, int year, bool* holds = nullptr);

// The built-in source without a base map ("なし").
MapSource NoneSource();

// The folders searched for map files, first first: $XDG_DATA_HOME/zelm/maps, each of
// $XDG_DATA_DIRS/zelm/maps, and the build tree's maps/ when the program runs from build/bin.
QStringList MapFolders();

// Reads one TileJSON file; the id is the file's base name. nullopt and `error` set when the file
// cannot be used: not a regular file (after following a link), larger than kMaxTileJsonBytes, or
// not TileJSON. It is opened without blocking, so a FIFO or a device never holds the caller.
std::optional<MapSource> ReadTileJson(const QString& path, QString* error);

// Reads one MBTiles file's metadata; nullopt and `error` set when the file cannot be used (not a
// regular file, not an MBTiles database, locked by a writer past the busy timeout, zoom levels out
// of order...), with the reason.
std::optional<MapSource> ReadMbTilesSource(const QString& path, QString* error);

// The sources in `folders` (earlier folders win for an id, so a user's file overrides a shipped
// one), "none" first, then the others sorted by id. A broken file is listed in `problems` and left
// out, and a file of the same id in a later folder is taken instead. Files whose names are not
// UTF-8, and anything that is not a regular file (a FIFO, a device, a folder), are listed in
// `problems` too, and never read. An MBTiles file locked by a writer holds the call until the
// writer is done or for the busy timeout (kMbTilesBusyMs): never call it on the GUI thread.
SourceList FindMapSources(const QStringList& folders);

// FindMapSources(MapFolders()).
SourceList FindMapSources();

// The folders searched for sources of one kind ("maps", "elevation"), first first:
// $XDG_DATA_HOME/zelm/KIND, each of $XDG_DATA_DIRS/zelm/KIND, and the build tree's KIND/.
QStringList SourceFolders(const QString& kind);

// FindMapSources with a check of its own: a source `accept` refuses (saying why in its second
// argument) is a broken file, listed in `problems` and left out; "none" first when `withNone`.
SourceList FindSourcesIn(const QStringList& folders, const std::function<bool(const MapSource&, QString*)>& accept,
                         bool withNone);

// "tilejson", "mbtiles" or "none".
QString KindName(SourceKind kind);

// Opens `path` for reading without ever blocking (O_NONBLOCK, so a FIFO opens at once) and checks
// that it is a regular file after following links, of at most `maxBytes` (-1: any size). The open
// descriptor, or -1 and `error` set.
int OpenRegularFile(const QString& path, qint64 maxBytes, QString* error);

}  // namespace zelm::tiles
