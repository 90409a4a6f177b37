// zelm-list --format=prefectures: the prefectures hand-made tracks pass through, from the files
// and from the catalogue over a folder, after the datum. The expected prefectures of every place
// and line below were checked against the Natural Earth source with GDAL (ogrinfo's ST_Contains
// and ST_Intersects on world_map.gpkg's states_provinces), not with ZELM's own index.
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

// Stored units of an off-Earth latitude (582 degrees).
constexpr std::uint32_t kOffEarth = 0xffffff;

struct Logs {
    TempDir dir;
    TempDir cache;
    std::string root = dir.Path().string();

    Logs()
    {
        // Sendai, with an off-Earth point between two places: no line is drawn to it.
        dir.Write("miyagi.trc", TrackBytes().DateTime(1998, 5, 3, 9, 0, 0).Name("sendai")
                                    .PointAt(38.2601, 140.8724).Point(kOffEarth, 140 * 28800)
                                    .PointAt(38.2601, 140.8924).CountRecords().Bytes());
        dir.Write("tokyo.trc", TrackBytes().DateTime(1999, 1, 10, 9, 0, 0).Name("shinjuku")
                                   .PointAt(35.6895, 139.6917).PointAt(35.6905, 139.7000).CountRecords().Bytes());
        // Kyoto, with a point before the logger had a fix: a line from Kyoto to (0, 0) would cross
        // Osaka and Wakayama.
        dir.Write("kyoto.trc", TrackBytes().DateTime(2000, 7, 7, 9, 0, 0).Name("kyoto")
                                   .PointAt(35.0116, 135.7681).Point(0, 0).PointAt(35.0200, 135.7700)
                                   .CountRecords().Bytes());
        // Two points: Shibuya, then Yokohama.
        dir.Write("shibuya-yokohama.trc", TrackBytes().DateTime(2001, 2, 3, 9, 0, 0).Name("to yokohama")
                                              .PointAt(35.6580, 139.7016).PointAt(35.4437, 139.6380)
                                              .CountRecords().Bytes());
        // Recorded in the Tokyo datum near Machida: Kanagawa when taken as WGS84, Tokyo once shifted
        // (some 450 m north-west).
        dir.Write("tokyo-datum.trc", TrackBytes().DateTime(2002, 3, 4, 9, 0, 0).Name("machida")
                                         .PointAt(35.5935, 139.4945).PointAt(35.5945, 139.4955)
                                         .CountRecords().Bytes());
        // Otsuki (Yamanashi) to Hachioji (Tokyo): the line crosses a corner of Kanagawa, where no
        // point lies.
        dir.Write("crossing.trc", TrackBytes().DateTime(2003, 4, 5, 9, 0, 0).Name("crossing")
                                      .PointAt(35.61, 138.94).PointAt(35.655, 139.34).CountRecords().Bytes());
        // Only at sea and without a date: no row of its own.
        dir.Write("sea.trc", TrackBytes().Name("ferry").PointAt(30.0, 150.0).PointAt(30.5, 150.5).CountRecords().Bytes());
    }

    std::vector<std::string> Files() const
    {
        std::vector<std::string> files;
        for (const char* name : {"miyagi", "tokyo", "kyoto", "shibuya-yokohama", "tokyo-datum", "crossing", "sea"})
            files.push_back(root + "/" + name + ".trc");
        return files;
    }

    ProcessResult Run(const Args& args) const
    {
        Args argv{test::BinDir() + "/zelm-list"};
        argv.insert(argv.end(), args.begin(), args.end());
        return ChildProcess(argv).Env("LC_ALL=C.UTF-8").Env("XDG_CACHE_HOME=" + cache.Path().string()).Run();
    }
};

const std::string kExpected =
    "code,name,tracks,first,last\r\n"
    "04,宮城県,1,1998-05-03,1998-05-03\r\n"
    "13,東京都,3,1999-01-10,2003-04-05\r\n"
    "14,神奈川県,3,2001-02-03,2003-04-05\r\n"
    "19,山梨県,1,2003-04-05,2003-04-05\r\n"
    "26,京都府,1,2000-07-07,2000-07-07\r\n";

TEST(ZelmListPrefectures, FilesAndTheCatalogueGiveTheSameTable)
{
    Logs logs;
    Args files{"--format=prefectures"};
    for (const std::string& f : logs.Files())
        files.push_back(f);
    const ProcessResult fromFiles = logs.Run(files);
    EXPECT_EQ(fromFiles.status, 0) << fromFiles.err;
    EXPECT_EQ(fromFiles.out, kExpected);
    // No catalogue is made for files alone.
    EXPECT_FALSE(std::filesystem::exists(logs.cache.Path() / "zelm" / "catalogue.sqlite"));

    const ProcessResult fromFolder = logs.Run({"--format=prefectures", logs.root});
    EXPECT_EQ(fromFolder.status, 0) << fromFolder.err;
    EXPECT_EQ(fromFolder.out, kExpected);
    EXPECT_TRUE(std::filesystem::exists(logs.cache.Path() / "zelm" / "catalogue.sqlite"));
    // Asked again, the catalogue answers the same.
    EXPECT_EQ(logs.Run({"--format=prefectures", logs.root}).out, kExpected);
}

TEST(ZelmListPrefectures, TheTokyoDatumMovesATrackAcrossTheBorder)
{
    Logs logs;
    const std::string track = logs.root + "/tokyo-datum.trc";
    const struct {
        const char* what;
        Args args;
        std::string out;
    } cases[] = {
        {"as WGS84", {"--format=prefectures", track}, "14,神奈川県,1,2002-03-04,2002-03-04\r\n"},
        {"in the Tokyo datum", {"--format=prefectures", "--datum=tokyo", track}, "13,東京都,1,2002-03-04,2002-03-04\r\n"},
        {"from the catalogue, Tokyo datum", {"--format=prefectures", "--datum=tokyo", "--since=2002-01-01",
                                             "--until=2002-12-31", logs.root},
         "13,東京都,1,2002-03-04,2002-03-04\r\n"},
        {"from the catalogue, a box picking the Kyoto track", {"--format=prefectures", "--within=35,135.7,35.1,135.8", logs.root},
         "26,京都府,1,2000-07-07,2000-07-07\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ProcessResult run = logs.Run(c.args);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, "code,name,tracks,first,last\r\n" + c.out);
    }
}

TEST(ZelmListPrefectures, AnInputThatIsNoTrackIsSaidAndTheRestCounted)
{
    Logs logs;
    const std::string text = logs.dir.Write("notes.txt", "not a track");
    const ProcessResult run = logs.Run({"--format=prefectures", text, logs.root + "/kyoto.trc"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "code,name,tracks,first,last\r\n26,京都府,1,2000-07-07,2000-07-07\r\n");
    EXPECT_NE(run.err.find(text), std::string::npos) << run.err;
}

}  // namespace
}  // namespace zelm
