// Maps on paper: zelm-list --format=pdf of one A4 sheet at 1:25,000 (a walk near 35.6°N, about 130
// tiles of level 16), its time and peak memory, with the tiles
//   1. in the disk cache (filled by a first run against a tile server on 127.0.0.1, which is then
//      stopped), and
//   2. in a local MBTiles file holding the same tiles.
//
//   bench-print [RUNS]
//
// Each tile is drawn like a street map (blocks, roads, a label), so that its PNG weighs and
// decodes like a real one (tens of KiB). XDG_CACHE_HOME, XDG_CONFIG_HOME and XDG_DATA_HOME are
// temporary folders. zelm-list runs as a child: its peak memory is wait4's ru_maxrss (zelm-list
// replaces itself with zelm-maps, so that is the drawing process's). RUNS (5 by default) runs per
// case; the median time and the largest peak are printed.
#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QMetaObject>
#include <QPainter>
#include <QTemporaryDir>
#include <QThread>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "map/map_projection.h"
#include "map/print_layout.h"
#include "map/web_mercator.h"
#include "tests/support/child_process.h"
#include "tests/support/trc_fixture.h"
#include "tests/tiles/tile_server.h"

namespace {

[[noreturn]] void Fail(const std::string& why)
{
    std::fprintf(stderr, "bench-print: %s\n", why.c_str());
    std::exit(1);
}

// A tile drawn like a street map: blocks in the tile's own pattern, roads, a label. The same tile
// is the same every time.
QByteArray DetailedTile(int z, int x, int y)
{
    QImage image(256, 256, QImage::Format_RGB32);
    image.fill(QColor(0xf2, 0xef, 0xe9));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    unsigned seed = static_cast<unsigned>(z * 73856093 ^ x * 19349663 ^ y * 83492791);
    const auto next = [&seed](int n) {
        seed = seed * 1103515245u + 12345u;
        return static_cast<int>((seed >> 8) % static_cast<unsigned>(n));
    };
    for (int b = 0; b < 60; ++b) {
        p.fillRect(QRect(next(240), next(240), 8 + next(30), 8 + next(30)),
                   QColor(0xd9 - next(30), 0xd0 - next(30), 0xc9 - next(20)));
    }
    for (int r = 0; r < 8; ++r) {
        p.setPen(QPen(QColor(0xff, 0xff, 0xff), 3 + next(5)));
        p.drawLine(next(256), 0, next(256), 256);
        p.setPen(QPen(QColor(0xf7, 0xd4, 0x8a), 2 + next(3)));
        p.drawLine(0, next(256), 256, next(256));
    }
    p.setPen(QColor(0x40, 0x40, 0x40));
    p.drawText(20 + next(150), 30 + next(200), QStringLiteral("町 %1-%2").arg(x).arg(y));
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

class ServerThread {
public:
    ServerThread()
    {
        thread_.start();
        context_.moveToThread(&thread_);
        Run([this] { server_ = new zelm::tiles::testing::TileServer; });
    }
    ~ServerThread()
    {
        Run([this] { delete server_; });
        thread_.quit();
        thread_.wait();
    }
    void Run(const std::function<void()>& f) { QMetaObject::invokeMethod(&context_, f, Qt::BlockingQueuedConnection); }
    zelm::tiles::testing::TileServer& Server() { return *server_; }

private:
    QThread thread_;
    QObject context_;
    zelm::tiles::testing::TileServer* server_ = nullptr;
};

// An MBTiles file of the level-16 tiles around the walk.
void WriteMbTiles(const std::string& path, const std::vector<zelm::map::TileId>& tiles)
{
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK)
        Fail("cannot make " + path);
    const char* schema =
        "CREATE TABLE metadata (name TEXT, value TEXT);"
        "CREATE TABLE tiles (zoom_level INTEGER, tile_column INTEGER, tile_row INTEGER, tile_data BLOB);"
        "CREATE UNIQUE INDEX tile_index ON tiles (zoom_level, tile_column, tile_row);"
        "INSERT INTO metadata VALUES ('name', 'bench'), ('format', 'png'), ('minzoom', '10'),"
        " ('maxzoom', '16'), ('attribution', '© bench tiles');";
    if (sqlite3_exec(db, schema, nullptr, nullptr, nullptr) != SQLITE_OK)
        Fail("cannot write " + path);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO tiles VALUES (?, ?, ?, ?)", -1, &insert, nullptr);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (const zelm::map::TileId& t : tiles) {
        const QByteArray png = DetailedTile(t.z, t.x, t.y);
        sqlite3_bind_int(insert, 1, t.z);
        sqlite3_bind_int(insert, 2, t.x);
        sqlite3_bind_int(insert, 3, zelm::map::FlipTileRow(t.z, t.y));
        sqlite3_bind_blob(insert, 4, png.constData(), static_cast<int>(png.size()), SQLITE_TRANSIENT);
        if (sqlite3_step(insert) != SQLITE_DONE)
            Fail("cannot write a tile into " + path);
        sqlite3_reset(insert);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_finalize(insert);
    sqlite3_close(db);
}

struct Measured {
    double seconds = 0;
    double peakMiB = 0;
    std::size_t bytes = 0;
    std::string err;
};

Measured RunPdf(const std::string& map, const std::string& walk, const std::string& out)
{
    zelm::test::ChildProcess child(zelm::test::WithBinary(
        {"--format=pdf", "--map=" + map, "--scale=25000", "--paper=A4,portrait", walk}));
    child.StdoutFile(out);
    child.Env("ZELM_TILE_WAIT=600");
    const auto start = std::chrono::steady_clock::now();
    const zelm::test::ProcessResult r = child.Run();
    Measured m;
    m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (r.status != 0)
        Fail(map + ": zelm-list failed (" + std::to_string(r.status) + "): " + r.err);
    m.peakMiB = double(r.usage.ru_maxrss) / 1024;
    m.bytes = static_cast<std::size_t>(QFile(QString::fromStdString(out)).size());
    m.err = r.err;
    return m;
}

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QGuiApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    QTemporaryDir home;
    // ZELM_BENCH_KEEP: the folders are left for a look afterwards.
    home.setAutoRemove(qgetenv("ZELM_BENCH_KEEP").isEmpty());
    if (!home.isValid())
        Fail("no temporary folder");
    if (!home.autoRemove())
        std::printf("folders kept in %s\n", qPrintable(home.path()));
    for (const char* name : {"XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"}) {
        const QString dir = home.filePath(QString::fromLatin1(name).toLower());
        QDir().mkpath(dir);
        qputenv(name, dir.toLocal8Bit());
    }
    const QString maps = home.filePath(QStringLiteral("xdg_data_home/zelm/maps"));
    QDir().mkpath(maps);

    // A 4-km walk near 35.6°N 139.2°E: one A4 sheet at 1:25,000.
    zelm::test::TrackBytes track;
    track.DateTime(1998, 5, 3, 9, 0, 0).Name("bench");
    std::vector<zelm::map::WorldPoint> plane;
    for (int k = 0; k <= 400; ++k) {
        const double lat = 35.6 + 0.03 * k / 400, lon = 139.2 + 0.015 * std::sin(k / 60.0);
        track.PointAt(lat, lon);
        plane.push_back(zelm::map::MapProjection::ToWorld({lat, lon}));
    }
    track.CountRecords();
    const std::string walk = home.filePath(QStringLiteral("walk.trc")).toStdString();
    {
        QFile f(QString::fromStdString(walk));
        if (!f.open(QIODevice::WriteOnly) || f.write(track.Bytes().data(), qint64(track.Bytes().size())) < 0)
            Fail("cannot write the walk");
    }
    const std::string out = home.filePath(QStringLiteral("sheet.pdf")).toStdString();

    // 1. The disk cache, filled by a first run against the server, which then goes away.
    {
        ServerThread server;
        QString url;
        server.Run([&] {
            server.Server().SetPicture([](int z, int x, int y) { return QImage::fromData(DetailedTile(z, x, y)); });
            server.Server().Start();
            url = server.Server().UrlTemplate();
        });
        QFile json(maps + QStringLiteral("/bench.json"));
        if (!json.open(QIODevice::WriteOnly))
            Fail("cannot write the map source");
        json.write(QStringLiteral(R"({"tilejson": "3.0.0", "name": "bench", "tiles": ["%1"], "minzoom": 0,)"
                                  R"( "maxzoom": 18, "attribution": "© bench tiles"})")
                       .arg(url)
                       .toUtf8());
        json.close();
        const Measured first = RunPdf("bench", walk, out);
        std::printf("first run, tiles from the server on 127.0.0.1: %.2f s, peak %.1f MiB, PDF %zu KiB\n",
                    first.seconds, first.peakMiB, first.bytes / 1024);
    }
    std::printf("%-34s %10s %14s %10s\n", "A4 at 1:25,000, tiles from", "median s", "peak RSS MiB", "PDF KiB");
    const auto report = [&](const char* what, const std::string& map) {
        std::vector<double> times;
        double peak = 0;
        std::size_t bytes = 0;
        for (int r = 0; r < runs; ++r) {
            const Measured m = RunPdf(map, walk, out);
            if (!m.err.empty())
                Fail(std::string(what) + ": " + m.err);
            times.push_back(m.seconds);
            peak = std::max(peak, m.peakMiB);
            bytes = m.bytes;
        }
        std::sort(times.begin(), times.end());
        std::printf("%-34s %10.2f %14.1f %10zu\n", what, times[times.size() / 2], peak, bytes / 1024);
        std::fflush(stdout);
    };
    report("the disk cache (server gone)", "bench");

    // 2. A local MBTiles file of the same sheet's tiles (and a ring around them).
    zelm::map::Paper a4 = *zelm::map::ParsePaper("A4,portrait");
    const std::vector<zelm::map::Sheet> sheets = zelm::map::PlanSheets({plane}, a4, 10, 25000, zelm::map::PageMode::Route);
    if (sheets.size() != 1)
        Fail("the walk should fit one sheet");
    const zelm::map::FrameExtent e = zelm::map::SheetExtent(sheets[0], a4, 10, 25000);
    const double z = 16, unitsPerPixel = 2 * zelm::map::kMercatorHalfWorld / (256 * std::exp2(z));
    const auto column = [&](double x) { return static_cast<int>(std::floor((x + zelm::map::kMercatorHalfWorld) / unitsPerPixel / 256)); };
    const auto row = [&](double y) { return static_cast<int>(std::floor((zelm::map::kMercatorHalfWorld - y) / unitsPerPixel / 256)); };
    std::vector<zelm::map::TileId> tiles;
    for (int x = column(sheets[0].centre.x - e.halfWidth) - 1; x <= column(sheets[0].centre.x + e.halfWidth) + 1; ++x)
        for (int y = row(sheets[0].centre.y + e.halfHeight) - 1; y <= row(sheets[0].centre.y - e.halfHeight) + 1; ++y)
            tiles.push_back({16, x, y});
    WriteMbTiles((maps + QStringLiteral("/bench-local.mbtiles")).toStdString(), tiles);
    std::printf("(MBTiles file: %zu tiles of level 16)\n", tiles.size());
    report("a local MBTiles file", "bench-local");
    std::printf("goal: a sheet within a few seconds, and a peak bounded by one sheet's tiles (about 130 decoded,\n"
                "256 KiB each) above the program's own, however many sheets\n");
    return 0;
}
