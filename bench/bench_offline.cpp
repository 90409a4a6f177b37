// The offline map and the prefectures: how long the offline layer takes to draw, and how long the
// GUI thread is kept from its events by it in a view of the offline source; and
// zelm-list --format=prefectures over an archive of 10,000 tracks.
//
//   bench-offline [TRACKS]
//
// 1. Reading maps/offline.zvec, and painting it (PaintOfflineMap) into a 1600 x 1000 picture
//    centred on Tokyo at zoom 5, 10 and 15: the median and longest of 20 paints.
// 2. A map view of the offline source, 1600 x 1000 on the offscreen platform, fitted to a track
//    that puts it at about zoom 5, 10 and 15, repainted 20 times, each in a process of its own
//    under the stall probe (../shared/tools/stallprobe beside the source tree, or the folder
//    ZELM_STALLPROBE names): the longest stretch of the GUI thread's CPU without serving events.
// 3. TRACKS (default 10,000) made-up tracks of 400 points each scattered over Japan, in a folder:
//    zelm-list --format=prefectures FOLDER with no catalogue (every file read and catalogued),
//    then again (the catalogue answers: no file opened), each timed on the clock.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_timing.h"
#include "map/map_track.h"
#include "map/offline_map.h"
#include "map/prefecture_index.h"
#include "map/tile_placement.h"
#include "tests/support/child_process.h"
#include "tests/support/trc_fixture.h"
#include "tiles/map_source.h"
#include "ui/map/offline_map_layer.h"
#include "ui/map/track_map_view.h"

using namespace zelm;
using zelm::bench::Clock;
using zelm::bench::Median;
using zelm::bench::MillisecondsSince;

namespace {

[[noreturn]] void Fail(const std::string& why)
{
    std::fprintf(stderr, "bench-offline: %s\n", why.c_str());
    std::exit(1);
}

constexpr int kWidth = 1600, kHeight = 1000;
const geo::Position kTokyo{35.68, 139.77};

// A view of kWidth x kHeight centred on Tokyo at zoom `z` (256-pixel tiles).
map::MapView ViewAt(int z)
{
    map::MapView view(kWidth, kHeight);
    const double worldPixels = 256.0 * std::pow(2.0, z);
    const double span = kWidth / worldPixels * 2 * 20037508.342789244;  // metres of the plane across
    const map::WorldPoint c = map::MapProjection::ToWorld(kTokyo);
    view.Fit({{c.x - span / 2, c.y - span / 2 * kHeight / kWidth}, {c.x + span / 2, c.y + span / 2 * kHeight / kWidth}});
    return view;
}

// The track a view fits to show about zoom z: a diagonal across the span.
map::MapTrack TrackFor(int z)
{
    const double degrees = 360.0 * kWidth / (256.0 * std::pow(2.0, z)) * 0.8;
    map::MapTrack t;
    t.name = "z" + std::to_string(z);
    t.segments = {{{kTokyo.latitude - degrees / 4, kTokyo.longitude - degrees / 2},
                   {kTokyo.latitude + degrees / 4, kTokyo.longitude + degrees / 2}}};
    t.stats.points = 2;
    return t;
}

// The child of part 2: a view of the offline source fitted to TrackFor(z), repainted 20 times.
int Child(int z)
{
    const tiles::SourceList sources = tiles::FindMapSources();
    const tiles::MapSource* offline = sources.Find(QStringLiteral("offline"));
    if (offline == nullptr)
        Fail("no offline source in the maps folders");
    ui::TrackMapView view;
    view.resize(kWidth, kHeight);
    view.SetMapSource(*offline);
    view.AddTrack(TrackFor(z));
    view.show();
    // The map is read on a worker; drawn once it is in.
    const auto waitStart = Clock::now();
    while (!ui::OfflineMapStore::Get() && MillisecondsSince(waitStart) < 10000)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    for (int i = 0; i < 20; ++i) {
        view.update();
        const auto start = Clock::now();
        while (MillisecondsSince(start) < 60)
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        // A pan each time: the composed picture is made anew.
        view.grab();
    }
    std::printf("zoom %.2f\n", map::ViewZoom(view.Scene().View()));
    return 0;
}

double ProbeLongestCpu(const std::string& path)
{
    std::ifstream in(path);
    double wall = 0, over = 0, ticks = 0, cpu = 0;
    if (!(in >> wall >> over >> ticks >> cpu))
        Fail("the stall probe wrote nothing to " + path);
    return cpu;
}

// Writes `count` made-up tracks of 400 points, random walks starting at random places in Japan's
// bounding box (many at sea), dated over the 1990s.
void MakeArchive(const std::string& folder, int count)
{
    std::mt19937 random(32);
    std::uniform_real_distribution<double> lat(31.0, 43.0), lon(130.0, 145.0), step(-0.004, 0.004);
    for (int i = 0; i < count; ++i) {
        test::TrackBytes t;
        t.DateTime(1990 + i % 10, 1 + i % 12, 1 + i % 28, 9, 0, 0).Name("t" + std::to_string(i));
        double a = lat(random), b = lon(random);
        for (int k = 0; k < 400; ++k) {
            t.PointAt(a, b);
            a += step(random);
            b += step(random);
        }
        const std::string path = folder + "/" + std::to_string(i / 1000) + "/t" + std::to_string(i) + ".trc";
        QDir().mkpath(QString::fromStdString(folder + "/" + std::to_string(i / 1000)));
        if (!test::WriteTrackFile(path, t.CountRecords().Bytes()))
            Fail("cannot write " + path);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    zelm::bench::AskTilesOnlyOfThisMachine();
    if (argc == 3 && std::string(argv[1]) == "--child") {
        QApplication app(argc, argv);
        return Child(std::atoi(argv[2]));
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int tracks = argc > 1 ? std::atoi(argv[1]) : 10000;

    // 1. Reading and painting.
    std::vector<double> reads;
    for (int i = 0; i < 10; ++i) {
        const auto start = Clock::now();
        auto m = map::OfflineMap::Load(QCoreApplication::applicationDirPath().toStdString() + "/../maps/offline.zvec");
        reads.push_back(MillisecondsSince(start));
        if (!m)
            Fail(m.Failure().message);
    }
    std::printf("reading maps/offline.zvec: median %.1f ms\n", Median(reads));
    const auto offline = ui::OfflineMapStore::Wait();
    if (!offline)
        Fail("the offline map: " + ui::OfflineMapStore::Problem().toStdString());
    const auto index = Clock::now();
    const map::PrefectureIndex prefectures(*offline);
    std::printf("indexing the prefectures: %.1f ms\n", MillisecondsSince(index));
    for (const int z : {5, 10, 15}) {
        QImage image(kWidth, kHeight, QImage::Format_RGB32);
        const map::MapView view = ViewAt(z);
        std::vector<double> paints;
        for (int i = 0; i < 20; ++i) {
            QPainter painter(&image);
            const auto start = Clock::now();
            ui::PaintOfflineMap(painter, *offline, view, QRectF(0, 0, kWidth, kHeight));
            paints.push_back(MillisecondsSince(start));
        }
        std::printf("painting %dx%d at zoom %.1f: median %.1f ms, longest %.1f ms\n", kWidth, kHeight,
                    map::ViewZoom(view), Median(paints), *std::max_element(paints.begin(), paints.end()));
    }

    // 2. Under the stall probe.
    QTemporaryDir work;
    const char* env = std::getenv("ZELM_STALLPROBE");
    const std::string probeSource = env != nullptr && *env != '\0' ? env : ZELM_SOURCE_DIR "/../shared/tools/stallprobe";
    const std::string probeDir = work.path().toStdString() + "/stallprobe";
    const test::ProcessResult built = test::ChildProcess({"/bin/sh", probeSource + "/build.sh", probeDir}).Run();
    if (built.status != 0)
        Fail("cannot build the stall probe: " + built.err);
    for (const int z : {5, 10, 15}) {
        std::vector<double> cpu;
        std::string zoom;
        for (int run = 0; run < 3; ++run) {
            const std::string out = work.path().toStdString() + "/probe.txt";
            test::ChildProcess child({QCoreApplication::applicationFilePath().toStdString(), "--child", std::to_string(z)});
            child.Env("QT_QPA_PLATFORM=offscreen").Env("QT_PLUGIN_PATH=" + probeDir)
                .Env("QT_QPA_GENERIC_PLUGINS=stallprobe").Env("STALLPROBE_OUT=" + out);
            const test::ProcessResult r = child.Run();
            if (r.status != 0)
                Fail("the child failed: " + r.err);
            zoom = r.out;
            cpu.push_back(ProbeLongestCpu(out));
        }
        zoom.erase(zoom.find_last_not_of('\n') + 1);
        std::printf("the offline source in a %dx%d view, %s: longest GUI stretch (CPU) median of 3 runs %.1f ms\n",
                    kWidth, kHeight, zoom.c_str(), Median(cpu));
    }

    // 3. The prefectures over an archive.
    const std::string archive = work.path().toStdString() + "/archive";
    const auto making = Clock::now();
    MakeArchive(archive, tracks);
    std::printf("made %d tracks of 400 points in %.0f ms\n", tracks, MillisecondsSince(making));
    const std::string list = QCoreApplication::applicationDirPath().toStdString() + "/zelm-list";
    const std::string cache = work.path().toStdString() + "/cache";
    for (const char* what : {"no catalogue yet (every file read and catalogued)", "from the catalogue"}) {
        const auto start = Clock::now();
        const test::ProcessResult r = test::ChildProcess({list, "--format=prefectures", archive})
                                          .Env("XDG_CACHE_HOME=" + cache)
                                          .Env("LC_ALL=C.UTF-8")
                                          .Run();
        const double ms = MillisecondsSince(start);
        if (r.status != 0)
            Fail("zelm-list failed: " + r.err);
        const auto rows = std::count(r.out.begin(), r.out.end(), '\n') - 1;
        std::printf("zelm-list --format=prefectures over %d tracks, %s: %.0f ms, %ld prefectures\n", tracks, what, ms,
                    static_cast<long>(rows));
    }
    return 0;
}
