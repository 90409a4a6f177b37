// The listing's speed: in process against the plain stdio reference, and zelm-list as a whole
// process against floor-list, the least a lister can do; GPX export against gpsbabel.
//
// Whole-process figures are CPU time (user + system) of each child as wait4() reports it, summed
// over many runs that alternate between the commands so that a busy machine weighs on all of
// them alike, and peak resident memory as peak-rss measures it. Inputs: the largest file a header can claim (the
// signature alone: 65535 points of 0xFF bytes) and a realistic 65535-point walk.
//
//   bench-listing [RUNS]   (RUNS per command and input, default 200)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/trc_fixture.h"
#include "bench/reference_listing.h"
#include "track/track_listing.h"

namespace {

namespace fs = std::filesystem;
using zelm::test::ChildProcess;
using zelm::test::ProcessResult;

[[noreturn]] void Fail(const std::string& why)
{
    std::fprintf(stderr, "bench-listing: %s\n", why.c_str());
    std::exit(1);
}

// A temporary folder with the inputs; removed with everything in it.
class Inputs {
public:
    Inputs()
    {
        std::string dir = (fs::temp_directory_path() / "zelm-bench-XXXXXX").string();
        if (::mkdtemp(dir.data()) == nullptr)
            Fail("cannot create a temporary directory");
        dir_ = dir;
        Write("max.trc", zelm::test::TrackBytes().Truncate(8).Bytes());  // the signature alone claims 65535 points
        WriteWalk();
    }
    ~Inputs()
    {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    Inputs(const Inputs&) = delete;
    Inputs& operator=(const Inputs&) = delete;

    std::string Path(const char* name) const { return (dir_ / name).string(); }

private:
    void Write(const char* name, const std::string& bytes) const
    {
        std::ofstream(Path(name), std::ios::binary) << bytes;
        if (fs::file_size(Path(name)) != bytes.size())
            Fail("cannot write " + Path(name));
    }

    // 65535 fixes of a long walk, a few metres apart, with the same points as CSV for gpsbabel.
    void WriteWalk() const
    {
        constexpr int kPoints = 65535;
        zelm::test::TrackBytes track;
        track.DateTime(2024, 5, 17, 6, 30, 0).Count(kPoints).Name("\x92\xb7\x82\xa2\x8e\x55\x95\xe0");  // "長い散歩"
        std::string csv = "lat,lon\n";
        double lat = 38.26015, lon = 140.88230, heading = 1.2;
        for (int i = 0; i < kPoints; ++i) {
            const std::uint32_t latUnits = zelm::test::UnitsOf(lat);
            const std::uint32_t lonUnits = zelm::test::UnitsOf(lon);
            track.Point(latUnits, lonUnits);
            char row[64];
            std::snprintf(row, sizeof row, "%.7f,%.7f\n", latUnits / 28800.0, lonUnits / 28800.0);
            csv += row;
            heading += 0.03 * std::sin(i / 7.0) + (i % 50 == 49 ? 1.0 : 0.0);
            lat += 0.000036 * std::cos(heading);
            lon += 0.000046 * std::sin(heading);
        }
        Write("walk.trc", track.Bytes());
        Write("walk.csv", csv);
    }

    fs::path dir_;
};

// CPU time of one command, summed over its runs.
struct Usage {
    double cpuSeconds = 0;
    int runs = 0;

    double MsPerRun() const { return runs ? cpuSeconds * 1e3 / runs : 0; }
};

double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; }

// Runs argv with standard output to outPath; fails unless it exits 0.
ProcessResult RunOnce(const std::vector<std::string>& argv, const std::string& outPath)
{
    ChildProcess child(argv);
    child.StdoutFile(outPath);
    ProcessResult run = child.Run();
    if (run.status != 0)
        Fail(argv[0] + " exited with status " + std::to_string(run.status) + ": " + run.err);
    return run;
}

void Add(Usage& usage, const ProcessResult& run)
{
    usage.cpuSeconds += Seconds(run.usage.ru_utime) + Seconds(run.usage.ru_stime);
    ++usage.runs;
}

std::string ReadWhole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs the commands in turn, `runs` times each, adding up what each costs.
std::vector<Usage> Measure(const std::vector<std::vector<std::string>>& commands, int runs, const std::string& outPath)
{
    std::vector<Usage> usage(commands.size());
    for (int r = 0; r < runs; ++r) {
        for (std::size_t c = 0; c < commands.size(); ++c)
            Add(usage[c], RunOnce(commands[c], outPath));
    }
    return usage;
}

const char* Verdict(bool met) { return met ? "met" : "MISSED"; }

// Peak resident memory of a command in KiB, measured by peak-rss (see there why not here).
long PeakKiB(const fs::path& bin, std::vector<std::string> argv)
{
    argv.insert(argv.begin(), (bin / "peak-rss").string());
    ChildProcess child(argv);
    child.StdoutFile("/dev/null");
    const ProcessResult run = child.Run();
    if (run.status != 0)
        Fail("peak-rss " + argv[1] + " exited with status " + std::to_string(run.status));
    // The command's own diagnostics come first; peak-rss's figure is the last line.
    const std::size_t start = run.err.find_last_of('\n', run.err.size() - 2);
    return std::atol(run.err.c_str() + (start == std::string::npos ? 0 : start + 1));
}

// zelm-list against floor-list for each input and encoding; returns whether every goal was met.
bool CompareWithFloor(const fs::path& bin, const Inputs& inputs, int runs)
{
    const std::string zelmList = (bin / "zelm-list").string();
    const std::string floorList = (bin / "floor-list").string();
    const std::string out = inputs.Path("out");
    bool met = true;
    std::printf("\nWhole process, CPU time (user + system) per run, %d runs each:\n", runs);
    std::printf("  %-22s %-6s %10s %10s %7s   goal <= 1.3x\n", "input", "enc.", "zelm-list", "floor", "ratio");
    long listingRss = 0;
    for (const char* input : {"max.trc", "walk.trc"}) {
        for (const std::string encoding : {"utf-8", "cp932"}) {
            const std::vector<std::string> ours = {zelmList, "--encoding=" + encoding, inputs.Path(input)};
            const std::vector<std::string> floor = {floorList, "--encoding=" + encoding, inputs.Path(input)};
            RunOnce(ours, out);
            const std::string expected = ReadWhole(out);
            RunOnce(floor, out);
            if (expected.size() < 65535 * 45 || ReadWhole(out) != expected)
                Fail("zelm-list and floor-list write different " + encoding + " listings of " + input);
            const std::vector<Usage> u = Measure({ours, floor}, runs, "/dev/null");
            const double ratio = u[0].MsPerRun() / u[1].MsPerRun();
            met &= ratio <= 1.3;
            listingRss = std::max(listingRss, PeakKiB(bin, ours));
            std::printf("  %-22s %-6s %7.3f ms %7.3f ms %6.2fx   %s\n", input, encoding.c_str(), u[0].MsPerRun(),
                        u[1].MsPerRun(), ratio, Verdict(ratio <= 1.3));
        }
    }
    const long version = PeakKiB(bin, {zelmList, "--version"});
    const long extra = listingRss - version;
    met &= extra <= 1024;
    std::printf("Peak memory: largest listing %ld KiB, --version %ld KiB: %+ld KiB (goal <= 1024 KiB more: %s)\n",
                listingRss, version, extra, Verdict(extra <= 1024));
    return met;
}

// GPX of the walk from zelm-list against gpsbabel given the same points as CSV.
bool CompareWithGpsbabel(const fs::path& bin, const Inputs& inputs, int runs)
{
    const char* gpsbabel = "/usr/bin/gpsbabel";
    if (::access(gpsbabel, X_OK) != 0) {
        std::printf("GPX export: gpsbabel not installed, not measured\n");
        return true;
    }
    const std::vector<std::string> ours = {(bin / "zelm-list").string(), "--format=gpx", inputs.Path("walk.trc")};
    const std::vector<std::string> theirs = {gpsbabel, "-i", "unicsv", "-f", inputs.Path("walk.csv"), "-o", "gpx",
                                             "-F", inputs.Path("babel.gpx")};
    const std::vector<Usage> u = Measure({ours, theirs}, std::max(1, runs / 10), inputs.Path("zelm.gpx"));
    const double ratio = u[1].MsPerRun() / u[0].MsPerRun();
    std::printf("GPX export of the walk, CPU per run: zelm-list %.3f ms, gpsbabel %.3f ms: %.1fx faster "
                "(goal >= 20x: %s)\n",
                u[0].MsPerRun(), u[1].MsPerRun(), ratio, Verdict(ratio >= 20));
    return ratio >= 20;
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    const Inputs inputs;
    const fs::path bin = fs::read_symlink("/proc/self/exe").parent_path();

    // In process: the listing against the reference written the straightforward way.
    const std::string max = inputs.Path("max.trc");
    if (zelm::track::ListTrackFile(max).EntryCount() != zelm::bench::ReferenceListing(max).size())
        Fail("ListTrackFile and the reference list different entries");
    benchmark::RegisterBenchmark("ListTrackFile/max", [&](benchmark::State& state) {
        for (auto _ : state)
            benchmark::DoNotOptimize(zelm::track::ListTrackFile(max));
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("ReferenceListing/max", [&](benchmark::State& state) {
        for (auto _ : state)
            benchmark::DoNotOptimize(zelm::bench::ReferenceListing(max));
    })->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    bool met = CompareWithFloor(bin, inputs, runs);
    met &= CompareWithGpsbabel(bin, inputs, runs);
    std::printf("%s\n", met ? "All goals met." : "Some goals MISSED.");
    return 0;
}
