// Base-map tiles in the map view: how soon tiles kept on disk show when the map opens, and how
// much memory the view holds while panning across many tiles.
//
//   bench-tiles [RUNS [TILES]]
//
// Every tile comes from a tile server on 127.0.0.1 that this program starts (on a thread of its
// own), drawn like a street map so that its PNG (about 55 KiB) reads and decodes like a real one;
// the disk cache, XDG_CACHE_HOME, XDG_CONFIG_HOME and XDG_DATA_HOME are temporary folders.
// Runs on the offscreen platform unless QT_QPA_PLATFORM says otherwise.
//
// 1. First tiles from the disk cache. A cache folder is filled by viewing an 800 x 600 map of a
//    walk once against the server. Then, RUNS times per case (11 by default), a fresh process
//    opens the same map on that cache: it creates the view with the cache's folder, sets the
//    source, shows it and times from show() until a paint that shows a tile of the view, and
//    until a paint that shows all of them. The cases: tiles still fresh with the server stopped;
//    tiles past their expiry (so each is asked about again) with the server stopped, and with the
//    server answering each request 2 s late. Goal: the first tiles within 100 ms.
// 2. Memory while panning. A fresh process pans the map west, a tile's width every few frames,
//    until TILES distinct tiles of one level (10,000 by default) have been shown, each frame
//    waiting until the view's tiles are in, from the server answering at once; it samples its
//    resident memory (VmRSS) every 500 tiles. Goal: flat, bounded by the loader's memory budget
//    for decoded tiles (96 MiB), not growing with the tiles seen. The disk cache's size follows.
// 3. The event loop while tiles hang. A fresh process shows a scribble of 65,535 points over the
//    server answering every request 3 s late, and pans and zooms it 20 times, 25 ms apart, a
//    10 ms timer counting its ticks meanwhile. Goal: at least a third of the ticks the time
//    allows (the tests check that the map pans and zooms while the requests hang; how often the
//    loop turns is measured here, not under the sanitizers and the load of a test run).
// 4. A picture's tile wait. zelm-list --format=png over the same server, holding every request
//    for a minute, with ZELM_TILE_WAIT=3: seconds from start to exit. Goal: within the wait and
//    10 s for the start and the drawing (the tests check that such a run ends by itself).
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QMetaObject>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QWindow>

#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/bench_timing.h"
#include "bench/bench_tracks.h"
#include "map/map_track.h"
#include "map/tile_placement.h"
#include "tests/support/child_process.h"
#include "tests/support/trc_fixture.h"
#include "tests/tiles/tile_server.h"
#include "tiles/map_source.h"
#include "tiles/tile_cache.h"
#include "tiles/tile_loader.h"
#include "track/track.h"
#include "ui/map/track_map_view.h"
#include "ui/zelm_application.h"

using namespace zelm;
using zelm::bench::Clock;
using zelm::bench::Median;
using zelm::bench::MillisecondsSince;

namespace {

constexpr int kWidth = 800, kHeight = 600;

[[noreturn]] void Fail(const std::string& why)
{
    std::fprintf(stderr, "bench-tiles: %s\n", why.c_str());
    std::exit(1);
}

// The resident memory of this process in KiB, as /proc/self/status gives it.
long ResidentKilobytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

// What malloc holds, in KiB: in use by the program, and freed but kept (the heap's holes). The
// decoded tiles' pixels are in pages of their own and count in neither.
struct Heap {
    long inUse = 0, free = 0;
};

Heap HeapKilobytes()
{
    const struct mallinfo2 m = mallinfo2();
    return {static_cast<long>(m.uordblks / 1024), static_cast<long>(m.fordblks / 1024)};
}

// KiB as MiB, for printing.
double Mib(long kib) { return static_cast<double>(kib) / 1024; }

zelm::map::MapTrack ReadWalk(const std::string& path)
{
    const zelm::track::Track read = zelm::track::ReadTrack(path);
    if (!read.Listed())
        Fail("cannot read " + path);
    return zelm::map::MakeMapTrack(read, nullptr);
}

// The source every view here shows: the local server's tiles.
zelm::tiles::MapSource LocalSource(const QString& urlTemplate)
{
    zelm::tiles::MapSource source;
    source.id = QStringLiteral("bench");
    source.name = QStringLiteral("bench");
    source.kind = zelm::tiles::SourceKind::TileJson;
    source.urlTemplate = urlTemplate;
    source.minZoom = 0;
    source.maxZoom = 18;
    source.attribution = QStringLiteral("bench tiles");
    return source;
}

// The map view, noting after each paint how many of the view's tiles that paint showed.
class TimedMapView : public zelm::ui::TrackMapView {
public:
    using TrackMapView::TrackMapView;

    Clock::time_point shownAt;
    std::optional<double> firstPaintMs, firstTileMs, allTilesMs;
    int tiles = 0;

protected:
    void paintEvent(QPaintEvent* event) override
    {
        TrackMapView::paintEvent(event);
        // Nothing reaches the loader's memory during a paint: what is there now is what was drawn.
        const double now = MillisecondsSince(shownAt);
        tiles = TilesInView();
        const int shown = tiles - MissingTiles();
        if (!firstPaintMs)
            firstPaintMs = now;
        if (shown > 0 && !firstTileMs)
            firstTileMs = now;
        if (tiles > 0 && shown == tiles && !allTilesMs)
            allTilesMs = now;
    }
};

// Runs the event loop, sleeping while there is nothing to do, until `done` or `ms` pass.
bool WaitFor(const std::function<bool()>& done, int ms)
{
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.start(ms);
    QTimer tick;  // wakes the loop now and then, for conditions no event announces
    tick.start(5);
    while (!done()) {
        if (!deadline.isActive())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Child: opens the map of the walk on `cacheRoot` and reports the times of the first paints.
// With `fill`, also waits until every tile around the view is fetched and stored.
int OpenMap(const QString& cacheRoot, const QString& urlTemplate, const std::string& trackPath, bool fill)
{
    const auto created = Clock::now();
    TimedMapView view(nullptr, cacheRoot);
    view.resize(kWidth, kHeight);
    view.AddTrack(ReadWalk(trackPath));
    // Setting the source already asks the loader for the view's tiles: the disk is read and the
    // decoding starts before show().
    view.SetMapSource(LocalSource(urlTemplate));
    view.shownAt = Clock::now();
    const double beforeShow = MillisecondsSince(created);
    view.show();
    const bool complete = WaitFor(
        [&] { return view.allTilesMs && (!fill || (view.Loader()->isIdle() && view.LayerCurrent())); }, 20000);
    if (!complete) {
        std::printf("incomplete tiles=%d missing=%d status=%s\n", view.TilesInView(), view.MissingTiles(),
                    qPrintable(view.Loader()->status()));
        return 1;
    }
    std::printf("first-paint %.3f first-tile %.3f all-tiles %.3f before-show %.3f tiles %d level %d wanted %lld\n",
                *view.firstPaintMs, *view.firstTileMs, *view.allTilesMs, beforeShow, view.tiles, view.Loader()->level(),
                static_cast<long long>(view.Loader()->wantedTiles().size()));
    return 0;
}

// Child: pans and zooms a scribble of 65,535 points while the server holds every request, and
// says how often a 10 ms timer fired meanwhile.
int PanWhileTilesHang(const QString& cacheRoot, const QString& urlTemplate)
{
    zelm::ui::TrackMapView view(nullptr, cacheRoot);
    view.resize(800, 600);
    view.SetMapSource(LocalSource(urlTemplate));
    zelm::map::MapTrack track;
    track.name = "scribble";
    std::vector<zelm::geo::Position> points;
    for (int i = 0; i < 65535; ++i)
        points.push_back({38.26 + 0.01 * std::sin(i * 0.37), 140.87 + 0.01 * std::cos(i * 0.53)});
    track.segments = {points};
    track.stats.points = 65535;
    view.AddTrack(track);
    view.show();
    WaitFor([&] { return view.isVisible(); }, 5000);
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(10);
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < 20; ++i) {
        view.PanBy(7, 3);
        if (i % 5 == 0)
            view.ZoomAbout({400, 300}, 1.3);
        view.repaint();
        WaitFor([] { return false; }, 25);
    }
    const double ms = double(clock.elapsed());
    std::printf("%d ticks of a 10 ms timer in %.0f ms: %.0f%% of what the time allows\n", ticks, ms, 100 * ticks / (ms / 10));
    return 0;
}

// Child: pans west until `goal` distinct tiles have been shown, printing the resident memory
// every 500 tiles.
int PanMap(const QString& cacheRoot, const QString& urlTemplate, const std::string& trackPath, int goal)
{
    zelm::ui::TrackMapView view(nullptr, cacheRoot);
    view.resize(kWidth, kHeight);
    view.AddTrack(ReadWalk(trackPath));
    const zelm::tiles::MapSource source = LocalSource(urlTemplate);
    view.SetMapSource(source);
    view.show();
    WaitFor([&] { return view.windowHandle() && view.windowHandle()->isExposed(); }, 5000);
    const long startKiB = ResidentKilobytes();
    std::printf("resident memory with the map shown, no tiles yet: %.1f MiB\n", Mib(startKiB));

    QSet<zelm::tiles::TileKey> seen;
    int level = -1, frames = 0, stalls = 0, nextSample = 0;
    struct Sample {
        int tiles;
        long resident;
        Heap heap;
    };
    std::vector<Sample> curve;
    const auto start = Clock::now();
    constexpr double kStep = 64;  // px a frame: a tile's width in four frames
    while (seen.size() < goal) {
        view.PanBy(kStep, 0);
        view.repaint();
        ++frames;
        // Waits for the view's tiles (each fetched, decoded and stored) before the next step.
        if (!WaitFor([&] { return view.MissingTiles() == 0; }, 10000))
            ++stalls;
        view.repaint();
        for (const zelm::map::PlacedTile& t :
             zelm::map::PlaceTiles(view.Scene().View(), view.devicePixelRatioF(), source.minZoom, source.maxZoom)) {
            if (level < 0)
                level = t.tile.z;
            if (t.tile.z != level)
                Fail("the level changed while panning");
            seen.insert(t.tile);
        }
        if (seen.size() >= nextSample) {
            curve.push_back({int(seen.size()), ResidentKilobytes(), HeapKilobytes()});
            nextSample += 500;
        }
    }
    const double seconds = MillisecondsSince(start) / 1000;
    if (curve.back().tiles != int(seen.size()))
        curve.push_back({int(seen.size()), ResidentKilobytes(), HeapKilobytes()});
    std::printf("panned %d frames of %.0f px at level %d: %lld distinct tiles shown in %.1f s (%.0f tiles/s)%s\n",
                frames, kStep, level, static_cast<long long>(seen.size()), seconds, static_cast<double>(seen.size()) / seconds,
                stalls ? qPrintable(QStringLiteral(", %1 frames not complete within 10 s").arg(stalls)) : "");
    std::printf("memory (MiB) by tiles shown: resident; malloc's heap in use, and freed but kept\n");
    long peak = 0;
    for (const Sample& s : curve) {
        std::printf("  %6d  %7.1f   %6.1f %6.1f\n", s.tiles, Mib(s.resident), Mib(s.heap.inUse), Mib(s.heap.free));
        peak = std::max(peak, s.resident);
    }
    std::printf("resident memory: start %.1f MiB (after the first tiles %.1f MiB), peak %.1f MiB, end %.1f MiB\n",
                Mib(startKiB), Mib(curve.front().resident), Mib(peak), Mib(curve.back().resident));
    std::fflush(stdout);
    return 0;
}

// The tile server on a thread of its own, so that it answers while this thread waits for a child.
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

    // Runs `f` on the server's thread and waits for it.
    void Run(const std::function<void()>& f)
    {
        QMetaObject::invokeMethod(&context_, f, Qt::BlockingQueuedConnection);
    }
    zelm::tiles::testing::TileServer& Server() { return *server_; }

private:
    QThread thread_;
    QObject context_;  // lives on thread_; destroyed after it has stopped
    zelm::tiles::testing::TileServer* server_ = nullptr;
};

// The numbers a child printed after `name`.
std::optional<double> Field(const std::string& out, const std::string& name)
{
    const std::string word = " " + name + " ";
    const auto at = (" " + out).find(word);
    if (at == std::string::npos)
        return std::nullopt;
    return std::atof(out.c_str() + at + name.size() + 1);
}

std::string Self() { return QCoreApplication::applicationFilePath().toStdString(); }

zelm::test::ProcessResult RunChild(std::vector<std::string> args)
{
    args.insert(args.begin(), Self());
    zelm::test::ChildProcess child(args);
    zelm::test::ProcessResult r = child.Run();
    if (r.status != 0)
        Fail("child " + args[1] + " failed (" + std::to_string(r.status) + "): " + r.out + r.err);
    return r;
}

double Percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

}  // namespace

int main(int argc, char** argv)
{
    zelm::bench::AskTilesOnlyOfThisMachine();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Nothing here may go through a proxy: every request is for 127.0.0.1.
    qputenv("no_proxy", "*");
    qunsetenv("http_proxy");
    qunsetenv("https_proxy");

    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "--hang") {
        zelm::ui::ZelmApplication app(argc, argv);
        if (argc < 4)
            Fail("usage: bench-tiles --hang CACHE URL");
        return PanWhileTilesHang(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    }
    if (mode == "--open" || mode == "--fill" || mode == "--pan") {
        // The program's own application, with the program's memory settings.
        zelm::ui::ZelmApplication app(argc, argv);
        if (argc < 5)
            Fail("usage: bench-tiles " + mode + " CACHE URL TRACK [TILES]");
        const QString cache = QString::fromLocal8Bit(argv[2]), url = QString::fromLocal8Bit(argv[3]);
        if (mode == "--pan")
            return PanMap(cache, url, argv[4], argc > 5 ? std::atoi(argv[5]) : 10000);
        return OpenMap(cache, url, argv[4], mode == "--fill");
    }

    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/bench-tiles-XXXXXX"));
    if (!home.isValid())
        Fail("no temporary folder");
    for (const char* name : {"XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"}) {
        const QString dir = home.filePath(QString::fromLatin1(name).toLower());
        QDir().mkpath(dir);
        QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv(name, dir.toLocal8Bit());
    }
    QGuiApplication app(argc, argv);  // the server draws its tiles' labels with fonts
    const int runs = argc > 1 ? std::max(3, std::atoi(argv[1])) : 11;
    const int goal = argc > 2 ? std::max(500, std::atoi(argv[2])) : 10000;

    const std::string trackPath = home.filePath(QStringLiteral("walk.trc")).toStdString();
    if (!zelm::test::WriteTrackFile(trackPath, zelm::bench::RealisticTrack(1998, 38.26, 140.87, "TILE WALK", 3000)))
        Fail("cannot write " + trackPath);

    ServerThread server;
    QString url;
    quint16 port = 0;
    const auto start = [&](quint16 at, int delayMs, const QByteArray& cacheControl, bool detailed) {
        bool ok = false;
        server.Run([&] {
            zelm::tiles::testing::Behaviour b;
            b.delayMs = delayMs;
            server.Server().SetDefault(b);
            server.Server().SetDetailed(detailed);
            server.Server().SetCacheControl(cacheControl);
            ok = server.Server().Start(at);
            port = server.Server().Port();
            url = server.Server().UrlTemplate();
        });
        if (!ok)
            Fail("the tile server cannot listen on 127.0.0.1");
    };
    const auto stop = [&] { server.Run([&] { server.Server().Stop(); }); };
    const auto requests = [&] {
        int n = 0;
        server.Run([&] { n = int(server.Server().Requests().size()); });
        return n;
    };

    // The caches: tiles fresh for an hour, and tiles that expire as they arrive.
    const QString fresh = home.filePath(QStringLiteral("cache-fresh")), stale = home.filePath(QStringLiteral("cache-stale"));
    start(0, 0, "max-age=3600", true);
    const auto filled = RunChild({"--fill", fresh.toStdString(), url.toStdString(), trackPath});
    stop();
    start(port, 0, "max-age=0", true);
    RunChild({"--fill", stale.toStdString(), url.toStdString(), trackPath});
    stop();
    std::printf("view %dx%d over a walk of 3,000 points: %d tiles at level %d, %d wanted with one around\n", kWidth,
                kHeight, int(*Field(filled.out, "tiles")), int(*Field(filled.out, "level")),
                int(*Field(filled.out, "wanted")));
    const double wanted = *Field(filled.out, "wanted");
    std::printf("cache filled against the server with street-map tiles: %.1f KiB a tile on disk\n",
                static_cast<double>(zelm::tiles::TileCache(fresh).SizeBytes()) / 1024 / wanted);

    struct Case {
        const char* name;
        QString cache;
        int delayMs;  // < 0: server stopped
    };
    const Case cases[] = {
        {"fresh tiles, server stopped", fresh, -1},
        {"stale tiles, server stopped", stale, -1},
        {"stale tiles, server answers 2 s late", stale, 2000},
    };
    std::printf("\n1. opening the map on the disk cache, %d fresh processes each; ms from show()\n", runs);
    std::printf("%-38s %20s %22s %10s\n", "", "first tile (median)", "all tiles (median)", "requests");
    for (const Case& c : cases) {
        if (c.delayMs >= 0)
            start(port, c.delayMs, "max-age=3600", true);
        const int before = c.delayMs >= 0 ? requests() : 0;
        std::vector<double> first, all, paint, created;
        for (int i = 0; i < runs; ++i) {
            const auto r = RunChild({"--open", c.cache.toStdString(), url.toStdString(), trackPath});
            paint.push_back(*Field(r.out, "first-paint"));
            first.push_back(*Field(r.out, "first-tile"));
            all.push_back(*Field(r.out, "all-tiles"));
            created.push_back(*Field(r.out, "before-show") + first.back());
        }
        const int asked = c.delayMs >= 0 ? requests() - before : 0;
        if (c.delayMs >= 0)
            stop();
        std::printf("%-38s %8.1f (max %6.1f) %10.1f (max %6.1f) %10s   first paint %.1f; first tile %.1f from the view's creation\n",
                    c.name, Median(first), Percentile(first, 1), Median(all), Percentile(all, 1),
                    c.delayMs >= 0 ? std::to_string(asked).c_str() : "-", Median(paint), Median(created));
        std::fflush(stdout);
    }
    std::printf("goal: first tiles within 100 ms of opening the map\n");

    std::printf("\n2. memory while panning across %d tiles (server answering at once, fresh cache folder)\n", goal);
    std::fflush(stdout);
    const QString panCache = home.filePath(QStringLiteral("cache-pan"));
    start(port, 0, "max-age=3600", true);
    const auto pan = RunChild({"--pan", panCache.toStdString(), url.toStdString(), trackPath, std::to_string(goal)});
    const int asked = requests();
    stop();
    std::printf("%s", pan.out.c_str());
    std::printf("tile requests served in all: %d; child's peak resident memory (getrusage): %.1f MiB\n", asked,
                Mib(pan.usage.ru_maxrss));
    std::printf("disk cache after panning: %.1f MiB in %s\n",
                static_cast<double>(zelm::tiles::TileCache(panCache).SizeBytes()) / (1 << 20), qPrintable(panCache));
    std::printf("goal: resident memory flat, bounded by the decoded tiles' budget (96 MiB), not growing with tiles seen\n");

    std::printf("\n3. the event loop while every tile request hangs 3 s, panning and zooming 65,535 points\n");
    std::fflush(stdout);
    start(port, 3000, "max-age=3600", false);
    const auto hang = RunChild({"--hang", home.filePath(QStringLiteral("cache-hang")).toStdString(), url.toStdString()});
    stop();
    std::printf("%s", hang.out.c_str());
    std::printf("goal: at least a third of the ticks the time allows\n");

    std::printf("\n4. zelm-list --format=png while every tile request hangs a minute, ZELM_TILE_WAIT=3\n");
    std::fflush(stdout);
    start(port, 60000, "max-age=3600", false);
    const QString maps = QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME")) + QStringLiteral("/zelm/maps");
    QDir().mkpath(maps);
    QFile json(maps + QStringLiteral("/bench.json"));
    if (!json.open(QIODevice::WriteOnly) ||
        json.write(QStringLiteral(R"({"tilejson": "3.0.0", "name": "bench", "tiles": ["%1"], "maxzoom": 18})")
                       .arg(url)
                       .toUtf8()) < 0)
        Fail("cannot write " + json.fileName().toStdString());
    json.close();
    const auto started = Clock::now();
    const auto picture = zelm::test::ChildProcess(zelm::test::WithBinary(
                                                      {"--format=png", "--map=bench", "--size=400x300", trackPath}))
                             .Env("ZELM_TILE_WAIT=3")
                             .Env("LC_ALL=C.UTF-8")
                             .Run();
    const double seconds = MillisecondsSince(started) / 1000;
    stop();
    std::printf("exit status %d after %.1f s; %s", picture.status, seconds, picture.err.c_str());
    std::printf("goal: out within 13 s (the wait and 10 s)\n");
    return 0;
}
