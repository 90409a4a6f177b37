#include "tiles/mbtiles_source.h"

#include <sqlite3.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QUrl>

namespace zelm::tiles {
namespace {

// A prepared statement finalised on every way out.
class Statement {
public:
    Statement(sqlite3* db, const char* sql) { rc_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool Ok() const { return rc_ == SQLITE_OK && stmt_ != nullptr; }
    sqlite3_stmt* get() const { return stmt_; }

private:
    sqlite3_stmt* stmt_ = nullptr;
    int rc_ = SQLITE_ERROR;
};

QString Text(sqlite3_stmt* s, int column)
{
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, column));
    return text ? QString::fromUtf8(text, sqlite3_column_bytes(s, column)) : QString();
}

std::optional<int> Level(const QString& text)
{
    bool ok = false;
    const int v = text.trimmed().toInt(&ok);
    if (!ok || v < 0 || v > map::kMaxTileLevel)
        return std::nullopt;
    return v;
}

// The connection's last error, as SQLite words it.
QString Reason(sqlite3* db) { return QString::fromUtf8(sqlite3_errmsg(db)); }

// What went wrong with the connection's last statement, for the user: a lock held by a writer and
// a database that is no MBTiles are told apart from a file that cannot be read.
QString Failure(sqlite3* db)
{
    const int code = sqlite3_extended_errcode(db) & 0xff;
    if (code == SQLITE_BUSY || code == SQLITE_LOCKED)
        return QStringLiteral("ほかのプログラムが書き込み中で読めません (%1)").arg(Reason(db));
    if (code == SQLITE_NOTADB || code == SQLITE_ERROR)
        return QStringLiteral("MBTiles ではありません (%1)").arg(Reason(db));
    return QStringLiteral("読めません (%1)").arg(Reason(db));
}

// Whether a failure to read may come from the medium or the folder being read-only: SQLite could
// not make the WAL index or the journal it wanted.
bool WantsToWrite(sqlite3* db)
{
    const int code = sqlite3_extended_errcode(db) & 0xff;
    return code == SQLITE_CANTOPEN || code == SQLITE_READONLY || code == SQLITE_IOERR;
}

// Whether nothing can change the file: its file system is mounted read-only.
bool OnReadOnlyMedium(const QString& path)
{
    struct statvfs vfs {};
    return statvfs(QFile::encodeName(path).constData(), &vfs) == 0 && (vfs.f_flag & ST_RDONLY) != 0;
}

// Whether this user may create files beside `path` (SQLite's -shm and -wal).
bool FolderWritable(const QString& path)
{
    return access(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), W_OK) == 0;
}

sqlite3* OpenConnection(const QString& path, bool immutable, QString* error)
{
    // A URI with mode=ro, so that SQLite never creates, writes or journals the user's file.
    QUrl uri = QUrl::fromLocalFile(path);
    uri.setQuery(immutable ? QStringLiteral("mode=ro&immutable=1") : QStringLiteral("mode=ro"));
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(uri.toString(QUrl::FullyEncoded).toUtf8().constData(), &db,
        SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        *error = QStringLiteral("開けません (%1)").arg(QString::fromUtf8(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)));
        sqlite3_close_v2(db);
        return nullptr;
    }
    // A writer's lock is waited for a while rather than taken for a broken file.
    sqlite3_busy_timeout(db, kMbTilesBusyMs);
    return db;
}

// Reads the metadata; false and `error` set when it cannot.
bool ReadMetadata(sqlite3* db, MbTilesMetadata& m, QString* error)
{
    Statement meta(db, "SELECT name, value FROM metadata");
    if (!meta.Ok()) {
        *error = Failure(db);
        return false;
    }
    int step;
    while ((step = sqlite3_step(meta.get())) == SQLITE_ROW) {
        const QString key = Text(meta.get(), 0);
        const QString value = Text(meta.get(), 1);
        if (key == u"name")
            m.name = value;
        else if (key == u"format")
            m.format = value.trimmed().toLower();
        else if (key == u"minzoom")
            m.minZoom = Level(value);
        else if (key == u"maxzoom")
            m.maxZoom = Level(value);
        else if (key == u"attribution")
            m.attribution = value;
        else if (key == u"encoding")
            m.encoding = value.trimmed();
        else if (key == u"bounds") {
            const QStringList parts = value.split(u',');
            double v[4] = {};
            bool all = parts.size() == 4;
            for (int i = 0; all && i < 4; ++i)
                v[i] = parts[i].trimmed().toDouble(&all);
            if (all && v[0] < v[2] && v[1] < v[3])
                m.bounds = QRectF(QPointF(v[0], v[1]), QPointF(v[2], v[3]));
        }
    }
    if (step != SQLITE_DONE) {
        *error = Failure(db);
        return false;
    }
    Statement tiles(db, "SELECT tile_data FROM tiles WHERE 0");
    if (!tiles.Ok()) {
        *error = Failure(db);
        return false;
    }
    return true;
}

}  // namespace

std::unique_ptr<MbTilesFile> MbTilesFile::Open(const QString& path, QString* error)
{
    // A FIFO or a device in the maps folder must neither hold SQLite's open nor be read.
    const int fd = OpenRegularFile(path, -1, error);
    if (fd < 0)
        return nullptr;
    ::close(fd);
    bool immutable = OnReadOnlyMedium(path);
    for (;;) {
        sqlite3* db = OpenConnection(path, immutable, error);
        if (db == nullptr)
            return nullptr;
        std::unique_ptr<MbTilesFile> file(new MbTilesFile(db, immutable));
        if (ReadMetadata(db, file->metadata_, error))
            return file;
        // A WAL file in a folder this user cannot write: SQLite cannot keep its shared index
        // there, and nobody (this user) can be changing the file meanwhile.
        if (immutable || !WantsToWrite(db) || FolderWritable(path))
            return nullptr;
        immutable = true;
    }
}

MbTilesFile::~MbTilesFile() { sqlite3_close_v2(db_); }

TileBytes MbTilesFile::Read(const TileKey& key) const
{
    TileBytes out;
    // The length first: a tile's bytes are loaded only when they are within the bound.
    Statement s(db_, "SELECT length(tile_data), CASE WHEN length(tile_data) <= ?4 THEN tile_data END FROM tiles "
                     "WHERE zoom_level = ?1 AND tile_column = ?2 AND tile_row = ?3");
    if (!s.Ok()) {
        out.error = Failure(db_);
        return out;
    }
    sqlite3_bind_int(s.get(), 1, key.z);
    sqlite3_bind_int(s.get(), 2, key.x);
    sqlite3_bind_int(s.get(), 3, map::FlipTileRow(key.z, key.y));
    sqlite3_bind_int64(s.get(), 4, kMaxTileBytes);
    const int rc = sqlite3_step(s.get());
    if (rc == SQLITE_ROW) {
        out.found = true;
        const qint64 length = sqlite3_column_int64(s.get(), 0);
        if (length > kMaxTileBytes) {
            out.error = QStringLiteral("タイルが大きすぎます (%1 バイト、%2 バイトまで)").arg(length).arg(kMaxTileBytes);
            return out;
        }
        const void* blob = sqlite3_column_blob(s.get(), 1);
        out.data = QByteArray(static_cast<const char*>(blob), sqlite3_column_bytes(s.get(), 1));
    } else if (rc != SQLITE_DONE) {
        out.error = Failure(db_);
    }
    return out;
}

MbTilesSource::MbTilesSource(MapSource info) : TileSource(std::move(info))
{
    QString error;
    file_ = MbTilesFile::Open(Info().file, &error);
    if (!file_)
        SetError(error);
}

std::optional<MapSource> MbTilesSource::Describe(const QString& path, QString* error)
{
    return ReadMbTilesSource(path, error);
}

TileBytes MbTilesSource::Read(const TileKey& key) const
{
    if (!file_)
        return {false, {}, ErrorString()};
    return file_->Read(key);
}

}  // namespace zelm::tiles
