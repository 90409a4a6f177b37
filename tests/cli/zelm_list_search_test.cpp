// zelm-list with folders and filters: what it prints, converts and says, run as a program with a
// catalogue of its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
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
        std::filesystem::create_directories(dir.Path() / "2026" / "10");
        // Sendai station, 38.2601 N 140.8824 E: one walk passes it, one starts 2 km east.
        dir.Write("2026/10/station.trc", TrackBytes().DateTime(2026, 10, 3, 9, 0, 0).Name("station")
                                              .PointAt(38.2601, 140.8724).PointAt(38.2601, 140.8924).CountRecords().Bytes());
        dir.Write("2026/10/east.trc", TrackBytes().DateTime(2026, 10, 4, 9, 0, 0).Name("east")
                                           .PointAt(38.2601, 140.9054).PointAt(38.2701, 140.9054).CountRecords().Bytes());
        // Renamed by a card reader: still found by its signature.
        dir.Write("2026/10/DSC0001.DAT", TrackBytes().DateTime(2025, 5, 1, 9, 0, 0).Name("old")
                                              .PointAt(38.2602, 140.8825).CountRecords().Bytes());
        dir.Write("readme.txt", "not a track");
    }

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
        EXPECT_EQ(run.err, "");
    }
    EXPECT_TRUE(std::filesystem::exists(a.cache.Path() / "zelm" / "catalogue.sqlite"));
}

TEST(ZelmListSearch, WithAFormatTheMatchesAreConverted)
{
    Archive a;
    const ProcessResult summary = a.Run({"--format=summary", "--near=38.2601,140.8824", a.root});
    EXPECT_EQ(summary.status, 0) << summary.err;
    EXPECT_NE(summary.out.find("データ名: station"), std::string::npos) << summary.out;
    EXPECT_NE(summary.out.find("データ名: old"), std::string::npos);
    EXPECT_EQ(summary.out.find("データ名: east"), std::string::npos);
    EXPECT_NE(summary.out.find("合計: 2 ファイル"), std::string::npos);

    TempDir out;
    const ProcessResult gpx = a.Run({"--format=gpx", "--output-dir=" + out.Path().string(), "--since=2026-10-04", a.root});
    EXPECT_EQ(gpx.status, 0) << gpx.err;
    EXPECT_TRUE(std::filesystem::exists(out.Path() / "east.gpx"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out.Path()), {}), 1);
}

TEST(ZelmListSearch, AFolderWithoutAFilterGivesEveryTrackFileUnderIt)
{
    Archive a;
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
    test::WriteTrackFile(file, std::string(4096, '\x01'));
    const ProcessResult run = a.Run({"--near=38.2601,140.8824", a.root});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, a.root + "/2026/10/DSC0001.DAT\n" + a.root + "/2026/10/station.trc\n");
    EXPECT_NE(run.err.find("moved aside to " + file + ".broken"), std::string::npos) << run.err;
    const ProcessResult again = a.Run({"--near=38.2601,140.8824", a.root});
    EXPECT_EQ(again.out, run.out);
    EXPECT_EQ(again.err, "");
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
        {"--within=38,140,39", "malformed box '38,140,39'"},
        {"--since=2026-02-30", "malformed date '2026-02-30'"},
        {"--until=26-10-03", "malformed date '26-10-03'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arg);
        const ProcessResult run = a.Run({c.arg, a.root});
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(run.err.starts_with(std::string("zelm-list: ") + c.message)) << run.err;
    }
    // --datum applies to a search; --list-maps takes none.
    EXPECT_EQ(a.Run({"--datum=tokyo", "--near=38.2601,140.8824", a.root}).status, 0);
    EXPECT_EQ(a.Run({"--list-maps", "--near=38.2601,140.8824"}).status, 2);
}

}  // namespace
}  // namespace zelm
