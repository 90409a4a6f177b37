/*
 * Matches each kind of source to its file suffix, its maps-menu reader and its constructor through
 * the one table below, and builds sources from it. KindOfFile picks a kind by suffix,
 * DescribeSource reads a file through that kind's row, and OpenTileSource constructs the opened
 * source. A kind with no row still yields a source value, one whose error names the kind, so a
 * caller shows a reason instead of getting null. The base class gives no URL and no bytes, so each
 * kind overrides only what its Transport uses.
 */
#include "tiles/tile_source.h"

#include <QFileInfo>

#include <cerrno>

#include <unistd.h>

#include "map/offline_map.h"

#include "tiles/mbtiles_source.h"

namespace zelm::tiles {
namespace {

// One kind of source: how its files are named, read for the menu and opened.
struct KindRow {
    SourceKind kind;
    const char* suffix;  // the file name's ending, without the dot
    std::optional<MapSource> (*describe)(const QString& path, QString* error);
    std::shared_ptr<const TileSource> (*open)(const MapSource& info);
};

// Turns a class's constructor into a plain function pointer for the table's open column; each row
// instantiates it with its own class.
template <typename Source>
std::shared_ptr<const TileSource> OpenAs(const MapSource& info)
{
    return std::make_shared<Source>(info);
}

// Every kind of source a maps folder may hold: a new kind is its class and one row here.
const KindRow kKinds[] = {
    {SourceKind::TileJson, TileJsonSource::kSuffix, &TileJsonSource::Describe, &OpenAs<TileJsonSource>},
    {SourceKind::MbTiles, MbTilesSource::kSuffix, &MbTilesSource::Describe, &OpenAs<MbTilesSource>},
    {SourceKind::Vector, VectorMapSource::kSuffix, &VectorMapSource::Describe, &OpenAs<VectorMapSource>},
};

// A linear search is enough for a handful of rows; nullptr when no row has the kind, which
// OpenTileSource and DescribeSource each turn into an error message.
const KindRow* RowOf(SourceKind kind)
{
    for (const KindRow& row : kKinds)
        if (row.kind == kind)
            return &row;
    return nullptr;
}

// A source of a kind no row knows.
class UnknownSource final : public TileSource {
public:
    // The error is set at construction, so IsValid() is false from the start and the status can
    // say which kind is unusable.
    explicit UnknownSource(MapSource info) : TileSource(std::move(info))
    {
        SetError(QStringLiteral("この種類の地図は使えません: %1").arg(KindName(Info().kind)));
    }
    Transport HowFetched() const override { return Transport::None; }
};

}  // namespace

QUrl TileSource::TileUrl(const TileKey&) const { return {}; }

// A default TileBytes has found false and an empty error, which reads as no such tile rather than
// a failure.
TileBytes TileSource::Read(const TileKey&) const { return {}; }

QString TileSource::Where() const { return info_.file; }

std::optional<MapSource> VectorMapSource::Describe(const QString& path, QString* error)
{
    // The name and the credit are in the first few hundred bytes.
    const int fd = OpenRegularFile(path, -1, error);
    if (fd < 0)
        return std::nullopt;
    char head[1024];
    ssize_t n = 0;
    // Only interrupted reads are retried; a file shorter than the buffer just gives fewer bytes,
    // and a failed read leaves n negative, so ReadTitle gets an empty view and the file is
    // refused.
    do
        n = ::read(fd, head, sizeof head);
    while (n < 0 && errno == EINTR);
    ::close(fd);
    const auto title = map::OfflineMap::ReadTitle(std::string_view(head, n > 0 ? static_cast<std::size_t>(n) : 0));
    if (!title) {
        *error = QStringLiteral("ベクトル地図ではありません (%1)").arg(QString::fromStdString(title.Failure().message));
        return std::nullopt;
    }
    MapSource s;
    s.id = QFileInfo(path).completeBaseName();
    s.name = QString::fromStdString(title->first);
    s.kind = SourceKind::Vector;
    s.file = path;
    // A fixed zoom range, since the file is drawn as outlines rather than served as tiles of set
    // levels.
    s.minZoom = 0;
    s.maxZoom = 22;
    // Escaped so that any <, > or & in the file's credit stays text wherever the attribution is
    // read as HTML.
    s.attribution = QString::fromStdString(title->second).toHtmlEscaped();
    return s;
}

TileJsonSource::TileJsonSource(MapSource info) : TileSource(std::move(info))
{
    const QUrl url(Info().urlTemplate);
    // A template without a host, such as a relative path, is refused here, so no request is ever
    // built from it.
    if (!url.isValid() || url.host().isEmpty())
        SetError(QStringLiteral("タイルの URL が正しくありません: %1").arg(Info().urlTemplate));
}

std::optional<MapSource> TileJsonSource::Describe(const QString& path, QString* error)
{
    return ReadTileJson(path, error);
}

QUrl TileJsonSource::TileUrl(const TileKey& key) const { return Info().TileUrl(key); }

QString TileJsonSource::Where() const
{
    const QUrl url(Info().urlTemplate);
    // port() is -1 when the template names none, giving just the host; otherwise host:port, as in
    // the status line.
    return url.port() < 0 ? url.host() : QStringLiteral("%1:%2").arg(url.host()).arg(url.port());
}

std::shared_ptr<const TileSource> OpenTileSource(const MapSource& info)
{
    // Checked before the table, which has no row for None, so the built-in empty source is not
    // reported as an unknown kind.
    if (info.kind == SourceKind::None)
        return std::make_shared<NoTilesSource>(info);
    if (const KindRow* row = RowOf(info.kind))
        return row->open(info);
    return std::make_shared<UnknownSource>(info);
}

std::optional<SourceKind> KindOfFile(const QString& fileName)
{
    // The text after the last dot, compared case-sensitively: "a.mbtiles" gives mbtiles, while
    // "a.JSON" matches no row.
    const QString suffix = QFileInfo(fileName).suffix();
    for (const KindRow& row : kKinds)
        if (suffix == QLatin1String(row.suffix))
            return row.kind;
    return std::nullopt;
}

std::optional<MapSource> DescribeSource(SourceKind kind, const QString& path, QString* error)
{
    const KindRow* row = RowOf(kind);
    if (row == nullptr) {
        *error = QStringLiteral("この種類の地図は使えません: %1").arg(KindName(kind));
        return std::nullopt;
    }
    return row->describe(path, error);
}

}  // namespace zelm::tiles
