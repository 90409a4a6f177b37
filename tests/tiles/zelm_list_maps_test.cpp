// zelm-list's list of base maps and its pictures over a base map, run as programs (zelm-list hands
// both to zelm-maps), against map files made at test time and a tile server on 127.0.0.1.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <string>
#include <chrono>
#include <thread>

#include "tests/support/trc_fixture.h"
#include "tests/tiles/cache_fixture.h"
#include "tests/tiles/mbtiles_fixture.h"
#include "tests/tiles/tile_server.h"

namespace zelm::tiles {
namespace {

using testing::MakeMbTiles;
using testing::MbTilesColour;
using testing::Behaviour;
using testing::TileServer;

// The colour of the newest track in a picture (map/map_style.h's, which zelm-maps paints with).
constexpr QRgb kTrackColour = 0xff1a5fb4;

// What a run of zelm-list left.
struct ListRun {
    int status = -1;
    QByteArray out;
    QString err;
};

class ZelmListMapsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home_.isValid());
        for (const char* dir : {"data/zelm/maps", "system", "cache"})
            ASSERT_TRUE(QDir(home_.path()).mkpath(QString::fromLatin1(dir)));
    }

    // The user's maps folder ($XDG_DATA_HOME/zelm/maps).
    QString Maps() const { return home_.path() + QStringLiteral("/data/zelm/maps"); }

    void WriteFile(const QString& path, const QByteArray& bytes)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }

    void WriteTileJson(const QString& id, const QString& name, const QString& url, int minZoom, int maxZoom)
    {
        WriteFile(Maps() + "/" + id + ".json",
                  QStringLiteral(R"({"tilejson": "3.0.0", "name": "%1", "tiles": ["%2"], "minzoom": %3,)"
                                 R"( "maxzoom": %4, "attribution": "© local tiles"})")
                      .arg(name, url)
                      .arg(minZoom)
                      .arg(maxZoom)
                      .toUtf8());
    }

    // A track along the parallel 35°N from 134.9°E to 135.1°E: its middle lies on the meridian
    // where the level-3 tiles x = 6 and x = 7 meet.
    QString Track()
    {
        const QString path = home_.path() + QStringLiteral("/line.trc");
        const std::string bytes = zelm::test::TrackBytes()
                                      .DateTime(1998, 5, 3, 10, 20, 30)
                                      .Name("line")
                                      .PointAt(35.0, 134.9)
                                      .PointAt(35.0, 135.0)
                                      .PointAt(35.0, 135.1)
                                      .CountRecords()
                                      .Bytes();
        WriteFile(path, QByteArray::fromStdString(bytes));
        return path;
    }

    // Runs build/bin/zelm-list with a home of the test's own (no system maps folder; the build
    // tree's maps/ is still found), the event loop turning so that a server in this test answers.
    ListRun RunList(const QStringList& args, const QString& tileWait = QStringLiteral("20"))
    {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_DATA_HOME"), home_.path() + QStringLiteral("/data"));
        env.insert(QStringLiteral("XDG_DATA_DIRS"), home_.path() + QStringLiteral("/system"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home_.path() + QStringLiteral("/cache"));
        env.insert(QStringLiteral("ZELM_TILE_WAIT"), tileWait);
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(ZELM_TEST_BIN_DIR "/zelm-list"), args);
        ListRun run;
        if (!process.waitForStarted())
            return run;
        QDeadlineTimer deadline(60000);
        while (process.state() != QProcess::NotRunning && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            process.waitForFinished(5);
            run.out += process.readAllStandardOutput();
        }
        run.out += process.readAllStandardOutput();
        run.err = QString::fromUtf8(process.readAllStandardError());
        // A run that never ended is a failure, not the exit status 0 QProcess reports for it.
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
            run.err += QStringLiteral("(still running after 60 s: killed)");
            return run;
        }
        run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        return run;
    }

    QTemporaryDir home_;
};

// The rows of a picture where the track's colour is, and the columns where it starts and ends
// on the row that has most of it.
struct TrackSpan {
    int row = -1;
    int first = -1;
    int last = -1;
};

TrackSpan FindTrack(const QImage& image)
{
    TrackSpan span;
    int most = 0;
    for (int y = 0; y < image.height(); ++y) {
        int count = 0, first = -1, last = -1;
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixel(x, y) == kTrackColour) {
                ++count;
                first = first < 0 ? x : first;
                last = x;
            }
        }
        if (count > most) {
            most = count;
            span = {y, first, last};
        }
    }
    return span;
}

TEST_F(ZelmListMapsTest, ListMapsNamesEverySourceTheUsersFilesFirst)
{
    WriteTileJson(QStringLiteral("mine"), QStringLiteral("My map"), QStringLiteral("http://127.0.0.1:9/{z}/{x}/{y}.png"),
                  2, 15);
    WriteTileJson(QStringLiteral("osm"), QStringLiteral("Own OSM"), QStringLiteral("http://127.0.0.1:9/{z}/{x}/{y}.png"),
                  0, 5);
    MakeMbTiles(Maps() + QStringLiteral("/demo.mbtiles"), {{1, 0, 0}});
    WriteFile(Maps() + QStringLiteral("/broken.json"), "{ not json");

    const ListRun run = RunList({QStringLiteral("--list-maps")});
    EXPECT_EQ(run.status, 0) << run.err.toStdString();
    // The broken file is said once, and left out.
    EXPECT_EQ(run.err.count(QLatin1Char('\n')), 1) << run.err.toStdString();
    EXPECT_TRUE(run.err.startsWith(QStringLiteral("zelm-list: ") + Maps() + QStringLiteral("/broken.json: ")))
        << run.err.toStdString();

    std::map<QString, QStringList> rows;
    QStringList order;
    for (const QString& line : QString::fromUtf8(run.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList fields = line.split(QLatin1Char('\t'));
        ASSERT_EQ(fields.size(), 5) << line.toStdString();
        rows[fields[0]] = fields;
        order << fields[0];
    }
    EXPECT_EQ(order.value(0), QStringLiteral("none"));
    EXPECT_FALSE(rows.contains(QStringLiteral("broken")));
    const struct {
        const char* id;
        QStringList fields;
    } expected[] = {
        {"none", {"none", "なし", "none", "-", "-"}},
        {"mine", {"mine", "My map", "tilejson", "2-15", Maps() + "/mine.json"}},
        {"demo", {"demo", "試験地図", "mbtiles", "1-3", Maps() + "/demo.mbtiles"}},
        // The user's file wins over the shipped one of the same id.
        {"osm", {"osm", "Own OSM", "tilejson", "0-5", Maps() + "/osm.json"}},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(e.id);
        EXPECT_EQ(rows[QString::fromLatin1(e.id)], e.fields);
    }
    // The shipped sources come from the build tree, whatever XDG_DATA_DIRS says.
    for (const char* id : {"gsi-std", "gsi-pale", "gsi-photo"}) {
        SCOPED_TRACE(id);
        const QStringList& fields = rows[QString::fromLatin1(id)];
        ASSERT_EQ(fields.size(), 5);
        EXPECT_EQ(fields[2], QStringLiteral("tilejson"));
        EXPECT_EQ(fields[4], QStringLiteral(ZELM_TEST_BUILD_DIR "/maps/") + id + QStringLiteral(".json"));
    }
    EXPECT_EQ(rows[QStringLiteral("gsi-std")][3], QStringLiteral("5-18"));
}

TEST_F(ZelmListMapsTest, ListMapsWaitsForAWriterAndListsTheFileOnceItIsDone)
{
    const QString path = MakeMbTiles(Maps() + QStringLiteral("/held.mbtiles"), {{1, 0, 0}});
    const struct {
        const char* what;
        int heldMs;
    } cases[] = {
        {"nobody writing", 0},
        // Twice the wait there once was: the file vanished from the list.
        {"a writer holding it for 2 s", 2000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testing::WriterLock writer(path);
        ASSERT_TRUE(writer.Held());
        if (c.heldMs == 0)
            writer.Release();
        std::thread release([&writer, ms = c.heldMs] {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            writer.Release();
        });
        QElapsedTimer clock;
        clock.start();
        const ListRun run = RunList({QStringLiteral("--list-maps")});
        const qint64 took = clock.elapsed();
        release.join();
        EXPECT_EQ(run.status, 0) << run.err.toStdString();
        EXPECT_EQ(run.err, QString()) << "nothing is reported";
        EXPECT_TRUE(QString::fromUtf8(run.out)
                        .split(u'\n')
                        .contains(QStringLiteral("held\t試験地図\tmbtiles\t1-3\t") + path))
            << run.out.toStdString();
        // It was waited for, not read past the writer.
        EXPECT_GE(took, c.heldMs);
    }
}

TEST_F(ZelmListMapsTest, PngOverAnMbTilesFileLaysTheTrackOnItsTilesWithTheAttribution)
{
    // Level 3 at 35°N is row 3 from the top, stored as TMS row 4.
    MakeMbTiles(Maps() + QStringLiteral("/demo.mbtiles"), {{3, 6, 4}, {3, 7, 4}});
    const QRgb west = MbTilesColour(3, 6, 4), east = MbTilesColour(3, 7, 4);
    const ListRun run = RunList({QStringLiteral("--format=png"), QStringLiteral("--map=demo"), QStringLiteral("--size=800x600"),
                             Track()});
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    EXPECT_EQ(run.err, QString());
    const QImage image = QImage::fromData(run.out, "PNG").convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(image.size(), QSize(800, 600));

    // The track is drawn whole along its row.
    const TrackSpan track = FindTrack(image);
    ASSERT_GE(track.row, 0);
    ASSERT_GT(track.last - track.first, 200);
    for (int x = track.first + 10; x <= track.last - 10; ++x)
        ASSERT_EQ(image.pixel(x, track.row), kTrackColour) << x;
    const int middle = (track.first + track.last) / 2;

    // Away from the track the tiles show as they are, and they meet under the track's middle
    // point (135°E): the track lands where the tiles say it is.
    int checkedRows = 0;
    for (int y = track.row - 60; y <= track.row + 60; y += 20) {
        if (std::abs(y - track.row) < 20)
            continue;
        int lastWest = -1, firstEast = -1;
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixel(x, y) == west)
                lastWest = x;
            if (image.pixel(x, y) == east && firstEast < 0)
                firstEast = x;
        }
        if (lastWest < 0 || firstEast < 0)
            continue;  // a graticule line or the legend along this row
        ++checkedRows;
        SCOPED_TRACE(y);
        EXPECT_LT(lastWest, firstEast);
        EXPECT_NEAR((lastWest + firstEast) / 2.0, middle, 3.0);
        EXPECT_EQ(image.pixel(middle - 100, y), west);
        EXPECT_EQ(image.pixel(middle + 100, y), east);
    }
    EXPECT_GE(checkedRows, 3);

    // The attribution in the bottom right corner: dark text on a light panel over the dark tiles.
    int light = 0, ink = 0;
    for (int y = image.height() - 20; y < image.height(); ++y) {
        for (int x = image.width() - 80; x < image.width(); ++x) {
            const QColor c = QColor::fromRgb(image.pixel(x, y));
            if (c.red() > 0xd0 && c.green() > 0xd0 && c.blue() > 0xd0)
                ++light;
            const int high = std::max({c.red(), c.green(), c.blue()}), low = std::min({c.red(), c.green(), c.blue()});
            if (high < 0x70 && high - low < 16)
                ++ink;
        }
    }
    EXPECT_GT(light, 300);
    EXPECT_GT(ink, 10);
}

TEST_F(ZelmListMapsTest, SvgWithAMapEmbedsTheTilesAsImagesAndStaysValidXml)
{
    MakeMbTiles(Maps() + QStringLiteral("/demo.mbtiles"), {{3, 6, 4}, {3, 7, 4}});
    const QString track = Track();
    const ListRun withMap = RunList({QStringLiteral("--format=svg"), QStringLiteral("--map=demo"), track});
    ASSERT_EQ(withMap.status, 0) << withMap.err.toStdString();
    EXPECT_GE(withMap.out.count("<image"), 2);
    EXPECT_TRUE(withMap.out.contains("© test"));
    const QString path = home_.path() + QStringLiteral("/map.svg");
    WriteFile(path, withMap.out);
    EXPECT_EQ(QProcess::execute(QStringLiteral("xmllint"), {QStringLiteral("--noout"), path}), 0);

    // Without --map the picture is zelm-list's own SVG, with no image in it.
    const ListRun without = RunList({QStringLiteral("--format=svg"), track});
    ASSERT_EQ(without.status, 0);
    EXPECT_FALSE(without.out.contains("<image"));
    EXPECT_TRUE(without.out.startsWith("<?xml"));
}

TEST_F(ZelmListMapsTest, PictureOfAServersTilesAsksForThemAsZelm)
{
    TileServer server;
    ASSERT_TRUE(server.Start());
    WriteTileJson(QStringLiteral("local"), QStringLiteral("Local"), server.UrlTemplate(), 0, 18);
    const ListRun run = RunList({QStringLiteral("--format=png"), QStringLiteral("--map=local"), QStringLiteral("--size=400x300"),
                             Track()});
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    EXPECT_EQ(run.err, QString());
    const QImage image = QImage::fromData(run.out, "PNG").convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(image.size(), QSize(400, 300));
    ASSERT_FALSE(server.Requests().isEmpty());
    // Every tile served is asked for by ZELM, and the picture shows served tiles' colours.
    std::map<QRgb, int> served;
    for (const auto& request : server.Requests()) {
        EXPECT_TRUE(request.headers.value("user-agent").startsWith("ZELM/")) << request.headers.value("user-agent").data();
        const QList<QByteArray> parts = request.path.split('/');
        ASSERT_EQ(parts.size(), 4) << request.path.data();
        served[TileServer::Colour(parts[1].toInt(), parts[2].toInt(), parts[3].split('.').value(0).toInt())] = 0;
    }
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (const auto it = served.find(image.pixel(x, y)); it != served.end())
                ++it->second;
    int shown = 0;
    for (const auto& [colour, pixels] : served)
        shown += pixels;
    EXPECT_GT(shown, 400 * 300 / 2);
}

TEST_F(ZelmListMapsTest, UnreachableServerLeavesThePictureAndOneLine)
{
    TileServer server;
    ASSERT_TRUE(server.Start());
    const QString url = server.UrlTemplate();
    server.Stop();  // nothing listens there any more
    WriteTileJson(QStringLiteral("gone"), QStringLiteral("Gone"), url, 0, 18);
    const ListRun run = RunList({QStringLiteral("--format=png"), QStringLiteral("--map=gone"), QStringLiteral("--size=400x300"),
                             Track()},
                            QStringLiteral("2"));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err.count(QLatin1Char('\n')), 1) << run.err.toStdString();
    EXPECT_TRUE(run.err.startsWith(QStringLiteral("zelm-list: "))) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QStringLiteral("tiles of the map are missing"))) << run.err.toStdString();
    const QImage image = QImage::fromData(run.out, "PNG");
    EXPECT_EQ(image.size(), QSize(400, 300));
    EXPECT_GT(FindTrack(image.convertToFormat(QImage::Format_RGB32)).last, 0);
}


// The offline map's colours (ui/map/offline_map_layer.h) and the grey of a missing tile.
constexpr QRgb kOfflineLand = 0xfff3f0e8;
constexpr QRgb kOfflineSea = 0xffc9dde8;
constexpr QRgb kMissingTileGrey = 0xffe8e8e8;

// How many pixels of a picture have the colour.
int CountColour(const QImage& image, QRgb colour)
{
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    int n = 0;
    for (int y = 0; y < rgb.height(); ++y)
        for (int x = 0; x < rgb.width(); ++x)
            n += rgb.pixel(x, y) == colour ? 1 : 0;
    return n;
}

// A short walk (three points some 100 m apart) around a place, so the picture shows what is there.
QString WalkAt(const QString& folder, const QString& name, double latitude, double longitude)
{
    const QString path = folder + "/" + name + ".trc";
    const std::string bytes = zelm::test::TrackBytes()
                                  .DateTime(1998, 5, 3, 10, 20, 30)
                                  .Name(name.toStdString())
                                  .PointAt(latitude, longitude)
                                  .PointAt(latitude + 0.001, longitude + 0.001)
                                  .PointAt(latitude, longitude + 0.002)
                                  .CountRecords()
                                  .Bytes();
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray::fromStdString(bytes)) != qint64(bytes.size()))
        ADD_FAILURE() << "cannot write " << path.toStdString();
    return path;
}

TEST_F(ZelmListMapsTest, OfflineMapIsListedAndDrawsLandAndSeaWithNoServerAtAll)
{
    const ListRun list = RunList({QStringLiteral("--list-maps")});
    ASSERT_EQ(list.status, 0) << list.err.toStdString();
    EXPECT_TRUE(QString::fromUtf8(list.out).split(QLatin1Char('\n')).contains(
        QStringLiteral("offline\tオフライン地図\tvector\t0-22\t" ZELM_TEST_BUILD_DIR "/maps/offline.zvec")))
        << list.out.toStdString();

    const struct {
        const char* what;
        double latitude, longitude;
        bool land;
    } places[] = {
        {"Sendai station", 38.2601, 140.8822, true},
        {"off Sendai", 38.20, 141.20, false},
        {"Tokyo Bay", 35.50, 139.85, false},
        {"Kyoto", 35.0116, 135.7681, true},
        {"far at sea", 30.0, 150.0, false},
    };
    for (const auto& p : places) {
        SCOPED_TRACE(p.what);
        const QString track = WalkAt(home_.path(), QStringLiteral("walk"), p.latitude, p.longitude);
        // No server anywhere: a wait of zero would show any tile asked for as missing.
        const ListRun run = RunList({QStringLiteral("--format=png"), QStringLiteral("--map=offline"),
                                     QStringLiteral("--size=400x300"), track},
                                    QStringLiteral("0"));
        ASSERT_EQ(run.status, 0) << run.err.toStdString();
        EXPECT_TRUE(run.err.isEmpty()) << run.err.toStdString();
        const QImage image = QImage::fromData(run.out, "PNG");
        ASSERT_EQ(image.size(), QSize(400, 300));
        const int land = CountColour(image, kOfflineLand), sea = CountColour(image, kOfflineSea);
        // Most of the picture is the one or the other (the rest: graticule, legend, track).
        EXPECT_GT(p.land ? land : sea, 400 * 300 / 2) << "land " << land << ", sea " << sea;
        EXPECT_EQ(p.land ? sea : land, 0) << "land " << land << ", sea " << sea;
        // A few pixels of that grey in the legend's antialiasing at most, not a background.
        EXPECT_LT(CountColour(image, kMissingTileGrey), 100);
    }

    // In SVG the map is vectors: paths in the land's colour, no image.
    const QString track = WalkAt(home_.path(), QStringLiteral("kyoto"), 35.0116, 135.7681);
    const ListRun svg = RunList({QStringLiteral("--format=svg"), QStringLiteral("--map=offline"), track});
    ASSERT_EQ(svg.status, 0) << svg.err.toStdString();
    EXPECT_FALSE(svg.out.contains("<image"));
    EXPECT_TRUE(svg.out.contains("#f3f0e8")) << "no land drawn";
    EXPECT_TRUE(svg.out.contains("Natural Earth"));
}

TEST_F(ZelmListMapsTest, WhileTheServerIsDownTheOfflineMapShowsUnderTheMissingTilesNeverGrey)
{
    TileServer server;
    ASSERT_TRUE(server.Start());
    const QString url = server.UrlTemplate();
    server.Stop();  // nothing listens there any more
    WriteTileJson(QStringLiteral("gone"), QStringLiteral("Gone"), url, 0, 18);
    const QString track = WalkAt(home_.path(), QStringLiteral("sendai"), 38.2601, 140.8822);
    const ListRun run = RunList({QStringLiteral("--format=png"), QStringLiteral("--map=gone"),
                                 QStringLiteral("--size=400x300"), track},
                                QStringLiteral("2"));
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.err.contains(QStringLiteral("tiles of the map are missing"))) << run.err.toStdString();
    const QImage image = QImage::fromData(run.out, "PNG");
    ASSERT_EQ(image.size(), QSize(400, 300));
    EXPECT_LT(CountColour(image, kMissingTileGrey), 100);
    EXPECT_GT(CountColour(image, kOfflineLand), 400 * 300 / 2);
}

TEST_F(ZelmListMapsTest, EraPicksThePhotosOfTheTracksYearOrTheNearestAndSaysWhich)
{
    TileServer server;
    ASSERT_TRUE(server.Start());
    // Every shipped photo source of a period, overridden by one of the user's on 127.0.0.1.
    const struct {
        const char* id;
        const char* years;
    } layers[] = {{"gsi-photo-1945", "[1945, 1950]"}, {"gsi-photo-1961", "[1961, 1969]"},
                  {"gsi-photo-1974", "[1974, 1978]"}, {"gsi-photo-1979", "[1979, 1983]"},
                  {"gsi-photo-1984", "[1984, 1986]"}, {"gsi-photo-1987", "[1987, 1990]"},
                  {"gsi-photo-2004", "[2004, null]"}, {"gsi-photo-2007", "[2007, 2007]"}};
    for (const auto& l : layers)
        WriteFile(Maps() + "/" + QString::fromLatin1(l.id) + ".json",
                  QStringLiteral(R"({"tilejson": "3.0.0", "name": "%1", "tiles": ["%2"], "minzoom": 0,)"
                                 R"( "maxzoom": 18, "attribution": "photos", "years": %3})")
                      .arg(QString::fromLatin1(l.id), server.UrlTemplate(), QString::fromLatin1(l.years))
                      .toUtf8());
    const struct {
        int year;
        QString said;
    } cases[] = {
        {1988, QStringLiteral("zelm-list: --map=era: gsi-photo-1987 (1987-1990)\n")},
        {1998, QStringLiteral("zelm-list: --map=era: gsi-photo-2004 (2004-) is the nearest to 1998: no photos were "
                              "taken 1991-2003\n")},
        {2007, QStringLiteral("zelm-list: --map=era: gsi-photo-2007 (2007)\n")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.year);
        const QString path = home_.path() + QStringLiteral("/era.trc");
        WriteFile(path, QByteArray::fromStdString(zelm::test::TrackBytes()
                                                      .DateTime(c.year, 6, 1, 10, 0, 0)
                                                      .PointAt(35.0, 134.9)
                                                      .PointAt(35.0, 135.1)
                                                      .CountRecords()
                                                      .Bytes()));
        const qsizetype before = server.Requests().size();
        const ListRun run = RunList({QStringLiteral("--format=png"), QStringLiteral("--map=era"),
                                     QStringLiteral("--size=400x300"), path});
        ASSERT_EQ(run.status, 0) << run.err.toStdString();
        EXPECT_EQ(run.err, c.said);
        EXPECT_GT(server.Requests().size(), before);
    }
    // A track without a date has no era.
    const QString undated = home_.path() + QStringLiteral("/undated.trc");
    WriteFile(undated, QByteArray::fromStdString(zelm::test::TrackBytes().PointAt(35.0, 135.0).CountRecords().Bytes()));
    const ListRun none = RunList({QStringLiteral("--format=png"), QStringLiteral("--map=era"), QStringLiteral("--size=400x300"),
                                  undated});
    EXPECT_EQ(none.status, 2) << none.err.toStdString();
    EXPECT_EQ(none.err, QStringLiteral("zelm-list: --map=era: no track has a date\n"));
}

TEST_F(ZelmListMapsTest, ListMapsReportsSpecialFilesOnceNeverWaitsOnThemAndEscapesTabsAndLineBreaks)
{
    QTemporaryDir elsewhere;
    ASSERT_EQ(symlink("/dev/zero", (Maps() + "/zero.json").toUtf8().constData()), 0);
    ASSERT_EQ(mkfifo(elsewhere.filePath("fifo").toUtf8().constData(), 0644), 0);
    ASSERT_EQ(symlink(elsewhere.filePath("fifo").toUtf8().constData(), (Maps() + "/fifo.json").toUtf8().constData()), 0);
    const QByteArray bad = QFile::encodeName(Maps()) + "/bad\xff.json";
    const int fd = ::open(bad.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
    // A tab in the file name (so in the id) and a tab and a line break in the name.
    WriteFile(Maps() + "/tab\there.json",
              R"({"name": "one\ttwo\nthree", "tiles": ["http://127.0.0.1:9/{z}/{x}/{y}.png"]})");

    const ListRun run = RunList({QStringLiteral("--list-maps")});
    EXPECT_EQ(run.status, 0) << run.err.toStdString();
    const QStringList said = run.err.split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(said.size(), 3) << run.err.toStdString();
    EXPECT_EQ(run.err.count("zero.json"), 1);
    EXPECT_EQ(run.err.count("fifo.json"), 1);
    EXPECT_TRUE(run.err.contains("bad\\xff.json")) << run.err.toStdString();

    bool found = false;
    for (const QString& line : QString::fromUtf8(run.out).split(u'\n', Qt::SkipEmptyParts)) {
        const QStringList fields = line.split(u'\t');
        ASSERT_EQ(fields.size(), 5) << line.toStdString();
        if (fields[0] == "tab\\there") {
            found = true;
            EXPECT_EQ(fields[1], "one\\ttwo\\nthree");
            EXPECT_EQ(fields[4], Maps() + "/tab\\there.json");
        }
    }
    EXPECT_TRUE(found) << run.out.toStdString();
}

// The most memory any child of this process has had resident, in KiB.
long PeakChildKib()
{
    struct rusage usage {};
    getrusage(RUSAGE_CHILDREN, &usage);
    return usage.ru_maxrss;
}

TEST_F(ZelmListMapsTest, APictureHoldsTheTileWaitAndStaysSmallWhateverTheServerSends)
{
    TileServer server;
    ASSERT_TRUE(server.Start());
    WriteTileJson(QStringLiteral("hostile"), QStringLiteral("Hostile"), server.UrlTemplate(), 0, 18);
    const QString track = Track();
    constexpr int kWaitSeconds = 3;
#if defined(__SANITIZE_ADDRESS__)
    constexpr long kBoundKib = 1024 * 1024;  // the sanitizer's shadow memory on top
#else
    constexpr long kBoundKib = 256 * 1024;  // measured: about 70 MiB
#endif
    const struct {
        const char* what;
        Behaviour behaviour;
    } cases[] = {
        // Before the bounds these took 4.3 GB (300 MiB bodies, read whole, six at a time) and
        // 3.15 GB for 52 s past the wait (pictures decoded to 125 MB each).
        {"300 MiB bodies announced", {.extraBytes = qint64{300} << 20}},
        {"300 MiB bodies not announced", {.extraBytes = qint64{300} << 20, .announceLength = false}},
        {"decompression bombs", {.pixels = 5600}},
        {"bodies a byte at a time", {.dribbleMs = 20}},
        {"redirects in a loop", {.redirectTo = "/loop"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        server.SetDefault(c.behaviour);
        QDir(home_.path() + "/cache").removeRecursively();
        // The wait is held: the run ends by itself (RunList fails one that does not), the tiles
        // given up. How soon after the wait is bench-tiles' part 4, not a test's to time.
        const ListRun run = RunList({QStringLiteral("--format=png"), QStringLiteral("--map=hostile"),
                                     QStringLiteral("--size=400x300"), track},
                                    QString::number(kWaitSeconds));
        EXPECT_EQ(run.status, 0) << run.err.toStdString();
        EXPECT_EQ(run.err.count(u'\n'), 1) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains("tiles of the map are missing")) << run.err.toStdString();
        EXPECT_EQ(QImage::fromData(run.out, "PNG").size(), QSize(400, 300));
        EXPECT_LT(PeakChildKib(), kBoundKib);
        // Nothing the server sent was stored.
        QDirIterator files(home_.path() + "/cache", QDir::Files, QDirIterator::Subdirectories);
        EXPECT_FALSE(files.hasNext()) << files.next().toStdString();
    }
    std::printf("peak resident memory of the pictures: %ld KiB\n", PeakChildKib());
}

TEST_F(ZelmListMapsTest, WhatIsNoTileInTheCacheIsDroppedAndFetchedAgainWithinTheWait)
{
    TileServer server;
    ASSERT_TRUE(server.Start());
    WriteTileJson(QStringLiteral("local"), QStringLiteral("Local"), server.UrlTemplate(), 0, 18);
    const QString track = Track();
    const QStringList args{QStringLiteral("--format=png"), QStringLiteral("--map=local"), QStringLiteral("--size=400x300"),
                           track};
    constexpr int kWaitSeconds = 3;
    constexpr long kBoundKib = testing::kNotATileBoundKib;
    for (const testing::NotATile& thing : testing::NotTiles()) {
        SCOPED_TRACE(thing.what);
        QDir(home_.path() + "/cache").removeRecursively();
        const ListRun first = RunList(args);
        ASSERT_EQ(first.status, 0) << first.err.toStdString();
        const int tiles = testing::ReplaceTiles(home_.path() + "/cache/zelm/tiles", thing);
        ASSERT_GT(tiles, 0);
        server.ClearLog();

        const ListRun run = RunList(args, QString::number(kWaitSeconds));
        EXPECT_EQ(run.status, 0) << run.err.toStdString();
        EXPECT_EQ(run.err, QString()) << "every tile is had again";
        EXPECT_EQ(QImage::fromData(run.out, "PNG").size(), QSize(400, 300));
        EXPECT_LT(PeakChildKib(), kBoundKib);
        // Each of them asked for again (they were fresh: a tile file would not have been), and
        // stored again as a tile file.
        EXPECT_GE(server.Requests().size(), tiles);
        int files = 0;
        EXPECT_TRUE(testing::AllTilesAreFiles(home_.path() + "/cache/zelm/tiles", &files));
        EXPECT_GE(files, tiles);
    }
}

}  // namespace
}  // namespace zelm::tiles
