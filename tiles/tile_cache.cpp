#include "tiles/tile_cache.h"

#include <algorithm>
#include <tuple>
#include <vector>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSaveFile>
#include <QStandardPaths>

namespace zelm::tiles {
namespace {

constexpr char kMagic[] = "ZELMTILE 1\n";

// A source id as a folder name: nothing that could climb out of the cache.
QString FolderName(const QString& source)
{
    QString out;
    for (const QChar c : source)
        out += (c.isLetterOrNumber() || c == u'-' || c == u'_' || c == u'.') ? c : QChar(u'_');
    if (out.isEmpty() || out.startsWith(u'.'))
        out.prepend(u'_');
    return out;
}

// An HTTP date (RFC 9110 IMF-fixdate, and the two obsolete forms); invalid when unreadable.
QDateTime HttpDate(const QByteArray& value)
{
    const QString text = QString::fromLatin1(value).trimmed();
    const QLocale c = QLocale::c();
    for (const char* format : {"ddd, dd MMM yyyy HH:mm:ss 'GMT'", "dddd, dd-MMM-yy HH:mm:ss 'GMT'", "ddd MMM d HH:mm:ss yyyy"}) {
        QDateTime t = c.toDateTime(text, QLatin1String(format));
        if (t.isValid()) {
            t.setTimeSpec(Qt::UTC);
            if (t.date().year() < 1970)
                t = t.addYears(100);
            return t;
        }
    }
    return {};
}

QByteArray Serialise(const CachedTile& tile)
{
    QByteArray out(kMagic);
    out += "etag " + tile.etag + '\n';
    out += "last-modified " + tile.lastModified + '\n';
    out += "expires " + QByteArray::number(tile.expires.isValid() ? tile.expires.toMSecsSinceEpoch() : 0) + '\n';
    out += "length " + QByteArray::number(tile.data.size()) + "\n\n";
    out += tile.data;
    return out;
}

std::optional<CachedTile> Parse(const QByteArray& bytes)
{
    if (!bytes.startsWith(kMagic))
        return std::nullopt;
    CachedTile tile;
    qsizetype pos = qsizetype(sizeof kMagic) - 1;
    qint64 length = -1;
    for (;;) {
        const qsizetype end = bytes.indexOf('\n', pos);
        if (end < 0)
            return std::nullopt;
        const QByteArray line = bytes.mid(pos, end - pos);
        pos = end + 1;
        if (line.isEmpty())
            break;
        const qsizetype space = line.indexOf(' ');
        if (space < 0)
            return std::nullopt;
        const QByteArray name = line.left(space), value = line.mid(space + 1);
        if (name == "etag")
            tile.etag = value;
        else if (name == "last-modified")
            tile.lastModified = value;
        else if (name == "expires")
            tile.expires = QDateTime::fromMSecsSinceEpoch(value.toLongLong(), Qt::UTC);
        else if (name == "length") {
            bool ok = false;
            length = value.toLongLong(&ok);
            if (!ok)
                return std::nullopt;
        }
    }
    if (length < 0 || length != bytes.size() - pos)
        return std::nullopt;
    tile.data = bytes.mid(pos);
    return tile;
}

}  // namespace

QDateTime ExpiryFromHeaders(const QDateTime& now, const QByteArray& cacheControl, const QByteArray& expires)
{
    std::optional<qint64> maxAge;
    for (const QByteArray& part : cacheControl.split(',')) {
        const QByteArray directive = part.trimmed().toLower();
        if (directive == "no-cache" || directive == "no-store")
            return now;
        if (directive.startsWith("max-age=")) {
            bool ok = false;
            const qint64 seconds = directive.mid(8).replace('"', "").toLongLong(&ok);
            if (ok)
                maxAge = std::max<qint64>(0, seconds);
        }
    }
    if (maxAge)
        return now.addSecs(*maxAge);
    if (!expires.isNull()) {
        const QDateTime t = HttpDate(expires);
        return t.isValid() ? t : now;
    }
    return now.addSecs(kDefaultFreshSeconds);
}

TileCache::TileCache(QString root, qint64 capBytes) : root_(std::move(root)), capBytes_(capBytes) {}

QString TileCache::DefaultRoot()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation)).filePath(QStringLiteral("zelm/tiles"));
}

QString TileCache::PathOf(const QString& source, const TileKey& key) const
{
    return QStringLiteral("%1/%2/%3/%4/%5.tile").arg(root_, FolderName(source)).arg(key.z).arg(key.x).arg(key.y);
}

qint64 TileCache::NextUse()
{
    clock_ = std::max(QDateTime::currentMSecsSinceEpoch(), clock_ + 1);
    return clock_;
}

TileCache::FileKey TileCache::KeyOf(const QString& source, const TileKey& key)
{
    const QString folder = FolderName(source);
    auto it = folderIds_.constFind(folder);
    if (it == folderIds_.cend()) {
        it = folderIds_.insert(folder, int(folders_.size()));
        folders_.append(folder);
    }
    return {*it, key};
}

QString TileCache::PathOf(const FileKey& key) const
{
    return QStringLiteral("%1/%2/%3/%4/%5.tile")
        .arg(root_, folders_.at(key.folder))
        .arg(key.tile.z)
        .arg(key.tile.x)
        .arg(key.tile.y);
}

void TileCache::LoadIndex()
{
    if (indexed_)
        return;
    indexed_ = true;
    const QDir root(root_);
    QDirIterator it(root_, {QStringLiteral("*.tile")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        const qint64 used = info.lastModified().toMSecsSinceEpoch();
        const FileUse use{info.size(), used};
        total_ += info.size();
        clock_ = std::max(clock_, used);
        // <source folder>/<z>/<x>/<y>.tile, written exactly as PathOf writes it.
        const QString relative = root.relativeFilePath(info.filePath());
        const QStringList parts = relative.split(u'/');
        bool ok = parts.size() == 4 && parts[3].endsWith(QLatin1String(".tile"));
        TileKey tile;
        if (ok) {
            bool z = false, x = false, y = false;
            tile = {parts[1].toInt(&z), parts[2].toInt(&x), parts[3].chopped(5).toInt(&y)};
            ok = z && x && y && FolderName(parts[0]) == parts[0]
                 && QStringLiteral("%1/%2/%3/%4.tile").arg(parts[0]).arg(tile.z).arg(tile.x).arg(tile.y) == relative;
        }
        if (ok)
            index_.insert(KeyOf(parts[0], tile), use);
        else
            others_.insert(info.filePath(), use);
    }
}

std::optional<CachedTile> TileCache::Find(const QString& source, const TileKey& key)
{
    const QString path = PathOf(source, key);
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    auto tile = Parse(f.readAll());
    if (!tile) {
        f.close();
        Drop(source, key);
        return std::nullopt;
    }
    // The file's time is its last use, so the order survives the run.
    const qint64 used = NextUse();
    f.setFileTime(QDateTime::fromMSecsSinceEpoch(used, Qt::UTC), QFileDevice::FileModificationTime);
    if (indexed_) {
        auto it = index_.find(KeyOf(source, key));
        if (it != index_.end())
            it->lastUse = used;
    }
    return tile;
}

bool TileCache::Store(const QString& source, const TileKey& key, const CachedTile& tile)
{
    LoadIndex();
    const QString path = PathOf(source, key);
    if (!QDir().mkpath(QFileInfo(path).path()))
        return false;
    QSaveFile f(path);
    const QByteArray bytes = Serialise(tile);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit())
        return false;
    const qint64 used = NextUse();
    QFile written(path);
    if (written.open(QIODevice::ReadOnly))
        written.setFileTime(QDateTime::fromMSecsSinceEpoch(used, Qt::UTC), QFileDevice::FileModificationTime);
    const FileKey file = KeyOf(source, key);
    auto it = index_.find(file);
    if (it != index_.end())
        total_ -= it->size;
    index_.insert(file, {bytes.size(), used});
    total_ += bytes.size();
    Trim(file);
    return true;
}

void TileCache::Trim(const FileKey& spare)
{
    if (total_ <= capBytes_)
        return;
    // Down to seven eighths of the cap, so that a full cache is not swept for every new tile.
    const qint64 goal = capBytes_ - capBytes_ / 8;
    struct Victim {
        qint64 lastUse;
        FileKey key;
        QString other;  // a file not named as a tile; empty for a tile's
    };
    std::vector<Victim> byUse;
    byUse.reserve(std::size_t(index_.size() + others_.size()));
    for (auto it = index_.cbegin(); it != index_.cend(); ++it)
        if (!(it.key() == spare))
            byUse.push_back({it->lastUse, it.key(), {}});
    for (auto it = others_.cbegin(); it != others_.cend(); ++it)
        byUse.push_back({it->lastUse, {}, it.key()});
    std::sort(byUse.begin(), byUse.end(), [](const Victim& a, const Victim& b) {
        const auto tuple = [](const Victim& v) {
            return std::tie(v.lastUse, v.key.folder, v.key.tile.z, v.key.tile.x, v.key.tile.y, v.other);
        };
        return tuple(a) < tuple(b);
    });
    for (const Victim& v : byUse) {
        if (total_ <= goal)
            break;
        const QString path = v.other.isEmpty() ? PathOf(v.key) : v.other;
        if (QFile::remove(path) || !QFileInfo::exists(path)) {
            if (v.other.isEmpty())
                Forget(v.key);
            else
                total_ -= others_.take(v.other).size;
        }
    }
}

void TileCache::Forget(const FileKey& key)
{
    auto it = index_.find(key);
    if (it != index_.end()) {
        total_ -= it->size;
        index_.erase(it);
    }
}

void TileCache::Drop(const QString& source, const TileKey& key)
{
    QFile::remove(PathOf(source, key));
    Forget(KeyOf(source, key));
}

qint64 TileCache::SizeBytes()
{
    LoadIndex();
    return total_;
}

DecodedTileCache::DecodedTileCache(qint64 maxBytes) : cache_(static_cast<qsizetype>(std::max<qint64>(1, maxBytes / 1024))) {}

QString DecodedTileCache::Key(const QString& source, const TileKey& key)
{
    return QStringLiteral("%1/%2/%3/%4").arg(source).arg(key.z).arg(key.x).arg(key.y);
}

QImage DecodedTileCache::Find(const QString& source, const TileKey& key) const
{
    const Entry* entry = cache_.object(Key(source, key));
    return entry ? entry->image : QImage();
}

void DecodedTileCache::Insert(const QString& source, const TileKey& key, const QImage& image, const QDateTime& expires)
{
    cache_.insert(Key(source, key), new Entry{image, expires},
                  static_cast<qsizetype>(std::max<qint64>(1, image.sizeInBytes() / 1024)));
}

QDateTime DecodedTileCache::Expires(const QString& source, const TileKey& key) const
{
    const Entry* entry = cache_.object(Key(source, key));
    return entry ? entry->expires : QDateTime();
}

void DecodedTileCache::SetExpires(const QString& source, const TileKey& key, const QDateTime& expires)
{
    if (Entry* entry = cache_.object(Key(source, key)))
        entry->expires = expires;
}

void DecodedTileCache::SetMaxBytes(qint64 maxBytes)
{
    cache_.setMaxCost(static_cast<qsizetype>(std::max<qint64>(1, maxBytes / 1024)));
}

void DecodedTileCache::Remove(const QString& source, const TileKey& key) { cache_.remove(Key(source, key)); }

}  // namespace zelm::tiles
