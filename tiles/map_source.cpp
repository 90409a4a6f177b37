/*
 * Reads base-map and elevation source files into MapSource values and gathers them from the
 * searched folders. FindSourcesIn lists each folder's names with NamesIn and skips names that give
 * no kind or whose id an earlier folder already gave. It hands the rest to DescribeSource and an
 * optional accept check, and records failures as SourceProblems. ReadTileJson opens its file
 * through OpenRegularFile, which refuses non-regular or oversized files without blocking, then
 * checks each member in turn. TileUrl, Find and PickEraSource answer questions about the sources
 * found.
 */
#include "tiles/map_source.h"

#include "map/era_photos.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <string>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

#include "text/utf8.h"
#include "tiles/mbtiles_source.h"
#include "tiles/tile_source.h"

namespace zelm::tiles {
namespace {

// A zoom member of a TileJSON object: absent gives `fallback`; anything but a whole number in
// 0..30 is an error.
std::optional<int> ZoomMember(const QJsonObject& o, const char* key, int fallback, QString* error)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined())
        return fallback;
    // isDouble is tested before the value is used. A fraction fails the cast comparison: 14.5
    // casts to 14, and 14.5 != 14 is an error, while 14.0 passes.
    const double d = v.toDouble(-1);
    if (!v.isDouble() || d != static_cast<int>(d) || d < 0 || d > map::kMaxTileLevel) {
        *error = QStringLiteral("%1 は 0 から %2 の整数でなければなりません").arg(QLatin1String(key)).arg(map::kMaxTileLevel);
        return std::nullopt;
    }
    return static_cast<int>(d);
}

QString SystemReason(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// What a file that is not a regular one is, for the message.
QString KindOfNode(mode_t mode)
{
    if (S_ISDIR(mode))
        return QStringLiteral("フォルダ");
    if (S_ISFIFO(mode))
        return QStringLiteral("FIFO");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("デバイス");
    if (S_ISSOCK(mode))
        return QStringLiteral("ソケット");
    return QStringLiteral("特殊なファイル");
}

// The names in `folder`, as the system has them, sorted by their bytes; empty when it cannot be
// read (a folder that is not there is no problem: most of the searched ones are not).
std::vector<std::string> NamesIn(const QString& folder)
{
    std::vector<std::string> names;
    // A folder that cannot be opened, whether missing or unreadable, gives no names and no
    // problem.
    DIR* dir = opendir(QFile::encodeName(folder).constData());
    if (dir == nullptr)
        return names;
    while (const dirent* entry = readdir(dir)) {
        // Skips ".", ".." and every hidden name.
        if (entry->d_name[0] != '.')
            names.emplace_back(entry->d_name);
    }
    closedir(dir);
    // Sorting by bytes makes the order independent of readdir. Within one folder, "a.json" sorts
    // before "a.mbtiles", so it is the one taken for id "a".
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

int OpenRegularFile(const QString& path, qint64 maxBytes, QString* error)
{
    int fd;
    // Retries an open interrupted by a signal (EINTR). O_NONBLOCK lets a FIFO with no writer open
    // at once instead of waiting.
    do
        fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        *error = QStringLiteral("開けません (%1)").arg(SystemReason(errno));
        return -1;
    }
    // fstat on the open descriptor checks the very file opened. Every refusal below closes the
    // descriptor before returning -1; on success the caller owns the descriptor and must close it.
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        *error = QStringLiteral("開けません (%1)").arg(SystemReason(errno));
        ::close(fd);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        *error = QStringLiteral("通常のファイルではありません (%1)").arg(KindOfNode(st.st_mode));
        ::close(fd);
        return -1;
    }
    // A negative maxBytes means no size bound.
    if (maxBytes >= 0 && st.st_size > maxBytes) {
        *error = QStringLiteral("大きすぎます (%1 バイト、%2 バイトまで)").arg(qint64{st.st_size}).arg(maxBytes);
        ::close(fd);
        return -1;
    }
    // Reads of a regular file never wait on a writer; the flag only mattered for the open.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

QUrl MapSource::TileUrl(const TileKey& key) const
{
    QString url = urlTemplate;
    // TMS servers count rows from the bottom, so the row is flipped at level z. QString::replace
    // swaps every occurrence of each placeholder.
    const int row = tmsRows ? map::FlipTileRow(key.z, key.y) : key.y;
    url.replace(QLatin1String("{z}"), QString::number(key.z));
    url.replace(QLatin1String("{x}"), QString::number(key.x));
    url.replace(QLatin1String("{y}"), QString::number(row));
    return QUrl(url);
}

const MapSource* SourceList::Find(const QString& id) const
{
    // Returns the first match in list order. The pointer points into `sources` and lasts only
    // while that vector is unchanged.
    const auto it = std::find_if(sources.begin(), sources.end(), [&](const MapSource& s) { return s.id == id; });
    return it == sources.end() ? nullptr : &*it;
}

const MapSource* PickEraSource(const SourceList& list, int year, bool* holds)
{
    // Parallel vectors, so the index map::PickEra returns among the years is also the index of the
    // source.
    std::vector<map::EraYears> years;
    std::vector<const MapSource*> sources;
    for (const MapSource& s : list.sources)
        if (s.years) {
            years.push_back(*s.years);
            sources.push_back(&s);
        }
    const auto pick = map::PickEra(years, year);
    if (!pick)
        return nullptr;
    // `holds` may be null when the caller does not ask.
    if (holds)
        *holds = pick->holds;
    return sources[pick->index];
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
    // The name is a string_view and not null-terminated, so its size is passed explicitly.
    return QString::fromLatin1(kind.Name().data(), qsizetype(kind.Name().size()));
}

QStringList SourceFolders(const QString& kind)
{
    QStringList folders;
    // XDG_DATA_HOME first, then XDG_DATA_DIRS in order, each with its default when unset.
    for (const QString& base : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation))
        folders << QDir(base).filePath(QStringLiteral("zelm/") + kind);
    // A program run from the build tree (build/bin beside build/CMakeCache.txt) finds the
    // shipped files copied to build/maps (build/elevation...).
    if (QCoreApplication::instance()) {
        const QDir bin(QCoreApplication::applicationDirPath());
        if (QFileInfo::exists(bin.filePath(QStringLiteral("../CMakeCache.txt"))))
            folders << QDir::cleanPath(bin.filePath(QStringLiteral("../") + kind));
    }
    // removeDuplicates keeps the first of equal paths, so the search order stays as built.
    folders.removeDuplicates();
    return folders;
}

QStringList MapFolders() { return SourceFolders(QStringLiteral("maps")); }

std::optional<MapSource> ReadTileJson(const QString& path, QString* error)
{
    // The descriptor is checked as a regular file of at most kMaxTileJsonBytes before any byte is
    // read.
    const int fd = OpenRegularFile(path, kMaxTileJsonBytes, error);
    if (fd < 0)
        return std::nullopt;
    QByteArray bytes;
    {
        // The QFile takes the descriptor with AutoCloseHandle and closes it when this block ends.
        QFile f;
        // Never more than the bound, even from a file that grew since it was looked at.
        if (!f.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
            ::close(fd);
            *error = QStringLiteral("開けません (%1)").arg(f.errorString());
            return std::nullopt;
        }
        // Reading one byte past the bound tells a file that grew past it since the fstat apart
        // from one that fits.
        bytes = f.read(kMaxTileJsonBytes + 1);
        if (bytes.size() > kMaxTileJsonBytes) {
            *error = QStringLiteral("大きすぎます (%1 バイトまで)").arg(kMaxTileJsonBytes);
            return std::nullopt;
        }
    }
    QJsonParseError parse{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &parse);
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
    // The id is the name without its last suffix: "gsi-std.json" gives "gsi-std", and "a.b.json"
    // gives "a.b".
    s.id = QFileInfo(path).completeBaseName();
    s.kind = SourceKind::TileJson;
    s.file = QFileInfo(path).absoluteFilePath();
    const QJsonArray tiles = o.value(QLatin1String("tiles")).toArray();
    // Only the first URL of "tiles" is used.
    if (tiles.isEmpty() || !tiles.first().isString()) {
        *error = QStringLiteral("tiles にタイルの URL がありません");
        return std::nullopt;
    }
    s.urlTemplate = tiles.first().toString();
    const QUrl probe(s.urlTemplate);
    // All three placeholders must be present before the URL's scheme is checked. The probe was
    // parsed from the template with the braces still in it.
    if (!s.urlTemplate.contains(QLatin1String("{z}")) || !s.urlTemplate.contains(QLatin1String("{x}"))
        || !s.urlTemplate.contains(QLatin1String("{y}"))) {
        *error = QStringLiteral("タイルの URL に {z} {x} {y} がありません: %1").arg(s.urlTemplate);
        return std::nullopt;
    }
    if (!probe.isValid() || (probe.scheme() != u"http" && probe.scheme() != u"https")) {
        *error = QStringLiteral("タイルの URL は http か https でなければなりません: %1").arg(s.urlTemplate);
        return std::nullopt;
    }
    // A missing scheme counts as xyz.
    const QString scheme = o.value(QLatin1String("scheme")).toString(QStringLiteral("xyz"));
    if (scheme != u"xyz" && scheme != u"tms") {
        *error = QStringLiteral("scheme は xyz か tms でなければなりません: %1").arg(scheme);
        return std::nullopt;
    }
    s.tmsRows = scheme == u"tms";
    // A bad zoom member returns with ZoomMember's message already in `error`. Missing members give
    // 0 and map::kMaxTileLevel.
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
    // A missing name shows the id.
    s.name = o.value(QLatin1String("name")).toString(s.id);
    s.attribution = o.value(QLatin1String("attribution")).toString();
    // simplified collapses runs of whitespace, line breaks included, into single spaces.
    s.printAttribution = o.value(QLatin1String("printAttribution")).toString().simplified();
    s.encoding = o.value(QLatin1String("encoding")).toString();
    s.fallback = o.value(QLatin1String("fallback")).toString();
    // Aerial photos of a period: "years": [from, to], to null for "from then on".
    if (o.contains(QLatin1String("years"))) {
        const QJsonArray years = o.value(QLatin1String("years")).toArray();
        // Anything but a two-element array leaves from at 0, which fails the 1800 check. For
        // example, [2010, null] gives from 2010 and to 0. [2010, 2005] and [1790, 2000] are
        // errors, and [2010, "x"] leaves to at 0 < from, also an error.
        const int from = years.size() == 2 && years[0].isDouble() ? years[0].toInt() : 0;
        const int to = years.size() == 2 && years[1].isDouble() ? years[1].toInt() : 0;
        if (from < 1800 || from > 9999 || (years.size() == 2 && !years[1].isNull() && (to < from || to > 9999))) {
            *error = QStringLiteral("years は [撮影の始めの年, 終わりの年 または null] でなければなりません");
            return std::nullopt;
        }
        s.years = map::EraYears{from, to};
    }
    return s;
}

std::optional<MapSource> ReadMbTilesSource(const QString& path, QString* error)
{
    // Open's own error passes through unchanged.
    const auto file = MbTilesFile::Open(path, error);
    if (!file)
        return std::nullopt;
    const MbTilesMetadata& m = file->Metadata();
    // Vector tiles (pbf) are refused; any other format is recorded in s.format.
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
    // Missing zoom metadata gives 0 and map::kMaxTileLevel, as in TileJSON.
    s.minZoom = m.minZoom.value_or(0);
    s.maxZoom = m.maxZoom.value_or(map::kMaxTileLevel);
    if (s.minZoom > s.maxZoom) {
        *error = QStringLiteral("minzoom %1 が maxzoom %2 より大きい").arg(s.minZoom).arg(s.maxZoom);
        return std::nullopt;
    }
    s.attribution = m.attribution;
    s.encoding = m.encoding;
    return s;
}

// Base maps take every source their kind describes, with no extra check, and offer "none".
SourceList FindMapSources(const QStringList& folders) { return FindSourcesIn(folders, nullptr, true); }

SourceList FindSourcesIn(const QStringList& folders, const std::function<bool(const MapSource&, QString*)>& accept,
                         bool withNone)
{
    SourceList list;
    std::map<QString, MapSource> byId;
    for (const QString& folder : folders) {
        // The names as the system has them, so that one that is not UTF-8 is reported rather than
        // lost in decoding.
        for (const std::string& raw : NamesIn(folder)) {
            // The raw bytes are kept beside the decoded name, so a problem can show the path
            // exactly as the system has it.
            const QByteArray local = QFile::encodeName(folder) + '/' + QByteArray::fromStdString(raw);
            const QString name = QString::fromUtf8(raw);
            // A name for which KindOfFile gives no kind is skipped without a problem.
            const std::optional<SourceKind> kind = KindOfFile(name);
            if (!kind)
                continue;
            const QString path = QDir(folder).filePath(name);
            if (!text::IsValidUtf8(raw)) {
                list.problems.push_back({path, QStringLiteral("ファイル名が UTF-8 ではありません"), local});
                continue;
            }
            const QString id = QFileInfo(name).completeBaseName();
            // A broken file never enters byId, so a later folder's file of the same id can still
            // be taken. The id "none" is reserved for the built-in source.
            if (byId.count(id) || id == QLatin1String(kNoneSourceId))
                continue;  // an earlier folder's file of this id wins
            QString error;
            auto source = DescribeSource(*kind, QFileInfo(path).absoluteFilePath(), &error);
            // accept runs only on a source DescribeSource produced, and writes its reason into the
            // same `error`.
            if (source && accept && !accept(*source, &error))
                source.reset();
            if (source)
                byId.emplace(id, std::move(*source));
            else
                list.problems.push_back({QFileInfo(path).absoluteFilePath(), error, local});
        }
    }
    // std::map iterates in id order, so after "none" the sources come sorted by id.
    if (withNone)
        list.sources.push_back(NoneSource());
    for (auto& [id, source] : byId)
        list.sources.push_back(std::move(source));
    return list;
}

SourceList FindMapSources() { return FindMapSources(MapFolders()); }

}  // namespace zelm::tiles
