// A folder opened again through the archive's catalogue: the track list filled (every row made
// and its line worked out for the map) from files read whole, against the first opening through
// the catalogue (which builds it) and the second (which lists from it). Each opening is a child
// process: its processor time (user + system) and its peak resident size.
//
// The list's own part only: no window is shown (bench-track-list times `zelm DIR` whole).
//   bench-reopen [FILES]        (default 600 files of 200 to 3,000 points)
#include <QCoreApplication>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_tracks.h"
#include "tests/support/child_process.h"
#include "tests/support/trc_fixture.h"
#include "ui/tracks/track_loader.h"
#include "ui/tracks/track_store.h"

using namespace zelm;

namespace {

[[noreturn]] void Fail(const std::string& why)
{
    std::fprintf(stderr, "bench-reopen: %s\n", why.c_str());
    std::exit(1);
}

// `count` walks of 200 to 3,000 points around Sendai, 60 a year from 1996, in DIR/<year>/.
void WriteArchive(const std::string& dir, int count)
{
    if (bench::WriteSendaiArchive(dir, count, 13, [](int i) { return 1996 + i / 60; }).empty())
        Fail("cannot write the archive in " + dir);
}

double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

struct Usage {
    double cpu = 0;   // seconds, user + system
    long peakKb = 0;  // peak resident size
};

Usage Child(const std::vector<std::string>& args)
{
    const test::ProcessResult run = test::ChildProcess(args).Run();
    if (run.status != 0)
        Fail("child failed: " + args[1] + " " + args[2] + ": " + run.err);
    return {Seconds(run.usage.ru_utime) + Seconds(run.usage.ru_stime), run.usage.ru_maxrss};
}

// The child's part: the folder loaded into a store, every row made and every line worked out.
int Open(int argc, char** argv, const std::string& dir, const std::string& catalogue, int count)
{
    QCoreApplication app(argc, argv);
    ui::TrackStore store;
    ui::TrackLoader loader(&store, nullptr);
    loader.SetCatalogue(catalogue);
    QSignalSpy idle(&loader, &ui::TrackLoader::Idle);
    loader.Open({dir});
    if (!idle.wait(600000))
        return 2;
    store.WaitForConversions();
    if (static_cast<int>(store.Count()) != count)
        return 3;
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 5 && std::string(argv[1]) == "open")
        return Open(argc, argv, argv[2], argv[3], std::atoi(argv[4]));
    const int count = argc > 1 ? std::atoi(argv[1]) : 600;
    if (count <= 0)
        Fail("usage: bench-reopen [FILES]");
    QTemporaryDir dir;
    if (!dir.isValid())
        Fail("no temporary folder");
    const std::string archive = dir.path().toStdString() + "/archive";
    const std::string catalogue = dir.path().toStdString() + "/catalogue.sqlite";
    WriteArchive(archive, count);
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string n = std::to_string(count);
    const Usage plain = Child({self, "open", archive, "", n});
    const Usage first = Child({self, "open", archive, catalogue, n});
    const Usage again = Child({self, "open", archive, catalogue, n});
    std::printf("%d files, the list filled (processor time, peak resident size):\n", count);
    std::printf("  every file read whole      %7.3f s  %7.1f MB\n", plain.cpu, static_cast<double>(plain.peakKb) / 1024);
    std::printf("  first, catalogue built     %7.3f s  %7.1f MB\n", first.cpu, static_cast<double>(first.peakKb) / 1024);
    std::printf("  again, from the catalogue  %7.3f s  %7.1f MB\n", again.cpu, static_cast<double>(again.peakKb) / 1024);
    std::printf("  again / first %.2f, again / read whole %.2f\n", again.cpu / first.cpu, again.cpu / plain.cpu);
    return 0;
}
