#include "tiles/mbtiles_source.h"

#include <sqlite3.h>
#include <sys/mman.h>

#include <cstring>

#include <QBuffer>
#include <QColorSpace>
#include <QImageReader>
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

}  // namespace

std::unique_ptr<MbTilesFile> MbTilesFile::Open(const QString& path, QString* error)
{
    // A URI with mode=ro, so that SQLite never creates, writes or journals the user's file.
    QUrl uri = QUrl::fromLocalFile(path);
    uri.setQuery(QStringLiteral("mode=ro"));
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(uri.toString(QUrl::FullyEncoded).toUtf8().constData(), &db,
        SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_FULLMUTEX, nullptr);
    std::unique_ptr<MbTilesFile> file(new MbTilesFile(db));
    if (rc != SQLITE_OK) {
        *error = QStringLiteral("開けません (%1)").arg(QString::fromUtf8(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)));
        return nullptr;
    }
    {
        Statement meta(db, "SELECT name, value FROM metadata");
        if (!meta.Ok()) {
            *error = QStringLiteral("MBTiles ではありません (%1)").arg(QString::fromUtf8(sqlite3_errmsg(db)));
            return nullptr;
        }
        MbTilesMetadata& m = file->metadata_;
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
            *error = QStringLiteral("読めません (%1)").arg(QString::fromUtf8(sqlite3_errmsg(db)));
            return nullptr;
        }
    }
    Statement tiles(db, "SELECT tile_data FROM tiles WHERE 0");
    if (!tiles.Ok()) {
        *error = QStringLiteral("MBTiles ではありません (%1)").arg(QString::fromUtf8(sqlite3_errmsg(db)));
        return nullptr;
    }
    return file;
}

MbTilesFile::~MbTilesFile() { sqlite3_close_v2(db_); }

TileBytes MbTilesFile::Read(const TileKey& key) const
{
    TileBytes out;
    Statement s(db_, "SELECT tile_data FROM tiles WHERE zoom_level = ?1 AND tile_column = ?2 AND tile_row = ?3");
    if (!s.Ok()) {
        out.error = QString::fromUtf8(sqlite3_errmsg(db_));
        return out;
    }
    sqlite3_bind_int(s.get(), 1, key.z);
    sqlite3_bind_int(s.get(), 2, key.x);
    sqlite3_bind_int(s.get(), 3, map::FlipTileRow(key.z, key.y));
    const int rc = sqlite3_step(s.get());
    if (rc == SQLITE_ROW) {
        out.found = true;
        const void* blob = sqlite3_column_blob(s.get(), 0);
        out.data = QByteArray(static_cast<const char*>(blob), sqlite3_column_bytes(s.get(), 0));
    } else if (rc != SQLITE_DONE) {
        out.error = QString::fromUtf8(sqlite3_errmsg(db_));
    }
    return out;
}

namespace {

// A mapping of anonymous pages and its length, for munmap.
struct Pages {
    void* base;
    std::size_t length;
};

void Unmap(void* info)
{
    const auto* pages = static_cast<Pages*>(info);
    munmap(pages->base, pages->length);
    delete pages;
}

// `image` copied into pages of its own, given back to the system when the last copy goes; the
// image itself when they cannot be had. Decoded tiles come and go by the thousand while the map
// pans: on malloc's heap (decoded on worker threads, dropped in another order on the GUI thread)
// their freed blocks stayed with the process, which grew by megabytes per thousand tiles.
QImage InPagesOfItsOwn(const QImage& image)
{
    const auto bytes = static_cast<std::size_t>(image.sizeInBytes());
    void* base = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED)
        return image;
    std::memcpy(base, image.constBits(), bytes);
    QImage out(static_cast<uchar*>(base), image.width(), image.height(), image.bytesPerLine(), image.format(), Unmap,
               new Pages{base, bytes});
    out.setColorTable(image.colorTable());
    out.setColorSpace(image.colorSpace());
    out.setDotsPerMeterX(image.dotsPerMeterX());
    out.setDotsPerMeterY(image.dotsPerMeterY());
    return out;
}

}  // namespace

QImage DecodeTileImage(const QByteArray& data, QString* error)
{
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    QImage image = reader.read();
    if (image.isNull()) {
        if (error)
            *error = reader.errorString();
        return image;
    }
    // In the format the map paints fastest, here on the worker thread: a palette PNG would
    // otherwise be converted on the GUI thread every time it is drawn.
    const QImage::Format fast = image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
    if (image.format() != fast)
        image.convertTo(fast);
    return InPagesOfItsOwn(image);
}

}  // namespace zelm::tiles
