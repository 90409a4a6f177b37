/*
 * Builds MBTiles files for tests and holds one locked as a concurrent writer would. MakeMbTiles
 * creates the metadata and tiles tables, then stores one 256-pixel PNG per {z, x, tms row}, each
 * filled with MbTilesColour so a read tile can be traced to its stored key. WriterLock takes its
 * own connection and an exclusive write transaction, which Release commits before closing.
 */
#include "tests/tiles/mbtiles_fixture.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QBuffer>
#include <QByteArray>
#include <QImage>

namespace zelm::tiles::testing {

unsigned MbTilesColour(int z, int x, int tmsRow)
{
    // Alpha 0xff, then the low bytes of x, the row and z * 10: z 3, x 5, row 1 gives 0xff05011e.
    return 0xff000000u | unsigned(x & 0xff) << 16 | unsigned(tmsRow & 0xff) << 8 | unsigned((z * 10) & 0xff);
}

QString MakeMbTiles(const QString& path, const QList<std::array<int, 3>>& tmsTiles, const char* format)
{
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
    const QByteArray meta = QByteArray("CREATE TABLE metadata (name text, value text);"
                                       "CREATE TABLE tiles (zoom_level integer, tile_column integer, tile_row integer, tile_data blob);"
                                       "INSERT INTO metadata VALUES ('name', '試験地図'), ('format', '") + format + "'),"
                                       "('minzoom', '1'), ('maxzoom', '3'), ('bounds', '139.5,35.0,141.0,38.5'),"
                                       "('attribution', '© test');";
    EXPECT_EQ(sqlite3_exec(db, meta.constData(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_stmt* insert = nullptr;
    // One prepared statement serves every tile; the reset below lets it be stepped again with new
    // bindings.
    sqlite3_prepare_v2(db, "INSERT INTO tiles VALUES (?, ?, ?, ?)", -1, &insert, nullptr);
    for (const auto& [z, x, row] : tmsTiles) {
        QImage image(256, 256, QImage::Format_ARGB32);
        image.fill(MbTilesColour(z, x, row));
        QByteArray png;
        QBuffer out(&png);
        out.open(QIODevice::WriteOnly);
        image.save(&out, "PNG");
        sqlite3_bind_int(insert, 1, z);
        sqlite3_bind_int(insert, 2, x);
        sqlite3_bind_int(insert, 3, row);
        // SQLITE_TRANSIENT makes SQLite copy the bytes, as png goes out of scope after each
        // iteration.
        sqlite3_bind_blob(insert, 4, png.constData(), int(png.size()), SQLITE_TRANSIENT);
        EXPECT_EQ(sqlite3_step(insert), SQLITE_DONE);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_close(db);
    return path;
}

WriterLock::WriterLock(const QString& path)
{
    if (sqlite3_open(path.toUtf8().constData(), &db_) != SQLITE_OK)
        return;
    // Held only if both the BEGIN EXCLUSIVE and the insert succeed.
    held_ = sqlite3_exec(db_, "BEGIN EXCLUSIVE; INSERT INTO metadata VALUES ('x', 'y');", nullptr, nullptr, nullptr) ==
            SQLITE_OK;
}

WriterLock::~WriterLock() { Release(); }

void WriterLock::Release()
{
    // A second Release finds db_ null and does nothing.
    if (db_ == nullptr)
        return;
    if (held_)
        sqlite3_exec(db_, "COMMIT;", nullptr, nullptr, nullptr);
    held_ = false;
    sqlite3_close(db_);
    db_ = nullptr;
}

}  // namespace zelm::tiles::testing
