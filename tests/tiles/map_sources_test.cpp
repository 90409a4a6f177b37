// Map sources: the shipped files, TileJSON and MBTiles files, the folders searched, the disk cache.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include "tiles/map_source.h"
#include "tests/tiles/mbtiles_fixture.h"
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
    };
    const char* gsiTerms = "https://maps.gsi.go.jp/development/ichiran.html";
    const Expected expected[] = {
        {"gsi-std", "地理院 標準地図", "https://cyberjapandata.gsi.go.jp/xyz/std/{z}/{x}/{y}.png", 5, 18, gsiTerms, "地理院タイル"},
        {"gsi-pale", "地理院 淡色地図", "https://cyberjapandata.gsi.go.jp/xyz/pale/{z}/{x}/{y}.png", 5, 18, gsiTerms, "地理院タイル"},
        {"gsi-photo", "地理院 写真", "https://cyberjapandata.gsi.go.jp/xyz/seamlessphoto/{z}/{x}/{y}.jpg", 2, 18, gsiTerms, "地理院タイル"},
        {"osm", "OpenStreetMap", "https://tile.openstreetmap.org/{z}/{x}/{y}.png", 0, 19,
            "https://www.openstreetmap.org/copyright", "© OpenStreetMap contributors"},
    };
    const SourceList list = FindMapSources({QStringLiteral(ZELM_SOURCE_DIR "/maps")});
    EXPECT_TRUE(list.problems.empty()) << list.problems.front().file.toStdString() << ": "
                                       << list.problems.front().message.toStdString();
    EXPECT_EQ(list.sources.size(), std::size(expected) + 1);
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
                            "no-tiles.json", "not-http.json", "not-sqlite.mbtiles"}));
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

}  // namespace
}  // namespace zelm::tiles
