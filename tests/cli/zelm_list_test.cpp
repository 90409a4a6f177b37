// zelm-list run as a process: options, standard input, failures, warnings, terminals and pipes.
// What each format contains is tested on the writers; here it is the wiring around them.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <map>
#include <set>
#include <sstream>

#include <cerrno>
#include <clocale>
#include <locale.h>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <chrono>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tests/support/child_process.h"
#include "track/cp932.h"
#include "tests/support/test_files.h"
#include "track/track_listing.h"

namespace zelm {
namespace {

using test::ChildProcess;
using test::ProcessResult;
using test::ReadFile;
using test::TempDir;
using test::TrackBytes;
using test::Utf8ToCp932;
using test::Sample;
using test::WithBinary;

using Args = std::vector<std::string>;

std::string Binary() { return test::BinDir() + "/zelm-list"; }

// The state /proc gives a process: 'R' running, 'S' asleep waiting for something, 'Z' ended but
// not yet waited for; '?' when it cannot be read (the process is gone).
char StateOf(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line) || line.rfind(") ") == std::string::npos)
        return '?';
    return line[line.rfind(") ") + 2];
}

// The bytes waiting in a pipe, through either of its ends.
int BytesIn(int fd)
{
    int n = -1;
    return ::ioctl(fd, FIONREAD, &n) == 0 ? n : -1;
}

// Whether `done` comes to hold within `ms`, asked every millisecond.
bool Eventually(const std::function<bool()>& done, int ms = 20000)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Runs zelm-list in English, whatever the language of the session running the tests.
ProcessResult RunList(const Args& args) { return ChildProcess(WithBinary(args)).Env("LC_ALL=C.UTF-8").Run(); }

std::string Listing(const std::string& path) { return track::ListTrackFile(path).text; }

const std::string kTruncatedWarning = ": the file ends before its last point; the missing bytes read as 0xFF\n";

// A small track whose data name holds what a terminal would obey: a screen clear, an OSC 52
// clipboard write (ended by BEL) and a carriage return.
std::string HostileTrack()
{
    return TrackBytes()
        .DateTime({0x20, 0x24, 0x01, 0x02, 0x03, 0x04, 0x05})
        .Count(1)
        .Name("\x1b[2J\x1b]52;c;SGk=\x07\rx")
        .Point(0x0FAF14, 0x3D6AD0)
        .Bytes();
}

TEST(ZelmList, ListingIsTheWindowsListingInEitherEncoding)
{
    const struct {
        const char* sample;
        bool truncated;
    } cases[] = {
        {"sendai-walk.trc", false}, {"empty.trc", false}, {"truncated.trc", true}, {"signature-only.trc", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sample);
        const std::string path = Sample(c.sample);
        const std::string warning = c.truncated ? "zelm-list: " + path + kTruncatedWarning : "";
        const ProcessResult cp932 = RunList({"--encoding=cp932", path});
        EXPECT_EQ(cp932.status, 0);
        EXPECT_EQ(cp932.out, Listing(path));
        EXPECT_EQ(cp932.err, warning);
        const ProcessResult utf8 = RunList({path});
        EXPECT_EQ(utf8.status, 0);
        EXPECT_EQ(utf8.out, track::Cp932ToUtf8(Listing(path)));
        EXPECT_EQ(utf8.err, warning);
    }
    EXPECT_NE(RunList({Sample("sendai-walk.trc")}).out.find("データ名称  仙台駅から定禅寺通り\n軌　跡　数   320\n"),
              std::string::npos);
}

TEST(ZelmList, CommandLineErrorsAreUsageErrors)
{
    const struct {
        Args args;
        const char* says;
    } cases[] = {
        {{}, "no FILE given"},
        {{"-x", "a.trc"}, "unknown option '-x'"},
        {{"--frobnicate", "a.trc"}, "unknown option '--frobnicate'"},
        {{"--encoding=latin1", "a.trc"}, "unknown encoding 'latin1'"},
        {{"a.trc", "--encoding"}, "option '--encoding' needs a value"},
        {{"--format=tiff", "a.trc"}, "unknown format 'tiff'"},
        {{"--format=gpx", "--encoding=cp932", "a.trc"}, "--encoding applies only to"},
        {{"--format=kml", "--encoding=utf-8", "a.trc"}, "--encoding applies only to"},
        {{"--datum=tokyo", "a.trc"}, "--datum does not apply to the listing"},
        {{"--format=listing", "--utc-offset=+09:00", "a.trc"}, "--utc-offset does not apply to the listing"},
        {{"--format=gpx", "--datum=osgb36", "a.trc"}, "unknown datum 'osgb36'"},
        {{"--format=gpx", "--utc-offset=9", "a.trc"}, "malformed UTC offset '9'"},
        {{"--format=gpx", "--utc-offset=+24:00", "a.trc"}, "malformed UTC offset '+24:00'"},
        {{"--format=csv", "--utc-offset=+09:60", "a.trc"}, "malformed UTC offset"},
        {{"--format=gpx", "--size=800x600", "a.trc"}, "--size applies only to the pictures, --format=svg and --format=png"},
        {{"--format=csv", "--map=osm", "a.trc"}, "--map applies only to the pictures, --format=svg, --format=png and --format=pdf"},
        {{"--list-maps", "a.trc"}, "--list-maps takes no FILE and no other option"},
        {{"--list-maps", "--full"}, "--list-maps takes no FILE and no other option"},
        {{"--format=gpx", "--full", "a.trc"}, "--full applies only to --format=html"},
        {{"--full", "a.trc"}, "--full applies only to --format=html"},
        {{"--format=html", "--size=800x600", "a.trc"}, "--size applies only to the pictures"},
        {{"--list-maps", "--output-dir=maps"}, "--list-maps takes no FILE and no other option"},
        {{"--format=png", "--map=../x", "a.trc"}, "malformed map id '../x' (zelm-list --list-maps lists them)"},
        {{"--format=svg", "--size=0x600", "a.trc"}, "malformed size '0x600'"},
        {{"--format=svg", "--size=800", "a.trc"}, "malformed size '800'"},
        {{"--format=svg", "--size=80x60x1", "a.trc"}, "malformed size"},
        {{"--format=\x1b[2J", "a.trc"}, "unknown format '\\x1b[2J'"},
        // A search filter given twice would read as "either" and took only the last.
        {{"--near=38,140", "--near=39,141", "a"}, "--near is given twice; a search takes one of each filter"},
        {{"--within=1,1,2,2", "--within=1,1,2,2", "a"}, "--within is given twice"},
        {{"--since=2026-10-01", "--since=2026-10-02", "a"}, "--since is given twice"},
        {{"--until=2026-10-01", "--until=2026-10-02", "a"}, "--until is given twice"},
        // An empty span of days, as an inverted box is.
        {{"--since=2026-10-05", "--until=2026-10-04", "a"}, "--since=2026-10-05 is after --until=2026-10-04: no track could match"},
        // Pictures drawn in pixels: at most 16384 a side and 8192x8192 in all.
        {{"--format=png", "--size=16385x10", "a.trc"}, "--size=16385x10 is larger than a picture drawn in pixels may be"},
        {{"--format=png", "--size=30000x30000", "a.trc"}, "--size=30000x30000 is larger than"},
        {{"--format=png", "--size=8193x8192", "a.trc"}, "--size=8193x8192 is larger than"},
        {{"--format=svg", "--map=none", "--size=16384x4097", "a.trc"}, "--size=16384x4097 is larger than"},
        // Maps on paper.
        {{"--format=gpx", "--scale=25000", "a.trc"}, "--scale, --paper, --margin, --pages and --map-tiles apply only to --format=pdf"},
        {{"--format=png", "--paper=A4", "a.trc"}, "--scale, --paper, --margin, --pages and --map-tiles apply only to --format=pdf"},
        {{"--format=pdf", "--scale=100", "a.trc"}, "malformed scale '100'"},
        {{"--format=pdf", "--scale=1:2x", "a.trc"}, "malformed scale '1:2x'"},
        {{"--format=pdf", "--paper=A6", "a.trc"}, "unknown paper 'A6'"},
        {{"--format=pdf", "--paper=A4,upside-down", "a.trc"}, "unknown paper 'A4,upside-down'"},
        {{"--format=pdf", "--margin=-1", "a.trc"}, "malformed margin '-1'"},
        {{"--format=pdf", "--paper=A5", "--margin=40", "a.trc"}, "--margin=40 leaves no room for the map on that paper"},
        {{"--format=pdf", "--pages=spiral", "a.trc"}, "unknown page layout 'spiral' (route or grid)"},
        {{"--format=pdf", "--map-tiles=0", "a.trc"}, "malformed tile count '0'"},
        {{"--format=pdf", "--size=800x600", "a.trc"}, "--size applies only to the pictures"},
        {{"--format=pdf", "--drop=dups", "a.trc"}, "--points, --drop, --join, --split and --name do not apply"},
        {{"-0", "a.trc"}, "-0 applies only to the paths a search prints"},
        {{"--print0", "--format=gpx", "--near=38,140", "a"}, "-0 applies only to the paths a search prints"},
    };
    for (const auto& c : cases) {
        const ProcessResult run = RunList(c.args);
        SCOPED_TRACE(c.says);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find(std::string("zelm-list: ") + c.says), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("usage: zelm-list [--format=FORMAT]"), std::string::npos) << run.err;
    }
}

TEST(ZelmList, OptionsTakenByTheFormatsTheyApplyTo)
{
    const std::string walk = Sample("sendai-walk.trc");
    const struct {
        Args args;
        const char* startsWith;
    } cases[] = {
        {{"--format", "listing", walk}, "=====ファイルヘッダ情報"},
        {{"--format=gpx", "--datum=wgs84", "--utc-offset=-05:30", walk}, "<?xml"},
        {{"--format=kml", walk, "--utc-offset", "+00:00"}, "<?xml"},
        {{"--format=geojson", walk}, "{"},
        {{"--format=csv", walk}, "name,"},
        {{"--format=summary", "--encoding=utf-8", walk}, ""},
        {{"--format=svg", "--size=320x200", walk}, "<?xml"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        const ProcessResult run = RunList(c.args);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
        EXPECT_FALSE(run.out.empty());
        EXPECT_TRUE(run.out.starts_with(c.startsWith)) << run.out.substr(0, 80);
    }
    // The largest sizes taken: a PNG of 8192x8192 pixels or 16384x4096 is checked, not refused,
    // and an SVG without a map is no picture in pixels.
    for (const Args& args : {Args{"--format=png", "--size=8192x8192", "--output-dir=/nonexistent", walk},
                             Args{"--format=png", "--size=16384x4096", "--output-dir=/nonexistent", walk}}) {
        const ProcessResult run = RunList(args);
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_NE(run.err.find("cannot write into this folder"), std::string::npos) << run.err;
    }
    EXPECT_NE(RunList({"--format=svg", "--size=50000x200", walk}).out.find("width=\"50000\""), std::string::npos);
    // The summary in Shift-JIS is the UTF-8 summary converted; the picture takes the size asked.
    EXPECT_EQ(RunList({"--format=summary", "--encoding=cp932", walk}).out, Utf8ToCp932(RunList({"--format=summary", walk}).out));
    EXPECT_NE(RunList({"--format=svg", "--size=320x200", walk}).out.find("width=\"320\""), std::string::npos);
}

TEST(ZelmList, SearchPathsAreOneEscapedLineEachOrTheirBytesEndedByNul)
{
    TempDir dir;
    TempDir cache;
    const std::string root = dir.Path().string();
    const std::string track =
        TrackBytes().DateTime(2026, 10, 3, 9, 0, 0).Name("p").PointAt(38.2601, 140.8824).CountRecords().Bytes();
    // A folder "x\n" holding "passwd" once printed as two lines, ".../x" and "/passwd".
    std::filesystem::create_directories(dir.Path() / "x\n");
    dir.Write("x\n/passwd", track);
    // A tab, a backslash and a byte that is not UTF-8; and a name that needs nothing.
    dir.Write("a\t\\\xff.trc", track);
    dir.Write("b c.trc", track);
    const auto run = [&](const Args& args) {
        return ChildProcess(WithBinary(args)).Env("LC_ALL=C.UTF-8").Env("XDG_CACHE_HOME=" + cache.Path().string()).Run();
    };
    const ProcessResult lines = run({"--near=38.2601,140.8824", root});
    EXPECT_EQ(lines.status, 0) << lines.err;
    EXPECT_EQ(lines.out, root + "/a\\t\\\\\\xff.trc\n" + root + "/b c.trc\n" + root + "/x\\n/passwd\n");
    EXPECT_EQ(lines.err, "");
    const std::string nul(1, '\0');
    for (const char* flag : {"-0", "--print0"}) {
        SCOPED_TRACE(flag);
        const ProcessResult raw = run({flag, "--near=38.2601,140.8824", root});
        EXPECT_EQ(raw.status, 0) << raw.err;
        EXPECT_EQ(raw.out, root + "/a\t\\\xff.trc" + nul + root + "/b c.trc" + nul + root + "/x\n/passwd" + nul);
    }
}

TEST(ZelmList, FifosAndPipesAreReadAsInputs)
{
    std::signal(SIGPIPE, SIG_IGN);  // the writer below learns of the reader's end by EPIPE
    TempDir dir;
    const std::string walk = Sample("sendai-walk.trc");
    const std::string bytes = ReadFile(walk);
    const std::string gpx = RunList({"--format=gpx", walk}).out;
    ASSERT_NE(gpx.find("<trkpt"), std::string::npos);

    // A named FIFO with a writer, sending far more than the track: only what the header claims
    // is read.
    const std::string fifo = (dir.Path() / "walk.trc").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    const int writing = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);  // a writer, there at once
    ASSERT_GE(writing, 0);
    std::size_t sent = 0;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        const std::string endless = bytes + std::string(std::size_t{64} << 20, 'x');
        while (sent < endless.size() && !done) {
            const ssize_t n = ::write(writing, endless.data() + sent, std::min<std::size_t>(endless.size() - sent, 4096));
            if (n > 0)
                sent += static_cast<std::size_t>(n);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    const ProcessResult fromFifo = RunList({"--format=gpx", fifo});
    done = true;
    writer.join();
    ::close(writing);
    EXPECT_EQ(fromFifo.status, 0) << fromFifo.err;
    EXPECT_EQ(fromFifo.err, "");
    EXPECT_EQ(fromFifo.out, gpx);
    EXPECT_LT(sent, std::size_t{1} << 20) << "the reader stopped where the track ends";

    // A shell's <(...): /dev/fd/N, a pipe.
    const ProcessResult fromPipe =
        ChildProcess({"/bin/bash", "-c", "exec \"$0\" --format=gpx <(cat \"$1\")", Binary(), walk}).Env("LC_ALL=C.UTF-8").Run();
    EXPECT_EQ(fromPipe.status, 0) << fromPipe.err;
    EXPECT_EQ(fromPipe.err, "");
    EXPECT_EQ(fromPipe.out, gpx);
    // The listing too, which is streamed rather than read whole.
    const ProcessResult listed =
        ChildProcess({"/bin/bash", "-c", "exec \"$0\" <(cat \"$1\")", Binary(), walk}).Env("LC_ALL=C.UTF-8").Run();
    EXPECT_EQ(listed.out, RunList({walk}).out);
}

TEST(ZelmList, AJoinedListingStatesThePointsItLists)
{
    TempDir dir;
    TrackBytes many;
    many.DateTime(1998, 5, 3, 10, 20, 30).Name("many");
    for (int i = 0; i < 40000; ++i)
        many.Point(1000000 + static_cast<std::uint32_t>(i), 4000000);
    const std::string a = dir.Write("a.trc", many.CountRecords().Bytes());
    const std::string b = dir.Write("b.trc", many.Bytes());
    const ProcessResult joined = RunList({"--join", a, b});
    EXPECT_EQ(joined.status, 0) << joined.err;
    // 80000 entries, and the header says so rather than the 65535 a track file could count.
    EXPECT_NE(joined.out.find("軌　跡　数  80000\n"), std::string::npos) << joined.out.substr(0, 300);
    EXPECT_EQ(joined.out.substr(0, joined.out.find("[   1]")).find("65535"), std::string::npos);
    std::size_t entries = 0;
    for (std::size_t at = 0; (at = joined.out.find("\n[", at)) != std::string::npos; ++at)
        ++entries;
    EXPECT_EQ(entries, 80000u);
    EXPECT_NE(joined.out.find("\n[80000]"), std::string::npos);
    // One file's listing still states its header's count.
    EXPECT_NE(RunList({a}).out.find("軌　跡　数  40000\n"), std::string::npos);
}

TEST(ZelmList, StandardInputReadsLikeAFile)
{
    const std::string walk = Sample("sendai-walk.trc");
    const std::string bytes = ReadFile(walk);
    for (const Args& args : {Args{"--encoding=cp932"}, Args{"--format=gpx"}, Args{"--format=geojson"}}) {
        SCOPED_TRACE(args[0]);
        Args fromFile = args;
        fromFile.push_back(walk);
        Args fromStdin = args;
        fromStdin.push_back("-");
        // The data name, not the path, names the track, so the output is the same.
        const std::string expected = RunList(fromFile).out;
        const ProcessResult piped = ChildProcess(WithBinary(fromStdin)).StdinBytes(bytes).Run();
        EXPECT_EQ(piped.status, 0);
        EXPECT_EQ(piped.out, expected);
        const ProcessResult redirected = ChildProcess(WithBinary(fromStdin)).StdinFile(walk).Run();
        EXPECT_EQ(redirected.status, 0);
        EXPECT_EQ(redirected.out, expected);
    }
}

TEST(ZelmList, StandardInputIsReadOnlyAsFarAsTheHeaderClaims)
{
    // A pipe that holds far more than one point: zelm-list takes 152 bytes and ends.
    const std::string track = TrackBytes().Count(1).Point(28800, 28800).Bytes() + std::string(1 << 20, 'x');
    const ProcessResult run = ChildProcess(WithBinary({"--encoding=cp932", "-"})).StdinBytes(track).Run();
    EXPECT_EQ(run.status, 0);
    TempDir dir;
    EXPECT_EQ(run.out, Listing(dir.Write("t.trc", track)));
    // A second "-" reads on where the first stopped: here, in the bytes after the track.
    const ProcessResult twice = ChildProcess(WithBinary({"--encoding=cp932", "-", "-"})).StdinBytes(track).Run();
    EXPECT_EQ(twice.status, 1);
    EXPECT_EQ(twice.out, run.out);
    EXPECT_EQ(twice.err, "zelm-list: -: 軌跡データファイルのヘッダが違います \"xxxxxxxx\"\n");
}

TEST(ZelmList, NonBlockingStandardInputIsWaitedFor)
{
    const std::string bytes = ReadFile(Sample("sendai-walk.trc"));
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(::fcntl(fds[0], F_SETFL, O_NONBLOCK), 0);  // shared with the child's descriptor
    ChildProcess child(WithBinary({"--encoding=cp932", "-"}));
    child.StdinFd(fds[0]);
    ASSERT_TRUE(child.Start());
    ::close(fds[0]);
    // Half now, the rest once the child has taken it and waits on the empty pipe (one that gave
    // up on it would have ended instead).
    const std::size_t half = bytes.size() / 2;
    ASSERT_EQ(::write(fds[1], bytes.data(), half), static_cast<ssize_t>(half));
    EXPECT_TRUE(Eventually([&] { return BytesIn(fds[1]) == 0 && StateOf(child.Pid()) == 'S'; }))
        << BytesIn(fds[1]) << " bytes in the pipe, the child in state " << StateOf(child.Pid());
    ASSERT_EQ(::write(fds[1], bytes.data() + half, bytes.size() - half), static_cast<ssize_t>(bytes.size() - half));
    ::close(fds[1]);
    const ProcessResult run = child.Wait();
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, Listing(Sample("sendai-walk.trc")));
}

TEST(ZelmList, ReadErrorIsAFailureWithItsReason)
{
    // A directory as standard input opens, and then every read fails with EISDIR: a read error
    // that is not the end of the file, from a real system call.
    TempDir dir;
    for (const char* format : {"--format=listing", "--format=gpx"}) {
        SCOPED_TRACE(format);
        const ProcessResult run = ChildProcess(WithBinary({format, "-"})).StdinFile(dir.Path().string()).Run();
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "zelm-list: -: ファイルが読めません (Is a directory)\n");
    }
}

TEST(ZelmList, OpenFailuresGiveTheSystemsReason)
{
    TempDir dir;
    const std::string fifo = (dir.Path() / "fifo.trc").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string locked = dir.Write("locked.trc", TrackBytes().Count(0).Bytes());
    ::chmod(locked.c_str(), 0);
    struct Case {
        std::string path;
        std::string reason;
        std::string message = "ファイルが見つかりません";
    };
    std::vector<Case> cases = {
        {(dir.Path() / "missing.trc").string(), "No such file or directory"},
        {"", "No such file or directory"},
        // At once, without waiting for a writer; a FIFO that has one is read (FifosAndPipes...).
        {fifo, "Is a FIFO with no writer: nothing to read", "ファイルが読めません"},
        {"/dev/null", "Is a character device, not a regular file"},
        {(dir.Path() / "missing" / "x.trc").string(), "No such file or directory"},
        {locked + "/x.trc", "Not a directory"},
    };
    if (::geteuid() != 0)  // root reads a file whatever its mode
        cases.push_back({locked, "Permission denied"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const ProcessResult run = RunList({c.path});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "zelm-list: " + c.path + ": " + c.message + " (" + c.reason + ")\n");
    }
}

TEST(ZelmList, SeveralFilesMakeOneDocumentWithoutTheOnesThatFail)
{
    TempDir dir;
    const std::string walk = Sample("sendai-walk.trc");
    const std::string empty = Sample("empty.trc");
    const std::string zip = dir.Write("archive.zip", std::string("PK\x03\x04\x14\0\0\0", 8));
    const std::string missing = (dir.Path() / "missing.trc").string();
    const std::string failures = "zelm-list: " + missing + ": ファイルが見つかりません (No such file or directory)\n" +
                                 "zelm-list: " + zip + ": 軌跡データファイルのヘッダが違います \"PK\\x03\\x04\\x14\"\n";

    const ProcessResult listing = RunList({"--encoding=cp932", empty, missing, zip, walk});
    EXPECT_EQ(listing.status, 1);
    EXPECT_EQ(listing.out, Listing(empty) + Listing(walk));
    EXPECT_EQ(listing.err, failures);

    const ProcessResult gpx = RunList({"--format=gpx", empty, missing, zip, walk});
    EXPECT_EQ(gpx.status, 1);
    EXPECT_EQ(gpx.err, failures);
    const auto count = [](const std::string& text, const std::string& what) {
        std::size_t n = 0;
        for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count(gpx.out, "<gpx "), 1u);
    EXPECT_EQ(count(gpx.out, "<trk>"), 2u);
    EXPECT_LT(gpx.out.find("空の軌跡"), gpx.out.find("仙台駅から定禅寺通り"));
    EXPECT_TRUE(gpx.out.ends_with("</gpx>\n"));

    // One file that fails: nothing at all. Several that all fail: the frame, still a document.
    for (const char* format : {"--format=listing", "--format=gpx", "--format=geojson", "--format=csv"}) {
        SCOPED_TRACE(format);
        const ProcessResult one = RunList({format, zip});
        EXPECT_EQ(one.status, 1);
        EXPECT_EQ(one.out, "");
    }
    const ProcessResult none = RunList({"--format=gpx", zip, missing});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(count(none.out, "<gpx "), 1u);
    EXPECT_EQ(count(none.out, "<trk>"), 0u);
    EXPECT_TRUE(none.out.ends_with("</gpx>\n"));
}

TEST(ZelmList, WarnsOfTruncationAndOfPointsLeftOut)
{
    const std::string cut = Sample("truncated.trc");
    const std::string warning = "zelm-list: " + cut + kTruncatedWarning;
    // 29 records are missing whole; the 21st is cut inside and would show a point tens of km off.
    const std::string leftOut = "zelm-list: " + cut + ": 30 points are not positions on the Earth and are left out\n";
    // Two records written before the logger had a fix, then a short walk.
    test::TempDir dir;
    const std::string noFix = dir.Write("nofix.trc", test::TrackBytes()
                                                         .Count(4)
                                                         .Point(0, 0)
                                                         .Point(0, 0)
                                                         .Point(1026900, 4023000)
                                                         .Point(1026910, 4023010)
                                                         .Bytes());
    const struct {
        Args args;
        std::string err;
    } cases[] = {
        {{cut}, warning},  // the listing shows every record as stored: nothing is left out
        {{"--format=gpx", cut}, warning + leftOut},
        {{"--format=summary", cut}, warning + leftOut},
        {{"--format=csv", Sample("sendai-walk.trc")}, ""},
        {{"--format=kml", Sample("empty.trc")}, ""},
        {{"--format=geojson", noFix}, "zelm-list: " + noFix + ": 2 points have no fix (0, 0) and are left out\n"},
        {{noFix}, ""},  // the listing shows them as stored
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        const ProcessResult run = RunList(c.args);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, c.err);
        EXPECT_FALSE(run.out.empty());
    }
    // No format places a no-fix record at (0, 0), nor counts the walk from there: 49.72 m by
    //   echo "35.65625 139.6875 35.6565972 139.6878472" | geod +ellps=WGS84 -I -f "%.6f" -F "%.6f"
    for (const char* format : {"--format=gpx", "--format=kml", "--format=geojson", "--format=csv", "--format=summary"}) {
        const ProcessResult run = RunList({format, noFix});
        EXPECT_EQ(run.out.find("0.0000000"), std::string::npos) << format << "\n" << run.out;
    }
    EXPECT_NE(RunList({"--format=summary", noFix}).out.find("長さ: 0.050 km"), std::string::npos);
    // The same through a pipe, where no file size can tell where the data ends.
    for (const std::string& file : {cut, std::string("-")}) {
        const ProcessResult csv = ChildProcess(WithBinary({"--format=csv", file})).StdinBytes(ReadFile(cut)).Run();
        EXPECT_EQ(std::count(csv.out.begin(), csv.out.end(), '\n'), 21) << file;  // header and 20 rows
        EXPECT_NE(csv.out.find(",20,"), std::string::npos) << file;
        EXPECT_EQ(csv.out.find(",21,"), std::string::npos) << file;
    }
}

// The two ends of a pseudo-terminal in raw mode, so that what the program writes arrives as is.
class Pty {
public:
    Pty()
    {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
            return;
        slave_ = ::open(::ptsname(master_), O_RDWR | O_NOCTTY);
        termios mode{};
        if (slave_ >= 0 && ::tcgetattr(slave_, &mode) == 0) {
            ::cfmakeraw(&mode);
            ::tcsetattr(slave_, TCSANOW, &mode);
        }
    }
    ~Pty()
    {
        if (slave_ >= 0)
            ::close(slave_);
        if (master_ >= 0)
            ::close(master_);
    }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    bool Open() const { return slave_ >= 0; }
    int Terminal() const { return slave_; }

    // Everything written to the terminal so far.
    std::string Drain() const
    {
        std::string text;
        char buffer[4096];
        pollfd p{master_, POLLIN, 0};
        while (::poll(&p, 1, 200) > 0) {
            const ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n <= 0)
                break;
            text.append(buffer, static_cast<std::size_t>(n));
        }
        return text;
    }

private:
    int master_ = -1;
    int slave_ = -1;
};

TEST(ZelmList, TerminalSeesControlCharactersEscapedAPipeGetsThemExact)
{
    TempDir dir;
    const std::string path = dir.Write("hostile.trc", HostileTrack());
    const std::string raw = "\x1b[2J\x1b]52;c;SGk=\x07\rx";
    const std::string shown = "\\x1b[2J\\x1b]52;c;SGk=\\x07\\rx";
    // The summary is text for a person: its name has no control character even in a file.
    const std::string plain = "\uFFFD[2J\uFFFD]52;c;SGk=\uFFFD\uFFFDx";
    const std::string plainCp932 = "?[2J?]52;c;SGk=??x";
    const struct {
        Args args;
        std::string rawName;    // as written into a pipe
        std::string shownName;  // as a terminal is shown it
    } cases[] = {
        {{path}, raw, shown},
        {{"--encoding=cp932", path}, raw, shown},
        {{"--format=summary", path}, plain, plain},
        {{"--format=summary", "--encoding=cp932", path}, plainCp932, plainCp932},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        const ProcessResult piped = RunList(c.args);
        EXPECT_EQ(piped.status, 0);
        EXPECT_NE(piped.out.find(c.rawName), std::string::npos) << piped.out;

        Pty pty;
        ASSERT_TRUE(pty.Open());
        ChildProcess child(WithBinary(c.args));
        child.StdoutFd(pty.Terminal());
        const ProcessResult onTerminal = child.Run();
        const std::string seen = pty.Drain();
        EXPECT_EQ(onTerminal.status, 0);
        EXPECT_EQ(seen.find('\x1b'), std::string::npos) << seen;
        EXPECT_EQ(seen.find('\x07'), std::string::npos);
        EXPECT_EQ(seen.find('\r'), std::string::npos);
        EXPECT_NE(seen.find(c.shownName), std::string::npos) << seen;
        // Line feeds and the rest stay as they are: everything but the name reads the same.
        std::string expected = piped.out;
        if (const std::size_t at = expected.find(c.rawName); at != std::string::npos)
            expected.replace(at, c.rawName.size(), c.shownName);
        EXPECT_EQ(seen, expected);
    }
}

TEST(ZelmList, FullStandardOutputWaitsForTheReader)
{
    // A non-blocking pipe, read slowly: the writes that meet a full pipe wait instead of failing.
    const std::string path = Sample("signature-only.trc");
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(::fcntl(fds[1], F_SETFL, O_NONBLOCK), 0);
    ChildProcess child(WithBinary({"--encoding=cp932", path}));
    child.StdoutFd(fds[1]);
    ASSERT_TRUE(child.Start());
    ::close(fds[1]);
    // Read once the child waits on the full pipe (it reads its file and writes, nothing else
    // puts it to sleep), or has ended, which the checks below catch; read whatever came of it.
    EXPECT_TRUE(Eventually([&] {
        const char state = StateOf(child.Pid());
        return (state == 'S' && BytesIn(fds[0]) > 0) || state == 'Z' || state == '?';
    }));
    std::string out;
    char buffer[1 << 16];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) != 0;) {
        if (n > 0)
            out.append(buffer, static_cast<std::size_t>(n));
        else if (errno != EINTR)
            break;
    }
    ::close(fds[0]);
    const ProcessResult run = child.Wait();
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "zelm-list: " + path + kTruncatedWarning);
    EXPECT_EQ(out, Listing(path));
}

TEST(ZelmList, OutputIsTheSameInAnyLocale)
{
    // zelm-list takes only the language of its messages from the locale; a decimal comma must not
    // creep in through one set in the environment, and the file status texts are the listing's
    // own, the same in every language.
    const std::string walk = Sample("sendai-walk.trc");
    for (const Args& args : {Args{walk}, Args{"--format=gpx", walk}, Args{"--format=summary", walk},
                             Args{"--format=csv", walk}, Args{(walk + ".missing")}}) {
        SCOPED_TRACE(args.back());
        const ProcessResult plain = ChildProcess(WithBinary(args)).Env("LC_ALL=C").Run();
        for (const char* locale : {"de_DE.UTF-8", "fr_FR.UTF-8", "ja_JP.UTF-8"}) {
            const ProcessResult localised = ChildProcess(WithBinary(args))
                                                .Env(std::string("LC_ALL=") + locale)
                                                .Env(std::string("LC_NUMERIC=") + locale)
                                                .Env(std::string("LANG=") + locale)
                                                .Run();
            EXPECT_EQ(localised.status, plain.status) << locale;
            EXPECT_EQ(localised.out, plain.out) << locale;
            EXPECT_EQ(localised.err, plain.err) << locale;
        }
    }
}

TEST(ZelmList, MessagesAreInTheUsersLanguageTheListingsTextsAreNot)
{
    // Without the locale, glibc falls back to C and the Japanese cases below would fail obscurely.
    locale_t installed = ::newlocale(LC_ALL_MASK, "ja_JP.UTF-8", nullptr);
    ASSERT_NE(installed, nullptr) << "the ja_JP.UTF-8 locale is not installed: run tools/install-deps.sh";
    ::freelocale(installed);

    const std::string walk = Sample("sendai-walk.trc");
    const std::string truncated = Sample("truncated.trc");
    const std::string missing = walk + ".missing";
    const std::string notFound = "zelm-list: " + missing + ": ファイルが見つかりません (No such file or directory)\n";
    const struct {
        const char* what;
        const char* lang;
        Args args;
        int status;
        std::string err;  // standard error, exactly
        const char* out;  // how standard output starts
    } cases[] = {
        {"a usage error in Japanese", "ja_JP.UTF-8", {"--format=tiff", walk}, 2,
         "zelm-list: 不明な形式 'tiff' (listing, gpx, kml, geojson, csv, summary, svg, html, prefectures, png, pdf, trc のどれか)\n"
         "使い方: zelm-list [--format=形式] [--encoding=utf-8|cp932] [--datum=wgs84|tokyo]\n"
         "                  [--utc-offset=+HH:MM] [--size=幅x高さ] [--map=ID] [--full]\n"
         "                  [--points=範囲] [--drop=種類] [--join]\n"
         "                  [--split=gap:M|every:N] [--name=名前]\n"
         "                  [--elevation=ID [--elevation-tiles=N]]\n"
         "                  [--scale=N|fit] [--paper=用紙[,landscape|,portrait]] [--margin=MM]\n"
         "                  [--pages=route|grid] [--map-tiles=N]\n"
         "                  [--output-dir=フォルダ [--force] | --in-place]\n"
         "                  [--near=緯度,経度[,メートル]] [--within=南,西,北,東]\n"
         "                  [--since=YYYY-MM-DD] [--until=YYYY-MM-DD] [--with-originals] [-0]\n"
         "                  ファイル|フォルダ...\n"
         "        zelm-list --list-maps\n",
         ""},
        {"a usage error in English", "C.UTF-8", {"--format=tiff", walk}, 2,
         "zelm-list: unknown format 'tiff' (listing, gpx, kml, geojson, csv, summary, svg, html, prefectures, png, pdf, trc)\n"
         "usage: zelm-list [--format=FORMAT] [--encoding=utf-8|cp932] [--datum=wgs84|tokyo]\n"
         "                 [--utc-offset=+HH:MM] [--size=WxH] [--map=ID] [--full]\n"
         "                 [--points=RANGES] [--drop=KINDS] [--join]\n"
         "                 [--split=gap:M|every:N] [--name=TEXT]\n"
         "                 [--elevation=ID [--elevation-tiles=N]]\n"
         "                 [--scale=N|fit] [--paper=SIZE[,landscape|,portrait]] [--margin=MM]\n"
         "                 [--pages=route|grid] [--map-tiles=N]\n"
         "                 [--output-dir=DIR [--force] | --in-place]\n"
         "                 [--near=LAT,LON[,METRES]] [--within=S,W,N,E]\n"
         "                 [--since=YYYY-MM-DD] [--until=YYYY-MM-DD] [--with-originals] [-0]\n"
         "                 FILE|FOLDER...\n"
         "       zelm-list --list-maps\n",
         ""},
        {"a missing file in Japanese", "ja_JP.UTF-8", {missing}, 1, notFound, ""},
        {"a missing file in English", "C.UTF-8", {missing}, 1, notFound, ""},
        {"a truncated file in Japanese", "ja_JP.UTF-8", {truncated}, 0,
         "zelm-list: " + truncated + ": ファイルが最後の点の前で終わっています。欠けたバイトは 0xFF として読みます\n",
         "=====ファイルヘッダ情報"},
        {"a truncated file in English", "C.UTF-8", {truncated}, 0, "zelm-list: " + truncated + kTruncatedWarning,
         "=====ファイルヘッダ情報"},
        {"help in Japanese", "ja_JP.UTF-8", {"--help"}, 0, "", "使い方: zelm-list [--format=形式]"},
        {"help in English", "C.UTF-8", {"--help"}, 0, "", "usage: zelm-list [--format=FORMAT]"},
    };
    std::map<Args, std::vector<std::string>> outputs;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // LANG alone decides; nothing the session running the tests has set may override it.
        const ProcessResult run = ChildProcess(WithBinary(c.args))
                                      .Env(std::string("LANG=") + c.lang)
                                      .Env("LC_ALL=")
                                      .Env("LC_MESSAGES=")
                                      .Env("LC_CTYPE=")
                                      .Env("LANGUAGE=")
                                      .Run();
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.err, c.err);
        EXPECT_TRUE(run.out.starts_with(c.out)) << run.out.substr(0, 200);
        if (c.args != Args{"--help"})
            outputs[c.args].push_back(run.out);
    }
    // Standard output, the help aside, is the same bytes in either language.
    for (const auto& [args, outs] : outputs) {
        ASSERT_EQ(outs.size(), 2u);
        EXPECT_EQ(outs[0], outs[1]) << args[0];
    }
    // The help names every option in either language; only the descriptions are translated.
    const ProcessResult japanese = ChildProcess(WithBinary({"--help"})).Env("LANG=ja_JP.UTF-8").Env("LC_ALL=").Run();
    for (const char* option : {"--format=", "--encoding=utf-8", "--encoding=cp932", "--datum=wgs84", "--datum=tokyo",
                               "--utc-offset=+HH:MM", "--size=", "--help", "--version", "  listing ", "  svg "})
        EXPECT_NE(japanese.out.find(option), std::string::npos) << option;
}

TEST(ZelmList, WriteErrorsAreFailuresWithTheirReason)
{
    for (const Args& args : {Args{Sample("sendai-walk.trc")}, Args{"--format=gpx", Sample("sendai-walk.trc")},
                             Args{"--help"}, Args{"--version"}}) {
        SCOPED_TRACE(args[0]);
        ChildProcess child(WithBinary(args));
        child.StdoutFile("/dev/full");
        const ProcessResult run = child.Run();
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "zelm-list: write error: No space left on device\n");
    }
}

TEST(ZelmList, ReaderThatGoesAwayEndsItQuietly)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ChildProcess child(WithBinary({Sample("signature-only.trc")}));
    child.StdoutFd(fds[1]);
    ASSERT_TRUE(child.Start());
    ::close(fds[1]);
    char first[64];
    EXPECT_GT(::read(fds[0], first, sizeof first), 0);
    ::close(fds[0]);  // like head -1: the listing is far larger than a pipe holds
    const ProcessResult run = child.Wait();
    EXPECT_TRUE(run.status == 128 + SIGPIPE || run.status == 1) << run.status;
    EXPECT_EQ(run.err, "zelm-list: " + Sample("signature-only.trc") + kTruncatedWarning);
}

TEST(ZelmList, HelpDescribesEveryOptionAndFormat)
{
    const ProcessResult help = RunList({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.out.starts_with("usage: zelm-list")) << help.out;
    for (const char* word : {"--format=FORMAT", "--encoding=utf-8", "--encoding=cp932", "--datum=wgs84", "--datum=tokyo",
                             "--utc-offset=+HH:MM", "--size=WxH", "--help", "--version", "  listing ", "  gpx ",
                             "  kml ", "  geojson ", "  csv ", "  summary ", "  svg ", "Examples:", "Exit status"})
        EXPECT_NE(help.out.find(word), std::string::npos) << word;
    const ProcessResult version = RunList({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "zelm-list (ZELM) 0.1\n");
}

// The formats and the options --help lists: the format table's rows and the options section's.
struct HelpLists {
    std::set<std::string> formats;
    std::set<std::string> options;
};

HelpLists ListsOfHelp()
{
    const ProcessResult help = RunList({"--help"});
    HelpLists lists;
    std::istringstream lines(help.out);
    std::string line, section;
    while (std::getline(lines, line)) {
        if (!line.starts_with(" ")) {
            section = line;
            continue;
        }
        if (section.starts_with("Formats") && line.size() > 2 && line[2] != ' ')
            lists.formats.insert(line.substr(2, line.find(' ', 2) - 2));
        if (section.starts_with("Options") && line.starts_with("  --"))
            lists.options.insert(line.substr(2, line.find_first_of("= ", 2) - 2));
    }
    return lists;
}

TEST(ZelmList, ManualPagesCompletionAndReadmeListWhatHelpLists)
{
    const HelpLists help = ListsOfHelp();
    ASSERT_GE(help.formats.size(), 7u);
    ASSERT_GE(help.options.size(), 7u);
    // Every format's help line is its own text, not memory that was freed.
    const ProcessResult out = RunList({"--help"});
    EXPECT_NE(out.out.find("  gpx       GPX 1.1: one track per file\n"), std::string::npos) << out.out;

    // Manual pages: each format under its own .B, each option named (hyphens written \-).
    for (const char* page : {"desktop/zelm-list.1", "desktop/man/ja/zelm-list.1"}) {
        std::string text = ReadFile(page);
        for (std::size_t at; (at = text.find("\\-")) != std::string::npos;)
            text.replace(at, 2, "-");
        for (const std::string& format : help.formats)
            EXPECT_NE(text.find("\n.B " + format + "\n"), std::string::npos) << page << ": " << format;
        for (const std::string& option : help.options)
            EXPECT_NE(text.find(option), std::string::npos) << page << ": " << option;
    }

    // Completion offers exactly the formats, and every option.
    const std::string completion = ReadFile("desktop/zelm-list.bash-completion");
    const std::size_t words = completion.find("compgen -W '");
    ASSERT_NE(words, std::string::npos);
    const std::size_t from = words + std::string_view("compgen -W '").size();
    std::istringstream offered(completion.substr(from, completion.find('\'', from) - from));
    const std::set<std::string> completed{std::istream_iterator<std::string>(offered), {}};
    EXPECT_EQ(completed, help.formats);
    for (const std::string& option : help.options)
        EXPECT_NE(completion.find(option), std::string::npos) << "completion: " << option;

    // The README's table of formats has a row for each, and its option table every option.
    const std::string readme = ReadFile("README.md");
    std::set<std::string> rows;
    std::istringstream lines(readme.substr(readme.find("| `--format=` |")));
    std::string line;
    std::getline(lines, line);
    std::getline(lines, line);
    while (std::getline(lines, line) && line.starts_with("| `"))
        rows.insert(line.substr(3, line.find('`', 3) - 3));
    EXPECT_EQ(rows, help.formats);
    for (const std::string& option : help.options)
        EXPECT_NE(readme.find("`" + option), std::string::npos) << "README: " << option;
}

TEST(ZelmList, WithoutProjLengthsAreSaidToBeUnknown)
{
    const Args args = {"--format=svg", Sample("sendai-walk.trc")};
    const ProcessResult svg = ChildProcess(WithBinary(args)).Env("LC_ALL=C.UTF-8").Env("ZELM_PROJ_LIBRARY=/nonexistent/libproj.so").Run();
    EXPECT_EQ(svg.status, 0);
    EXPECT_NE(svg.out.find("長さ不明"), std::string::npos);
    EXPECT_NE(svg.out.find("id=\"scale-bar\""), std::string::npos) << "the scale needs no PROJ";
    EXPECT_EQ(svg.out.find(" km<"), std::string::npos) << "no length is given as a number";
    EXPECT_NE(svg.err.find("lengths are left out"), std::string::npos) << svg.err;
    const ProcessResult summary = ChildProcess(WithBinary({"--format=summary", Sample("sendai-walk.trc")}))
                                      .Env("LC_ALL=C.UTF-8")
                                      .Env("ZELM_PROJ_LIBRARY=/nonexistent/libproj.so")
                                      .Run();
    EXPECT_NE(summary.out.find("長さ: 不明"), std::string::npos) << summary.out;
}

TEST(ZelmList, ClosedStandardStreamsAreFailuresNotEmptyFiles)
{
    // The shell closes the descriptor before zelm-list starts. With --datum=tokyo PROJ opens its
    // database early: it must not end up as standard input.
    const struct {
        const char* label;
        std::string command;
        int status;
        std::string err;
    } cases[] = {
        {"input", "exec \"$0\" --format=gpx --datum=tokyo - <&-", 1, "zelm-list: -: standard input is closed\n"},
        {"input, listing", "exec \"$0\" - <&-", 1, "zelm-list: -: standard input is closed\n"},
        {"output", "exec \"$0\" \"$1\" >&-", 1, "zelm-list: standard output is closed\n"},
        {"output, help", "exec \"$0\" --help >&-", 1, "zelm-list: standard output is closed\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const ProcessResult run =
            ChildProcess({"/bin/sh", "-c", c.command, Binary(), Sample("sendai-walk.trc")}).Env("LC_ALL=C.UTF-8").Run();
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(run.out, "");
    }
}

TEST(ZelmList, NamesThatLookLikeOptionsOrAreNotUtf8)
{
    TempDir dir;
    const std::string dashed = dir.Write("--help", TrackBytes().Count(0).Bytes());
    const ProcessResult run = RunList({"--encoding=cp932", "--", dashed});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, Listing(dashed));

    const std::string good = dir.Write("\xFF\xFE.trc", TrackBytes().Count(0).Bytes());
    EXPECT_EQ(RunList({"--encoding=cp932", good}).out, Listing(good));
    const std::string bad = dir.Write("\x1B[31m\xFF.trc", "not a track");
    const ProcessResult failed = RunList({bad});
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.err, "zelm-list: " + dir.Path().string() +
                              "/\\x1b[31m\\xff.trc: 軌跡データファイルのヘッダが違います \"not a tr\"\n");

    // A Shift-JIS name ("テスト.trc") is named decoded; its summary's file line too.
    const std::string sjis = dir.Write("\x83\x65\x83\x58\x83\x67.trc", "not a track");
    EXPECT_EQ(RunList({sjis}).err, "zelm-list: " + dir.Path().string() +
                                       "/テスト.trc: 軌跡データファイルのヘッダが違います \"not a tr\"\n");
    const std::string named = dir.Write("\x83\x65\x83\x58\x83\x67\x80.trc", TrackBytes().Count(0).Bytes());
    const ProcessResult summary = RunList({"--format=summary", named});
    EXPECT_EQ(summary.status, 0);
    EXPECT_NE(summary.out.find("ファイル: " + dir.Path().string() + "/テスト\\x80.trc\nデータ名: テスト\\x80\n"),
              std::string::npos)
        << summary.out;
}

// The names of the files in a folder, hidden ones (temporary files) included.
std::set<std::string> FilesIn(const std::filesystem::path& dir)
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.insert(entry.path().filename().string());
    return names;
}

TEST(ZelmList, OutputDirWritesOneFilePerInputAndNeverReplacesWithoutForce)
{
    struct Case {
        const char* what;
        Args options;                       // before the inputs
        std::vector<std::string> inputs;    // names under the inputs' folder
        std::map<std::string, std::string> before;  // files in the output folder beforehand
        int status;
        std::map<std::string, std::string> after;   // name -> the input whose document it holds ("" kept as before)
        std::string err;                    // what standard error says ({out} the output folder)
    };
    const Case cases[] = {
        {"one file per input, named after it",
         {"--format=gpx"}, {"a/walk.trc", "ride.TRC"}, {}, 0,
         {{"walk.gpx", "a/walk.trc"}, {"ride.gpx", "ride.TRC"}}, ""},
        {"inputs of one base name get -2, -3",
         {"--format=kml"}, {"a/walk.trc", "b/walk.trc", "c/walk.trc"}, {}, 0,
         {{"walk.kml", "a/walk.trc"}, {"walk-2.kml", "b/walk.trc"}, {"walk-3.kml", "c/walk.trc"}}, ""},
        {"an existing file fails that input only",
         {"--format=csv"}, {"a/walk.trc", "ride.TRC"}, {{"walk.csv", "mine"}}, 1,
         {{"walk.csv", ""}, {"ride.csv", "ride.TRC"}},
         "zelm-list: {out}/walk.csv: the file exists; --force replaces it\n"},
        {"--force replaces it",
         {"--format=geojson", "--force"}, {"a/walk.trc"}, {{"walk.geojson", "mine"}}, 0,
         {{"walk.geojson", "a/walk.trc"}}, ""},
        {"an input that is not a track file leaves nothing behind",
         {"--format=gpx"}, {"junk.trc", "ride.TRC"}, {}, 1,
         {{"ride.gpx", "ride.TRC"}}, "zelm-list: {in}/junk.trc: 軌跡データファイルのヘッダが違います \"junk\"\n"},
        {"the listing in Shift-JIS, a Shift-JIS name kept as its bytes",
         {"--encoding=cp932"}, {"\x83\x65.trc"}, {}, 0, {{"\x83\x65.txt", "\x83\x65.trc"}}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir in, out;
        std::filesystem::create_directories(in.Path() / "a");
        std::filesystem::create_directories(in.Path() / "b");
        std::filesystem::create_directories(in.Path() / "c");
        const std::string walk = ReadFile(Sample("sendai-walk.trc"));
        in.Write("a/walk.trc", walk);
        in.Write("b/walk.trc", TrackBytes().Name("b").Count(1).Point(0x0FAF14, 0x3D6AD0).Bytes());
        in.Write("c/walk.trc", TrackBytes().Name("c").Count(0).Bytes());
        in.Write("ride.TRC", TrackBytes().Name("ride").Count(2).PointAt(35, 139).PointAt(35.1, 139.1).Bytes());
        in.Write("junk.trc", "junk");
        in.Write("\x83\x65.trc", walk);
        for (const auto& [name, bytes] : c.before)
            out.Write(name, bytes);

        Args args = c.options;
        args.push_back("--output-dir=" + out.Path().string());
        for (const std::string& input : c.inputs)
            args.push_back((in.Path() / input).string());
        const ProcessResult run = RunList(args);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out, "");
        std::string err = c.err;
        for (const auto& [key, dir] : {std::pair{std::string("{out}"), out.Path().string()},
                                       std::pair{std::string("{in}"), in.Path().string()}})
            if (const std::size_t at = err.find(key); at != std::string::npos)
                err.replace(at, key.size(), dir);
        EXPECT_EQ(run.err, err);

        std::set<std::string> expected;
        for (const auto& [name, input] : c.after) {
            expected.insert(name);
            const std::string written = ReadFile((out.Path() / name).string());
            if (input.empty()) {
                EXPECT_EQ(written, c.before.at(name)) << name;
                continue;
            }
            // The same document zelm-list writes for that input alone.
            Args alone = c.options;
            alone.erase(std::remove(alone.begin(), alone.end(), "--force"), alone.end());
            alone.push_back((in.Path() / input).string());
            EXPECT_EQ(written, RunList(alone).out) << name;
            struct stat st {};
            ASSERT_EQ(::stat((out.Path() / name).c_str(), &st), 0);
            EXPECT_NE(st.st_mode & 0044, 0u) << name << ": made private";  // readable as any new file (umask 022)
        }
        EXPECT_EQ(FilesIn(out.Path()), expected);  // no temporary file left
    }
}

TEST(ZelmList, OutputDirNeverLeavesHalfAFileWhenTheDiskFills)
{
    // A limit on file size stands in for a full disk: the write fails with EFBIG.
    TempDir out;
    out.Write("sendai-walk.gpx", "the old export");
    const std::string command = "ulimit -f 4; trap '' XFSZ; exec \"$0\" --format=gpx --force --output-dir=\"$1\" \"$2\"";
    const ProcessResult run =
        ChildProcess({"/bin/sh", "-c", command, Binary(), out.Path().string(), Sample("sendai-walk.trc")})
            .Env("LC_ALL=C.UTF-8")
            .Run();
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "zelm-list: " + out.Path().string() + "/sendai-walk.gpx: cannot be written (File too large)\n");
    EXPECT_EQ(ReadFile((out.Path() / "sendai-walk.gpx").string()), "the old export");
    EXPECT_EQ(FilesIn(out.Path()), std::set<std::string>{"sendai-walk.gpx"});
}

TEST(ZelmList, OutputDirShowsProgressOnATerminalOnly)
{
    TempDir in, out;
    Args inputs;
    for (int i = 0; i < 12; ++i)
        inputs.push_back(in.Write("w" + std::to_string(i) + ".trc", i == 5 ? "junk" : TrackBytes().Count(0).Bytes()));
    Args args{"--format=csv", "--output-dir=" + out.Path().string()};
    args.insert(args.end(), inputs.begin(), inputs.end());

    // Into a pipe: the failure only.
    const ProcessResult piped = RunList(args);
    EXPECT_EQ(piped.status, 1);
    EXPECT_EQ(piped.err, "zelm-list: " + inputs[5] + ": 軌跡データファイルのヘッダが違います \"junk\"\n");

    // On a terminal: a line rewritten per file, taken away before the failure and at the end.
    std::filesystem::remove_all(out.Path());
    std::filesystem::create_directories(out.Path());
    Pty pty;
    ASSERT_TRUE(pty.Open());
    Args shell{"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", Binary()};
    shell.insert(shell.end(), args.begin(), args.end());
    ChildProcess child(shell);
    child.Env("LC_ALL=C.UTF-8").StdoutFd(pty.Terminal());
    EXPECT_EQ(child.Run().status, 1);
    const std::string seen = pty.Drain();
    EXPECT_NE(seen.find("\r\x1b[Kzelm-list: 1/12 " + inputs[0]), std::string::npos) << seen;
    EXPECT_NE(seen.find("zelm-list: 6/12 " + inputs[5] + "\r\x1b[Kzelm-list: " + inputs[5] + ": "), std::string::npos)
        << seen;
    EXPECT_TRUE(seen.ends_with("zelm-list: 12/12 " + inputs[11] + "\r\x1b[K")) << seen;
    EXPECT_EQ(FilesIn(out.Path()).size(), 11u);
}

// Runs zelm-list without O_TMPFILE, as on an older kernel or a file system without it, so that it
// writes under a hidden temporary name instead.
ChildProcess& WithoutTmpfile(ChildProcess& child)
{
    child.Env(std::string("LD_PRELOAD=") + ZELM_NO_TMPFILE_PRELOAD);
    // A sanitized zelm-list wants its runtime first among its libraries, ahead of the preload.
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string options = asan != nullptr && *asan != '\0' ? std::string(asan) + ":" : std::string();
    child.Env("ASAN_OPTIONS=" + options + "verify_asan_link_order=0");
    return child;
}

bool IsTemporary(const std::string& name) { return name.starts_with(".zelm-list-"); }

// Waits up to 30 s until the folder holds an entry that `wanted` accepts.
bool WaitForEntry(const std::filesystem::path& dir, const std::function<bool(const std::string&)>& wanted)
{
    for (int i = 0; i < 30000; ++i) {
        for (const std::string& name : FilesIn(dir))
            if (wanted(name))
                return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// How many files in `dir` with no name (O_TMPFILE) process `pid` holds open.
int UnnamedFilesOpen(pid_t pid, const std::filesystem::path& dir)
{
    int n = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        std::error_code e;
        const std::string target = std::filesystem::read_symlink(entry.path(), e).string();
        if (!e && target.starts_with(dir.string() + "/#") && target.ends_with(" (deleted)"))
            ++n;
    }
    return n;
}

// The processes whose standard output is a file in `dir`, named or not.
std::vector<pid_t> ProcessesWritingInto(const std::filesystem::path& dir)
{
    std::vector<pid_t> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const std::filesystem::path out = std::filesystem::read_symlink(entry.path() / "fd" / "1", error);
        if (!error && out.string().starts_with(dir.string() + "/"))
            found.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return found;
}

// A walk of 20,000 points: its GPX is about 2 MB, long enough to be caught being written.
std::string LongWalk()
{
    TrackBytes bytes;
    bytes.Name("long walk");
    for (int i = 0; i < 20000; ++i)
        bytes.PointAt(35 + i * 1e-5, 139 + i * 2e-5);
    return bytes.CountRecords().Bytes();
}

TEST(ZelmList, OutputDirLeavesOnlyWholeFilesWhenASignalEndsIt)
{
    constexpr int kInputs = 30;
    const struct {
        const char* what;
        int signal;
        bool withoutTmpfile;  // a hidden temporary name, which the signal must take away
        Args options;
    } cases[] = {
        {"SIGINT", SIGINT, false, {"--format=gpx"}},
        {"SIGINT, temporary names", SIGINT, true, {"--format=gpx"}},
        {"SIGTERM, temporary names", SIGTERM, true, {"--format=gpx"}},
        {"SIGHUP, temporary names, replacing files", SIGHUP, true, {"--format=gpx", "--force"}},
        {"SIGTERM, replacing files", SIGTERM, false, {"--format=gpx", "--force"}},
#ifdef ZELM_HAVE_MAPS_HELPER
        // A picture large enough that the zelm-maps drawing it would outlive the run by seconds.
        {"SIGTERM while zelm-maps draws, temporary names", SIGTERM, true, {"--format=png", "--size=5000x5000"}},
#endif
    };
    TempDir in;
    Args inputs;
    const std::string walk = LongWalk();
    for (int i = 0; i < kInputs; ++i)
        inputs.push_back(in.Write("w" + std::to_string(i) + ".trc", walk));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Args alone = c.options;
        alone.erase(std::remove(alone.begin(), alone.end(), "--force"), alone.end());
        alone.push_back(inputs[0]);
        const std::string whole = RunList(alone).out;  // every input's document (the inputs are alike)
        ASSERT_GT(whole.size(), 10000u);
        const std::string extension = c.options[0].substr(c.options[0].find('=') + 1);
        std::set<std::string> names;
        for (int i = 0; i < kInputs; ++i)
            names.insert("w" + std::to_string(i) + "." + extension);

        TempDir out;
        const bool replacing = std::find(c.options.begin(), c.options.end(), "--force") != c.options.end();
        if (replacing) {
            for (const std::string& name : names)
                out.Write(name, "the old export");
        }
        Args args = c.options;
        args.push_back("--output-dir=" + out.Path().string());
        args.insert(args.end(), inputs.begin(), inputs.end());
        ChildProcess child(WithBinary(args));
        child.Env("LC_ALL=C.UTF-8");
        if (c.withoutTmpfile)
            WithoutTmpfile(child);
        ASSERT_TRUE(child.Start());
        // Signalled while a file is being written: its temporary name is seen, or (unnamed) once
        // a first output is whole and waits, open, to be named with its batch, the next one begun.
        bool writing = false;
        if (c.withoutTmpfile) {
            writing = WaitForEntry(out.Path(), IsTemporary);
        } else {
            for (int i = 0; i < 30000 && !writing; ++i) {
                writing = UnnamedFilesOpen(child.Pid(), out.Path()) >= 2;
                if (!writing)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        ::kill(child.Pid(), c.signal);
        const ProcessResult run = child.Wait();
        ASSERT_TRUE(writing) << "nothing was being written: " << run.err;
        EXPECT_EQ(run.status, 128 + c.signal) << run.err;  // ended by the signal, as the shell sees it
        // Nothing goes on writing into the folder: a zelm-maps drawing a picture ends with the run.
        for (int i = 0; i < 50 && !ProcessesWritingInto(out.Path()).empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(ProcessesWritingInto(out.Path()).empty());

        std::size_t written = 0;
        for (const std::string& name : FilesIn(out.Path())) {
            ASSERT_EQ(names.count(name), 1u) << "left behind: " << name;
            const std::string bytes = ReadFile((out.Path() / name).string());
            if (replacing && bytes == "the old export")
                continue;
            EXPECT_TRUE(bytes == whole) << name << ": " << bytes.size() << " bytes, not the whole " << whole.size();
            ++written;
        }
        EXPECT_LT(written, names.size()) << "the run ended before the signal";
        if (replacing) {
            EXPECT_EQ(FilesIn(out.Path()).size(), names.size());
        }
    }
}

TEST(ZelmList, OutputDirTakesTheLongestNameTheFolderTakes)
{
    // 246 bytes and ".geojson" make 254, within the 255 a name may have; its temporary name fits too.
    const std::string base(246, 'w');
    TempDir in;
    const std::string input = in.Write(base + ".trc", ReadFile(Sample("sendai-walk.trc")));
    const struct {
        const char* format;
        bool withoutTmpfile;
        bool replacing;
    } cases[] = {
        {"geojson", false, false}, {"geojson", true, false}, {"geojson", false, true},
        {"geojson", true, true},   {"gpx", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.format) + (c.withoutTmpfile ? ", temporary names" : "") +
                     (c.replacing ? ", replacing" : ""));
        TempDir out;
        const std::string name = base + "." + c.format;
        if (c.replacing)
            out.Write(name, "the old export");
        Args args{"--format=" + std::string(c.format), "--output-dir=" + out.Path().string(), input};
        if (c.replacing)
            args.insert(args.begin(), "--force");
        ChildProcess child(WithBinary(args));
        child.Env("LC_ALL=C.UTF-8");
        if (c.withoutTmpfile)
            WithoutTmpfile(child);
        const ProcessResult run = child.Run();
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(FilesIn(out.Path()), std::set<std::string>{name});
        EXPECT_EQ(ReadFile((out.Path() / name).string()), RunList({"--format=" + std::string(c.format), input}).out);
    }
}

#ifdef ZELM_HAVE_MAPS_HELPER
TEST(ZelmList, OutputDirDrawsThePicturesZelmMapsDraws)
{
    TempDir in;
    const std::string walk = in.Write("walk.trc", ReadFile(Sample("sendai-walk.trc")));
    const std::string ride =
        in.Write("ride.trc", TrackBytes().Name("ride").Count(2).PointAt(35, 139).PointAt(35.1, 139.1).Bytes());
    const std::string junk = in.Write("junk.trc", "junk");
    const struct {
        Args options;
        const char* extension;
    } cases[] = {
        {{"--format=png", "--size=320x240"}, "png"},
        {{"--format=svg", "--map=none"}, "svg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extension);
        TempDir out;
        Args args = c.options;
        args.push_back("--output-dir=" + out.Path().string());
        args.insert(args.end(), {walk, junk, ride});
        const ProcessResult run = RunList(args);
        EXPECT_EQ(run.status, 1);  // the junk
        EXPECT_NE(run.err.find(junk + ": "), std::string::npos) << run.err;
        const std::string e = c.extension;
        EXPECT_EQ(FilesIn(out.Path()), (std::set<std::string>{"walk." + e, "ride." + e}));
        for (const std::string& input : {walk, ride}) {
            Args alone = c.options;
            alone.push_back(input);
            const std::string name = std::filesystem::path(input).stem().string() + "." + e;
            EXPECT_TRUE(ReadFile((out.Path() / name).string()) == RunList(alone).out) << name;
        }
    }
    // A map that is not there fails every input alike: said once.
    TempDir out;
    const ProcessResult run = RunList({"--format=svg", "--map=nowhere", "--output-dir=" + out.Path().string(), walk, ride});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "zelm-list: no map 'nowhere' (zelm-list --list-maps lists them)\n");
    EXPECT_TRUE(FilesIn(out.Path()).empty());
}
#endif

#ifdef ZELM_HAVE_MAPS_HELPER
TEST(ZelmList, WebPageTakesItsMapEditsAndOutputDir)
{
    TempDir in;
    const std::string walk = in.Write("walk.trc", ReadFile(Sample("sendai-walk.trc")));
    // Edits apply to the page as to every document; --map names the map shown first.
    const ProcessResult edited = RunList({"--format=html", "--map=none", "--points=1-10", "--name=朝", walk});
    EXPECT_EQ(edited.status, 0);
    EXPECT_EQ(edited.err, "");
    EXPECT_TRUE(edited.out.starts_with("<!DOCTYPE html>\n")) << edited.out.substr(0, 80);
    EXPECT_NE(edited.out.find("\"name\":\"朝\",\"file\":\"walk.trc\""), std::string::npos);
    EXPECT_NE(edited.out.find("\"points\":10,"), std::string::npos);
    EXPECT_NE(edited.out.find("\"shown\":\"\""), std::string::npos);  // none: no base map shown
    EXPECT_TRUE(edited.out.ends_with("</html>\n"));
    // One page per input.
    TempDir out;
    const ProcessResult each = RunList({"--format=html", "--map=none", "--output-dir=" + out.Path().string(), walk});
    EXPECT_EQ(each.status, 0) << each.err;
    EXPECT_EQ(FilesIn(out.Path()), std::set<std::string>{"walk.html"});
    // A map that is not there: said, and nothing written.
    const ProcessResult unknown = RunList({"--format=html", "--map=nowhere", walk});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_EQ(unknown.err, "zelm-list: no map 'nowhere' (zelm-list --list-maps lists them)\n");
    EXPECT_EQ(unknown.out, "");
}
#endif

TEST(ZelmList, OutputDirMustBeAFolder)
{
    TempDir dir;
    const std::string file = dir.Write("file", "x");
    const struct {
        std::string dir;
        std::string err;
    } cases[] = {
        {file, "zelm-list: " + file + ": not a folder\n"},
        {file + "/none", "zelm-list: " + file + "/none: cannot write into this folder (Not a directory)\n"},
    };
    for (const auto& c : cases) {
        const ProcessResult run = RunList({"--output-dir=" + c.dir, Sample("sendai-walk.trc")});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, c.err);
    }
    EXPECT_EQ(RunList({"--force", "a.trc"}).status, 2);
}

}  // namespace
}  // namespace zelm
