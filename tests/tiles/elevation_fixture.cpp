/*
 * Produces elevation tiles whose heights lie on a known plane, and an MBTiles file that holds
 * them. Heights are defined per pixel of level kPlaneLevel, measured from the tile (kPlaneTileX,
 * kPlaneTileY). PlaneAt shifts by half a pixel so that a value belongs to its pixel's centre.
 * AtWorldPixel inverts the Mercator pixel mapping so tests can turn pixel offsets into positions.
 * PlaneTile samples the plane at each pixel centre of any level and packs centimetres into RGB,
 * and MakePlaneMbTiles stores those tiles as PNG in SQLite.
 */
#include "tests/tiles/elevation_fixture.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <numbers>

#include <QBuffer>
#include <QByteArray>

namespace zelm::tiles::testing {
namespace {

// The world-pixel coordinates of the plane tile's north-west corner, where PlaneAtPixel equals
// kPlaneBase.
constexpr double kOriginX = double{kPlaneTileX} * 256;
constexpr double kOriginY = double{kPlaneTileY} * 256;

}  // namespace

double PlaneAtPixel(double i, double j) { return kPlaneBase + kPlaneSlopeX * (i - kOriginX) + kPlaneSlopeY * (j - kOriginY); }

// Pixel (i, j) holds the value at (i + 0.5, j + 0.5), so the height at a point is read half a
// pixel back: x = kOriginX + 0.5 maps to i = kOriginX, giving kPlaneBase.
double PlaneAt(double x, double y) { return PlaneAtPixel(x - 0.5, y - 0.5); }

geo::Position AtWorldPixel(double x, double y, int z)
{
    // side is the world's width in pixels at level z, 256 * 2^z; x maps linearly to longitude, and
    // y maps through the inverse Mercator to latitude, which comes first.
    const double side = std::ldexp(256.0, z);
    return {std::atan(std::sinh(std::numbers::pi * (1 - 2 * y / side))) * 180 / std::numbers::pi,
            x / side * 360.0 - 180.0};
}

geo::Position AtPlanePixel(double dx, double dy) { return AtWorldPixel(kOriginX + dx, kOriginY + dy); }

double PlaneAtPlanePixel(double dx, double dy) { return PlaneAt(kOriginX + dx, kOriginY + dy); }

QImage PlaneTile(int z, int x, int y, const QList<int>& noDataColumns)
{
    QImage image(256, 256, QImage::Format_RGB32);
    // A pixel of level z covers 2^(kPlaneLevel - z) of level kPlaneLevel's; its value is the
    // plane at its centre, in kPlaneLevel's pixels.
    const double scale = std::ldexp(1.0, kPlaneLevel - z);
    for (int py = 0; py < 256; ++py) {
        for (int px = 0; px < 256; ++px) {
            const double cx = (static_cast<double>(x) * 256 + px + 0.5) * scale;
            const double cy = (static_cast<double>(y) * 256 + py + 0.5) * scale;
            // Heights are stored in centimetres: 512.34 m becomes 51234.
            auto cm = static_cast<std::int32_t>(std::lround(PlaneAt(cx, cy) * 100));
            if (noDataColumns.contains(px))
                cm = 1 << 23;
            // Masking to 24 bits turns a negative count into its two's-complement low bytes, so -1
            // gives (255, 255, 255).
            const auto v = static_cast<std::uint32_t>(cm) & 0xffffffu;
            image.setPixel(px, py, qRgb(int(v >> 16), int(v >> 8 & 0xff), int(v & 0xff)));
        }
    }
    return image;
}

QString MakePlaneMbTiles(const QString& path, const QList<std::array<int, 3>>& xyzTiles, const char* encoding)
{
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
    // The zoom bounds written to the metadata come from the first tile only, and are 0 when no
    // tiles are given.
    const int z = xyzTiles.isEmpty() ? 0 : xyzTiles.first()[0];
    const QByteArray meta = QByteArray("CREATE TABLE metadata (name text, value text);"
                                       "CREATE TABLE tiles (zoom_level integer, tile_column integer, tile_row integer,"
                                       " tile_data blob);"
                                       "INSERT INTO metadata VALUES ('name', '試験標高'), ('format', 'png'), ('encoding', '") +
                            encoding + "'), ('minzoom', '" + QByteArray::number(z) + "'), ('maxzoom', '" +
                            QByteArray::number(z) + "'), ('attribution', '© test');";
    EXPECT_EQ(sqlite3_exec(db, meta.constData(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO tiles VALUES (?, ?, ?, ?)", -1, &insert, nullptr);
    for (const auto& [tz, x, y] : xyzTiles) {
        QByteArray png;
        QBuffer out(&png);
        out.open(QIODevice::WriteOnly);
        PlaneTile(tz, x, y).save(&out, "PNG");
        sqlite3_bind_int(insert, 1, tz);
        sqlite3_bind_int(insert, 2, x);
        // MBTiles numbers rows from the south, so XYZ row y becomes 2^z - 1 - y; at level 12, row
        // 1612 is stored as 2483.
        sqlite3_bind_int(insert, 3, (1 << tz) - 1 - y);
        // SQLITE_TRANSIENT has SQLite copy the blob, since png is destroyed at the end of each
        // loop pass.
        sqlite3_bind_blob(insert, 4, png.constData(), int(png.size()), SQLITE_TRANSIENT);
        EXPECT_EQ(sqlite3_step(insert), SQLITE_DONE);
        // Resetting lets the same prepared statement be bound and stepped again for the next tile.
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_close(db);
    return path;
}

}  // namespace zelm::tiles::testing
