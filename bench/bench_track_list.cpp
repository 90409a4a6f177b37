// Many tracks at once: an archive of 600 files of 200 to 3,000 points in yearly folders.
//
// - `zelm DIR` as a whole process, opened for the first time (the main window, the map window
//   opened on the folder, every file read into the archive's catalogue, the list filled and every
//   track drawn, then the program ends) against
//   `zelm-list --format=summary` of the same files: processor time of each child, user + system;
//   and `zelm DIR` a second time, listed from the catalogue the first built.
// - Sorting 10,000 rows of the track list by each column, through the list's proxy model.
// - Panning the map with the 600 tracks shown: the median frame.
//
// With FILES, the archive has that many walks of 200 to MOST points (3,000 by default), SCATTERED
// of them (0 by default) replaced by
// 65,535 points at random over Japan (a logger with a broken fix), and only the openings are
// measured (goals: the first at most 2 times the summary; again at most 0.3 times the first and at
// most 0.25 times the summary).
//
// Runs on the offscreen platform unless QT_QPA_PLATFORM says otherwise.
//   bench-track-list [RUNS [FILES [SCATTERED [MOST]]]]
//   bench-track-list --write DIR FILES [SCATTERED [MOST]]   writes the archive alone, to profile
//   bench-track-list --open-folder DIR FILES                 one opening, as the runs make it
#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_timing.h"
#include "bench/bench_tracks.h"
#include "tests/support/trc_fixture.h"
#include "ui/main/tform1.h"
#include "ui/tracks/track_list_model.h"
#include "ui/tracks/track_store.h"
#include "ui/map/track_map_view.h"
#include "ui/map/track_map_window.h"

using namespace zelm;
using namespace zelm::bench;

namespace {

[[noreturn]] void Fail(const std::string& why)
{
    std::fprintf(stderr, "bench-track-list: %s\n", why.c_str());
    std::exit(1);
}

// `count` walks of 200 to `most` points around Sendai, 60 a year from 1996, in DIR/<year>/; of
// them `scattered`, spread evenly, 65,535 points at random over Japan instead.
std::vector<std::string> WriteArchive(const std::string& dir, int count, int scattered, int most)
{
    std::vector<std::string> files = WriteSendaiArchive(dir, count, 13, [](int i) { return 1996 + i / 60; }, most);
    if (files.empty())
        Fail("cannot write the archive in " + dir);
    for (int k = 0; k < scattered; ++k) {
        const std::size_t i = static_cast<std::size_t>(k) * files.size() / static_cast<std::size_t>(scattered);
        if (!test::WriteTrackFile(files[i], ScatteredTrack(1000 + static_cast<unsigned>(k), "SCATTERED")))
            Fail("cannot write " + files[i]);
    }
    return files;
}

double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

// Runs argv as a child and returns its processor time in seconds (user + system).
double ChildCpu(const std::vector<std::string>& args)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        if (std::freopen("/dev/null", "w", stdout) == nullptr)
            std::_Exit(127);
        ::execv(argv[0], argv.data());
        std::_Exit(127);
    }
    int status = 0;
    rusage usage{};
    if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        Fail("child failed: " + args.front());
    return Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
}

// The child's part: `zelm DIR` until the list is filled and every track drawn, then the end.
int OpenFolder(int argc, char** argv, const std::string& dir, int count)
{
    QApplication app(argc, argv);
    // No base map: a benchmark never asks a tile server.
    ui::TrackMapWindow::SetRunChoices({QStringLiteral("none"), false});
    ui::TForm1 form;
    form.show();
    ui::TrackMapWindow* map = form.MapWindow();
    QObject::connect(map, &ui::TrackMapWindow::LoadingFinished, &app, [&] {
        while (!map->windowHandle() || !map->windowHandle()->isExposed())
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        map->View()->repaint();
        // Every track drawn: the tracks' layer is drawn on a worker thread.
        // Waiting for events, not spinning: the wait must not count as the program's work.
        while (!map->View()->LayerCurrent())
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        if (map->Model()->rowCount() != count)
            std::_Exit(3);
        QTimer::singleShot(0, &app, &QCoreApplication::quit);
    });
    form.OpenArgumentsLater({dir});
    return app.exec();
}

std::shared_ptr<const track::Track> FakeTrack(std::mt19937& random, int i)
{
    auto track = std::make_shared<track::Track>();
    track->outcome = track::LoadOutcome::Listed;
    track->path = "/cards/" + std::to_string(random() % 100000) + ".trc";
    track->name = "track " + std::to_string(random() % 100000);
    track->header.pointCount = static_cast<std::uint16_t>(200 + random() % 2800);
    track->time = track::RecordedTime{1996 + static_cast<int>(random() % 10), 1 + static_cast<int>(random() % 12),
                                      1 + static_cast<int>(random() % 28), static_cast<int>(random() % 24), i % 60, 0};
    return track;
}

}  // namespace

int main(int argc, char** argv)
{
    zelm::bench::AskTilesOnlyOfThisMachine();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc >= 4 && std::string(argv[1]) == "--write") {
        const int n = std::max(1, std::atoi(argv[3]));
        WriteArchive(argv[2], n, argc > 4 ? std::clamp(std::atoi(argv[4]), 0, n) : 0,
                     argc > 5 ? std::clamp(std::atoi(argv[5]), 200, 65535) : 3000);
        return 0;
    }
    if (argc == 4 && std::string(argv[1]) == "--open-folder")
        return OpenFolder(argc, argv, argv[2], std::atoi(argv[3]));
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const int count = argc > 2 ? std::max(1, std::atoi(argv[2])) : 600;
    const int scattered = argc > 3 ? std::clamp(std::atoi(argv[3]), 0, count) : 0;
    const int most = argc > 4 ? std::clamp(std::atoi(argv[4]), 200, 65535) : 3000;

    QApplication app(argc, argv);
    QTemporaryDir dir;
    const std::vector<std::string> files = WriteArchive(dir.path().toStdString(), count, scattered, most);
    const std::string bin = QCoreApplication::applicationDirPath().toStdString();
    const std::string self = QCoreApplication::applicationFilePath().toStdString();

    std::vector<double> window, again, summary;
    for (int r = 0; r < runs; ++r) {
        // A first opening each time: a cache of its own, without the archive's catalogue (and never
        // the user's).
        const QString cache = dir.filePath(QStringLiteral("cache-%1").arg(r));
        QDir().mkpath(cache);
        qputenv("XDG_CACHE_HOME", QFile::encodeName(cache));
        window.push_back(ChildCpu({self, "--open-folder", dir.path().toStdString(), std::to_string(count)}));
        // The same folder again, through the catalogue the first opening built.
        again.push_back(ChildCpu({self, "--open-folder", dir.path().toStdString(), std::to_string(count)}));
        std::vector<std::string> args{bin + "/zelm-list", "--format=summary"};
        args.insert(args.end(), files.begin(), files.end());
        summary.push_back(ChildCpu(args));
    }
    std::printf("%d files of 200 to %d points (%d scattered), %d runs, median processor time (user + system):\n", count,
                most, scattered, runs);
    std::printf("  zelm DIR (list filled, every track drawn): %.3f s\n", Median(window));
    std::printf("  zelm-list --format=summary:                %.3f s\n", Median(summary));
    std::printf("  ratio: %.2f (goal: at most 2)\n", Median(window) / Median(summary));
    std::printf("  zelm DIR again, from the catalogue:       %.3f s, %.2f of the first (goal: at most 0.3), "
                "%.2f of the summary (goal: at most 0.25)\n",
                Median(again), Median(again) / Median(window), Median(again) / Median(summary));
    std::fflush(stdout);
    if (argc > 2)
        return 0;  // the openings only

    // Sorting 10,000 rows.
    ui::TrackStore store;
    ui::TrackListModel model(&store);
    std::mt19937 random(7);
    std::vector<ui::TrackRow> rows;
    for (int i = 0; i < 10000; ++i) {
        rows.push_back(ui::MakeTrackRow(FakeTrack(random, i), {}));
        rows.back().lengthKm = static_cast<double>(random() % 20000);
    }
    store.Add(std::move(rows));
    QSortFilterProxyModel proxy;
    proxy.setSourceModel(&model);
    proxy.setSortRole(ui::TrackListModel::kSortRole);
    proxy.setSortLocaleAware(true);
    std::printf("sorting 10,000 rows (median of 5, goal: under 50 ms):\n");
    for (int column = ui::TrackListModel::Shown; column < ui::TrackListModel::ColumnCount; ++column) {
        std::vector<double> times;
        for (int k = 0; k < 5; ++k) {
            proxy.sort(-1);
            const auto start = Clock::now();
            proxy.sort(column, k % 2 ? Qt::DescendingOrder : Qt::AscendingOrder);
            times.push_back(MillisecondsSince(start));
        }
        std::printf("  %-10s %6.1f ms\n",
                    model.headerData(column, Qt::Horizontal, Qt::DisplayRole).toString().toUtf8().constData(),
                    Median(times));
    }

    // Panning with the 600 tracks shown.
    ui::TrackMapWindow map;
    QEventLoop loop;
    QObject::connect(&map, &ui::TrackMapWindow::LoadingFinished, &loop, &QEventLoop::quit);
    map.OpenPaths({dir.path().toStdString()});
    loop.exec();
    map.resize(1200, 700);
    map.show();
    ui::TrackMapView* view = map.View();
    while (!map.windowHandle() || !map.windowHandle()->isExposed())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    view->repaint();
    std::vector<double> frames;
    for (int i = 0; i < 200; ++i) {
        view->PanBy(i % 40 < 20 ? 7 : -7, 3 * std::sin(i / 10.0));
        const auto start = Clock::now();
        view->repaint();
        frames.push_back(MillisecondsSince(start));
    }
    std::printf("panning with 600 tracks at %dx%d: median frame %.2f ms, slowest %.2f ms\n", view->width(),
                view->height(), Median(frames), *std::max_element(frames.begin(), frames.end()));
    return 0;
}
