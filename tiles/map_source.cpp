#include "tiles/map_source.h"

#include <algorithm>
#include <map>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

#include "tiles/mbtiles_source.h"

namespace zelm::tiles {
namespace {

// A zoom member of a TileJSON object: absent gives `fallback`; anything but a whole number in
// 0..30 is an error.
std::optional<int> ZoomMember(const QJsonObject& o, const char* key, int fallback, QString* error)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined())
        return fallback;
    const double d = v.toDouble(-1);
    if (!v.isDouble() || d != static_cast<int>(d) || d < 0 || d > map::kMaxTileLevel) {
        *error = QStringLiteral("%1 は 0 から %2 の整数でなければなりません").arg(QLatin1String(key)).arg(map::kMaxTileLevel);
        return std::nullopt;
    }
    return static_cast<int>(d);
}

}  // namespace

QUrl MapSource::TileUrl(const TileKey& key) const
{
    QString url = urlTemplate;
    const int row = tmsRows ? map::FlipTileRow(key.z, key.y) : key.y;
    url.replace(QLatin1String("{z}"), QString::number(key.z));
    url.replace(QLatin1String("{x}"), QString::number(key.x));
    url.replace(QLatin1String("{y}"), QString::number(row));
    return QUrl(url);
}

const MapSource* SourceList::Find(const QString& id) const
{
    const auto it = std::find_if(sources.begin(), sources.end(), [&](const MapSource& s) { return s.id == id; });
    return it == sources.end() ? nullptr : &*it;
}

MapSource NoneSource()
{
    MapSource s;
    s.id = QLatin1String(kNoneSourceId);
    s.name = QStringLiteral("なし");
    s.kind = SourceKind::None;
    return s;
}

QString KindName(SourceKind kind)
{
    switch (kind) {
    case SourceKind::TileJson: return QStringLiteral("tilejson");
    case SourceKind::MbTiles: return QStringLiteral("mbtiles");
    case SourceKind::None: break;
    }
    return QStringLiteral("none");
}

QStringList MapFolders()
{
    QStringList folders;
    // XDG_DATA_HOME first, then XDG_DATA_DIRS in order, each with its default when unset.
    for (const QString& base : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation))
        folders << QDir(base).filePath(QStringLiteral("zelm/maps"));
    // A program run from the build tree (build/bin beside build/CMakeCache.txt) finds the
    // shipped files copied to build/maps.
    if (QCoreApplication::instance()) {
        const QDir bin(QCoreApplication::applicationDirPath());
        if (QFileInfo::exists(bin.filePath(QStringLiteral("../CMakeCache.txt"))))
            folders << QDir::cleanPath(bin.filePath(QStringLiteral("../maps")));
    }
    folders.removeDuplicates();
    return folders;
}

std::optional<MapSource> ReadTileJson(const QString& path, QString* error)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("開けません (%1)").arg(f.errorString());
        return std::nullopt;
    }
    QJsonParseError parse{};
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll(), &parse);
    if (parse.error != QJsonParseError::NoError) {
        *error = QStringLiteral("JSON として読めません (%1, offset %2)").arg(parse.errorString()).arg(parse.offset);
        return std::nullopt;
    }
    if (!doc.isObject()) {
        *error = QStringLiteral("TileJSON はオブジェクトでなければなりません");
        return std::nullopt;
    }
    const QJsonObject o = doc.object();
    MapSource s;
    s.id = QFileInfo(path).completeBaseName();
    s.kind = SourceKind::TileJson;
    s.file = QFileInfo(path).absoluteFilePath();
    const QJsonArray tiles = o.value(QLatin1String("tiles")).toArray();
    if (tiles.isEmpty() || !tiles.first().isString()) {
        *error = QStringLiteral("tiles にタイルの URL がありません");
        return std::nullopt;
    }
    s.urlTemplate = tiles.first().toString();
    const QUrl probe(s.urlTemplate);
    if (!s.urlTemplate.contains(QLatin1String("{z}")) || !s.urlTemplate.contains(QLatin1String("{x}"))
        || !s.urlTemplate.contains(QLatin1String("{y}"))) {
        *error = QStringLiteral("タイルの URL に {z} {x} {y} がありません: %1").arg(s.urlTemplate);
        return std::nullopt;
    }
    if (!probe.isValid() || (probe.scheme() != u"http" && probe.scheme() != u"https")) {
        *error = QStringLiteral("タイルの URL は http か https でなければなりません: %1").arg(s.urlTemplate);
        return std::nullopt;
    }
    const QString scheme = o.value(QLatin1String("scheme")).toString(QStringLiteral("xyz"));
    if (scheme != u"xyz" && scheme != u"tms") {
        *error = QStringLiteral("scheme は xyz か tms でなければなりません: %1").arg(scheme);
        return std::nullopt;
    }
    s.tmsRows = scheme == u"tms";
    const auto minZoom = ZoomMember(o, "minzoom", 0, error);
    if (!minZoom)
        return std::nullopt;
    const auto maxZoom = ZoomMember(o, "maxzoom", map::kMaxTileLevel, error);
    if (!maxZoom)
        return std::nullopt;
    if (*minZoom > *maxZoom) {
        *error = QStringLiteral("minzoom %1 が maxzoom %2 より大きい").arg(*minZoom).arg(*maxZoom);
        return std::nullopt;
    }
    s.minZoom = *minZoom;
    s.maxZoom = *maxZoom;
    s.name = o.value(QLatin1String("name")).toString(s.id);
    s.attribution = o.value(QLatin1String("attribution")).toString();
    return s;
}

std::optional<MapSource> ReadMbTilesSource(const QString& path, QString* error)
{
    const auto file = MbTilesFile::Open(path, error);
    if (!file)
        return std::nullopt;
    const MbTilesMetadata& m = file->Metadata();
    if (m.format == u"pbf") {
        *error = QStringLiteral("ベクトルタイル (pbf) は描けません");
        return std::nullopt;
    }
    MapSource s;
    s.id = QFileInfo(path).completeBaseName();
    s.kind = SourceKind::MbTiles;
    s.file = QFileInfo(path).absoluteFilePath();
    s.name = m.name.isEmpty() ? s.id : m.name;
    s.format = m.format;
    s.minZoom = m.minZoom.value_or(0);
    s.maxZoom = std::max(s.minZoom, m.maxZoom.value_or(map::kMaxTileLevel));
    s.attribution = m.attribution;
    return s;
}

SourceList FindMapSources(const QStringList& folders)
{
    SourceList list;
    std::map<QString, MapSource> byId;
    for (const QString& folder : folders) {
        const QDir dir(folder);
        const QFileInfoList files = dir.entryInfoList(
            {QStringLiteral("*.json"), QStringLiteral("*.mbtiles")}, QDir::Files | QDir::Readable, QDir::Name);
        for (const QFileInfo& info : files) {
            const QString id = info.completeBaseName();
            if (byId.count(id) || id == QLatin1String(kNoneSourceId))
                continue;  // an earlier folder's file of this id wins
            QString error;
            const bool mbtiles = info.suffix() == u"mbtiles";
            auto source = mbtiles ? ReadMbTilesSource(info.absoluteFilePath(), &error)
                                  : ReadTileJson(info.absoluteFilePath(), &error);
            if (source)
                byId.emplace(id, std::move(*source));
            else
                list.problems.push_back({info.absoluteFilePath(), error});
        }
    }
    list.sources.push_back(NoneSource());
    for (auto& [id, source] : byId)
        list.sources.push_back(std::move(source));
    return list;
}

SourceList FindMapSources() { return FindMapSources(MapFolders()); }

}  // namespace zelm::tiles
