// Map sources: the shipped files, TileJSON and MBTiles files, the folders searched, the disk cache.
#include <gtest/gtest.h>

#include <optional>

#include <fcntl.h>
#include <sqlite3.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <future>
#include <thread>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QSet>

#include <map>
#include <QDirIterator>
#include <QTemporaryDir>

#include "tiles/map_source.h"
#include "tests/tiles/mbtiles_fixture.h"
#include "tiles/tile_image.h"
#include "tiles/mbtiles_source.h"
#include "tiles/tile_cache.h"

namespace zelm::tiles {
namespace {

void WriteFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

using testing::MakeMbTiles;

TEST(ShippedMaps, NameTheirServersZoomRangesAndAttribution)
{
    // The shipped files are read and their addresses compared as text; no loader is made here,
    // so nothing is ever asked of these servers (tests serve their tiles on 127.0.0.1).
    struct Expected {
        const char* id;
        const char* name;
        const char* url;
        int minZoom, maxZoom;
        const char* attributionLink;
        const char* attributionText;
        std::optional<map::EraYears> years = std::nullopt;  // aerial photos of a period
    };
    const char* gsiTerms = "https://maps.gsi.go.jp/development/ichiran.html";
    const Expected expected[] = {
        {"gsi-std", "地理院 標準地図", "https://cyberjapandata.gsi.go.jp/xyz/std/{z}/{x}/{y}.png", 5, 18, gsiTerms, "地理院タイル"},
        {"gsi-pale", "地理院 淡色地図", "https://cyberjapandata.gsi.go.jp/xyz/pale/{z}/{x}/{y}.png", 5, 18, gsiTerms, "地理院タイル"},
        {"gsi-photo", "地理院 写真", "https://cyberjapandata.gsi.go.jp/xyz/seamlessphoto/{z}/{x}/{y}.jpg", 2, 18, gsiTerms, "地理院タイル"},
        {"osm", "OpenStreetMap", "https://tile.openstreetmap.org/{z}/{x}/{y}.png", 0, 19,
            "https://www.openstreetmap.org/copyright", "© OpenStreetMap contributors"},
        // GSI's photo mosaics by period, each with GSI's wording for its years.
        {"gsi-photo-1945", "地理院 空中写真 1945～1950年", "https://cyberjapandata.gsi.go.jp/xyz/ort_USA10/{z}/{x}/{y}.png",
            10, 17, gsiTerms, "米軍撮影の空中写真（1945～1950年撮影）", map::EraYears{1945, 1950}},
        {"gsi-photo-1961", "地理院 空中写真 1961～1969年", "https://cyberjapandata.gsi.go.jp/xyz/ort_old10/{z}/{x}/{y}.png",
            10, 17, gsiTerms, "国土地理院撮影の空中写真（1961～1969年撮影）", map::EraYears{1961, 1969}},
        {"gsi-photo-1974", "地理院 空中写真 1974～1978年", "https://cyberjapandata.gsi.go.jp/xyz/gazo1/{z}/{x}/{y}.jpg",
            10, 17, gsiTerms, "国土地理院撮影の空中写真（1974～1978年撮影）", map::EraYears{1974, 1978}},
        {"gsi-photo-1979", "地理院 空中写真 1979～1983年", "https://cyberjapandata.gsi.go.jp/xyz/gazo2/{z}/{x}/{y}.jpg",
            10, 17, gsiTerms, "国土地理院撮影の空中写真（1979～1983年撮影）", map::EraYears{1979, 1983}},
        {"gsi-photo-1984", "地理院 空中写真 1984～1986年", "https://cyberjapandata.gsi.go.jp/xyz/gazo3/{z}/{x}/{y}.jpg",
            10, 17, gsiTerms, "国土地理院撮影の空中写真（1984～1986年撮影）", map::EraYears{1984, 1986}},
        {"gsi-photo-1987", "地理院 空中写真 1987～1990年", "https://cyberjapandata.gsi.go.jp/xyz/gazo4/{z}/{x}/{y}.jpg",
            10, 17, gsiTerms, "国土地理院撮影の空中写真（1987～1990年撮影）", map::EraYears{1987, 1990}},
        {"gsi-photo-2004", "地理院 空中写真 2004年以降", "https://cyberjapandata.gsi.go.jp/xyz/airphoto/{z}/{x}/{y}.png",
            14, 18, gsiTerms, "国土地理院撮影の空中写真（2004年以降撮影）", map::EraYears{2004, 0}},
        {"gsi-photo-2007", "地理院 空中写真 2007年", "https://cyberjapandata.gsi.go.jp/xyz/nendophoto2007/{z}/{x}/{y}.png",
            14, 18, gsiTerms, "国土地理院撮影の空中写真（2007年撮影）", map::EraYears{2007, 2007}},
    };
    const SourceList list = FindMapSources({QStringLiteral(ZELM_SOURCE_DIR "/maps")});
    EXPECT_TRUE(list.problems.empty()) << list.problems.front().file.toStdString() << ": "
                                       << list.problems.front().message.toStdString();
    // "none" and the offline map besides.
    EXPECT_EQ(list.sources.size(), std::size(expected) + 2);
    const MapSource* offline = list.Find(QLatin1String(kOfflineSourceId));
    ASSERT_NE(offline, nullptr);
    EXPECT_EQ(offline->kind, SourceKind::Vector);
    EXPECT_EQ(offline->name, QStringLiteral("オフライン地図"));
    EXPECT_EQ(offline->attribution, QStringLiteral("Natural Earth"));
    EXPECT_FALSE(offline->years);
    EXPECT_NE(list.Find(QLatin1String(kDefaultSourceId)), nullptr);
    for (const auto& e : expected) {
        SCOPED_TRACE(e.id);
        const MapSource* s = list.Find(QString::fromLatin1(e.id));
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->kind, SourceKind::TileJson);
        EXPECT_EQ(s->name, QString::fromUtf8(e.name));
        EXPECT_EQ(s->urlTemplate, QString::fromUtf8(e.url));
        EXPECT_FALSE(s->tmsRows);
        EXPECT_EQ(s->minZoom, e.minZoom);
        EXPECT_EQ(s->maxZoom, e.maxZoom);
        EXPECT_TRUE(s->attribution.contains(QStringLiteral("href=\"%1\"").arg(QLatin1String(e.attributionLink))));
        EXPECT_TRUE(s->attribution.contains(QString::fromUtf8(e.attributionText)));
        EXPECT_EQ(s->years.has_value(), e.years.has_value());
        if (s->years && e.years) {
            EXPECT_EQ(s->years->from, e.years->from);
            EXPECT_EQ(s->years->to, e.years->to);
        }
    }
    EXPECT_EQ(list.Find(QStringLiteral("gsi-std"))->TileUrl({14, 14582, 6414}).toString(),
        QStringLiteral("https://cyberjapandata.gsi.go.jp/xyz/std/14/14582/6414.png"));
}

TEST(MapSources, UserFilesOverrideShippedOnesAndBrokenFilesAreReportedAndLeftOut)
{
    QTemporaryDir user, shipped;
    const QByteArray good = R"({"tilejson": "3.0.0", "name": "%1", "tiles": ["https://a.example/{z}/{x}/{y}.png"],
                               "minzoom": 3, "maxzoom": 12})";
    WriteFile(shipped.filePath("mine.json"), QByteArray(good).replace("%1", "shipped"));
    WriteFile(user.filePath("mine.json"), QByteArray(good).replace("%1", "user"));
    WriteFile(shipped.filePath("fallback.json"), QByteArray(good).replace("%1", "shipped fallback"));
    WriteFile(user.filePath("fallback.json"), "{ not json");
    const QByteArray broken[][2] = {
        {"no-tiles.json", R"({"name": "x"})"},
        {"no-placeholders.json", R"({"tiles": ["https://a.example/tile.png"]})"},
        {"not-http.json", R"({"tiles": ["file:///{z}/{x}/{y}.png"]})"},
        {"bad-zoom.json", R"({"tiles": ["https://a.example/{z}/{x}/{y}.png"], "minzoom": 9, "maxzoom": 4})"},
        {"fraction.json", R"({"tiles": ["https://a.example/{z}/{x}/{y}.png"], "maxzoom": 4.5})"},
        {"not-sqlite.mbtiles", "SQLite format 2? no"},
        {"years-backwards.json", R"({"tiles": ["https://a.example/{z}/{x}/{y}.png"], "years": [1990, 1980]})"},
        {"years-one.json", R"({"tiles": ["https://a.example/{z}/{x}/{y}.png"], "years": [1990]})"},
        {"not-a-vector-map.zvec", "ZELMVEC0 something else"},
    };
    for (const auto& b : broken)
        WriteFile(user.filePath(QString::fromLatin1(b[0])), b[1]);
    WriteFile(user.filePath("tms.json"), R"({"tiles": ["https://t.example/{z}/{x}/{y}.png"], "scheme": "tms"})");

    const SourceList list = FindMapSources({user.path(), shipped.path()});
    ASSERT_FALSE(list.sources.empty());
    EXPECT_EQ(list.sources.front().id, QStringLiteral("none"));
    EXPECT_EQ(list.sources.front().name, QStringLiteral("なし"));
    EXPECT_EQ(list.Find("mine")->name, QStringLiteral("user"));
    EXPECT_EQ(list.Find("mine")->minZoom, 3);
    EXPECT_EQ(list.Find("fallback")->name, QStringLiteral("shipped fallback"));
    EXPECT_EQ(list.Find("tms")->name, QStringLiteral("tms"));  // no name: the id
    EXPECT_EQ(list.Find("tms")->maxZoom, 30);
    EXPECT_EQ(list.Find("tms")->TileUrl({3, 1, 2}).toString(), QStringLiteral("https://t.example/3/1/5.png"));
    EXPECT_EQ(list.sources.size(), 4u);
    // Each broken file once, by its path, with a reason.
    QStringList reported;
    for (const auto& p : list.problems) {
        reported << QFileInfo(p.file).fileName();
        EXPECT_FALSE(p.message.isEmpty());
    }
    reported.sort();
    EXPECT_EQ(reported, QStringList({"bad-zoom.json", "fallback.json", "fraction.json", "no-placeholders.json",
                            "no-tiles.json", "not-a-vector-map.zvec", "not-http.json", "not-sqlite.mbtiles",
                            "years-backwards.json", "years-one.json"}));
}

TEST(MapSources, AreLookedForInTheXdgDataFoldersInOrder)
{
    qputenv("XDG_DATA_HOME", "/tmp/zelm-home-data");
    qputenv("XDG_DATA_DIRS", "/opt/one:/opt/two/");
    const QStringList folders = MapFolders();
    ASSERT_GE(folders.size(), 3);
    EXPECT_EQ(folders.mid(0, 3), QStringList({"/tmp/zelm-home-data/zelm/maps", "/opt/one/zelm/maps", "/opt/two/zelm/maps"}));
    // The test runs from build/bin, so the build tree's copy of the shipped files comes last.
    EXPECT_EQ(folders.size(), 4);
    EXPECT_TRUE(QFileInfo::exists(folders.back() + "/gsi-std.json")) << folders.back().toStdString();
    qunsetenv("XDG_DATA_HOME");
    qunsetenv("XDG_DATA_DIRS");
}

TEST(MbTiles, ReadsMetadataAndFlipsRowsFromTheBottom)
{
    QTemporaryDir dir;
    const QString path = MakeMbTiles(dir.filePath("local.mbtiles"), {{3, 5, 1}, {3, 5, 6}, {1, 0, 0}});
    const QByteArray before = [&] { QFile f(path); f.open(QIODevice::ReadOnly); return f.readAll(); }();

    QString error;
    const auto file = MbTilesFile::Open(path, &error);
    ASSERT_TRUE(file) << error.toStdString();
    EXPECT_EQ(file->Metadata().name, QStringLiteral("試験地図"));
    EXPECT_EQ(file->Metadata().format, QStringLiteral("png"));
    EXPECT_EQ(file->Metadata().minZoom, 1);
    EXPECT_EQ(file->Metadata().maxZoom, 3);
    EXPECT_EQ(file->Metadata().bounds, QRectF(QPointF(139.5, 35.0), QPointF(141.0, 38.5)));

    // XYZ row 6 of level 3 is TMS row 8 - 1 - 6 = 1, and the other way round.
    struct Case { TileKey xyz; int storedRow; };
    for (const Case c : {Case{{3, 5, 6}, 1}, Case{{3, 5, 1}, 6}, Case{{1, 0, 1}, 0}}) {
        SCOPED_TRACE(::testing::Message() << "xyz " << c.xyz.z << "/" << c.xyz.x << "/" << c.xyz.y);
        const TileBytes bytes = file->Read(c.xyz);
        ASSERT_TRUE(bytes.found);
        const QImage image = DecodeTileImage(bytes.data, &error);
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.pixel(100, 100), testing::MbTilesColour(c.xyz.z, c.xyz.x, c.storedRow));
    }
    const TileBytes absent = file->Read({1, 0, 0});
    EXPECT_FALSE(absent.found);
    EXPECT_TRUE(absent.error.isEmpty());

    // Read-only: the file is as it was, and no journal appeared beside it.
    const QByteArray after = [&] { QFile f(path); f.open(QIODevice::ReadOnly); return f.readAll(); }();
    EXPECT_EQ(before, after);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList({"local.mbtiles"}));

    const auto source = ReadMbTilesSource(path, &error);
    ASSERT_TRUE(source);
    EXPECT_EQ(source->id, QStringLiteral("local"));
    EXPECT_EQ(source->kind, SourceKind::MbTiles);
    EXPECT_EQ(source->name, QStringLiteral("試験地図"));
    EXPECT_EQ(source->attribution, QStringLiteral("© test"));
    EXPECT_EQ(source->maxZoom, 3);
}

TEST(MbTiles, LeavesOutVectorTilesAndDatabasesWithoutTiles)
{
    QTemporaryDir dir;
    MakeMbTiles(dir.filePath("vector.mbtiles"), {}, "pbf");
    sqlite3* db = nullptr;
    sqlite3_open(dir.filePath("other.mbtiles").toUtf8().constData(), &db);
    sqlite3_exec(db, "CREATE TABLE metadata (name text, value text);", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    const SourceList list = FindMapSources({dir.path()});
    EXPECT_EQ(list.sources.size(), 1u);
    EXPECT_EQ(list.problems.size(), 2u);
}

TEST(TileCache, ExpiresAsTheServerSaysOrAfterSevenDays)
{
    const QDateTime now(QDate(2026, 10, 3), QTime(9, 0), Qt::UTC);
    struct Case { const char* what; QByteArray cacheControl, expires; QDateTime expected; };
    const Case cases[] = {
        {"max-age", "public, max-age=600", {}, now.addSecs(600)},
        {"max-age before Expires", "max-age=60", "Sun, 04 Oct 2026 09:00:00 GMT", now.addSecs(60)},
        {"Expires", "", "Sun, 04 Oct 2026 09:00:00 GMT", now.addDays(1)},
        {"an unreadable Expires", "", "soon", now},
        {"no-cache", "no-cache", {}, now},
        {"nothing", "", {}, now.addDays(7)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ExpiryFromHeaders(now, c.cacheControl, c.expires), c.expected);
    }
}

TEST(TileCache, KeepsValidatorsDropsCorruptFilesAndEvictsTheLeastRecentlyUsed)
{
    QTemporaryDir dir;
    const QByteArray body(10000, 'b');
    TileCache cache(dir.path(), 35000);
    const auto tile = [&](const QByteArray& etag) {
        return CachedTile{body, etag, "Sat, 03 Oct 2026 00:00:00 GMT", QDateTime::currentDateTimeUtc().addSecs(60), {}, {}};
    };
    ASSERT_TRUE(cache.Store("osm", {5, 1, 1}, tile("\"a\"")));
    ASSERT_TRUE(cache.Store("osm", {5, 1, 2}, tile("\"b\"")));
    ASSERT_TRUE(cache.Store("osm", {5, 1, 3}, tile("\"c\"")));
    const auto a = cache.Find("osm", {5, 1, 1});  // a is used again: b is now the oldest
    ASSERT_TRUE(a);
    EXPECT_EQ(a->data, body);
    EXPECT_EQ(a->etag, "\"a\"");
    EXPECT_EQ(a->lastModified, "Sat, 03 Oct 2026 00:00:00 GMT");
    EXPECT_FALSE(a->Stale(QDateTime::currentDateTimeUtc()));
    EXPECT_TRUE(a->Stale(QDateTime::currentDateTimeUtc().addSecs(61)));

    ASSERT_TRUE(cache.Store("osm", {5, 1, 4}, tile("\"d\"")));  // over 35000 bytes: b goes
    EXPECT_FALSE(QFileInfo::exists(cache.PathOf("osm", {5, 1, 2})));
    for (int y : {1, 3, 4})
        EXPECT_TRUE(cache.Find("osm", {5, 1, y})) << y;
    EXPECT_LE(cache.SizeBytes(), 35000);

    // A cache opened later reads the sizes and the order from the files; a file left there by
    // hand counts too, and goes when it is the oldest.
    const QString stray = dir.filePath("osm/notes.tile");
    {
        QFile f(stray);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(5000, 'n'));
        f.flush();
        f.setFileTime(QDateTime(QDate(2000, 1, 1), QTime(0, 0), Qt::UTC), QFileDevice::FileModificationTime);
    }
    TileCache later(dir.path(), 25000);
    EXPECT_EQ(later.SizeBytes(), cache.SizeBytes() + 5000);
    // d stored again, as big: over 25000 bytes, the stray file, c and a go; d is counted once.
    ASSERT_TRUE(later.Store("osm", {5, 1, 4}, tile("\"D\"")));
    EXPECT_FALSE(QFileInfo::exists(stray));
    ASSERT_TRUE(later.Store("osm", {5, 1, 5}, tile("\"e\"")));
    EXPECT_EQ(later.SizeBytes(), QFileInfo(later.PathOf("osm", {5, 1, 4})).size() * 2);
    EXPECT_FALSE(QFileInfo::exists(later.PathOf("osm", {5, 1, 1})));
    EXPECT_FALSE(QFileInfo::exists(later.PathOf("osm", {5, 1, 3})));
    EXPECT_TRUE(QFileInfo::exists(later.PathOf("osm", {5, 1, 4})));
    EXPECT_TRUE(QFileInfo::exists(later.PathOf("osm", {5, 1, 5})));

    // A truncated file is no tile, and is deleted.
    const QString path = later.PathOf("osm", {5, 1, 4});
    QFile::resize(path, QFileInfo(path).size() - 1);
    EXPECT_FALSE(later.Find("osm", {5, 1, 4}));
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_EQ(QDir(QFileInfo(path).path()).entryList(QDir::Files), QStringList({"5.tile"}));  // no temporaries
}


// The problems FindMapSources gave, by file name.
std::map<QString, QString> ProblemsByName(const SourceList& list)
{
    std::map<QString, QString> out;
    for (const SourceProblem& p : list.problems)
        out[QFileInfo(p.file).fileName()] += p.message;
    return out;
}

TEST(MapSources, LeaveOutAndReportWhatIsNoRegularFileWithoutReadingOrWaitingOnIt)
{
    QTemporaryDir maps, elsewhere;
    const QByteArray good = R"({"tiles": ["https://a.example/{z}/{x}/{y}.png"]})";
    WriteFile(maps.filePath("good.json"), good);
    // A link to a device that never ends, links to a FIFO no one writes (it would block a plain
    // open for ever), a folder, a file too large for a TileJSON, a link to nothing.
    ASSERT_EQ(symlink("/dev/zero", maps.filePath("zero.json").toUtf8().constData()), 0);
    ASSERT_EQ(mkfifo(elsewhere.filePath("fifo").toUtf8().constData(), 0644), 0);
    ASSERT_EQ(symlink(elsewhere.filePath("fifo").toUtf8().constData(), maps.filePath("fifo.json").toUtf8().constData()), 0);
    ASSERT_EQ(symlink(elsewhere.filePath("fifo").toUtf8().constData(), maps.filePath("fifo.mbtiles").toUtf8().constData()), 0);
    ASSERT_TRUE(QDir(maps.path()).mkdir("folder.json"));
    WriteFile(maps.filePath("large.json"), good + QByteArray(kMaxTileJsonBytes, ' '));
    ASSERT_EQ(symlink("/nonexistent/zelm", maps.filePath("dangling.json").toUtf8().constData()), 0);
    // A link to a good file is as good as the file.
    ASSERT_EQ(symlink(maps.filePath("good.json").toUtf8().constData(), maps.filePath("linked.json").toUtf8().constData()), 0);

    const SourceList list = FindMapSources({maps.path()});
    EXPECT_NE(list.Find("good"), nullptr);
    EXPECT_NE(list.Find("linked"), nullptr);
    EXPECT_EQ(list.sources.size(), 3u);
    const auto problems = ProblemsByName(list);
    EXPECT_EQ(list.problems.size(), 6u);
    const std::map<QString, QString> expected = {
        {"zero.json", "デバイス"}, {"fifo.json", "FIFO"}, {"fifo.mbtiles", "FIFO"},
        {"folder.json", "フォルダ"}, {"large.json", "大きすぎます"}, {"dangling.json", "開けません"},
    };
    for (const auto& [name, says] : expected) {
        SCOPED_TRACE(name.toStdString());
        ASSERT_TRUE(problems.count(name));
        EXPECT_TRUE(problems.at(name).contains(says)) << problems.at(name).toStdString();
    }
}

TEST(MapSources, ReportANameThatIsNotUtf8ByItsBytes)
{
    QTemporaryDir maps;
    const QByteArray name = QFile::encodeName(maps.path()) + "/bad\xff\xfe.json";
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
    const SourceList list = FindMapSources({maps.path()});
    EXPECT_EQ(list.sources.size(), 1u);
    ASSERT_EQ(list.problems.size(), 1u);
    EXPECT_EQ(list.problems.front().localFile, name);
    EXPECT_TRUE(list.problems.front().message.contains("UTF-8"));
}

TEST(MbTiles, ReportsZoomLevelsOutOfOrderAsTileJsonDoes)
{
    QTemporaryDir dir;
    const QString path = MakeMbTiles(dir.filePath("upside-down.mbtiles"), {{3, 5, 1}});
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "UPDATE metadata SET value = '9' WHERE name = 'minzoom';", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    QString error;
    EXPECT_FALSE(ReadMbTilesSource(path, &error));
    EXPECT_TRUE(error.contains("minzoom 9 が maxzoom 3 より大きい")) << error.toStdString();
    const SourceList list = FindMapSources({dir.path()});
    ASSERT_EQ(list.problems.size(), 1u);
    EXPECT_EQ(list.problems.front().message, error);
}

TEST(MbTiles, WaitsForAWritersLockAndSaysSoWhenItIsHeldTooLong)
{
    QTemporaryDir dir;
    const QString path = MakeMbTiles(dir.filePath("busy.mbtiles"), {{3, 5, 1}});
    sqlite3* writer = nullptr;
    ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &writer), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(writer, "BEGIN EXCLUSIVE; INSERT INTO metadata VALUES ('x', 'y');", nullptr, nullptr, nullptr),
              SQLITE_OK);
    // Held for longer than the busy timeout: the reason, not "no MBTiles" (both waits at once).
    QString error;
    auto found = std::async(std::launch::async, [&] { return FindMapSources({dir.path()}); });
    EXPECT_FALSE(MbTilesFile::Open(path, &error));
    EXPECT_TRUE(error.contains("書き込み中")) << error.toStdString();
    EXPECT_FALSE(error.contains("MBTiles ではありません")) << error.toStdString();
    const SourceList list = found.get();
    ASSERT_EQ(list.problems.size(), 1u);
    EXPECT_TRUE(list.problems.front().message.contains("書き込み中"));

    // Released within the timeout (after 2 s, twice what it once was): the file opens.
    std::thread release([writer] {
        std::this_thread::sleep_for(std::chrono::milliseconds(2000));
        sqlite3_exec(writer, "COMMIT;", nullptr, nullptr, nullptr);
    });
    const auto file = MbTilesFile::Open(path, &error);
    release.join();
    EXPECT_TRUE(file) << error.toStdString();
    sqlite3_close(writer);
}

// Runs `work` in a child process and gives back what it returned (a line of text): for what must
// not happen in the test's own process (becoming another user, mounting).
QString InChild(const std::function<QByteArray()>& work)
{
    int out[2];
    if (pipe(out) != 0)
        return QStringLiteral("no pipe");
    const pid_t child = fork();
    if (child == 0) {
        const QByteArray said = work();
        [[maybe_unused]] const auto written = ::write(out[1], said.constData(), std::size_t(said.size()));
        _exit(0);
    }
    ::close(out[1]);
    QByteArray said;
    char buffer[512];
    ssize_t n;
    while ((n = ::read(out[0], buffer, sizeof buffer)) > 0)
        said.append(buffer, n);
    ::close(out[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return QString::fromUtf8(said);
}

// Opens an MBTiles file and reads the tile at TMS 3/5/1: "1 immutable ..." when it was read as
// immutable, "1 ..." when read otherwise, "0 <why>" when not.
QByteArray ReadAsTheUser(const QString& path)
{
    QString error;
    const auto file = MbTilesFile::Open(path, &error);
    TileBytes tile;
    if (file)
        tile = file->Read({3, 5, 6});
    return (file && tile.found && !tile.data.isEmpty() ? "1" : "0")
           + QByteArray(file && file->Immutable() ? " immutable " : " ") + error.toUtf8() + tile.error.toUtf8();
}

// A folder holding an MBTiles file in WAL mode (no -wal or -shm beside it), the file's path.
QString MakeWalMbTiles(const QString& folder)
{
    EXPECT_TRUE(QDir().mkpath(folder));
    const QString path = MakeMbTiles(folder + "/wal.mbtiles", {{3, 5, 1}});
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, "PRAGMA journal_mode=WAL;", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList({"wal.mbtiles"}));
    return path;
}

TEST(MbTiles, ReadsAWalFileInAFolderTheUserCannotWriteAsImmutable)
{
    // Tests run as root, who may write anywhere: the reading is done by a child that has become
    // nobody, for whom the folder (and the file) are read-only. SQLite alone would say "attempt
    // to write a readonly database" (SQLITE_READONLY_DIRECTORY): it cannot make the WAL index.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to become another user";
    QTemporaryDir dir;
    const QString folder = dir.filePath("ro");
    const QString path = MakeWalMbTiles(folder);
    chmod(QFile::encodeName(dir.path()).constData(), 0755);
    chmod(QFile::encodeName(folder).constData(), 0555);
    chmod(QFile::encodeName(path).constData(), 0444);
    const QString said = InChild([&] {
        if (setgid(65534) != 0 || setuid(65534) != 0)
            return QByteArray("0 could not become nobody");
        return ReadAsTheUser(path);
    });
    EXPECT_TRUE(said.startsWith("1 immutable")) << said.toStdString();
    // Nothing was made beside the file.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList({"wal.mbtiles"}));
    chmod(QFile::encodeName(folder).constData(), 0755);
}

TEST(MbTiles, ReadsAWalFileOnAReadOnlyMountAsImmutable)
{
    // A read-only bind mount, made in a mount namespace of the child's own (so that nothing is
    // left mounted whatever happens), where the system allows it.
    QTemporaryDir dir;
    const QString source = dir.filePath("disk"), mounted = dir.filePath("medium");
    const QString path = MakeWalMbTiles(source);
    ASSERT_TRUE(QDir().mkpath(mounted));
    const QString said = InChild([&] {
        const QByteArray from = QFile::encodeName(source), to = QFile::encodeName(mounted);
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || mount(from.constData(), to.constData(), nullptr, MS_BIND, nullptr) != 0
            || mount(nullptr, to.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
            return QByteArray("skip ") + std::strerror(errno);
        return ReadAsTheUser(mounted + "/wal.mbtiles");
    });
    if (said.startsWith("skip"))
        GTEST_SKIP() << "no read-only mount here: " << said.toStdString();
    EXPECT_TRUE(said.startsWith("1 immutable")) << said.toStdString();
    EXPECT_EQ(QDir(source).entryList(QDir::Files), QStringList({"wal.mbtiles"}));
}

TEST(TileCache, GivesEverySourceIdAFolderOfItsOwnInsideTheCache)
{
    QTemporaryDir dir;
    const QString ids[] = {"x y", "x_y", "x%20y", "x%y", ".hidden", "../up", "a/b", "地図", "", QString(300, u'長')};
    QSet<QString> folders;
    {
        TileCache cache(dir.path());
        for (const QString& id : ids) {
            SCOPED_TRACE(id.toStdString());
            const QString path = cache.PathOf(id, {1, 0, 0});
            EXPECT_TRUE(path.startsWith(dir.path() + "/"));
            const QString folder = path.mid(dir.path().size() + 1).section(u'/', 0, 0);
            EXPECT_FALSE(folder.startsWith(u'.'));
            EXPECT_LE(folder.toUtf8().size(), 255);
            EXPECT_EQ(path.count(u'/'), dir.path().count(u'/') + 4);
            folders.insert(folder);
            ASSERT_TRUE(cache.Store(id, {1, 0, 0}, {id.toUtf8(), {}, {}, {}, {}, {}}));
        }
    }
    EXPECT_EQ(folders.size(), qsizetype(std::size(ids)));
    EXPECT_TRUE(folders.contains("x%20y"));
    EXPECT_TRUE(folders.contains("x_y"));
    // A cache opened later finds each tile under its own id, and counts them all as tiles.
    TileCache later(dir.path(), 1000);
    for (const QString& id : ids) {
        SCOPED_TRACE(id.toStdString());
        const auto tile = later.Find(id, {1, 0, 0});
        ASSERT_TRUE(tile);
        EXPECT_EQ(tile->data, id.toUtf8());
    }
    ASSERT_TRUE(later.Store("x y", {1, 0, 1}, {QByteArray(100, 'n'), {}, {}, {}, {}, {}}));
    // Over the cap of 1000 bytes: the oldest go, the new one stays, and the other folders' files
    // that were not needed to get under the cap are still there.
    EXPECT_LE(later.SizeBytes(), 1000);
    EXPECT_TRUE(later.Find("x y", {1, 0, 1}));
}

TEST(TileCache, KeepsTheOldTileWhenTheDiskIsFullAndLeavesNothingHalfWritten)
{
    QTemporaryDir dir;
    TileCache cache(dir.path());
    ASSERT_TRUE(cache.Store("osm", {5, 1, 1}, {QByteArray(100, 'a'), "\"old\"", {}, {}, {}, {}}));
    const qint64 size = cache.SizeBytes();
    // A file system that takes no more than 4 KiB per file: writing past it fails as a full disk.
    struct rlimit before {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = before;
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    QString error;
    const bool stored = cache.Store("osm", {5, 1, 1}, {QByteArray(100000, 'b'), "\"new\"", {}, {}, {}, {}}, &error);
    const bool storedNew = cache.Store("osm", {5, 1, 2}, {QByteArray(100000, 'c'), "\"c\"", {}, {}, {}, {}}, &error);
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(stored);
    EXPECT_FALSE(storedNew);
    EXPECT_FALSE(error.isEmpty());
    const auto kept = cache.Find("osm", {5, 1, 1});
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->etag, "\"old\"");
    EXPECT_FALSE(QFileInfo::exists(cache.PathOf("osm", {5, 1, 2})));
    EXPECT_EQ(cache.SizeBytes(), size);
    QDirIterator files(dir.path(), QDir::Files, QDirIterator::Subdirectories);
    QStringList names;
    while (files.hasNext())
        names << QFileInfo(files.next()).fileName();
    EXPECT_EQ(names, QStringList({"1.tile"}));  // no temporary file left

    // Temporary files of a write that was killed are cleared when the cache is next opened, once
    // they are old enough not to be another program's write in progress.
    const QString folder = QFileInfo(cache.PathOf("osm", {5, 1, 1})).path();
    for (const char* name : {"/3.tile.Ab12Cd", "/4.tile.Ef34Gh"}) {
        QFile f(folder + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("partial");
    }
    {
        QFile old(folder + "/3.tile.Ab12Cd");
        ASSERT_TRUE(old.open(QIODevice::ReadWrite));
        old.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-7200), QFileDevice::FileModificationTime);
    }
    TileCache later(dir.path());
    EXPECT_EQ(later.SizeBytes(), size);
    EXPECT_FALSE(QFileInfo::exists(folder + "/3.tile.Ab12Cd"));
    EXPECT_TRUE(QFileInfo::exists(folder + "/4.tile.Ef34Gh"));
}

TEST(TileCache, NeverSweepsItselfForOneHugeTileAndNeverReadsAHugeFile)
{
    QTemporaryDir dir;
    TileCache cache(dir.path(), 100000);
    for (int y = 0; y < 4; ++y) {
        ASSERT_TRUE(cache.Store("a", {5, 1, y}, {QByteArray(10000, 'a'), {}, {}, {}, {}, {}}));
        ASSERT_TRUE(cache.Store("b", {5, 1, y}, {QByteArray(10000, 'b'), {}, {}, {}, {}, {}}));
    }
    const qint64 size = cache.SizeBytes();
    QString error;
    EXPECT_FALSE(cache.Store("c", {5, 1, 1}, {QByteArray(60000, 'c'), {}, {}, {}, {}, {}}, &error));
    EXPECT_TRUE(error.isEmpty());
    EXPECT_EQ(cache.SizeBytes(), size);
    for (int y = 0; y < 4; ++y) {
        EXPECT_TRUE(cache.Find("a", {5, 1, y}));
        EXPECT_TRUE(cache.Find("b", {5, 1, y}));
    }
    // One more ordinary tile over the cap takes the least recently used only (a's first).
    ASSERT_TRUE(cache.Store("c", {5, 1, 1}, {QByteArray(30000, 'c'), {}, {}, {}, {}, {}}));
    EXPECT_LE(cache.SizeBytes(), 100000);
    EXPECT_FALSE(cache.Find("a", {5, 1, 0}));
    EXPECT_TRUE(cache.Find("b", {5, 1, 3}));
    EXPECT_TRUE(cache.Find("a", {5, 1, 3}));

    // A tile file far larger than any tile (left by an older version) is dropped unread.
    const QString huge = cache.PathOf("a", {5, 1, 3});
    ASSERT_TRUE(QFile::resize(huge, 64 << 20));
    EXPECT_FALSE(cache.Find("a", {5, 1, 3}));
    EXPECT_FALSE(QFileInfo::exists(huge));
}

}  // namespace
}  // namespace zelm::tiles
