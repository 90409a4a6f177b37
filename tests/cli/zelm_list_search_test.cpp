// zelm-list with folders and filters: what it prints, converts and says, run as a program with a
// catalogue of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/test_files.h"

namespace zelm {
namespace {

using test::ChildProcess;
using test::ProcessResult;
using test::TempDir;
using test::TrackBytes;
using Args = std::vector<std::string>;

// An archive in a folder, and a cache folder for the catalogue.
struct Archive {
    TempDir dir;
    TempDir cache;
    std::string root = dir.Path().string();

    Archive()
    {
        // The nested folder that holds all three tracks, so a folder search has to walk below the
        // root to find them.
        std::filesystem::create_directories(dir.Path() / "2026" / "10");
        // Sendai station, 38.2601 N 140.8824 E: one walk passes it, one starts 2 km east.
        dir.Write("2026/10/station.trc", TrackBytes().DateTime(2026, 10, 3, 9, 0, 0).Name("station")
                                              .PointAt(38.2601, 140.8724).PointAt(38.2601, 140.8924).CountRecords().Bytes());
        // The east walk starts 0.023 degrees east of the station; at 38.26 N a degree of longitude
        // is about 87.4 km, so its nearest point is about 2.0 km away. The radii 1950 and 2100 in
        // the cases below fall on either side of that.
        dir.Write("2026/10/east.trc", TrackBytes().DateTime(2026, 10, 4, 9, 0, 0).Name("east")
                                           .PointAt(38.2601, 140.9054).PointAt(38.2701, 140.9054).CountRecords().Bytes());
        // Renamed by a card reader: still found by its signature.
        dir.Write("2026/10/DSC0001.DAT", TrackBytes().DateTime(2025, 5, 1, 9, 0, 0).Name("old")
                                              .PointAt(38.2602, 140.8825).CountRecords().Bytes());
        // Not a track. A folder search passes over it without a word, but naming it directly is an
        // error, as a later test shows.
        dir.Write("readme.txt", "not a track");
    }

    // Each Archive points XDG_CACHE_HOME at its own cache folder, so every test starts without a
    // catalogue and finds it at cache/zelm/catalogue.sqlite.
    ProcessResult Run(const Args& args) const
    {
        Args argv{test::BinDir() + "/zelm-list"};
        argv.insert(argv.end(), args.begin(), args.end());
        return ChildProcess(argv).Env("LC_ALL=C.UTF-8").Env("XDG_CACHE_HOME=" + cache.Path().string()).Run();
    }
};

TEST(ZelmListSearch, AFilterPrintsTheMatchingPathsOneALine)
{
    Archive a;
    // Matches are printed one path a line, sorted by path, so DSC0001.DAT comes before
    // station.trc. A root given with a trailing slash gives the same paths without a doubled
    // slash. A date filter drops DSC0001.DAT, which is dated 2025.
    const struct {
        const char* what;
        Args args;
        std::string out;
    } cases[] = {
        {"near the station", {"--near=38.2601,140.8824", a.root}, a.root + "/2026/10/DSC0001.DAT\n" + a.root + "/2026/10/station.trc\n"},
        {"near, a radius reaching the east walk", {"--near=38.2601,140.8824,2100", a.root},
         a.root + "/2026/10/DSC0001.DAT\n" + a.root + "/2026/10/east.trc\n" + a.root + "/2026/10/station.trc\n"},
        {"in a box", {"--within=38.26,140.9,38.27,141", a.root + "/"}, a.root + "/2026/10/east.trc\n"},
        {"a day", {"--since=2026-10-04", "--until=2026-10-04", a.root}, a.root + "/2026/10/east.trc\n"},
        {"near and from a day", {"--near=38.2601,140.8824", "--since=2026-01-01", a.root}, a.root + "/2026/10/station.trc\n"},
        {"nothing there", {"--near=43.06,141.35,1000", a.root}, ""},
        {"the east walk just out of reach", {"--near=38.2601,140.8824,1950", a.root}, a.root + "/2026/10/DSC0001.DAT\n" + a.root + "/2026/10/station.trc\n"},
        {"a file given by name", {"--near=38.2601,140.8824", a.root + "/2026/10/station.trc"}, a.root + "/2026/10/station.trc\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ProcessResult run = a.Run(c.args);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, c.out);
        // The readme in the folder must not make any run say anything.
        EXPECT_EQ(run.err, "");
    }
    // A filtered folder search leaves the catalogue behind.
    EXPECT_TRUE(std::filesystem::exists(a.cache.Path() / "zelm" / "catalogue.sqlite"));
}

TEST(ZelmListSearch, WithAFormatTheMatchesAreConverted)
{
    Archive a;
    // The summary holds only the matches, station and old, and its total counts those two.
    const ProcessResult summary = a.Run({"--format=summary", "--near=38.2601,140.8824", a.root});
    EXPECT_EQ(summary.status, 0) << summary.err;
    EXPECT_NE(summary.out.find("データ名: station"), std::string::npos) << summary.out;
    EXPECT_NE(summary.out.find("データ名: old"), std::string::npos);
    EXPECT_EQ(summary.out.find("データ名: east"), std::string::npos);
    EXPECT_NE(summary.out.find("合計: 2 ファイル"), std::string::npos);

    TempDir out;
    // Only the east walk is dated on or after 2026-10-04, so exactly one GPX file may appear in
    // the output folder.
    const ProcessResult gpx = a.Run({"--format=gpx", "--output-dir=" + out.Path().string(), "--since=2026-10-04", a.root});
    EXPECT_EQ(gpx.status, 0) << gpx.err;
    EXPECT_TRUE(std::filesystem::exists(out.Path() / "east.gpx"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out.Path()), {}), 1);
}

TEST(ZelmListSearch, AFolderWithoutAFilterGivesEveryTrackFileUnderIt)
{
    Archive a;
    // With no filter, every track file under the folder is summarised, three in all (the readme is
    // not counted), and no catalogue is made.
    const ProcessResult summary = a.Run({"--format=summary", a.root});
    EXPECT_EQ(summary.status, 0) << summary.err;
    EXPECT_NE(summary.out.find("合計: 3 ファイル"), std::string::npos) << summary.out;
    // In the order of their paths.
    EXPECT_LT(summary.out.find("DSC0001.DAT"), summary.out.find("east.trc"));
    EXPECT_LT(summary.out.find("east.trc"), summary.out.find("station.trc"));
    EXPECT_FALSE(std::filesystem::exists(a.cache.Path() / "zelm" / "catalogue.sqlite")) << "no search, no catalogue";
}

TEST(ZelmListSearch, FilesThatCannotBeSearchedAreSaidAndTheOthersStillAnswer)
{
    Archive a;
    const std::string missing = a.root + "/missing.trc";
    const std::string text = a.root + "/readme.txt";
    // Inputs named directly that are missing or are not tracks each get one stderr line, in
    // argument order, with status 1, while the folder still answers. The header message quotes the
    // first eight bytes of the file.
    const ProcessResult run = a.Run({"--near=38.2601,140.8824", missing, text, a.root + "/2026"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, a.root + "/2026/10/DSC0001.DAT\n" + a.root + "/2026/10/station.trc\n");
    EXPECT_EQ(run.err, "zelm-list: " + missing + ": ファイルが見つかりません (No such file or directory)\n" +
                           "zelm-list: " + text + ": 軌跡データファイルのヘッダが違います \"not a tr\"\n");
}

TEST(ZelmListSearch, ABrokenCatalogueIsSaidAndMadeAnew)
{
    Archive a;
    std::filesystem::create_directories(a.cache.Path() / "zelm");
    const std::string file = (a.cache.Path() / "zelm" / "catalogue.sqlite").string();
    // 4096 bytes of 0x01 stand where the catalogue should be. The run still answers, with status
    // 0, moves the file aside to .broken and builds a new one; the second run finds that one and
    // says nothing.
    test::WriteTrackFile(file, std::string(4096, '\x01'));
    const ProcessResult run = a.Run({"--near=38.2601,140.8824", a.root});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, a.root + "/2026/10/DSC0001.DAT\n" + a.root + "/2026/10/station.trc\n");
    EXPECT_NE(run.err.find("moved aside to " + file + ".broken"), std::string::npos) << run.err;
    const ProcessResult again = a.Run({"--near=38.2601,140.8824", a.root});
    EXPECT_EQ(again.out, run.out);
    EXPECT_EQ(again.err, "");
}

// A save keeps the original beside the file (NAME.orig.trc, NAME.orig-N.trc) and writes a hidden
// ".NAME.XXXXXXXX.part" first: a folder lists and searches each track once, and --with-originals
// brings the originals back; the half-written file never.
TEST(ZelmListSearch, KeptOriginalsAndHalfWrittenSavesAreNotTracksOfAFolder)
{
    Archive a;
    const std::string station = test::ReadFile(a.root + "/2026/10/station.trc");
    // Byte-for-byte copies of the station walk, so only their names can keep them out of a
    // folder's listing.
    for (const char* name : {"station.orig.trc", "station.orig-2.trc", ".station.trc.0123abcd.part"})
        a.dir.Write(std::string("2026/10/") + name, station);
    const std::string dir = a.root + "/2026/10/";
    const struct {
        const char* what;
        Args args;
        std::string out;
        // Without the originals a summary counts 3 files. With them it counts 5, the same 3 plus
        // the two kept originals, but never the .part file. Since 2026-10-01 it counts station and
        // east, 2.
        std::string total;  // the summary's count of files, when a summary
    } cases[] = {
        {"a search", {"--near=38.2601,140.8824", a.root}, dir + "DSC0001.DAT\n" + dir + "station.trc\n", ""},
        {"a search with the originals", {"--with-originals", "--near=38.2601,140.8824", a.root},
         dir + "DSC0001.DAT\n" + dir + "station.orig-2.trc\n" + dir + "station.orig.trc\n" + dir + "station.trc\n", ""},
        {"a summary of the folder", {"--format=summary", a.root}, "", "合計: 3 ファイル"},
        {"a summary with the originals", {"--format=summary", "--with-originals", a.root}, "", "合計: 5 ファイル"},
        {"a summary of a search", {"--format=summary", "--since=2026-10-01", a.root}, "", "合計: 2 ファイル"},
        {"an original named itself", {"--near=38.2601,140.8824", dir + "station.orig.trc"}, dir + "station.orig.trc\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ProcessResult run = a.Run(c.args);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        if (c.total.empty()) {
            EXPECT_EQ(run.out, c.out);
        } else {
            EXPECT_NE(run.out.find(c.total), std::string::npos) << run.out;
            // The half-written save must not appear even when originals are asked for.
            EXPECT_EQ(run.out.find(".part"), std::string::npos);
        }
    }
}

// A box whose west edge lies east of its east edge wraps across 180. For example, 179.99 to
// -179.99 holds the edge point, but 179.99999 to -179.99 starts past the stored 179.999965 and
// misses it. The last box covers every longitude but 140.88 to 140.9, so DSC0001.DAT (140.8825)
// drops out, while station and east still have points outside that gap.
TEST(ZelmListSearch, SearchesGoRoundThe180thMeridian)
{
    Archive a;
    // The last longitude the format stores, 179.999965 E: 15 m from 1 N 179.9999 W.
    a.dir.Write("edge.trc", TrackBytes().DateTime(2026, 10, 5, 9, 0, 0).Name("edge").PointAt(1.0, 179.99997)
                                .CountRecords().Bytes());
    // The stored 179.999965 E lies 0.000135 degrees from 179.9999 W, about 15 m at 1 N, so a 20 m
    // radius reaches it and 10 m does not. From 180 or -180 it is about 3.9 m, within 5.
    const std::string edge = a.root + "/edge.trc\n";
    const struct {
        const char* arg;
        std::string out;
    } cases[] = {
        {"--near=1.0,-179.9999,20", edge},
        {"--near=1.0,-179.9999,10", ""},
        {"--near=1.0,180,5", edge},
        {"--near=1.0,-180,5", edge},
        {"--within=0.9,179.99,1.1,-179.99", edge},
        {"--within=0.9,179.99999,1.1,-179.99", ""},
        {"--within=0.9,-180,1.1,-179", ""},
        // All round but 140.88 to 140.9 E, where the renamed file lies.
        {"--within=38,140.9,39,140.88", a.root + "/2026/10/east.trc\n" + a.root + "/2026/10/station.trc\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arg);
        const ProcessResult run = a.Run({c.arg, a.root});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, c.out);
    }
}

// The program of that name on the PATH; empty when there is none.
std::string Which(const std::string& name)
{
    // Without a PATH, it looks in /usr/bin and /bin.
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    std::size_t at = 0;
    // The test is <= so that the last entry, which has no ':' after it, is tried too. Empty
    // entries (end == at) are skipped; then at moves past the end and the loop stops.
    while (at <= dirs.size()) {
        const std::size_t end = std::min(dirs.find(':', at), dirs.size());
        const std::string candidate = dirs.substr(at, end - at) + "/" + name;
        if (end > at && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        at = end + 1;
    }
    return {};
}

// The catalogue exists but takes no writes while the folder has new files: the answer is whole,
// one line says why the catalogue was not updated, and the exit status is 0.
TEST(ZelmListSearch, ACatalogueThatCannotBeWrittenStillAnswersWithOneLine)
{
    // Root ignores file modes, so for root the read-only case runs under setpriv, which drops the
    // capabilities that would let it write the 0444 file anyway.
    const bool root = ::geteuid() == 0;
    // Root reads and writes whatever the modes say: the read-only run drops that power
    // (util-linux's setpriv); the full disk is a file size limit (prlimit), its signal ignored.
    const struct {
        const char* what;
        Args wrapper;     // run zelm-list through this
        bool readOnly;    // the catalogue file's mode 0444
        std::string tool;  // needed on the PATH
    } cases[] = {
        {"read only",
         root ? Args{Which("setpriv"), "--bounding-set=-dac_override,-dac_read_search,-fowner", "--"} : Args{}, true,
         root ? "setpriv" : ""},
        {"no room (no file may grow past 40 KiB)",
         {"/bin/sh", "-c", "trap '' XFSZ; exec prlimit --fsize=40960:40960 \"$@\"", "sh"}, false, "prlimit"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // GTEST_SKIP returns from the whole test, so a skipped case also skips any case after it.
        // When not root, the read-only case needs no tool and always runs.
        if (!c.tool.empty() && Which(c.tool).empty())
            GTEST_SKIP() << c.tool << " is not installed";
        Archive a;
        // This first run builds the catalogue that the later runs must update.
        const ProcessResult first = a.Run({"--near=38.2601,140.8824", a.root});
        ASSERT_EQ(first.status, 0) << first.err;
        // 40 tracks of 300 points each, new since, along the line of latitude through the station.
        std::string expected = first.out;
        std::filesystem::create_directories(a.dir.Path() / "new");
        // The tracks go in new/10.trc to new/49.trc, each 0.01 degrees (about 874 m) further east
        // and running north in steps of about 11 m. Only new/10.trc, at the station's longitude,
        // is expected among the matches, and it sorts after the 2026 paths.
        for (int i = 0; i < 40; ++i) {
            TrackBytes bytes;
            bytes.DateTime(2026, 11, 1, 9, 0, 0).Name("new");
            for (int k = 0; k < 300; ++k)
                bytes.PointAt(38.2601 + 0.0001 * k, 140.8824 + 0.01 * i);
            a.dir.Write("new/" + std::to_string(10 + i) + ".trc", bytes.CountRecords().Bytes());
        }
        expected += a.root + "/new/10.trc\n";
        const std::string file = (a.cache.Path() / "zelm" / "catalogue.sqlite").string();
        // Only the read-only case takes the write permission away; the other relies on the size
        // limit.
        if (c.readOnly)
            ::chmod(file.c_str(), 0444);
        Args argv = c.wrapper;
        argv.push_back(test::BinDir() + "/zelm-list");
        argv.insert(argv.end(), {"--near=38.2601,140.8824", a.root});
        const ProcessResult run =
            ChildProcess(argv).Env("LC_ALL=C.UTF-8").Env("XDG_CACHE_HOME=" + a.cache.Path().string()).Run();
        ::chmod(file.c_str(), 0644);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, expected);
        // Exactly one stderr line, however many new files could not be written.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_TRUE(run.err.starts_with("zelm-list: the catalogue " + file + " could not be updated (")) << run.err;
        // Once it can be written, it catches up without a word.
        const ProcessResult later = a.Run({"--near=38.2601,140.8824", a.root});
        EXPECT_EQ(later.out, expected);
        EXPECT_EQ(later.err, "");
    }
}

TEST(ZelmListSearch, MalformedFiltersAreUsageErrors)
{
    Archive a;
    const struct {
        const char* arg;
        const char* message;
    } cases[] = {
        {"--near=38.26", "malformed place '38.26'"},
        {"--near=91,140", "malformed place '91,140'"},
        {"--near=38,140,-5", "malformed place '38,140,-5'"},
        {"--near=38,140,5,6", "malformed place '38,140,5,6'"},
        {"--near=38;140", "malformed place '38;140'"},
        {"--within=38,140,37,141", "malformed box '38,140,37,141'"},
        {"--within=38,141,37,140", "malformed box '38,141,37,140'"},
        {"--within=38,140,39", "malformed box '38,140,39'"},
        {"--since=2026-02-30", "malformed date '2026-02-30'"},
        {"--until=26-10-03", "malformed date '26-10-03'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arg);
        // Every malformed filter gives status 2 and no output at all. The cases include a latitude
        // past 90, a negative or extra radius, a wrong separator, a box whose south edge is north
        // of its north edge, a box with a missing corner, 30 February and a two-digit year.
        const ProcessResult run = a.Run({c.arg, a.root});
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(run.err.starts_with(std::string("zelm-list: ") + c.message)) << run.err;
    }
    // --datum applies to a search; --list-maps takes none.
    EXPECT_EQ(a.Run({"--datum=tokyo", "--near=38.2601,140.8824", a.root}).status, 0);
    // --list-maps takes no search filter, so --near with it is a usage error.
    EXPECT_EQ(a.Run({"--list-maps", "--near=38.2601,140.8824"}).status, 2);
}

}  // namespace
}  // namespace zelm
