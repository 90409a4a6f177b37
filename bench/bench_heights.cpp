// Heights for an archive: `zelm-list --format=gpx --elevation=ID` over many tracks, its peak memory
// and time, and whether every height it writes is the right one.
//
//   bench-heights [TRACKS...]      (600 and 10000 unless given)
//
// The archive is as a logger's owner keeps it: walks of 200 to 3,000 points started at random over
// a box of central Japan, 1% of them a logger left on a desk (every point in one place) and 0.5%
// of them 65,535 points scattered at random over the box (a logger with a broken fix). Heights
// come from an MBTiles elevation source this program writes at level 12 over the box (GSI coding,
// PNG tiles with a little noise, so that they read and decode like real ones, and the unique
// index MBTiles files have, without which every tile read is a scan of the table); the disk cache and
// XDG_* are temporary folders. zelm-list runs as a child: its peak memory is wait4's ru_maxrss
// (zelm-list replaces itself with the helper that fetches the heights, so it is that helper's).
//
// Every <ele> written is checked against the height this program works out itself from the
// tiles' formula: bilinear between the four pixel centres around the point. With
// BENCH_HEIGHTS_KEEP=DIR the documents are kept there (heights-TRACKS.gpx), to compare runs, and
// the archives, the elevation source and the XDG folders are left in the temporary folder it names.
// Goal: peak resident memory at most 300 MiB whatever the number of tracks and tiles.
#include <QBuffer>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <numbers>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/trc_fixture.h"

namespace {

constexpr int kLevel = 12;
// The box the tracks start in, and the scattered ones fill.
constexpr double kSouth = 33.5, kNorth = 38.0, kWest = 133.5, kEast = 140.0;

[[noreturn]] void Fail(const std::string& why)
{
    std::fprintf(stderr, "bench-heights: %s\n", why.c_str());
    std::exit(1);
}

// The height at world pixel (i, j) of kLevel, in centimetres: hills and valleys with a little noise.
std::int32_t Centimetres(std::int64_t i, std::int64_t j)
{
    const auto noise = static_cast<std::int32_t>(((i * 73856093) ^ (j * 19349663)) & 15);
    return 150000 + static_cast<std::int32_t>(std::lround(120000 * std::sin(double(i) * 0.0021) *
                                                          std::cos(double(j) * 0.0017))) + noise;
}

double WorldX(double lon) { return (lon + 180.0) / 360.0 * std::ldexp(256.0, kLevel); }
double WorldY(double lat)
{
    const double r = lat * std::numbers::pi / 180;
    return (1.0 - std::log(std::tan(r) + 1.0 / std::cos(r)) / std::numbers::pi) / 2.0 * std::ldexp(256.0, kLevel);
}

// The right height at a place: the pixels' values belong to their centres, bilinear between them.
double Expected(double lat, double lon)
{
    const double u = WorldX(lon) - 0.5, v = WorldY(lat) - 0.5;
    const auto i = static_cast<std::int64_t>(std::floor(u)), j = static_cast<std::int64_t>(std::floor(v));
    const double fx = u - double(i), fy = v - double(j);
    const auto h = [](std::int64_t a, std::int64_t b) { return Centimetres(a, b) * 0.01; };
    const double top = h(i, j) + (h(i + 1, j) - h(i, j)) * fx;
    const double bottom = h(i, j + 1) + (h(i + 1, j + 1) - h(i, j + 1)) * fx;
    return top + (bottom - top) * fy;
}

QByteArray TilePng(int x, int y)
{
    QImage image(256, 256, QImage::Format_RGB32);
    for (int py = 0; py < 256; ++py) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(py));
        for (int px = 0; px < 256; ++px) {
            const auto v = static_cast<std::uint32_t>(Centimetres(std::int64_t{x} * 256 + px, std::int64_t{y} * 256 + py));
            line[px] = qRgb(int(v >> 16 & 0xff), int(v >> 8 & 0xff), int(v & 0xff));
        }
    }
    QByteArray png;
    QBuffer out(&png);
    out.open(QIODevice::WriteOnly);
    image.save(&out, "PNG");
    return png;
}

// Every tile of the box and one around, GSI coded, in an MBTiles file at `path`; the tiles' count.
int WriteSource(const std::string& path)
{
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK)
        Fail("cannot write " + path);
    const std::string meta =
        "CREATE TABLE metadata (name text, value text);"
        "CREATE TABLE tiles (zoom_level integer, tile_column integer, tile_row integer, tile_data blob);"
        "CREATE UNIQUE INDEX tile_index ON tiles (zoom_level, tile_column, tile_row);"
        "INSERT INTO metadata VALUES ('name', 'bench'), ('format', 'png'), ('encoding', 'gsi'), ('minzoom', '" +
        std::to_string(kLevel) + "'), ('maxzoom', '" + std::to_string(kLevel) + "');BEGIN;";
    sqlite3_exec(db, meta.c_str(), nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO tiles VALUES (?, ?, ?, ?)", -1, &insert, nullptr);
    const int x0 = int(WorldX(kWest) / 256) - 1, x1 = int(WorldX(kEast) / 256) + 1;
    const int y0 = int(WorldY(kNorth) / 256) - 1, y1 = int(WorldY(kSouth) / 256) + 1;
    int count = 0;
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
            const QByteArray png = TilePng(x, y);
            sqlite3_bind_int(insert, 1, kLevel);
            sqlite3_bind_int(insert, 2, x);
            sqlite3_bind_int(insert, 3, (1 << kLevel) - 1 - y);
            sqlite3_bind_blob(insert, 4, png.constData(), int(png.size()), SQLITE_TRANSIENT);
            if (sqlite3_step(insert) != SQLITE_DONE)
                Fail("cannot write " + path);
            sqlite3_reset(insert);
            ++count;
        }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return count;
}

struct Archive {
    std::vector<std::string> files;
    std::size_t points = 0;
    std::set<std::pair<int, int>> tiles;  // the tiles whose pixels the heights are read from
};

void Touch(Archive& archive, double lat, double lon)
{
    const double u = WorldX(lon) - 0.5, v = WorldY(lat) - 0.5;
    for (int dj = 0; dj <= 1; ++dj)
        for (int di = 0; di <= 1; ++di)
            archive.tiles.insert({int((std::floor(u) + di) / 256), int((std::floor(v) + dj) / 256)});
}

Archive WriteArchive(const QString& dir, int count, unsigned seed)
{
    QDir().mkpath(dir);
    Archive archive;
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> lat(kSouth, kNorth), lon(kWest, kEast);
    std::uniform_real_distribution<double> pace(1, 6);
    std::normal_distribution<double> turn(0, 0.15);
    for (int n = 0; n < count; ++n) {
        zelm::test::TrackBytes bytes;
        bytes.Name("walk " + std::to_string(n));
        // Every 100th a logger on a desk, every 200th (among the others) a broken fix.
        const bool desk = n % 100 == 7, scattered = n % 200 == 42;
        const int points = scattered ? 65535 : 200 + static_cast<int>(random() % 2801);
        double a = lat(random), o = lon(random), heading = 0;
        for (int k = 0; k < points; ++k) {
            if (scattered) {
                a = lat(random);
                o = lon(random);
            } else if (!desk) {
                heading += turn(random);
                const double metres = pace(random);
                a += metres * std::cos(heading) / 111000;
                o += metres * std::sin(heading) / (111000 * std::cos(a * std::numbers::pi / 180));
            }
            bytes.PointAt(a, o);
            Touch(archive, a, o);
        }
        const std::string path = (dir + QStringLiteral("/%1.trc").arg(n, 5, 10, QLatin1Char('0'))).toStdString();
        if (!zelm::test::WriteTrackFile(path, bytes.CountRecords().Bytes()))
            Fail("cannot write " + path);
        archive.files.push_back(path);
        archive.points += static_cast<std::size_t>(points);
    }
    return archive;
}

// Checks every <trkpt> of the document against Expected; the points checked.
std::size_t Check(const std::string& gpx, double& worst, std::size_t& missing)
{
    missing = 0;
    std::ifstream in(gpx);
    std::string line;
    std::size_t checked = 0;
    worst = 0;
    while (std::getline(in, line)) {
        const std::size_t at = line.find("<trkpt lat=\"");
        if (at == std::string::npos)
            continue;
        const double lat = std::strtod(line.c_str() + at + 12, nullptr);
        const std::size_t lonAt = line.find("lon=\"", at);
        const double lon = std::strtod(line.c_str() + lonAt + 5, nullptr);
        const std::size_t ele = line.find("<ele>", lonAt);
        if (ele == std::string::npos) {
            ++missing;
            continue;
        }
        const double h = std::strtod(line.c_str() + ele + 5, nullptr);
        worst = std::max(worst, std::abs(h - Expected(lat, lon)));
        ++checked;
    }
    return checked;
}

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);  // QImage's PNG writer
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/bench-heights-XXXXXX"));
    if (!home.isValid())
        Fail("no temporary folder");
    const QString keep = qEnvironmentVariable("BENCH_HEIGHTS_KEEP");
    if (!keep.isEmpty()) {
        home.setAutoRemove(false);
        std::printf("archives and elevation source left in %s\n", qPrintable(home.path()));
    }
    for (const char* name : {"XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"}) {
        const QString dir = home.filePath(QString::fromLatin1(name).toLower());
        QDir().mkpath(dir);
        QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv(name, dir.toLocal8Bit());
    }
    const QString elevation = home.filePath(QStringLiteral("xdg_data_home/zelm/elevation"));
    QDir().mkpath(elevation);
    std::vector<int> counts;
    for (int i = 1; i < argc; ++i)
        counts.push_back(std::max(1, std::atoi(argv[i])));
    if (counts.empty())
        counts = {600, 10000};

    const int tiles = WriteSource((elevation + QStringLiteral("/bench-dem.mbtiles")).toStdString());
    std::printf("elevation source: %d PNG tiles of level %d (GSI coding) in an MBTiles file\n", tiles, kLevel);
    std::printf("%8s %10s %8s %14s %10s %10s %12s\n", "tracks", "points", "tiles", "peak RSS MiB", "wall s",
                "CPU s", "worst m");
    for (const int count : counts) {
        const Archive archive = WriteArchive(home.filePath(QStringLiteral("archive-%1").arg(count)), count, 1998);
        const std::string gpx = home.filePath(QStringLiteral("out-%1.gpx").arg(count)).toStdString();
        std::vector<std::string> args{zelm::test::BinDir() + "/zelm-list", "--format=gpx", "--elevation=bench-dem"};
        args.insert(args.end(), archive.files.begin(), archive.files.end());
        zelm::test::ChildProcess child(args);
        child.StdoutFile(gpx);
        // The whole run measured, never cut short by the wait for tiles.
        child.Env("ZELM_TILE_WAIT=86400");
        const auto start = std::chrono::steady_clock::now();
        const zelm::test::ProcessResult r = child.Run();
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (r.status != 0)
            Fail("zelm-list failed (" + std::to_string(r.status) + "): " + r.err);
        double worst = 0;
        std::size_t missing = 0;
        const std::size_t checked = Check(gpx, worst, missing);
        const double cpu = double(r.usage.ru_utime.tv_sec + r.usage.ru_stime.tv_sec) +
                           double(r.usage.ru_utime.tv_usec + r.usage.ru_stime.tv_usec) / 1e6;
        std::printf("%8d %10zu %8zu %14.1f %10.1f %10.1f %12.4f\n", count, archive.points, archive.tiles.size(),
                    double(r.usage.ru_maxrss) / 1024, wall, cpu, worst);
        std::fflush(stdout);
        if (checked + missing != archive.points || missing > 0)
            Fail("the document has " + std::to_string(checked) + " points with a height and " + std::to_string(missing) +
                 " without, of " + std::to_string(archive.points));
        if (worst > 0.011)
            Fail("a height is wrong by " + std::to_string(worst) + " m");
        if (!keep.isEmpty()) {
            const QString kept = keep + QStringLiteral("/heights-%1.gpx").arg(count);
            QFile::remove(kept);
            if (!QFile::copy(QString::fromStdString(gpx), kept))
                Fail("cannot keep the document as " + kept.toStdString());
        }
        QFile::remove(QString::fromStdString(gpx));
        if (keep.isEmpty())
            QDir(home.filePath(QStringLiteral("archive-%1").arg(count))).removeRecursively();
    }
    std::printf("goal: peak resident memory at most 300 MiB for any number of tracks and tiles; every height\n"
                "within 0.01 m of the one worked out here\n");
    return 0;
}
