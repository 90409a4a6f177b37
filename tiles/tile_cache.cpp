#include "tiles/tile_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <tuple>
#include <vector>

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QStandardPaths>

#include "tiles/map_source.h"
#include "tiles/tile_image.h"

namespace zelm::tiles {
namespace {

constexpr char kMagic[] = "ZELMTILE 1\n";

// The longest folder name written, in bytes: file systems allow 255.
constexpr qsizetype kMaxFolderBytes = 200;

// A source id as a folder name: letters, digits, '-', '_' and '.' as they are, anything else
// (a space, '/', '%') as %XX of its UTF-8 bytes, and a leading '.' too, so that nothing climbs out
// of the cache or hides, and two ids never meet in one folder ("x y" is x%20y, "x_y" stays). An id
// too long for a file name keeps its start and gets a hash of the whole.
QString FolderName(const QString& source)
{
    QByteArray out;
    const QByteArray utf8 = source.toUtf8();
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'
                           || c == '_' || (c == '.' && i > 0);
        if (plain)
            out += char(c);
        else
            out += '%' + QByteArray::number(c, 16).rightJustified(2, '0').toUpper();
    }
    if (out.isEmpty())
        out = "%";  // the empty id, which no escaped id can be
    if (out.size() > kMaxFolderBytes) {
        QByteArray head = out.left(kMaxFolderBytes - 42);
        while (head.endsWith('%') || (head.size() > 1 && head[head.size() - 2] == '%'))
            head.chop(1);  // never half an escape
        out = head + '~' + QCryptographicHash::hash(utf8, QCryptographicHash::Sha1).toHex();
    }
    return QString::fromLatin1(out);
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
    // Header values never hold a line break (Qt drops them), but a line is a line.
    const auto oneLine = [](QByteArray v) { return v.replace('\n', ' ').replace('\r', ' '); };
    if (!tile.cacheControl.isEmpty())
        out += "cache-control " + oneLine(tile.cacheControl) + '\n';
    if (!tile.expiresHeader.isEmpty())
        out += "expires-header " + oneLine(tile.expiresHeader) + '\n';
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
        else if (name == "cache-control")
            tile.cacheControl = value;
        else if (name == "expires-header")
            tile.expiresHeader = value;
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

bool ForbidsStoring(const QByteArray& cacheControl)
{
    for (const QByteArray& part : cacheControl.split(','))
        if (part.trimmed().toLower() == "no-store")
            return true;
    return false;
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
    return KeyOfFolder(FolderName(source), key);
}

TileCache::FileKey TileCache::KeyOfFolder(const QString& folder, const TileKey& key)
{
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
    QDirIterator it(root_, {QStringLiteral("*.tile"), QStringLiteral("*.tile.??????")}, QDir::Files,
                    QDirIterator::Subdirectories);
    const qint64 anHourAgo = QDateTime::currentMSecsSinceEpoch() - 3600 * 1000;
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        if (!info.fileName().endsWith(QLatin1String(".tile"))) {
            // A write that never finished (the program was killed); one younger than an hour may
            // be another ZELM's, still being written.
            if (info.lastModified().toMSecsSinceEpoch() < anHourAgo)
                QFile::remove(info.filePath());
            continue;
        }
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
            ok = z && x && y && !parts[0].startsWith(u'.')
                 && QStringLiteral("%1/%2/%3/%4.tile").arg(parts[0]).arg(tile.z).arg(tile.x).arg(tile.y) == relative;
        }
        if (ok)
            index_.insert(KeyOfFolder(parts[0], tile), use);
        else
            others_.insert(info.filePath(), use);
    }
}

namespace {

// The most bytes a tile file holds: the body's bound and room for the validators.
constexpr qint64 kMaxTileFileBytes = kMaxTileBytes + 64 * 1024;

// A cached tile file's bytes, read as a source's files are: opened without ever blocking (a FIFO
// put at a tile's path opens at once), only a regular file after following links (never a
// device such as /dev/zero), and never more than a tile file holds, however the file grows while
// it is read. Its time is set to `used` (its last use). nullopt for anything else.
std::optional<QByteArray> ReadTileFile(const QString& path, qint64 used)
{
    QString error;
    const int fd = OpenRegularFile(path, kMaxTileFileBytes, &error);
    if (fd < 0)
        return std::nullopt;
    QByteArray bytes;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 || bytes.size() + n > kMaxTileFileBytes) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0)
            break;
        bytes.append(buffer, n);
    }
    const timespec times[2] = {{0, UTIME_OMIT}, {time_t(used / 1000), long(used % 1000) * 1000000}};
    ::futimens(fd, times);
    ::close(fd);
    return bytes;
}

}  // namespace

std::optional<CachedTile> TileCache::Find(const QString& source, const TileKey& key)
{
    const QString path = PathOf(source, key);
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    // The file's time is its last use, so the order survives the run.
    const qint64 used = NextUse();
    const std::optional<QByteArray> bytes = ReadTileFile(path, used);
    // Anything but a tile file (one left by an older version, put there by hand, a FIFO, a link to
    // a device, a folder) is dropped, and the tile fetched again.
    auto tile = bytes ? Parse(*bytes) : std::nullopt;
    if (!tile) {
        Drop(source, key);
        return std::nullopt;
    }
    if (indexed_) {
        auto it = index_.find(KeyOf(source, key));
        if (it != index_.end())
            it->lastUse = used;
    }
    return tile;
}

namespace {

// Writes `bytes` to a new file beside `path` and renames it over `path` once it is whole; on any
// failure (a full disk) the new file is removed and `path` is as it was. The system's reason in
// `error` when it fails. The file's time is `used`.
bool ReplaceFile(const QString& path, const QByteArray& bytes, qint64 used, QString* error)
{
    QByteArray temporary = QFile::encodeName(path) + ".XXXXXX";
    const int fd = mkostemp(temporary.data(), O_CLOEXEC);
    const auto fail = [&](int code) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(code));
        return false;
    };
    if (fd < 0)
        return fail(errno);
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, std::size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int code = n < 0 ? errno : ENOSPC;
            ::close(fd);
            ::unlink(temporary.constData());
            return fail(code);
        }
        done += n;
    }
    const timespec times[2] = {{0, UTIME_OMIT}, {time_t(used / 1000), long(used % 1000) * 1000000}};
    ::futimens(fd, times);
    if (::close(fd) != 0 || ::rename(temporary.constData(), QFile::encodeName(path).constData()) != 0) {
        const int code = errno;
        ::unlink(temporary.constData());
        return fail(code);
    }
    return true;
}

}  // namespace

bool TileCache::Store(const QString& source, const TileKey& key, const CachedTile& tile, QString* error)
{
    LoadIndex();
    const QByteArray bytes = Serialise(tile);
    if (bytes.size() > capBytes_ / 2)
        return false;  // it would sweep away half the cache or more
    const QString path = PathOf(source, key);
    if (!QDir().mkpath(QFileInfo(path).path())) {
        if (error)
            *error = QStringLiteral("フォルダを作れません: %1").arg(QFileInfo(path).path());
        return false;
    }
    // The file's time is its last use; set before it has its name, so that nothing opens the
    // name again (another file may have been put there since).
    const qint64 used = NextUse();
    if (!ReplaceFile(path, bytes, used, error))
        return false;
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
    const QString path = PathOf(source, key);
    struct stat st {};
    // A folder at a tile's name is no tile either; a link is removed itself, never its target.
    if (::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode))
        QDir(path).removeRecursively();
    else
        QFile::remove(path);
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
