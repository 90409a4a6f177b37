// The archive's catalogue, as whole zelm-list processes on generated archives of 2,000 and
// 10,000 files (200 to 3,000 points each, in yearly folders):
// - the processor time (user + system) of `--format=summary` over the folder, of the first
//   search (the catalogue built from nothing) and of the same search asked again (goals: the
//   first at most the summary's, again at most 0.1 of it and under 50 ms);
// - how many files under the folder a search opens, asked again and after one file changed
//   (strace; goal: no more than it finds, plus a few; after a change, that file);
// - --output-dir against one document on a stream, wall time.
// With --broken (archives of 600, 3,000 and 10,000 files unless sizes follow): archives where 1% of
// the files are a logger left on a desk and 0.5% 65,535 points scattered over Japan; the same
// search asked again against listing every row of the catalogue (goal: at most 2 times).
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_timing.h"
#include "bench/bench_tracks.h"
#include "tests/support/child_process.h"
#include "tests/support/trc_fixture.h"

using namespace zelm;

namespace {

[[noreturn]] void Fail(const std::string& why)
{
    std::fprintf(stderr, "bench-catalogue: %s\n", why.c_str());
    std::exit(1);
}

// n walks of 200 to 3,000 points around Sendai, in DIR/<year>/.
void WriteArchive(const std::string& dir, int n)
{
    if (bench::WriteSendaiArchive(dir, n, 29, [n](int i) { return 1996 + i * 30 / n; }).empty())
        Fail("cannot write the archive in " + dir);
}

double Cpu(const rusage& u)
{
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Run {
    double cpu = 0;   // seconds
    double wall = 0;  // seconds
    std::string out;
};

Run RunList(const std::vector<std::string>& args, const std::string& cache, const std::string& stdoutFile = {})
{
    std::vector<std::string> argv{test::BinDir() + "/zelm-list"};
    argv.insert(argv.end(), args.begin(), args.end());
    test::ChildProcess child(argv);
    child.Env("XDG_CACHE_HOME=" + cache).Env("LC_ALL=C.UTF-8");
    if (!stdoutFile.empty())
        child.StdoutFile(stdoutFile);
    const auto start = bench::Clock::now();
    const test::ProcessResult r = child.Run();
    Run run;
    run.wall = bench::MillisecondsSince(start) / 1000;
    if (r.status != 0)
        Fail("zelm-list failed (" + std::to_string(r.status) + "): " + r.err);
    run.cpu = Cpu(r.usage);
    run.out = r.out;
    return run;
}

double MedianCpu(int runs, const std::function<Run()>& once)
{
    std::vector<double> cpu;
    for (int i = 0; i < runs; ++i)
        cpu.push_back(once().cpu);
    return bench::Median(cpu);
}

// How many distinct files under `dir` a search opens (strace), or -1 without strace.
int FilesOpened(const std::vector<std::string>& args, const std::string& cache, const std::string& dir,
                const std::string& scratch)
{
    const std::string strace = "/usr/bin/strace";
    if (::access(strace.c_str(), X_OK) != 0)
        return -1;
    const std::string log = scratch + "/strace.log";
    std::vector<std::string> argv{strace, "-f", "-qq", "-e", "trace=open,openat", "-o", log,
                                  test::BinDir() + "/zelm-list"};
    argv.insert(argv.end(), args.begin(), args.end());
    test::ChildProcess child(argv);
    child.Env("XDG_CACHE_HOME=" + cache);
    child.StdoutFile("/dev/null");
    if (child.Run().status != 0)
        Fail("strace of zelm-list failed");
    std::ifstream in(log);
    std::string line;
    std::vector<std::string> files;
    while (std::getline(in, line)) {
        const std::size_t at = line.find("\"" + dir + "/");
        if (at == std::string::npos || line.find("O_DIRECTORY") != std::string::npos || line.find("= -1") != std::string::npos)
            continue;
        files.push_back(line.substr(at + 1, line.find('"', at + 1) - at - 1));
    }
    std::sort(files.begin(), files.end());
    return static_cast<int>(std::unique(files.begin(), files.end()) - files.begin());
}

std::size_t Lines(const std::string& text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

void Measure(int n, const std::string& base, bool outputDir)
{
    const std::string dir = base + "/archive-" + std::to_string(n);
    const std::string cache = base + "/cache-" + std::to_string(n);
    std::filesystem::remove_all(dir);
    WriteArchive(dir, n);
    const std::vector<std::string> search{"--near=38.3,140.9,100", dir};
    std::printf("\n%d files:\n", n);

    const double summary = MedianCpu(3, [&] { return RunList({"--format=summary", dir}, cache, "/dev/null"); });
    std::printf("  zelm-list --format=summary DIR:       %8.1f ms processor time\n", summary * 1000);
    const double first = MedianCpu(3, [&] {
        std::filesystem::remove_all(cache);
        return RunList(search, cache);
    });
    std::printf("  first search (catalogue built):       %8.1f ms  (%.2f x summary; goal <= 1)\n", first * 1000, first / summary);
    const Run found = RunList(search, cache);
    const double again = MedianCpu(5, [&] { return RunList(search, cache); });
    std::printf("  the same search again:                %8.1f ms  (%.3f x summary; goal <= 0.1, < 50 ms) - %zu files found\n",
                again * 1000, again / summary, Lines(found.out));
    const double day = MedianCpu(5, [&] { return RunList({"--since=2010-01-01", "--until=2010-12-31", dir}, cache); });
    std::printf("  a year by date, again:                %8.1f ms\n", day * 1000);
    const int opened = FilesOpened(search, cache, dir, base);
    std::printf("  files under the folder opened by the search again: %d (found %zu)\n", opened, Lines(found.out));
    // One file changed: a point appended.
    {
        const std::string changed = dir + "/2000/" + [&] {
            for (const auto& e : std::filesystem::directory_iterator(dir + "/2000"))
                return e.path().filename().string();
            return std::string();
        }();
        std::string bytes;
        {
            std::ifstream in(changed, std::ios::binary);
            bytes.assign(std::istreambuf_iterator<char>(in), {});
        }
        bytes.append("\x00\x10\x00\x00\x40\x00\x00\x00", 8);
        bytes[34] = static_cast<char>(((bytes.size() - 144) / 8) >> 8);
        bytes[35] = static_cast<char>((bytes.size() - 144) / 8);
        test::WriteTrackFile(changed, bytes);
        std::printf("  after one file changed, files opened: %d (goal: 1 read again)\n", FilesOpened(search, cache, dir, base));
    }
    if (outputDir) {
        const std::string out = base + "/out-" + std::to_string(n);
        std::filesystem::remove_all(out);
        std::filesystem::create_directories(out);
        const Run each = RunList({"--format=gpx", "--output-dir=" + out, dir}, cache);
        const Run one = RunList({"--format=gpx", dir}, cache, base + "/all.gpx");
        std::printf("  --format=gpx --output-dir: %.2f s wall, %.2f s processor; one document to a file: %.2f s wall, %.2f s processor\n",
                    each.wall, each.cpu, one.wall, one.cpu);
        std::filesystem::remove_all(out);
        std::filesystem::remove(base + "/all.gpx");
    }
    std::filesystem::remove_all(dir);
    std::filesystem::remove_all(cache);
}

// An archive as a logger's owner keeps it, with what broken loggers write among it: n files of
// which 1% a logger left on a desk (200 to 3,000 points within a few metres), 0.5% 65,535 points
// scattered at random over Japan (a fix gone wrong) and the rest walks of 200 to 3,000 points
// around Sendai.
void WriteBrokenArchive(const std::string& dir, int n)
{
    std::mt19937 random(34);
    std::filesystem::create_directories(dir);
    for (int i = 0; i < n; ++i) {
        test::TrackBytes bytes;
        bytes.Name("track " + std::to_string(i)).DateTime(1996 + i * 30 / n, 1 + i % 12, 1 + i % 28, 9, i % 60, 0);
        std::uniform_real_distribution<double> unit(0, 1);
        if (i % 200 == 100) {
            for (int k = 0; k < 65535; ++k)
                bytes.PointAt(31 + 14 * unit(random), 129 + 17 * unit(random));
        } else if (i % 100 == 50) {
            const int points = 200 + static_cast<int>(random() % 2801);
            const double lat = 35 + 5 * unit(random), lon = 135 + 5 * unit(random);
            for (int k = 0; k < points; ++k)
                bytes.PointAt(lat + 0.00003 * unit(random), lon + 0.00003 * unit(random));
        } else {
            const int points = 200 + static_cast<int>(random() % 2801);
            double lat = 38.2 + 0.002 * static_cast<double>(random() % 100);
            double lon = 140.8 + 0.002 * static_cast<double>(random() % 100);
            for (int k = 0; k < points; ++k) {
                lat += 0.00004 * (static_cast<double>(random() % 201) - 100) / 100;
                lon += 0.00005 * (static_cast<double>(random() % 201) - 90) / 100;
                bytes.PointAt(lat, lon);
            }
        }
        char name[32];
        std::snprintf(name, sizeof name, "/%05d.trc", i);
        if (!test::WriteTrackFile(dir + name, bytes.CountRecords().Bytes()))
            Fail("cannot write the archive in " + dir);
    }
}

// `--near` asked again over an archive with broken loggers' files, against listing every row of
// the catalogue with the sqlite3 shell (goal: at most 2 times that).
void MeasureBroken(int n, const std::string& base)
{
    const std::string dir = base + "/broken-" + std::to_string(n);
    const std::string cache = base + "/cache-broken-" + std::to_string(n);
    std::filesystem::remove_all(dir);
    std::filesystem::remove_all(cache);
    WriteBrokenArchive(dir, n);
    const std::vector<std::string> search{"--near=38.3,140.9,100", dir};
    const Run first = RunList(search, cache);
    const double again = MedianCpu(5, [&] { return RunList(search, cache); });
    const std::string db = cache + "/zelm/catalogue.sqlite";
    const double list = MedianCpu(5, [&] {
        test::ChildProcess child({"/usr/bin/sqlite3", db, "SELECT * FROM files"});
        child.StdoutFile("/dev/null");
        const test::ProcessResult r = child.Run();
        if (r.status != 0)
            Fail("sqlite3 failed: " + r.err);
        return Run{Cpu(r.usage), 0, {}};
    });
    std::printf("%6d files: first search %8.1f ms; again %7.1f ms; sqlite3 'SELECT * FROM files' %6.1f ms "
                "(again / list %.2f; goal <= 2) - %zu found, catalogue %.1f MB\n",
                n, first.cpu * 1000, again * 1000, list * 1000, again / list, Lines(first.out),
                static_cast<double>(std::filesystem::file_size(db)) / 1e6);
    // BENCH_CATALOGUE_KEEP set: the archive and its catalogue stay, to profile the search on them.
    if (std::getenv("BENCH_CATALOGUE_KEEP") != nullptr) {
        std::printf("  kept: %s and %s\n", dir.c_str(), cache.c_str());
        return;
    }
    std::filesystem::remove_all(dir);
    std::filesystem::remove_all(cache);
}

}  // namespace

int main(int argc, char** argv)
{
    zelm::bench::AskTilesOnlyOfThisMachine();
    if (argc == 4 && std::string(argv[1]) == "--write") {
        WriteArchive(argv[2], std::atoi(argv[3]));
        return 0;
    }
    const bool broken = argc > 1 && std::string(argv[1]) == "--broken";
    std::vector<int> sizes;
    for (int i = broken ? 2 : 1; i < argc; ++i)
        sizes.push_back(std::atoi(argv[i]));
    if (broken && sizes.empty())
        sizes = {600, 3000, 10000};
    if (sizes.empty())
        sizes = {2000, 10000};
    const char* tmp = std::getenv("TMPDIR");
    const std::string base = std::string(tmp ? tmp : "/tmp") + "/bench-catalogue-" + std::to_string(::getpid());
    std::filesystem::create_directories(base);
    std::printf("zelm-list and the archive's catalogue (processor time: user + system, medians)\n");
    for (const int n : sizes) {
        if (broken)
            MeasureBroken(n, base);
        else
            Measure(n, base, true);
    }
    if (std::getenv("BENCH_CATALOGUE_KEEP") == nullptr)
        std::filesystem::remove_all(base);
    return 0;
}
