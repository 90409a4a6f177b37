// The map window with many tracks, as a user feels it: how long its GUI thread works without
// returning to its event loop (the window frozen), measured from outside by the stall probe, and
// what the work costs.
//
//   bench-map-load [RUNS]                      every figure, the median of RUNS fresh processes (1)
//   bench-map-load --write-inputs DIR          writes the inputs into DIR (which must exist)
//   bench-map-load --child SCENARIO ...        one measurement, as the runs make it
//
// Figures (each scenario in fresh processes of its own, on the offscreen platform with a
// 1920 x 1080 screen, no base map, XDG folders of their own):
//   - opening 400 tracks of 2,000 points as recorded and in the Tokyo datum (`zelm --datum=tokyo`):
//     the process's processor time (wait4), and the longest GUI-thread stretch; goal: Tokyo at
//     most 2.5 times the processor time of recorded, no stretch over 100 ms;
//   - opening 10,000 tracks of 50 to 200 points; then in the same window switching their datum,
//     filtering the 10,000 rows and sorting them; goal: no stretch over 100 ms;
//   - exporting 600 tracks one file each; goal: no stretch over 100 ms;
//   - adding tracks is linear: the time to open 1,000, 2,000 and 4,000 tracks;
//   - editing one track of 65,535 points: picking a range, deleting it, undo and redo, a split,
//     splitting at gaps, reversing, the clean-up view and its apply, saving; goal: no stretch
//     over 100 ms;
//   - an archive of 10,000 tracks of 200 to 3,000 points opened three ways: every file read whole
//     (no catalogue), the first opening (which builds the archive's catalogue), and the same
//     folder again (listed and drawn from the catalogue); goals: again at most 0.3 times the
//     processor time of the first opening, at most 500 MB resident, no stretch over 100 ms.
//
//   bench-map-load [RUNS] [SCENARIO...]        only some: open, many, export, linear, edit, reopen
//
// The stall probe (a Qt generic plugin, shared/tools/stallprobe beside the checkout, or the folder
// ZELM_STALLPROBE names) is built with its build.sh into a temporary folder. It reports the
// longest stretch of the whole process and every stretch over 30 ms with its start; each child
// prints when each of its steps began and ended on the same clock, so that the stretches of a
// step are told apart from those of the steps before it.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>
#include <QUndoStack>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_timing.h"
#include "bench/bench_tracks.h"
#include "tests/support/child_process.h"
#include "ui/edit/track_editor.h"
#include "ui/panels/cleanup_panel.h"
#include "ui/panels/track_list_panel.h"
#include "ui/tracks/track_list_model.h"
#include "ui/tracks/track_store.h"
#include "ui/map/track_map_view.h"
#include "ui/map/track_map_window.h"
#include "ui/zelm_application.h"

#ifndef ZELM_SOURCE_DIR
#define ZELM_SOURCE_DIR "."
#endif

namespace {

// ---- The map window's API -----------------------------------------------------------------
// Every call this benchmark makes to the map window is here, so that a change of the window's
// API is met in this one place.
namespace window {

using Window = zelm::ui::TrackMapWindow;

// The command line's choices for windows made after this: no base map (nothing asks a tile
// server), and the datum tracks are taken in (`zelm --datum=tokyo`).
void SetRunChoices(bool tokyo)
{
    Window::SetRunChoices({QStringLiteral("none"), tokyo});
}

std::unique_ptr<Window> Make() { return std::make_unique<Window>(); }

void Show(Window& w) { w.ShowAndRaise(); }

// Loads files as ファイルを開く does; `finished` runs when the load has ended.
void Open(Window& w, const std::vector<std::string>& paths, std::function<void()> finished)
{
    QObject::connect(&w, &Window::LoadingFinished, &w, std::move(finished), Qt::SingleShotConnection);
    w.OpenPaths(paths);
}

// An export under way on the store's threads, and what the status bar said of the last one.
bool exporting = false;
QString exported;
// A save under way, and what the status bar said of the last one.
bool saving = false;
QString saved;

// Whether the window still has work of its own in hand: a load, a conversion of datum, an
// export or a save, the clean-up view's findings, or a map layer not yet drawn.
bool Working(const Window& w)
{
    return w.Loading() || w.Store()->Converting() || exporting || saving || w.Cleanup()->Examining() ||
           !w.View()->LayerCurrent();
}

// The first track's id.
std::uint64_t FirstId(const Window& w) { return w.Store()->At(0).id; }

// Reads the first track whole, as picking it in the list does, for a folder listed from the
// archive's catalogue.
void ReadFirstWhole(Window& w)
{
    const std::uint64_t id = FirstId(w);
    w.Store()->EnsureLoaded({id});
    while (w.Store()->Find(id)->Summary() || w.Store()->Converting())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
}

// Picks records first to last of a track, as the points tool does, and says what the status bar
// says of them.
QString Pick(Window& w, std::uint64_t id, std::uint32_t first, std::uint32_t last)
{
    w.Editor()->SetPicked(zelm::ui::PickedRange{id, first, first, last});
    return w.Editor()->PickText();
}

// The 編集 menu's edits; false when the edit was refused.
bool DeletePicked(Window& w) { return !w.Editor()->DeletePicked().failed; }
bool SplitAtPicked(Window& w) { return !w.Editor()->SplitAtPicked().failed; }
bool SplitAtGaps(Window& w, double metres) { return !w.Editor()->SplitAtGaps({FirstId(w)}, metres).failed; }
bool Reverse(Window& w) { return !w.Editor()->Reverse({FirstId(w)}).failed; }
void Undo(Window& w) { w.Undo()->undo(); }
void Redo(Window& w) { w.Undo()->redo(); }
int Rows(const Window& w) { return static_cast<int>(w.Store()->Count()); }

// Opens the clean-up view with the first track picked in the list.
void ShowCleanup(Window& w)
{
    w.ListPanel()->SelectId(FirstId(w));
    w.Cleanup()->show();
}
bool ApplyCleanup(Window& w) { return !w.Cleanup()->ApplyToPicked().failed; }

// 保存: every edited track written back, on the store's threads.
void Save(Window& w)
{
    saving = true;
    QObject::connect(
        &w, &Window::SaveFinished, &w,
        [](const QString& text, bool) {
            saved = text;
            saving = false;
        },
        Qt::SingleShotConnection);
    w.SaveEdited();
}

// Switches every track to the Tokyo datum or back, as the 測地系 menu does with all selected.
bool SwitchDatum(Window& w, bool tokyo)
{
    std::vector<std::uint64_t> ids;
    for (const zelm::ui::TrackRow& row : w.Store()->Rows())
        ids.push_back(row.id);
    w.SetTrackDatum(ids, tokyo ? zelm::geo::Datum::Tokyo : zelm::geo::Datum::Wgs84);
    return true;
}

// Types a filter into the list's filter field.
void Filter(Window& w, const QString& text) { w.Filter()->setText(text); }

// The rows the list shows.
int ShownRows(const Window& w) { return w.Proxy()->rowCount(); }

// Sorts the list by its name column, as a click on the header does.
void SortByName(Window& w, Qt::SortOrder order) { w.List()->sortByColumn(zelm::ui::TrackListModel::Name, order); }

// Writes every shown track as GPX, one file each, into `dir`, as the menu does (on the store's
// threads); what the status bar says is in `exported` once Working() is false.
void ExportEach(Window& w, const QString& dir)
{
    Window::ExportChoice choice;
    choice.format = zelm::ui::ExportFormatNamed("gpx");
    choice.perTrack = true;
    choice.path = dir;
    exporting = true;
    QObject::connect(
        &w, &Window::ExportFinished, &w,
        [](const QString& text, bool) {
            exported = text;
            exporting = false;
        },
        Qt::SingleShotConnection);
    w.ExportInBackground(choice);
}

}  // namespace window

using zelm::bench::Median;

[[noreturn]] void Fail(const std::string& why)
{
    std::fprintf(stderr, "bench-map-load: %s\n", why.c_str());
    std::fflush(stderr);
    std::_Exit(1);
}

// ---- The inputs ---------------------------------------------------------------------------

// Where walks start: over Japan from Hokkaido to Kyushu.
struct Place {
    double lat, lon;
};
constexpr Place kPlaces[] = {{43.06, 141.35}, {38.26, 140.87}, {37.92, 139.04}, {35.68, 139.77}, {36.56, 136.66},
                             {35.17, 136.88}, {34.69, 135.50}, {34.39, 132.46}, {33.59, 130.40}, {31.60, 130.56}};

// `count` walks in a folder of their own, of `points(i)` points each, from places a few
// kilometres around the cities.
std::vector<std::string> WriteWalks(const std::string& dir, int count, const std::function<int(int)>& points,
                                    unsigned seed)
{
    QDir().mkpath(QString::fromStdString(dir));
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> offset(-0.2, 0.2);
    std::vector<std::string> paths;
    for (int i = 0; i < count; ++i) {
        const Place& p = kPlaces[static_cast<std::size_t>(i) % std::size(kPlaces)];
        char name[32];
        std::snprintf(name, sizeof name, "WALK %05d", i);
        const std::string path = dir + "/" + std::string(name + 5) + ".trc";
        if (!zelm::test::WriteTrackFile(path, zelm::bench::RealisticTrack(seed * 100000 + static_cast<unsigned>(i),
                                                                          p.lat + offset(random), p.lon + offset(random),
                                                                          name, points(i))))
            Fail("cannot write " + path);
        paths.push_back(path);
    }
    return paths;
}

// The inputs, a folder each: the window opens a folder as `zelm DIR` and a dropped folder do.
struct Inputs {
    std::string long400;    // 400 tracks of 2,000 points
    std::string small10k;   // 10,000 tracks of 50 to 200 points
    std::string export600;  // 600 of those
    std::map<int, std::string> linear;  // 1,000, 2,000 and 4,000 of those
    std::string long1;      // one track of 65,535 points
};

Inputs WriteInputs(const std::string& dir)
{
    const auto smallPoints = [](int i) { return 50 + (i * 37) % 151; };
    Inputs inputs;
    inputs.long400 = dir + "/400";
    WriteWalks(inputs.long400, 400, [](int) { return 2000; }, 4);
    inputs.small10k = dir + "/10000";
    WriteWalks(inputs.small10k, 10000, smallPoints, 10);
    inputs.export600 = dir + "/600";
    WriteWalks(inputs.export600, 600, smallPoints, 10);
    for (const int count : {1000, 2000, 4000}) {
        inputs.linear[count] = dir + "/" + std::to_string(count);
        WriteWalks(inputs.linear[count], count, smallPoints, 10);
    }
    inputs.long1 = dir + "/65535";
    WriteWalks(inputs.long1, 1, [](int) { return 65535; }, 7);
    return inputs;
}

// ---- The children -------------------------------------------------------------------------

// This process's processor time in milliseconds, user and system, over all its threads.
double ProcessCpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// Milliseconds since the application was made: the probe's clock, which starts as Qt loads it
// while the application is made, give or take a few milliseconds.
QElapsedTimer& AppClock()
{
    static QElapsedTimer clock;
    return clock;
}
double Now() { return static_cast<double>(AppClock().nsecsElapsed()) / 1e6; }

// How long the window must have nothing in hand, and Qt's global pool (where its painter, reads
// and layers run) nothing running, to count as idle.
constexpr int kIdleMs = 300;
constexpr int kTimeoutMs = 600000;

// Runs the event loop until the window is idle; returns when it first was (that stretch of
// nothing included in no step). Fails after the timeout.
double WaitForIdle(window::Window& w)
{
    QEventLoop loop;
    QTimer poll;
    double idleSince = -1;
    const double start = Now();
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        const bool idle = !window::Working(w) && QThreadPool::globalInstance()->activeThreadCount() == 0;
        const double now = Now();
        if (!idle) {
            idleSince = -1;
        } else if (idleSince < 0) {
            idleSince = now;
        } else if (now - idleSince >= kIdleMs) {
            loop.quit();
        }
        if (now - start > kTimeoutMs)
            Fail("the window did not become idle within " + std::to_string(kTimeoutMs / 1000) + " s");
    });
    poll.start(10);
    loop.exec();
    return idleSince;
}

// One step of a child: its name, when it began and ended (application clock), the process's
// processor time over it.
struct Step {
    std::string name;
    double start = 0, end = 0, cpu = 0;
};

// Runs the actions from the event loop, each in a turn of its own as a user's keys and clicks
// arrive, then waits for idle.
Step RunStep(window::Window& w, const std::string& name, const std::vector<std::function<void()>>& actions)
{
    Step step{name};
    QEventLoop loop;
    double cpu = 0;
    std::size_t next = 0;
    std::function<void()> run = [&] {
        if (next == 0) {
            cpu = ProcessCpuMs();
            step.start = Now();
        }
        actions[next++]();
        if (next == actions.size())
            loop.quit();
        else
            QTimer::singleShot(0, &loop, run);
    };
    QTimer::singleShot(0, &loop, run);
    loop.exec();
    step.end = WaitForIdle(w);
    step.cpu = ProcessCpuMs() - cpu;
    return step;
}

Step RunStep(window::Window& w, const std::string& name, const std::function<void()>& action)
{
    return RunStep(w, name, std::vector<std::function<void()>>{action});
}

// Opens the files in the window as a step; fails unless the load finished.
Step OpenStep(window::Window& w, const std::string& name, const std::vector<std::string>& files)
{
    bool finished = false;
    Step step = RunStep(w, name, [&] { window::Open(w, files, [&] { finished = true; }); });
    if (!finished)
        Fail(name + ": the load did not finish");
    return step;
}

void PrintStep(const Step& s)
{
    std::printf("step %s %.3f %.3f %.3f\n", s.name.c_str(), s.start, s.end, s.cpu);
}

// The scenarios. Each ends by printing its steps; the probe's file is then complete (it is
// rewritten every 200 ms, and the last idle wait lasted longer).
int RunScenario(const std::string& scenario, const std::vector<std::string>& files, const std::string& outDir)
{
    auto w = window::Make();
    window::Show(*w);
    std::vector<Step> steps;
    if (scenario == "open") {
        steps.push_back(OpenStep(*w, "open", files));
    } else if (scenario == "many") {
        steps.push_back(OpenStep(*w, "open", files));
        steps.push_back(RunStep(*w, "datum", [&] {
            if (!window::SwitchDatum(*w, true))
                Fail("the datum could not be switched (PROJ)");
        }));
        // "WALK 01" typed key by key: each key filters again, down to the 1,000 tracks named
        // WALK 01000 to WALK 01999.
        const QString typed = QStringLiteral("WALK 01");
        std::vector<std::function<void()>> keys;
        for (qsizetype i = 1; i <= typed.size(); ++i)
            keys.emplace_back([&w, text = typed.left(i)] { window::Filter(*w, text); });
        steps.push_back(RunStep(*w, "filter", keys));
        const int kept = window::ShownRows(*w);
        steps.push_back(RunStep(*w, "unfilter", [&] { window::Filter(*w, QString()); }));
        steps.push_back(RunStep(*w, "sort", [&] { window::SortByName(*w, Qt::DescendingOrder); }));
        std::printf("filtered %d %d\n", kept, window::ShownRows(*w));
    } else if (scenario == "export") {
        steps.push_back(OpenStep(*w, "open", files));
        steps.push_back(RunStep(*w, "export", [&] { window::ExportEach(*w, QString::fromStdString(outDir)); }));
        const QString said = window::exported;
        const int written = static_cast<int>(QDir(QString::fromStdString(outDir)).entryList(QDir::Files).size());
        if (written != window::ShownRows(*w))
            Fail("the export wrote " + std::to_string(written) + " files: " + said.toStdString());
        std::printf("exported %d\n", written);
    } else if (scenario == "reopen" || scenario == "whole") {
        // "whole": every file read whole, as without a catalogue.
        if (scenario == "whole")
            w->UseCatalogue({});
        steps.push_back(OpenStep(*w, "open", files));
        std::printf("rows %d\n", window::Rows(*w));
    } else if (scenario == "edit") {
        steps.push_back(OpenStep(*w, "open", files));
        window::ReadFirstWhole(*w);
        const std::uint64_t id = window::FirstId(*w);
        QString said;
        steps.push_back(RunStep(*w, "pick", [&] { said = window::Pick(*w, id, 1000, 60000); }));
        steps.push_back(RunStep(*w, "delete", [&] {
            if (!window::DeletePicked(*w))
                Fail("the picked points could not be deleted");
        }));
        steps.push_back(RunStep(*w, "undo", [&] { window::Undo(*w); }));
        steps.push_back(RunStep(*w, "redo", [&] { window::Redo(*w); }));
        window::Undo(*w);
        steps.push_back(RunStep(*w, "split", [&] {
            window::Pick(*w, id, 30000, 30000);
            if (!window::SplitAtPicked(*w))
                Fail("the track could not be split");
        }));
        steps.push_back(RunStep(*w, "undo-split", [&] { window::Undo(*w); }));
        steps.push_back(RunStep(*w, "gaps", [&] { window::SplitAtGaps(*w, 8); }));
        const int pieces = window::Rows(*w);
        steps.push_back(RunStep(*w, "undo-gaps", [&] { window::Undo(*w); }));
        steps.push_back(RunStep(*w, "reverse", [&] {
            if (!window::Reverse(*w))
                Fail("the track could not be reversed");
        }));
        steps.push_back(RunStep(*w, "cleanup", [&] { window::ShowCleanup(*w); }));
        steps.push_back(RunStep(*w, "apply", [&] { window::ApplyCleanup(*w); }));
        steps.push_back(RunStep(*w, "save", [&] { window::Save(*w); }));
        std::printf("edited pick \"%s\"; %d pieces at gaps over 8 m; saved: %s\n", said.toStdString().c_str(), pieces,
                    window::saved.toStdString().c_str());
    } else {
        Fail("unknown scenario " + scenario);
    }
    for (const Step& s : steps)
        PrintStep(s);
    std::fflush(stdout);
    // The window's teardown is no part of any figure.
    std::_Exit(0);
}

int RunChild(int argc, char** argv)
{
    // --child SCENARIO recorded|tokyo OUTDIR PATH...
    if (argc < 6)
        Fail("--child SCENARIO recorded|tokyo OUTDIR PATH...");
    const std::string scenario = argv[2];
    const bool tokyo = std::string(argv[3]) == "tokyo";
    const std::string outDir = argv[4];
    const std::vector<std::string> files(argv + 5, argv + argc);
    QTemporaryDir home;
    if (!home.isValid())
        Fail("cannot make a temporary folder");
    for (const auto& [variable, folder] : {std::pair{"XDG_CONFIG_HOME", "config"}, std::pair{"XDG_CACHE_HOME", "cache"},
                                           std::pair{"XDG_DATA_HOME", "data"}}) {
        const QString path = home.filePath(QString::fromLatin1(folder));
        QDir().mkpath(path);
        qputenv(variable, QFile::encodeName(path));
    }
    // A cache kept from one child to the next (the archive's catalogue, for opening a folder again).
    if (const QByteArray cache = qgetenv("ZELM_BENCH_CACHE"); !cache.isEmpty())
        qputenv("XDG_CACHE_HOME", cache);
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
    zelm::ui::ZelmApplication app(qtArgc, argv);
    AppClock().start();
    window::SetRunChoices(tokyo);
    return RunScenario(scenario, files, outDir);
}

// ---- The parent ---------------------------------------------------------------------------

// The stall probe, built once into a temporary folder: the folder for QT_PLUGIN_PATH.
std::string BuildProbe(const std::string& into)
{
    const char* env = std::getenv("ZELM_STALLPROBE");
    const std::string source = env != nullptr && *env != '\0' ? env : ZELM_SOURCE_DIR "/../shared/tools/stallprobe";
    const zelm::test::ProcessResult built = zelm::test::ChildProcess({"/bin/sh", source + "/build.sh", into}).Run();
    if (built.status != 0 || !QFile::exists(QString::fromStdString(into + "/generic/libstallprobe.so")))
        Fail("cannot build the stall probe from " + source + " (ZELM_STALLPROBE names its folder): " + built.err);
    return into;
}

// A stretch the probe saw: when it began (application clock), how long, the GUI thread's CPU in it.
struct Gap {
    double start, wall, cpu;
};

struct ProbeReport {
    double longestWall = 0, longestCpu = 0;
    std::vector<Gap> gaps;  // over 30 ms
};

ProbeReport ReadProbe(const std::string& path)
{
    std::ifstream in(path);
    ProbeReport report;
    double over = 0, ticks = 0;
    if (!(in >> report.longestWall >> over >> ticks >> report.longestCpu))
        Fail("the stall probe wrote nothing to " + path + ": was it loaded?");
    Gap g{};
    while (in >> g.start >> g.wall >> g.cpu)
        report.gaps.push_back(g);
    return report;
}

// What one child measured.
struct Measured {
    std::map<std::string, Step> steps;
    ProbeReport probe;
    double childCpuMs = 0;  // the whole process, from wait4
    long peakKib = 0;
    std::string extra;      // other lines the child printed
};

// The longest stretch of a step, wall and the GUI thread's CPU in it; stretches under 30 ms are
// not listed by the probe, so a step without one reports under 30.
std::pair<double, double> StepStall(const Measured& m, const std::string& step)
{
    const Step& s = m.steps.at(step);
    double wall = 0, cpu = 0;
    for (const Gap& g : m.probe.gaps) {
        // A stretch began at the tick before the step's action, at most one 5 ms period before.
        if (g.start >= s.start - 6 && g.start <= s.end) {
            wall = std::max(wall, g.wall);
            cpu = std::max(cpu, g.cpu);
        }
    }
    return {wall, cpu};
}

struct Runner {
    std::string self, probeDir, work;
    std::string cache;  // when set, the children's cache folder (kept between them)
    int serial = 0;
    std::string said;  // what the children said besides their steps (rows kept, files written)

    Measured Run(const std::string& scenario, bool tokyo, const std::string& folder)
    {
        const std::string tag = std::to_string(++serial);
        const std::string out = work + "/probe-" + tag + ".txt";
        const std::string exportDir = work + "/export-" + tag;
        QDir().mkpath(QString::fromStdString(exportDir));
        std::vector<std::string> argv{self, "--child", scenario, tokyo ? "tokyo" : "recorded", exportDir};
        argv.push_back(folder);
        zelm::test::ChildProcess child(argv);
        child.Env("QT_PLUGIN_PATH=" + probeDir).Env("QT_QPA_GENERIC_PLUGINS=stallprobe").Env("STALLPROBE_OUT=" + out);
        if (!cache.empty())
            child.Env("ZELM_BENCH_CACHE=" + cache);
        const zelm::test::ProcessResult run = child.Run();
        if (run.status != 0)
            Fail("the child (" + scenario + ") failed with status " + std::to_string(run.status) + ": " + run.err);
        Measured m;
        std::istringstream lines(run.out);
        std::string line;
        while (std::getline(lines, line)) {
            std::istringstream fields(line);
            std::string kind;
            fields >> kind;
            if (kind == "step") {
                Step s;
                fields >> s.name >> s.start >> s.end >> s.cpu;
                m.steps[s.name] = s;
            } else {
                m.extra += line + "\n";
            }
        }
        m.probe = ReadProbe(out);
        const auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
        m.childCpuMs = ms(run.usage.ru_utime) + ms(run.usage.ru_stime);
        m.peakKib = run.usage.ru_maxrss;
        QDir(QString::fromStdString(exportDir)).removeRecursively();
        return m;
    }

    // The median over `runs` children of each figure `figures` takes from one.
    std::vector<double> Medians(int runs, const std::string& scenario, bool tokyo, const std::string& folder,
                                const std::function<std::vector<double>(const Measured&)>& figures)
    {
        std::vector<std::vector<double>> all;
        for (int r = 0; r < runs; ++r) {
            const Measured m = Run(scenario, tokyo, folder);
            if (!m.extra.empty() && r == 0)
                said += "  " + scenario + " " + folder.substr(folder.rfind('/') + 1) + ": " + m.extra;
            const std::vector<double> f = figures(m);
            if (all.empty())
                all.resize(f.size());
            for (std::size_t i = 0; i < f.size(); ++i)
                all[i].push_back(f[i]);
        }
        std::vector<double> medians;
        for (const std::vector<double>& v : all)
            medians.push_back(Median(v));
        return medians;
    }
};

// The table: figure, value, goal, met.
void Row(const std::string& figure, const std::string& value, const std::string& goal = "", std::optional<bool> met = {})
{
    std::printf("%-60s %16s  %-28s %s\n", figure.c_str(), value.c_str(), goal.c_str(),
                met ? (*met ? "yes" : "NO") : "");
    std::fflush(stdout);
}

std::string Format(const char* format, double value)
{
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

constexpr double kStretchGoalMs = 100;

// Rows for a step's longest stretch: the GUI thread's CPU in it, its work, and its wall time, which
// adds what it waited for (a lock, a pool, the disk) and, on a busy machine, the time it was not
// scheduled: the second goal holds on a quiet machine only.
void StallRows(const std::string& what, double wall, double cpu)
{
    const std::string cpuText = cpu < 30 && wall < 30 ? "< 30 ms" : Format("%.0f ms", cpu);
    Row(what + ": longest GUI stretch, CPU", cpuText, "<= 100 ms", cpu <= kStretchGoalMs);
    Row(what + ": longest GUI stretch, wall", wall < 30 ? "< 30 ms" : Format("%.0f ms", wall), "<= 100 ms, quiet machine",
        wall <= kStretchGoalMs);
}

}  // namespace

int main(int argc, char** argv)
{
    zelm::bench::AskTilesOnlyOfThisMachine();
    if (argc >= 2 && std::string(argv[1]) == "--child")
        return RunChild(argc, argv);
    if (argc == 3 && std::string(argv[1]) == "--write-inputs") {
        WriteInputs(argv[2]);
        return 0;
    }
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1;
    std::vector<std::string> only(argv + std::min(argc, 2), argv + argc);
    const auto wanted = [&only](const char* scenario) {
        return only.empty() || std::find(only.begin(), only.end(), scenario) != only.end();
    };

    QTemporaryDir dir;
    if (!dir.isValid())
        Fail("cannot make a temporary folder");
    Runner runner;
    runner.work = QFile::encodeName(dir.path()).toStdString();
    runner.probeDir = BuildProbe(runner.work + "/stallprobe");
    char selfPath[4096];
    const ssize_t n = ::readlink("/proc/self/exe", selfPath, sizeof selfPath - 1);
    if (n <= 0)
        Fail("cannot find this program");
    runner.self.assign(selfPath, static_cast<std::size_t>(n));
    const Inputs inputs = WriteInputs(runner.work + "/inputs");

    std::printf("the map window, %d fresh process(es) per figure (medians); stretches measured by the stall probe\n", runs);
    Row("figure", "value", "goal", {});
    Row(std::string(60, '-'), std::string(16, '-'), std::string(28, '-'), {});

    // Opening 400 tracks of 2,000 points, as recorded and in the Tokyo datum.
    if (wanted("open")) {
    const auto openFigures = [](const Measured& m) {
        const auto stall = StepStall(m, "open");
        return std::vector<double>{m.childCpuMs, stall.first, stall.second, m.steps.at("open").end - m.steps.at("open").start};
    };
    const std::vector<double> recorded = runner.Medians(runs, "open", false, inputs.long400, openFigures);
    const std::vector<double> tokyo = runner.Medians(runs, "open", true, inputs.long400, openFigures);
    Row("open 400 x 2,000 points, recorded: process CPU", Format("%.2f s", recorded[0] / 1000));
    Row("open 400 x 2,000 points, recorded: until idle", Format("%.2f s", recorded[3] / 1000));
    StallRows("open 400, recorded", recorded[1], recorded[2]);
    Row("open 400 x 2,000 points, Tokyo: process CPU", Format("%.2f s", tokyo[0] / 1000));
    Row("open 400 x 2,000 points, Tokyo: until idle", Format("%.2f s", tokyo[3] / 1000));
    StallRows("open 400, Tokyo", tokyo[1], tokyo[2]);
    const double ratio = tokyo[0] / recorded[0];
    Row("open 400: Tokyo CPU / recorded CPU", Format("%.2f", ratio), "<= 2.5", ratio <= 2.5);
    }

    // 10,000 tracks: opened, their datum switched, the rows filtered and sorted.
    if (wanted("many")) {
    const std::vector<double> many = runner.Medians(runs, "many", false, inputs.small10k, [](const Measured& m) {
        std::vector<double> f{m.childCpuMs, static_cast<double>(m.peakKib)};
        for (const char* step : {"open", "datum", "filter", "unfilter", "sort"}) {
            const auto stall = StepStall(m, step);
            f.push_back(stall.first);
            f.push_back(stall.second);
            f.push_back(m.steps.at(step).end - m.steps.at(step).start);
        }
        return f;
    });
    Row("open 10,000 x 50-200 points: until idle", Format("%.2f s", many[4] / 1000));
    Row("10,000 tracks: peak resident memory", Format("%.0f MiB", many[1] / 1024));
    StallRows("open 10,000", many[2], many[3]);
    Row("switch the datum of 10,000: until idle", Format("%.2f s", many[7] / 1000));
    StallRows("switch the datum of 10,000", many[5], many[6]);
    StallRows("filter 10,000 rows, typed key by key", many[8], many[9]);
    StallRows("clear the filter of 10,000 rows", many[11], many[12]);
    StallRows("sort 10,000 rows by name", many[14], many[15]);
    }

    // Exporting 600 tracks, one file each.
    if (wanted("export")) {
    const std::vector<double> exported = runner.Medians(runs, "export", false, inputs.export600, [](const Measured& m) {
        const auto stall = StepStall(m, "export");
        return std::vector<double>{stall.first, stall.second, m.steps.at("export").end - m.steps.at("export").start};
    });
    Row("export 600 tracks, one GPX each: until idle", Format("%.2f s", exported[2] / 1000));
    StallRows("export 600 tracks", exported[0], exported[1]);
    }

    // Editing one track of 65,535 points.
    if (wanted("edit")) {
        const char* const kEditSteps[] = {"pick", "delete", "undo", "redo", "split", "undo-split", "gaps",
                                          "undo-gaps", "reverse", "cleanup", "apply", "save"};
        const std::vector<double> edit = runner.Medians(runs, "edit", false, inputs.long1, [&](const Measured& m) {
            std::vector<double> f;
            for (const char* step : kEditSteps) {
                const auto stall = StepStall(m, step);
                f.push_back(stall.first);
                f.push_back(stall.second);
            }
            return f;
        });
        for (std::size_t i = 0; i < std::size(kEditSteps); ++i)
            StallRows(std::string("edit 65,535 points: ") + kEditSteps[i], edit[2 * i], edit[2 * i + 1]);
    }

    // Adding tracks is linear: the time to open N tracks against N, compared in processor time,
    // which other programs on the machine disturb less than the wall time.
    if (wanted("linear")) {
    std::vector<double> times;
    for (const int count : {1000, 2000, 4000}) {
        const std::vector<double> f = runner.Medians(runs, "open", false, inputs.linear.at(count), [](const Measured& m) {
            return std::vector<double>{m.steps.at("open").end - m.steps.at("open").start, m.steps.at("open").cpu};
        });
        times.push_back(f[1]);
        Row("open " + std::to_string(count) + " tracks: process CPU (until idle)",
            Format("%.2f s", f[1] / 1000) + Format(" (%.2f s)", f[0] / 1000));
    }
    const double linear = (times[2] / 4000) / (times[0] / 1000);
    Row("open: CPU per track at 4,000 / at 1,000", Format("%.2f", linear), "<= 1.25 (linear)", linear <= 1.25);
    Row("open: CPU at 2,000 / 1,000 and 4,000 / 2,000",
        Format("%.2f", times[1] / times[0]) + Format(" %.2f", times[2] / times[1]), "2.0 each");
    }
    // An archive of 10,000 tracks: read whole, opened first through the catalogue, and again.
    if (wanted("reopen")) {
        const std::string archive = runner.work + "/inputs/reopen";
        WriteWalks(archive, 10000, [](int i) { return 200 + (i * 997) % 2801; }, 11);
        const auto figures = [](const Measured& m) {
            const auto stall = StepStall(m, "open");
            return std::vector<double>{m.childCpuMs, static_cast<double>(m.peakKib), stall.first, stall.second,
                                       m.steps.at("open").end - m.steps.at("open").start};
        };
        const std::vector<double> whole = runner.Medians(runs, "whole", false, archive, figures);
        std::vector<std::vector<double>> first(5), again(5);
        for (int r = 0; r < runs; ++r) {
            // Each run's first opening starts from no catalogue; its second opening uses it.
            runner.cache = runner.work + "/cache-" + std::to_string(r);
            QDir().mkpath(QString::fromStdString(runner.cache));
            const std::vector<double> f = figures(runner.Run("reopen", false, archive));
            const std::vector<double> a = figures(runner.Run("reopen", false, archive));
            for (std::size_t i = 0; i < f.size(); ++i) {
                first[i].push_back(f[i]);
                again[i].push_back(a[i]);
            }
            QDir(QString::fromStdString(runner.cache)).removeRecursively();
            runner.cache.clear();
        }
        const auto median = [](const std::vector<std::vector<double>>& all) {
            std::vector<double> m;
            for (const std::vector<double>& v : all)
                m.push_back(Median(v));
            return m;
        };
        const std::vector<double> f = median(first), a = median(again);
        Row("10,000 x 200-3,000 points, read whole: process CPU", Format("%.2f s", whole[0] / 1000));
        Row("10,000, read whole: peak resident memory", Format("%.0f MiB", whole[1] / 1024));
        StallRows("10,000, read whole", whole[2], whole[3]);
        Row("10,000, first opening (catalogue built): process CPU", Format("%.2f s", f[0] / 1000));
        Row("10,000, first opening: until idle", Format("%.2f s", f[4] / 1000));
        Row("10,000, first opening: peak resident memory", Format("%.0f MiB", f[1] / 1024), "<= 500 MB",
            f[1] * 1024 <= 500e6);
        StallRows("10,000, first opening", f[2], f[3]);
        Row("10,000, opened again: process CPU", Format("%.2f s", a[0] / 1000));
        Row("10,000, opened again: until idle", Format("%.2f s", a[4] / 1000));
        Row("10,000, opened again: peak resident memory", Format("%.0f MiB", a[1] / 1024), "<= 500 MB",
            a[1] * 1024 <= 500e6);
        StallRows("10,000, opened again", a[2], a[3]);
        const double ratio = a[0] / f[0];
        Row("10,000: CPU again / CPU first", Format("%.2f", ratio), "<= 0.3", ratio <= 0.3);
    }

    std::printf("\nthe children said (first run of each):\n%s", runner.said.c_str());
    return 0;
}
