// Opening the track map, and making its window very large, each in a process of its own.
//
//   bench-map-open [RUNS]
//   bench-map-open --write-inputs DIR           writes the inputs into DIR (which must exist)
//   bench-map-open --child list|open|show|resize|resize-floor FILE...   one measurement, as the runs make it
//
// 1. Opening the map on three inputs, against listing the same files in the main window:
//    "scattered" (65535 points uniformly at random over Japan), "overnight jitter" (a logger left
//    on a desk: 65535 points within 30 m of one place) and "ten walks" (ten 65535-point walks in
//    ten cities, opened together). For each, in fresh processes:
//      - listing: TForm1 loads the files (the listing text appended and painted);
//      - map, opened on the files: a map window opens them (ファイルを開く) and shows them;
//      - map, shown after listing: the files are listed first, then 軌跡図 (Ctrl+M) is timed.
//    Each prints the process's processor time (user + system over all threads, since files are
//    read and the tracks' layer is drawn on worker threads) and the wall time until the tracks'
//    layer is on screen. Goal: opening the map costs at most half the processor time of listing.
//    And `zelm-list --format=summary` of the same files, which reads every track whole and
//    measures it: the whole process's processor time. Goal: opening the map (on the files) at most
//    2.5 times it.
// 2. Resizing a map window that shows 20 walks of 65535 points from its usual size to 8000 x
//    8000: the longest time the GUI thread did not answer a 1 ms timer from the resize until the
//    new tracks' layer was on screen, and the resident memory the resize added (VmRSS before and
//    after, and the peak VmHWM during it). Goal: no freeze, bounded memory.
//
// Every child runs on the offscreen platform with a 1920 x 1080 screen unless QT_QPA_PLATFORM says
// otherwise, with no base map and XDG folders of its own (a fresh configuration, nothing written to
// the user's), so that nothing asks a tile server.
#include <QDir>
#include <QEvent>
#include <QEventLoop>
#include <QFile>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QMainWindow>
#include <QPainter>
#include <QTimer>
#include <QWindow>

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <numbers>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_timing.h"
#include "bench/bench_tracks.h"
#include "map/map_layout.h"
#include "map/map_picture.h"
#include "tests/support/child_process.h"
#include "tests/support/trc_fixture.h"
#include "ui/main/tform1.h"
#include "ui/map/track_map_view.h"
#include "ui/map/track_map_window.h"
#include "ui/zelm_application.h"

using namespace zelm;
using zelm::bench::Clock;
using zelm::bench::Median;
using zelm::bench::MillisecondsSince;

namespace {

[[noreturn]] void Fail(const std::string& why)
{
    std::fprintf(stderr, "bench-map-open: %s\n", why.c_str());
    std::exit(1);
}

// ---- The inputs ---------------------------------------------------------------------------

constexpr int kPoints = 65535;

// 65535 points uniformly at random over Japan (24 to 46 N, 123 to 146 E).
std::string Scattered()
{
    test::TrackBytes bytes;
    bytes.Name("SCATTERED");
    std::mt19937 random(46);
    std::uniform_real_distribution<double> lat(24, 46), lon(123, 146);
    for (int i = 0; i < kPoints; ++i) {
        const double la = lat(random);
        bytes.PointAt(la, lon(random));
    }
    return bytes.CountRecords().Bytes();
}

// A logger left on a desk overnight: 65535 fixes jittering within 30 m of one place in Tokyo.
std::string OvernightJitter()
{
    test::TrackBytes bytes;
    bytes.Name("ON THE DESK");
    std::mt19937 random(30);
    std::uniform_real_distribution<double> unit(0, 1);
    const double lat = 35.6812, lon = 139.7671;
    for (int i = 0; i < kPoints; ++i) {
        const double r = 30 * std::sqrt(unit(random)), a = 2 * std::numbers::pi * unit(random);
        bytes.PointAt(lat + r * std::cos(a) / 111000, lon + r * std::sin(a) / (111000 * std::cos(lat * std::numbers::pi / 180)));
    }
    return bytes.CountRecords().Bytes();
}

// Where the ten walks start: ten cities from Sapporo to Kagoshima.
struct Place {
    double lat, lon;
};
constexpr Place kCities[10] = {{43.06, 141.35}, {38.26, 140.87}, {37.92, 139.04}, {35.68, 139.77}, {36.56, 136.66},
                               {35.17, 136.88}, {34.69, 135.50}, {34.39, 132.46}, {33.59, 130.40}, {31.60, 130.56}};

// The folder of inputs, written once by the parent.
struct Inputs {
    std::string scattered, jitter;
    std::vector<std::string> walks;  // ten walks in ten cities
    std::vector<std::string> long20; // twenty walks around Sendai, for the resize
};

std::string Write(const std::string& dir, const QString& name, const std::string& bytes)
{
    const std::string path = dir + "/" + QFile::encodeName(name).toStdString();
    if (!test::WriteTrackFile(path, bytes))
        Fail("cannot write " + path);
    return path;
}

Inputs WriteInputs(const std::string& dir)
{
    Inputs inputs;
    inputs.scattered = Write(dir, QStringLiteral("scattered.trc"), Scattered());
    inputs.jitter = Write(dir, QStringLiteral("jitter.trc"), OvernightJitter());
    for (int i = 0; i < 10; ++i)
        inputs.walks.push_back(Write(dir, QStringLiteral("walk-%1.trc").arg(i),
                                     bench::RealisticTrack(100 + static_cast<unsigned>(i), kCities[i].lat, kCities[i].lon,
                                                           "WALK " + std::to_string(i))));
    // Twenty days of walks from starting points a few kilometres apart: they overlap on the map.
    std::mt19937 random(20);
    std::uniform_real_distribution<double> offset(-0.05, 0.05);
    for (int i = 0; i < 20; ++i) {
        const double lat = 38.26 + offset(random), lon = 140.87 + offset(random);
        inputs.long20.push_back(Write(dir, QStringLiteral("day-%1.trc").arg(i),
                                      bench::RealisticTrack(200 + static_cast<unsigned>(i), lat, lon,
                                                            "DAY " + std::to_string(i))));
    }
    return inputs;
}

// ---- The children -------------------------------------------------------------------------

// This process's processor time in milliseconds, user and system, over all its threads (those
// that ended included).
double ProcessCpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM").
long StatusKib(const char* field)
{
    std::ifstream status("/proc/self/status");
    const std::string key = std::string(field) + ":";
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key, 0) == 0)
            return std::stol(line.substr(key.size()));
    }
    return -1;
}

void ShowAndWait(QWidget& w)
{
    w.show();
    while (!w.windowHandle() || !w.windowHandle()->isExposed())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Calls `painted` whenever the watched widget gets a paint event (before it paints).
class PaintWatch : public QObject {
public:
    explicit PaintWatch(std::function<void()> painted) : painted_(std::move(painted)) {}
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            painted_();
        return false;
    }

private:
    std::function<void()> painted_;
};

// Runs the event loop, waiting for events rather than spinning (the wait must not count as
// work), until the map window has loaded everything, shows `tracks` tracks, and a paint has put
// the current tracks' layer on screen.
void WaitForLayerOnScreen(ui::TrackMapWindow& map, std::size_t tracks)
{
    ui::TrackMapView* view = map.View();
    QEventLoop loop;
    bool done = false;
    PaintWatch watch([&] {
        if (!done && !map.Loading() && view->Scene().Tracks().size() == tracks && view->LayerCurrent()) {
            done = true;  // this paint draws the current layer; the loop ends once it is drawn
            QTimer::singleShot(0, &loop, &QEventLoop::quit);
        }
    });
    view->installEventFilter(&watch);
    QTimer timeout;
    timeout.setSingleShot(true);
    QObject::connect(&timeout, &QTimer::timeout, &loop, [&] { Fail("the tracks' layer did not come within 120 s"); });
    timeout.start(120000);
    loop.exec();
    view->removeEventFilter(&watch);
}

void PrintFields(const std::map<std::string, double>& fields)
{
    for (const auto& [key, value] : fields)
        std::printf("%s=%.3f\n", key.c_str(), value);
    std::fflush(stdout);
}

// Loads the files into the main window and waits until each is in (they are read off the GUI
// thread); fails unless every one was listed.
void ListAll(ui::TForm1& form, const std::vector<std::string>& files)
{
    int listed = 0;
    QObject::connect(&form, &ui::TForm1::ListingLoaded, &form, [&](bool ok) { listed += ok ? 1 : 0; });
    for (const std::string& file : files)
        form.LoadNativeTrackFile(file);
    while (form.Loading())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    if (listed != static_cast<int>(files.size()))
        Fail("the window did not list every file");
}

// Listing: the main window loads the files, the listing text is appended and painted.
int ChildList(const std::vector<std::string>& files)
{
    ui::TForm1 form;
    ShowAndWait(form);
    QCoreApplication::processEvents();
    const double cpu = ProcessCpuMs();
    const auto start = Clock::now();
    ListAll(form, files);
    form.RichEdit1->viewport()->repaint();
    QCoreApplication::processEvents();
    PrintFields({{"cpu_ms", ProcessCpuMs() - cpu}, {"wall_ms", MillisecondsSince(start)}});
    return 0;
}

// The map window opens the files (as ファイルを開く does) and is shown.
int ChildOpen(const std::vector<std::string>& files)
{
    ui::TrackMapWindow map;
    QCoreApplication::processEvents();
    const double cpu = ProcessCpuMs();
    const auto start = Clock::now();
    map.OpenPaths(files);
    map.ShowAndRaise();
    WaitForLayerOnScreen(map, files.size());
    const double used = ProcessCpuMs() - cpu, wall = MillisecondsSince(start);
    // What the drawing had to do, laid out as the tracks' layer does for the view (the layer lays
    // out an area larger by its margin): the points kept as lines and the length of those lines
    // in pixels, and the pixels drawn by density.
    const zelm::map::LayoutOptions options = ui::TrackMapView::TrackOptions(map.View()->devicePixelRatioF());
    double points = 0, length = 0, dense = 0;
    const zelm::map::MapPicture picture = zelm::map::LayOutMap(map.View()->Scene(), options);
    for (const zelm::map::TrackLines& track : picture.tracks) {
        if (track.density)
            dense += static_cast<double>(std::count_if(track.density->counts.begin(), track.density->counts.end(),
                                                       [](std::uint8_t c) { return c > 0; }));
        for (const auto& line : track.lines) {
            points += static_cast<double>(line.size());
            for (std::size_t i = 1; i < line.size(); ++i)
                length += std::hypot(line[i].x - line[i - 1].x, line[i].y - line[i - 1].y);
        }
    }
    PrintFields({{"cpu_ms", used},
                 {"wall_ms", wall},
                 {"points_drawn", points},
                 {"line_px", length},
                 {"density_px", dense},
                 {"view_w", map.View()->width()},
                 {"view_h", map.View()->height()}});
    return 0;
}

// The files listed in the main window first (not timed), then the map shown (軌跡図, Ctrl+M).
int ChildShow(const std::vector<std::string>& files)
{
    ui::TForm1 form;
    ShowAndWait(form);
    ListAll(form, files);
    form.RichEdit1->viewport()->repaint();
    QCoreApplication::processEvents();
    const double cpu = ProcessCpuMs();
    const auto start = Clock::now();
    form.KM1Click();
    WaitForLayerOnScreen(*form.MapWindow(), files.size());
    PrintFields({{"cpu_ms", ProcessCpuMs() - cpu}, {"wall_ms", MillisecondsSince(start)}});
    return 0;
}

// Resizes `window` to 8000 x 8000 while a 1 ms timer measures how long the GUI thread does not
// answer, until a paint of `watched` at its new size finds `ready()`; prints the fields.
void MeasureResize(QWidget& window, QWidget& watched, const std::function<bool()>& ready)
{
    const QSize windowBefore = window.size(), viewBefore = watched.size();
    // Let anything left over (the status line, a last paint) settle.
    {
        QEventLoop settle;
        QTimer::singleShot(300, &settle, &QEventLoop::quit);
        settle.exec();
    }

    malloc_trim(0);  // what was freed goes back, so only what is held counts
    const long rssBefore = StatusKib("VmRSS");
    // The peak from here on: writing 5 to clear_refs resets VmHWM to the present VmRSS.
    bool peakReset = false;
    if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
        peakReset = std::fputs("5", f) >= 0;
        peakReset = std::fclose(f) == 0 && peakReset;
    }

    QEventLoop loop;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(1);
    Clock::time_point last{}, resizedAt{};
    double longest = 0;
    int ticks = 0;
    bool resized = false, done = false;
    double cpu = 0;
    QObject::connect(&probe, &QTimer::timeout, &loop, [&] {
        const Clock::time_point now = Clock::now();
        if (resized)
            longest = std::max(longest, std::chrono::duration<double, std::milli>(now - last).count());
        last = now;
        ++ticks;
    });
    int paints = 0;  // of the watched widget, from the resize on
    PaintWatch watch([&] {
        if (resized)
            ++paints;
        if (resized && !done && watched.size() != viewBefore && ready()) {
            done = true;  // this paint shows what was waited for; the loop ends once it is drawn
            QTimer::singleShot(0, &loop, &QEventLoop::quit);
        }
    });
    watched.installEventFilter(&watch);
    QTimer::singleShot(20, &loop, [&] {
        cpu = ProcessCpuMs();
        resizedAt = last = Clock::now();
        resized = true;
        window.resize(8000, 8000);
    });
    QTimer timeout;
    timeout.setSingleShot(true);
    QObject::connect(&timeout, &QTimer::timeout, &loop, [&] { Fail("the resized window was not painted within 120 s"); });
    timeout.start(120000);
    probe.start();
    loop.exec();
    const double wall = MillisecondsSince(resizedAt);
    // The gap from the last tick to the end of the paint that showed it.
    longest = std::max(longest, MillisecondsSince(last));
    cpu = ProcessCpuMs() - cpu;
    probe.stop();
    watched.removeEventFilter(&watch);

    malloc_trim(0);
    const long rssAfter = StatusKib("VmRSS");
    const long peak = StatusKib("VmHWM");
    PrintFields({{"window_w_before", windowBefore.width()},
                 {"window_h_before", windowBefore.height()},
                 {"view_w_before", viewBefore.width()},
                 {"view_h_before", viewBefore.height()},
                 {"view_w_after", watched.width()},
                 {"view_h_after", watched.height()},
                 {"pixel_ratio", watched.devicePixelRatioF()},
                 {"longest_gap_ms", longest},
                 {"wall_ms", wall},
                 {"cpu_ms", cpu},
                 {"ticks", ticks},
                 {"paints", paints},
                 {"rss_before_kib", static_cast<double>(rssBefore)},
                 {"rss_after_kib", static_cast<double>(rssAfter)},
                 {"peak_kib", static_cast<double>(peak)},
                 {"peak_reset", peakReset ? 1.0 : 0.0}});
}

// A map window showing the files at its usual size is resized to 8000 x 8000, until the new
// tracks' layer is on screen.
int ChildResize(const std::vector<std::string>& files)
{
    ui::TrackMapWindow map;
    map.OpenPaths(files);
    map.ShowAndRaise();
    WaitForLayerOnScreen(map, files.size());
    ui::TrackMapView* view = map.View();
    MeasureResize(map, *view, [view] { return view->LayerCurrent(); });
    return 0;
}

// The floor: a plain window of the map window's size whose one widget only fills itself, resized
// the same way. What it costs is the platform's (a new backing store of 8000 x 8000 pixels, its
// pages touched for the first time, and one fill), which no map can avoid.
int ChildResizeFloor()
{
    class Filled : public QWidget {
    protected:
        void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), QColor(0xf0, 0xee, 0xe6)); }
    };
    QMainWindow window;
    auto* filled = new Filled;
    filled->setAttribute(Qt::WA_OpaquePaintEvent);
    window.setCentralWidget(filled);
    window.resize(1200, 600);
    window.show();
    while (!window.windowHandle() || !window.windowHandle()->isExposed())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    MeasureResize(window, *filled, [] { return true; });
    return 0;
}

int RunChild(int argc, char** argv)
{
    const std::string mode = argv[2];
    std::vector<std::string> files(argv + 3, argv + argc);
    // Settings, tile cache and map sources of this process only: a fresh configuration (no
    // remembered size or base map), and nothing written to the user's.
    QTemporaryDir home;
    if (!home.isValid())
        Fail("cannot make a temporary folder");
    for (const auto& [variable, folder] : {std::pair{"XDG_CONFIG_HOME", "config"}, std::pair{"XDG_CACHE_HOME", "cache"},
                                           std::pair{"XDG_DATA_HOME", "data"}}) {
        const QString path = home.filePath(QString::fromLatin1(folder));
        QDir().mkpath(path);
        qputenv(variable, QFile::encodeName(path));
    }
    // The offscreen platform's own screen is 800 x 600, smaller than any desktop's: a screen of
    // 1920 x 1080 gives the map window the size it opens at on a common one.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        const QString screen = home.filePath(QStringLiteral("offscreen.json"));
        QFile json(screen);
        if (!json.open(QIODevice::WriteOnly) ||
            json.write(R"({"screens": [{"name": "bench", "x": 0, "y": 0, "width": 1920, "height": 1080,)"
                       R"( "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})") < 0)
            Fail("cannot write " + screen.toStdString());
        json.close();
        qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(screen));
    }
    int qtArgc = 1;
    ui::ZelmApplication app(qtArgc, argv);
    // No base map: a benchmark never asks a tile server.
    ui::TrackMapWindow::SetRunChoices({QStringLiteral("none"), false});
    if (mode == "list")
        return ChildList(files);
    if (mode == "open")
        return ChildOpen(files);
    if (mode == "show")
        return ChildShow(files);
    if (mode == "resize")
        return ChildResize(files);
    if (mode == "resize-floor")
        return ChildResizeFloor();
    Fail("unknown mode " + mode);
}

// ---- The parent ---------------------------------------------------------------------------

// Runs this program as a child in `mode` on the files and returns the fields it printed.
std::map<std::string, double> RunInChild(const std::string& self, const std::string& mode,
                                         const std::vector<std::string>& files)
{
    std::vector<std::string> argv{self, "--child", mode};
    argv.insert(argv.end(), files.begin(), files.end());
    const test::ProcessResult run = test::ChildProcess(argv).Run();
    if (run.status != 0)
        Fail("the child (" + mode + ") failed with status " + std::to_string(run.status) + ": " + run.err);
    std::map<std::string, double> fields;
    std::istringstream out(run.out);
    std::string line;
    while (std::getline(out, line)) {
        const auto eq = line.find('=');
        if (eq != std::string::npos)
            fields[line.substr(0, eq)] = std::strtod(line.c_str() + eq + 1, nullptr);
    }
    return fields;
}

double MedianOf(const std::vector<std::map<std::string, double>>& runs, const std::string& key)
{
    std::vector<double> values;
    for (const auto& run : runs)
        values.push_back(run.at(key));
    return Median(values);
}

}  // namespace

int main(int argc, char** argv)
{
    zelm::bench::AskTilesOnlyOfThisMachine();
    if (argc >= 3 && std::string(argv[1]) == "--child")
        return RunChild(argc, argv);
    if (argc == 3 && std::string(argv[1]) == "--write-inputs") {
        // The inputs in a folder that stays, to run one child under a profiler.
        const Inputs inputs = WriteInputs(std::string(argv[2]));
        std::printf("%s\n%s\n", inputs.scattered.c_str(), inputs.jitter.c_str());
        return 0;
    }
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;

    QTemporaryDir dir;
    const Inputs inputs = WriteInputs(QFile::encodeName(dir.path()).toStdString());
    char selfPath[4096];
    const ssize_t n = ::readlink("/proc/self/exe", selfPath, sizeof selfPath - 1);
    if (n <= 0)
        Fail("cannot find this program");
    const std::string self(selfPath, static_cast<std::size_t>(n));
    const std::string zelmList = self.substr(0, self.rfind('/') + 1) + "zelm-list";
    // zelm-list --format=summary of the files: its processor time in ms, user + system.
    const auto summaryCpu = [&zelmList](const std::vector<std::string>& files) {
        std::vector<std::string> command{zelmList, "--format=summary"};
        command.insert(command.end(), files.begin(), files.end());
        const test::ProcessResult run = test::ChildProcess(command).Run();
        if (run.status != 0)
            Fail("zelm-list --format=summary failed: " + run.err);
        const auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
        return ms(run.usage.ru_utime) + ms(run.usage.ru_stime);
    };

    struct Case {
        const char* name;
        std::vector<std::string> files;
    };
    const std::vector<Case> cases{{"scattered", {inputs.scattered}},
                                  {"overnight jitter", {inputs.jitter}},
                                  {"ten walks", inputs.walks}};
    std::printf("opening the map against listing the same files, median of %d fresh processes each\n", runs);
    std::printf("(processor time: user + system over all threads; wall: until the tracks' layer is on screen)\n");
    std::printf("%-17s %-26s %10s %10s %8s\n", "input", "what", "CPU ms", "wall ms", "CPU/list");
    for (const Case& c : cases) {
        std::vector<std::map<std::string, double>> list, open, show;
        std::vector<double> summary;
        for (int r = 0; r < runs; ++r) {
            list.push_back(RunInChild(self, "list", c.files));
            open.push_back(RunInChild(self, "open", c.files));
            show.push_back(RunInChild(self, "show", c.files));
            summary.push_back(summaryCpu(c.files));
        }
        const double listCpu = MedianOf(list, "cpu_ms");
        std::printf("%-17s %-26s %10.1f %10.1f\n", c.name, "listing in the window", listCpu, MedianOf(list, "wall_ms"));
        for (const auto& [what, measured] :
             {std::pair{"map, opened on the files", &open}, std::pair{"map, shown after listing", &show}}) {
            const double cpu = MedianOf(*measured, "cpu_ms");
            std::printf("%-17s %-26s %10.1f %10.1f %8.2f%s\n", "", what, cpu, MedianOf(*measured, "wall_ms"), cpu / listCpu,
                        cpu / listCpu <= 0.5 ? "" : "  (goal <= 0.50: missed)");
        }
        const double summaryMs = Median(summary), openCpu = MedianOf(open, "cpu_ms");
        std::printf("%-17s %-26s %10.1f %10s %8s  map opened / summary: %.2f%s\n", "", "zelm-list --format=summary",
                    summaryMs, "", "", openCpu / summaryMs, openCpu / summaryMs <= 2.5 ? "" : "  (goal <= 2.50: missed)");
        const auto& o = open.front();
        std::printf("%-17s (a %.0fx%.0f view draws %.0f points as %.0f px of line, %.0f px by density)\n", "",
                    o.at("view_w"), o.at("view_h"), o.at("points_drawn"), o.at("line_px"), o.at("density_px"));
        std::fflush(stdout);
    }

    std::printf("\nresizing a map window of 20 walks of 65535 points to 8000 x 8000 (%d fresh processes)\n", runs);
    std::vector<std::map<std::string, double>> resize;
    for (int r = 0; r < runs; ++r) {
        resize.push_back(RunInChild(self, "resize", inputs.long20));
        const auto& f = resize.back();
        std::printf("  run %d: longest GUI stall %7.1f ms, layer on screen after %7.1f ms (%.0f ms CPU); "
                    "resident +%.1f MiB, peak +%.1f MiB%s\n",
                    r + 1, f.at("longest_gap_ms"), f.at("wall_ms"), f.at("cpu_ms"),
                    (f.at("rss_after_kib") - f.at("rss_before_kib")) / 1024, (f.at("peak_kib") - f.at("rss_before_kib")) / 1024,
                    f.at("peak_reset") != 0 ? "" : " (VmHWM could not be reset: peak of the whole process)");
    }
    const auto& f = resize.front();
    std::printf("  window %.0fx%.0f (view %.0fx%.0f) -> view %.0fx%.0f at device pixel ratio %.1f, %.0f paints of the view\n",
                f.at("window_w_before"), f.at("window_h_before"), f.at("view_w_before"), f.at("view_h_before"),
                f.at("view_w_after"), f.at("view_h_after"), f.at("pixel_ratio"), f.at("paints"));
    std::printf("  median: longest GUI stall %.1f ms, resident added %.1f MiB, peak added %.1f MiB (goal: no freeze, bounded)\n",
                MedianOf(resize, "longest_gap_ms"),
                (MedianOf(resize, "rss_after_kib") - MedianOf(resize, "rss_before_kib")) / 1024,
                (MedianOf(resize, "peak_kib") - MedianOf(resize, "rss_before_kib")) / 1024);
    std::vector<std::map<std::string, double>> floor;
    for (int r = 0; r < runs; ++r)
        floor.push_back(RunInChild(self, "resize-floor", {}));
    std::printf("  the floor, a plain window that only fills itself, resized the same: longest GUI stall %.1f ms, "
                "resident added %.1f MiB (medians)\n",
                MedianOf(floor, "longest_gap_ms"),
                (MedianOf(floor, "rss_after_kib") - MedianOf(floor, "rss_before_kib")) / 1024);
    return 0;
}
