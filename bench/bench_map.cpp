// Painting the track map of a 65535-point track, and zelm-list's SVG of the same track.
//
//   bench-map [FRAMES [SVG [PNG]]]
//
// Runs on the offscreen platform unless QT_QPA_PLATFORM says otherwise. A frame is a whole
// synchronous repaint of the map view at 800 x 600: layout, simplification and painting. Prints
// the median, 90th percentile and longest frame fitted, with the tracks drawn every frame, while
// the wheel turns, while panning at the fitted scale and zoomed in 8x; for scale, the time to
// draw every point without simplification; and the time of `zelm-list --format=svg` on the same
// file with the size of its output, which is kept in SVG when that is given; PNG keeps the fitted
// picture, to compare the drawing before and after a change to it.
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <time.h>
#include <vector>

#include "bench/bench_timing.h"
#include "bench/bench_tracks.h"
#include "map/map_layout.h"
#include "map/map_track.h"
#include "track/track.h"
#include "tests/support/trc_fixture.h"
#include "map/tile_placement.h"
#include "tiles/mbtiles_source.h"
#include "tests/tiles/mbtiles_fixture.h"
#include "tiles/tile_loader.h"
#include "ui/map/track_map_view.h"

using namespace zelm;
using namespace zelm::ui;

namespace {

using zelm::bench::Clock;
using zelm::bench::Median;
using zelm::bench::MillisecondsSince;

[[noreturn]] void Fail(const std::string& why)
{
    std::fprintf(stderr, "bench-map: %s\n", why.c_str());
    std::exit(1);
}

// This thread's processor time in milliseconds: on a machine shared with other work, steadier
// than the time on the clock.
double ThreadMilliseconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// The processor time of each frame since the last report.
std::vector<double> cpuTimes;

// Repaints the view now and returns how long it took.
double Frame(TrackMapView& view)
{
    const double cpu = ThreadMilliseconds();
    const auto start = Clock::now();
    view.repaint();
    const double wall = MillisecondsSince(start);
    cpuTimes.push_back(ThreadMilliseconds() - cpu);
    return wall;
}

}  // namespace

int main(int argc, char** argv)
{
    zelm::bench::AskTilesOnlyOfThisMachine();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int frames = argc > 1 ? std::max(10, std::atoi(argv[1])) : 200;

    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("city-day.trc")).toStdString();
    {
        std::ofstream out(path, std::ios::binary);
        // A day's walk and ride around Sendai.
        out << zelm::bench::RealisticTrack(2026, 38.26, 140.87, "CITY DAY");
        if (!out)
            Fail("cannot write " + path);
    }
    const zelm::track::Track read = zelm::track::ReadTrack(path);
    std::optional<zelm::map::MapTrack> track;
    if (read.Listed())
        track = zelm::map::MakeMapTrack(read, nullptr);
    if (!track || track->stats.points != 65535)
        Fail("cannot read the 65535 points back");
    std::printf("track: %u points, %.3f km, %s\n", track->stats.points, track->stats.lengthMetres / 1000,
                path.c_str());

    TrackMapView view;
    view.resize(800, 600);
    view.AddTrack(*track);
    view.show();
    while (!view.windowHandle() || !view.windowHandle()->isExposed())
        QCoreApplication::processEvents();
    std::printf("view: %dx%d at device pixel ratio %.1f\n", view.width(), view.height(), view.devicePixelRatioF());

    std::size_t kept = 0;
    const zelm::map::MapPicture picture = view.LayOut();
    for (const auto& line : picture.tracks.at(0).lines)
        kept += line.size();
    std::printf("points drawn after per-column simplification: %zu of 65535\n", kept);
    // As the tracks' layer lays them out: wiggles beyond the edges dropped, points within a
    // fraction of a pixel of the line too.
    const zelm::map::LayoutOptions layerOptions = TrackMapView::TrackOptions(view.devicePixelRatioF());
    const zelm::map::MapPicture layerPicture = zelm::map::LayOutMap(view.Scene(), layerOptions);
    kept = 0;
    for (const auto& line : layerPicture.tracks.at(0).lines)
        kept += line.size();
    std::printf("points the tracks' layer draws: %zu of 65535\n", kept);
    if (argc > 3 && !view.grab().save(QString::fromLocal8Bit(argv[3])))
        Fail(std::string("cannot write ") + argv[3]);

    const auto report = [](const char* what, std::vector<double> times) {
        std::sort(times.begin(), times.end());
        std::printf("%-34s median %6.2f ms, 90th percentile %6.2f ms, max %6.2f ms (%zu frames)", what,
                    times[times.size() / 2], times[times.size() * 9 / 10], times.back(), times.size());
        // Sections timed by the clock alone (a worker's drawing) have no frames' processor time.
        if (!cpuTimes.empty())
            std::printf("; processor time median %6.2f ms", Median(cpuTimes));
        std::printf("\n");
        std::fflush(stdout);
        cpuTimes.clear();
    };
    cpuTimes.clear();
    std::vector<double> times;
    for (int i = 0; i < frames; ++i)
        times.push_back(Frame(view));
    report("fitted, repainted:", times);

    // Every frame in another highlight colour: the tracks are laid out and drawn each time, as
    // on the first paint after a load or once the wheel rests.
    times.clear();
    const QPalette original = view.palette();
    for (int i = 0; i < frames; ++i) {
        QPalette palette = original;
        palette.setColor(QPalette::Highlight, i % 2 == 0 ? QColor(0x1a5fb4) : QColor(0x3584e4));
        view.setPalette(palette);
        times.push_back(Frame(view));
    }
    report("tracks drawn every frame:", times);
    view.setPalette(original);

    // Every frame a wheel step, in and out in turn: while the wheel turns the drawn tracks are
    // stretched (they are drawn again once it rests, which this loop never lets happen).
    times.clear();
    for (int i = 0; i < frames; ++i) {
        view.ZoomAbout(QPointF(400, 300), i % 2 == 0 ? 1.19 : 1 / 1.19);
        times.push_back(Frame(view));
    }
    report("zooming, wheel turning:", times);

    // A drag: 6 px a frame one way, then back, so that the track stays mostly in view; the
    // tracks are drawn again whenever the pan leaves the area drawn ahead.
    view.FitAll();
    times.clear();
    for (int i = 0; i < frames; ++i) {
        const double step = (i / 50) % 2 == 0 ? 6 : -6;
        view.PanBy(step, step * 0.5);
        times.push_back(Frame(view));
    }
    report("panning, fitted scale:", times);

    // The same zoomed in 8x about the middle: most points fall outside the picture.
    view.FitAll();
    view.ZoomAbout(QPointF(400, 300), 8);
    times.clear();
    for (int i = 0; i < frames; ++i) {
        const double step = (i / 50) % 2 == 0 ? 6 : -6;
        view.PanBy(step, step * 0.5);
        times.push_back(Frame(view));
    }
    report("panning, zoomed in 8x:", times);

    // Up to 20 full redraws, each forced by a new highlight colour: from the change to the new
    // layer on screen.
    const auto fullRedraws = [&](const char* what) {
        view.FitAll();
        std::vector<double> redraws;
        for (int i = 0; i < std::min(frames, 20); ++i) {
            // From the change on: the worker may start on the change itself, before any paint.
            const auto start = Clock::now();
            QPalette palette = original;
            palette.setColor(QPalette::Highlight, i % 2 == 0 ? QColor(0x1a5fb4) : QColor(0x3584e4));
            view.setPalette(palette);
            view.repaint();
            // Waiting for the worker's answer as the window does, without painting in between:
            // a paint loop here would take the processor from the worker.
            while (!view.LayerCurrent() && MillisecondsSince(start) < 5000)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            if (!view.LayerCurrent())
                Fail(std::string(what) + " did not come within 5 s");
            view.repaint();  // the new layer on screen
            redraws.push_back(MillisecondsSince(start));
        }
        view.setPalette(original);
        return redraws;
    };
    report("tracks' layer, full redraw (wall):", fullRedraws("the tracks' layer"));

    // A base map under the tracks: an MBTiles file of every tile of the fitted view (at its
    // level, one tile around), all decoded in memory; then a pan, 6 px a frame.
    {
        const auto placed = zelm::map::PlaceTiles(view.Scene().View(), view.devicePixelRatioF(), 0, 30);
        QList<std::array<int, 3>> stored;
        for (const auto& t : placed)
            for (int dx = -1; dx <= 1; ++dx)
                for (int dy = -1; dy <= 1; ++dy) {
                    const std::array<int, 3> tile{t.tile.z, t.tile.x + dx, zelm::map::FlipTileRow(t.tile.z, t.tile.y + dy)};
                    if (!stored.contains(tile))
                        stored.append(tile);
                }
        const QString file = zelm::tiles::testing::MakeMbTiles(dir.filePath(QStringLiteral("bench.mbtiles")), stored);
        QString error;
        std::optional<zelm::tiles::MapSource> source = zelm::tiles::ReadMbTilesSource(file, &error);
        if (!source)
            Fail("cannot read the MBTiles file: " + error.toStdString());
        source->minZoom = 0;
        source->maxZoom = 30;
        view.SetMapSource(*source);
        view.repaint();
        const auto start = Clock::now();
        while ((!view.Loader()->isIdle() || !view.LayerCurrent()) && MillisecondsSince(start) < 5000) {
            QCoreApplication::processEvents();
            view.repaint();
        }
        std::printf("tiles in view: %zu at level %d\n", placed.size(), placed.empty() ? -1 : placed.front().tile.z);
        times.clear();
        for (int i = 0; i < frames; ++i) {
            const double step = (i / 20) % 2 == 0 ? 6 : -6;
            view.PanBy(step, step * 0.5);
            times.push_back(Frame(view));
            QCoreApplication::processEvents();
        }
        report("panning over tiles (GUI thread):", times);

        // A full redraw over the tiles: the tiles painted and the tracks' layer drawn again from
        // scratch, from the paint that starts it to the new layer on screen.
        report("full redraw over tiles (wall):", fullRedraws("the tracks' layer over the tiles"));
        view.SetMapSource(zelm::tiles::NoneSource());
    }

    // Every point drawn as one antialiased polyline in the same fitted view: what simplifying saves.
    view.FitAll();
    std::vector<QPointF> all;
    for (const auto& segment : track->segments)
        for (const auto& p : segment) {
            const zelm::map::DevicePoint d = view.Scene().ToDevice(p);
            all.emplace_back(d.x, d.y);
        }
    QImage image(800, 600, QImage::Format_ARGB32_Premultiplied);
    times.clear();
    for (int i = 0; i < std::min(frames, 20); ++i) {
        const auto start = Clock::now();
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(Qt::blue, 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawPolyline(all.data(), static_cast<int>(all.size()));
        painter.end();
        times.push_back(MillisecondsSince(start));
    }
    std::printf("for scale, every point as one antialiased polyline, nothing else: median %.2f ms\n", Median(times));

    // zelm-list beside this program.
    const QString list = QCoreApplication::applicationDirPath() + QStringLiteral("/zelm-list");
    times.clear();
    QByteArray svg;
    for (int i = 0; i < 10; ++i) {
        QProcess process;
        const auto start = Clock::now();
        process.start(list, {QStringLiteral("--format=svg"), QString::fromStdString(path)});
        if (!process.waitForFinished(60000) || process.exitCode() != 0)
            Fail("zelm-list --format=svg failed: " + process.readAllStandardError().toStdString());
        times.push_back(MillisecondsSince(start));
        svg = process.readAllStandardOutput();
    }
    std::printf("zelm-list --format=svg: median %.1f ms (whole process), %lld bytes of SVG\n", Median(times),
                static_cast<long long>(svg.size()));
    if (argc > 2) {
        std::ofstream out(argv[2], std::ios::binary);
        out.write(svg.constData(), svg.size());
        if (!out)
            Fail(std::string("cannot write ") + argv[2]);
    }
    return 0;
}
