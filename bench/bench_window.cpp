// The main window against a bare QPlainTextEdit, each program in processes of its own.
//
//   bench-window [--memory] [--busy] [REPEATS]   (default 5; every figure is the median of
//                                     REPEATS runs, memory also with the least and the most)
//   bench-window --write DIR          only writes the twenty walks into DIR
//
// --memory measures only part 1 without the map: the window and bare-edit, for their memory.
// --busy runs the whole measurement under load: a busy loop per core, in processes of its own,
// from before the first run to after the last.
//
// 1. Twenty files of 65,535 points (a day's walk each), given on the command line as to `zelm`,
//    until every listing is in and painted: the process's CPU time and peak resident memory
//    (getrusage of the child), and the longest stretch of GUI-thread work as the stall probe
//    sees it; against bare-edit appending the same listings (see there why its scroll bar is
//    always on). What each holds once all is in is printed too: resident, and of that what the
//    heap has handed out (mallinfo2), the rest being code, fonts and the heap's free pages. The same with the track map window
//    opened once they are in (the map window is made on first use, and takes the tracks then).
// 2. One such file loaded into a window already shown: from the load to the end of the paint that
//    shows its first lines.
// 3. Start to first paint with a small file: from the spawn of the process to the end of the
//    paint that shows its listing; against bare-edit showing the same listing.
//
// The stall probe is a Qt plugin built by ../shared/tools/stallprobe/build.sh beside the source
// tree; ZELM_STALLPROBE_DIR names a folder it was built into instead. Without it, stretches are
// not measured. The children run offscreen unless QT_QPA_PLATFORM or DISPLAY says otherwise
// (`xvfb-run -a bench-window` measures under Xvfb).
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPaintEvent>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <cmath>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <malloc.h>
#include <map>
#include <numbers>
#include <optional>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "bench/bench_timing.h"
#include "tests/support/child_process.h"
#include "tests/support/trc_fixture.h"
#include "ui/main/tform1.h"
#include "ui/map/track_map_window.h"
#include "ui/zelm_application.h"

using namespace zelm;
using namespace zelm::ui;

namespace {

using zelm::bench::Median;

double MonotonicMs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// A walk of 65535 fixes one second apart, 1 to 2 m each, the heading drifting and turning at
// corners, from Sendai station; named "長い散歩" in code page 932 and dated in 2024.
zelm::test::TrackBytes MaxWalk(int seed)
{
    constexpr int kPoints = 65535;
    zelm::test::TrackBytes track;
    track.DateTime(2024, 5, 17, 6, 30, 0).Name("\x92\xb7\x82\xa2\x8e\x55\x95\xe0");
    double lat = 38.26015 + seed * 0.001, lon = 140.88230, heading = 1.2 + seed * 0.1;
    for (int i = 0; i < kPoints; ++i) {
        track.PointAt(lat, lon);
        heading += 0.03 * std::sin(i / 7.0) + (i % 600 == 599 ? 1.57 : 0.0);
        const double metres = 1.0 + 0.5 * (1 + std::sin(i / 90.0));
        lat += metres * std::cos(heading) / 111000;
        lon += metres * std::sin(heading) / (111000 * std::cos(lat * std::numbers::pi / 180));
    }
    return track.CountRecords();
}

// ---- children ------------------------------------------------------------------------------

// Times, on the window's view, the first paint after a load is in: when it starts, plus what one
// more paint of the same takes (an event filter sees a paint only before it is done).
class PaintAfterLoad : public QObject {
public:
    PaintAfterLoad(TForm1& form, std::function<void(double)> painted) : form_(form), painted_(std::move(painted))
    {
        form.RichEdit1->viewport()->installEventFilter(this);
        QObject::connect(&form, &TForm1::ListingLoaded, this, [this](bool) { loaded_ = true; });
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() != QEvent::Paint || !loaded_ || done_)
            return false;
        done_ = true;
        const double at = MonotonicMs();
        QTimer::singleShot(0, this, [this, at] {
            const double start = MonotonicMs();
            form_.RichEdit1->viewport()->repaint();
            painted_(at + (MonotonicMs() - start));
        });
        return false;
    }

private:
    TForm1& form_;
    std::function<void(double)> painted_;
    bool loaded_ = false, done_ = false;
};

// `zelm FILE...` until every listing is in and painted; with `map`, then 軌跡図 (Ctrl+M) too.
int ChildWindow(const std::vector<std::string>& files, bool map)
{
    TForm1 form;
    form.show();
    QObject::connect(&form, &TForm1::LoadsFinished, &form, [&] {
        form.RichEdit1->viewport()->repaint();
        if (map) {
            form.KM1Click();
            QCoreApplication::processEvents();
        }
        // What stays once all is in, beside the peak that getrusage gives the parent.
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);) {
            if (line.starts_with("VmRSS:"))
                std::printf("final_rss_kib=%ld\n", std::strtol(line.c_str() + 6, nullptr, 10));
            // Of it, the pages of files (libraries, fonts) the process maps.
            if (line.starts_with("RssFile:"))
                std::printf("final_file_kib=%ld\n", std::strtol(line.c_str() + 8, nullptr, 10));
        }
        const struct mallinfo2 heap = mallinfo2();
        std::printf("heap_used_kib=%zu\nheap_free_kib=%zu\n", (heap.uordblks + heap.hblkhd) / 1024, heap.fordblks / 1024);
        QTimer::singleShot(0, qApp, &QApplication::quit);
    });
    form.OpenArgumentsLater(files);
    return QApplication::exec();
}

// One file loaded into a window shown and idle: the load to its first lines on screen.
int ChildFirstLines(const std::string& file)
{
    TForm1 form;
    form.show();
    double asked = 0;
    PaintAfterLoad watch(form, [&](double painted) {
        std::printf("first_lines_ms=%.3f\n", painted - asked);
        QApplication::quit();
    });
    QTimer::singleShot(200, &form, [&] {
        asked = MonotonicMs();
        form.LoadNativeTrackFile(file);
    });
    return QApplication::exec();
}

// `zelm FILE` from the spawn of the process to its listing on screen.
int ChildStart(const std::string& file)
{
    const char* t0 = std::getenv("BENCH_T0_NS");
    const double spawned = t0 ? std::strtod(t0, nullptr) / 1e6 : MonotonicMs();
    TForm1 form;
    form.show();
    PaintAfterLoad watch(form, [&](double painted) {
        std::printf("first_paint_ms=%.3f\n", painted - spawned);
        QApplication::quit();
    });
    form.OpenArgumentsLater({file});
    return QApplication::exec();
}

int Child(const QStringList& args)
{
    TrackMapWindow::SetRunChoices({QStringLiteral("none"), false});  // no base map: no tile server
    std::vector<std::string> files;
    for (const QString& arg : args.mid(3))
        files.push_back(QFile::encodeName(arg).toStdString());
    const QString mode = args[2];
    if (mode == QLatin1String("window") || mode == QLatin1String("window-map"))
        return ChildWindow(files, mode == QLatin1String("window-map"));
    if (mode == QLatin1String("first-lines"))
        return ChildFirstLines(files.at(0));
    if (mode == QLatin1String("start"))
        return ChildStart(files.at(0));
    return 2;
}

// ---- the parent ----------------------------------------------------------------------------

struct Run {
    double cpuMs = 0;       // user and system time of the whole process
    double peakMiB = 0;     // its peak resident memory
    std::optional<double> stretchCpuMs, stretchWallMs;  // from the stall probe
    std::map<std::string, double> fields;               // what the child printed
};

std::string StallProbeDir(const QString& scratch)
{
    if (const char* dir = std::getenv("ZELM_STALLPROBE_DIR"))
        return dir;
    const QString script = QStringLiteral(ZELM_SOURCE_DIR "/../shared/tools/stallprobe/build.sh");
    if (!QFile::exists(script))
        return {};
    const std::string out = (scratch + QStringLiteral("/stallprobe")).toStdString();
    const zelm::test::ProcessResult built = zelm::test::ChildProcess({"/bin/sh", script.toStdString(), out}).Run();
    if (built.status != 0) {
        std::fprintf(stderr, "the stall probe did not build:\n%s", built.err.c_str());
        return {};
    }
    return out;
}

Run Measure(std::vector<std::string> argv, const std::string& probe, const QString& scratch)
{
    const std::string probeOut = (scratch + QStringLiteral("/stall.txt")).toStdString();
    std::remove(probeOut.c_str());
    zelm::test::ChildProcess child(std::move(argv));
    if (!probe.empty()) {
        child.Env("QT_PLUGIN_PATH=" + probe).Env("QT_QPA_GENERIC_PLUGINS=stallprobe").Env("STALLPROBE_OUT=" + probeOut);
    }
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    child.Env("BENCH_T0_NS=" + std::to_string(static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec));
    const zelm::test::ProcessResult result = child.Run();
    if (result.status != 0) {
        std::fprintf(stderr, "a child failed (%d):\n%s", result.status, result.err.c_str());
        std::exit(1);
    }
    Run run;
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
    run.cpuMs = seconds(result.usage.ru_utime) + seconds(result.usage.ru_stime);
    run.peakMiB = static_cast<double>(result.usage.ru_maxrss) / 1024.0;
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);) {
        if (const auto eq = line.find('='); eq != std::string::npos)
            run.fields[line.substr(0, eq)] = std::strtod(line.c_str() + eq + 1, nullptr);
    }
    if (!probe.empty()) {
        if (std::FILE* f = std::fopen(probeOut.c_str(), "r")) {
            double wall = 0, over = 0, cpu = 0;
            long long ticks = 0;
            if (std::fscanf(f, "%lf %lf %lld %lf", &wall, &over, &ticks, &cpu) == 4) {
                run.stretchWallMs = wall;
                run.stretchCpuMs = cpu;
            }
            std::fclose(f);
        }
    }
    return run;
}

template <typename Get>
double MedianOf(const std::vector<Run>& runs, Get get)
{
    std::vector<double> values;
    for (const Run& run : runs)
        values.push_back(get(run));
    return Median(values);
}

std::string Stretch(const std::vector<Run>& runs)
{
    if (!runs.front().stretchCpuMs)
        return "not measured (no stall probe)";
    char text[120];
    std::snprintf(text, sizeof text, "%6.1f ms of CPU (%.1f ms wall)",
                  MedianOf(runs, [](const Run& r) { return *r.stretchCpuMs; }),
                  MedianOf(runs, [](const Run& r) { return *r.stretchWallMs; }));
    return text;
}

// The median peak resident memory, with the least and the most of the runs.
std::string Peak(const std::vector<Run>& runs)
{
    double least = runs.front().peakMiB, most = least;
    for (const Run& r : runs) {
        least = std::min(least, r.peakMiB);
        most = std::max(most, r.peakMiB);
    }
    char text[80];
    std::snprintf(text, sizeof text, "%7.1f (%.1f-%.1f)", MedianOf(runs, [](const Run& r) { return r.peakMiB; }),
                  least, most);
    return text;
}

// Load for the whole measurement: processes that do nothing but spin, one per core asked for,
// ended when this goes.
class BusyLoops {
public:
    explicit BusyLoops(int count)
    {
        for (int i = 0; i < count; ++i) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                volatile unsigned long spin = 0;
                for (;;)
                    spin = spin + 1;
            }
            if (pid > 0)
                pids_.push_back(pid);
        }
    }
    ~BusyLoops()
    {
        for (const pid_t pid : pids_) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    BusyLoops(const BusyLoops&) = delete;
    BusyLoops& operator=(const BusyLoops&) = delete;

private:
    std::vector<pid_t> pids_;
};

}  // namespace

int main(int argc, char** argv)
{
    zelm::bench::AskTilesOnlyOfThisMachine();
    if (std::getenv("QT_QPA_PLATFORM") == nullptr && std::getenv("DISPLAY") == nullptr)
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc > 2 && std::string_view(argv[1]) == "--child") {
        ZelmApplication app(argc, argv);
        return Child(app.arguments());
    }
    QCoreApplication app(argc, argv);
    bool memoryOnly = false, busy = false;
    int repeats = 5;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--memory")
            memoryOnly = true;
        else if (arg == "--busy")
            busy = true;
        else if (arg != "--write")
            repeats = std::max(1, std::atoi(argv[i]));
        else
            break;
    }
    const std::string self = QCoreApplication::applicationFilePath().toStdString();
    const std::string bare = (QCoreApplication::applicationDirPath() + QStringLiteral("/bare-edit")).toStdString();

    QTemporaryDir dir;
    // --write DIR: only the twenty walks, into DIR, to run the programs by hand.
    const bool writeOnly = argc == 3 && std::string_view(argv[1]) == "--write";
    const QString folder = writeOnly ? QString::fromLocal8Bit(argv[2]) : dir.path();
    std::vector<std::string> walks;
    for (int i = 0; i < 20; ++i) {
        walks.push_back(QDir(folder).filePath(QStringLiteral("walk%1.trc").arg(i + 1, 2, 10, QLatin1Char('0'))).toStdString());
        if (!zelm::test::WriteTrackFile(walks.back(), MaxWalk(i).Bytes()))
            return 1;
    }
    if (writeOnly)
        return 0;
    zelm::test::TrackBytes small;
    small.DateTime(2024, 5, 17, 6, 30, 0).Name("short");
    for (int i = 0; i < 40; ++i)
        small.PointAt(38.26 + i * 1e-4, 140.88 + i * 1e-4);
    const std::string smallFile = QDir(dir.path()).filePath(QStringLiteral("small.trc")).toStdString();
    if (!zelm::test::WriteTrackFile(smallFile, small.CountRecords().Bytes()))
        return 1;
    const std::string probe = StallProbeDir(dir.path());
    const BusyLoops load(busy ? std::max(1, QThread::idealThreadCount()) : 0);

    const auto with = [](std::vector<std::string> head, const std::vector<std::string>& tail) {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    std::vector<Run> window, withMap, plain, firstLines, start, bareStart;
    for (int i = 0; i < repeats; ++i) {
        window.push_back(Measure(with({self, "--child", "window"}, walks), probe, dir.path()));
        plain.push_back(Measure(with({bare, "append-all"}, walks), probe, dir.path()));
        if (memoryOnly)
            continue;
        withMap.push_back(Measure(with({self, "--child", "window-map"}, walks), probe, dir.path()));
        firstLines.push_back(Measure({self, "--child", "first-lines", walks[0]}, probe, dir.path()));
        start.push_back(Measure({self, "--child", "start", smallFile}, {}, dir.path()));
        bareStart.push_back(Measure({bare, "start", smallFile}, {}, dir.path()));
    }

    const auto cpu = [](const Run& r) { return r.cpuMs; };
    const auto rss = [](const Run& r) { return r.peakMiB; };
    const auto field = [](const char* name) { return [name](const Run& r) { return r.fields.at(name); }; };
    std::printf("platform: %s; medians of %d runs, each in a process of its own; %s\n",
                qgetenv("QT_QPA_PLATFORM").isEmpty() ? "xcb" : qgetenv("QT_QPA_PLATFORM").constData(), repeats,
                busy ? "under load: a busy loop on every core" : "no load of the benchmark's own");
    std::printf("20 files of 65,535 points        CPU ms   peak MiB (least-most)   longest GUI stretch\n");
    std::printf("  the window (zelm FILES)       %7.0f   %s   %s\n", MedianOf(window, cpu), Peak(window).c_str(),
                Stretch(window).c_str());
    if (!memoryOnly)
        std::printf("  the same, then 軌跡図 opened  %7.0f   %s   %s\n", MedianOf(withMap, cpu), Peak(withMap).c_str(),
                    Stretch(withMap).c_str());
    std::printf("  bare QPlainTextEdit           %7.0f   %s   %s\n", MedianOf(plain, cpu), Peak(plain).c_str(),
                Stretch(plain).c_str());
    std::printf("  window / bare                 %7.3f   %8.3f                (goals <= 0.1 CPU, <= 0.2 memory, "
                "stretch <= 100 ms)\n",
                MedianOf(window, cpu) / MedianOf(plain, cpu), MedianOf(window, rss) / MedianOf(plain, rss));
    const auto kept = [](const Run& r) { return r.fields.at("final_rss_kib") / 1024.0; };
    const auto heap = [](const Run& r) { return r.fields.at("heap_used_kib") / 1024.0; };
    const auto spare = [](const Run& r) { return r.fields.at("heap_free_kib") / 1024.0; };
    const auto files = [](const Run& r) { return r.fields.at("final_file_kib") / 1024.0; };
    std::printf("  once all is in, resident MiB (heap handed out, heap kept free, pages of files):\n"
                "    window %.1f (%.1f, %.1f, %.1f), bare %.1f (%.1f, %.1f, %.1f)\n",
                MedianOf(window, kept), MedianOf(window, heap), MedianOf(window, spare), MedianOf(window, files),
                MedianOf(plain, kept), MedianOf(plain, heap), MedianOf(plain, spare), MedianOf(plain, files));
    if (memoryOnly)
        return 0;
    std::printf("one such file, load to first lines on screen: %.1f ms (slowest %.1f)   (goal <= 50)\n",
                MedianOf(firstLines, field("first_lines_ms")),
                [&] {
                    double m = 0;
                    for (const Run& r : firstLines)
                        m = std::max(m, r.fields.at("first_lines_ms"));
                    return m;
                }());
    const double startMs = MedianOf(start, field("first_paint_ms"));
    const double bareStartMs = MedianOf(bareStart, field("first_paint_ms"));
    std::printf("start to first paint with a small file: %.1f ms, bare Qt window %.1f ms, ratio %.2f   (goal <= 1.5)\n",
                startMs, bareStartMs, startMs / bareStartMs);
    return 0;
}
