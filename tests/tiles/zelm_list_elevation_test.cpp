// zelm-list --elevation run as a program (it hands the run to zelm-maps), against a tile server on
// 127.0.0.1 whose heights are a plane over the world's pixels, so that every height written is
// checked against the exact answer.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QCollator>
#include <algorithm>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QSet>
#include <QTemporaryDir>

#include <cmath>

#include "geo/elevation.h"
#include "tests/support/trc_fixture.h"
#include "tests/tiles/cache_fixture.h"
#include "tests/tiles/elevation_fixture.h"
#include "tests/tiles/tile_server.h"

namespace zelm::tiles {
namespace {

using namespace testing;

// Runs zelm-list as a child process against a temporary home and checks every height it writes
// against the exact answer. The fixture points the XDG folders into that home and starts a tile
// server whose default picture is the plane. It then writes plane.json, naming that server, into
// the user's elevation folder. Each test writes .trc tracks with TrackBytes, runs them through
// RunList and parses the GeoJSON, GPX, CSV, KML or summary output. Every height is compared with
// RightHeight to within 0.05 m, and the server's request log shows which tiles were fetched.
struct ListRun {
    int status = -1;
    QByteArray out;
    QString err;
};

// The right height at a position: the plane at its world pixel of the plane's level.
double RightHeight(double lon, double lat)
{
    // RightHeight takes longitude first, the order GeoJSON and KML write, but ToWorldPixel takes
    // latitude first. Callers reading GPX or CSV must therefore pass the captured lon before lat.
    const geo::WorldPixel w = geo::ToWorldPixel({lat, lon}, kPlaneLevel);
    return PlaneAt(w.x, w.y);
}

// Each test gets a fresh home_ and a fresh server_, so request logs and caches never carry over
// between tests. Within one test they do carry over, which is why some tests clear the log or the
// cache between runs.
class ZelmListElevationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home_.isValid());
        // These folders become XDG_DATA_HOME/zelm/elevation, XDG_DATA_DIRS and XDG_CACHE_HOME in
        // RunList. The system folder is left empty.
        for (const char* dir : {"data/zelm/elevation", "system", "cache"})
            ASSERT_TRUE(QDir(home_.path()).mkpath(QString::fromLatin1(dir)));
        // This is the default picture: every tile requested is drawn from the plane. Tests that
        // need tiles without data replace it after SetUp.
        server_.SetPicture([](int z, int x, int y) { return PlaneTile(z, x, y); });
        // The server must be running before plane.json is written, because the file's tile URL
        // comes from server_.UrlTemplate().
        ASSERT_TRUE(server_.Start());
        // The file name gives the source id "plane" that --elevation=plane and --list-maps use.
        // maxzoom is the plane's level, so heights are read at the level RightHeight computes them
        // for.
        WriteFile(Elevation() + QStringLiteral("/plane.json"),
                  QStringLiteral(R"({"tilejson": "3.0.0", "name": "試験標高", "tiles": ["%1"], "minzoom": 0,)"
                                 R"( "maxzoom": %2, "encoding": "gsi", "attribution": "© test"})")
                      .arg(server_.UrlTemplate())
                      .arg(kPlaneLevel)
                      .toUtf8());
    }

    QString Elevation() const { return home_.path() + QStringLiteral("/data/zelm/elevation"); }

    // The ASSERTs here only end this helper on failure. The calling test carries on and fails
    // later, at the run that needs the file.
    void WriteFile(const QString& path, const QByteArray& bytes)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }

    // A walk eastward and uphill (the plane rises 1 m a pixel eastward and 2 m a pixel
    // northward) over three tiles of the plane, `points` long, a point every `step` pixels.
    QString Walk(int points = 40, double step = 15)
    {
        // Every point takes the same start date, so tracks built this way differ only in their
        // points.
        zelm::test::TrackBytes bytes;
        bytes.DateTime(1998, 5, 3, 10, 20, 30).Name("walk");
        for (int i = 0; i < points; ++i) {
            // Point i lies at pixel (20 + step·i, 200 − 2i), so each point rises step + 4 m. With
            // the defaults the x pixels run from 20 to 20 + 15·39 = 605.
            const geo::Position p = AtPlanePixel(20 + step * i, 200 - 2 * i);
            bytes.PointAt(p.latitude, p.longitude);
        }
        const QString path = home_.path() + QStringLiteral("/walk.trc");
        // CountRecords must come before Bytes so that the written file states its record count.
        WriteFile(path, QByteArray::fromStdString(bytes.CountRecords().Bytes()));
        return path;
    }

    // Returns status −1 when the child cannot start or does not end normally, so a crash never
    // passes as exit code 0. When no input is given, standard input is simply closed at once.
    ListRun RunList(const QStringList& args, const QByteArray& input = {})
    {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The child looks for user sources, shipped sources and its cache only inside home_. Its
        // cache therefore starts empty in every test and persists across the runs within one test.
        env.insert(QStringLiteral("XDG_DATA_HOME"), home_.path() + QStringLiteral("/data"));
        env.insert(QStringLiteral("XDG_DATA_DIRS"), home_.path() + QStringLiteral("/system"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home_.path() + QStringLiteral("/cache"));
        // This sets the tile wait the child honours. The cache tests check that a run ends well
        // within it.
        env.insert(QStringLiteral("ZELM_TILE_WAIT"), QStringLiteral("20"));
        // The child is made to write UTF-8, which every test decodes with fromUtf8 before
        // comparing messages and output.
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(ZELM_TEST_BIN_DIR "/zelm-list"), args);
        ListRun run;
        if (!process.waitForStarted())
            return run;
        // Closing the write channel gives the child end of file, so a track read from "-" ends
        // after exactly these bytes.
        process.write(input);
        process.closeWriteChannel();
        QDeadlineTimer deadline(60000);
        // The test's own event loop must turn, or the in-process TileServer would never answer and
        // the child would wait out its tile wait. The deadline caps a hung run at 60 s.
        while (process.state() != QProcess::NotRunning && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            process.waitForFinished(5);
            // Standard output is drained on every pass so that a large document cannot fill the
            // pipe and stall the child.
            run.out += process.readAllStandardOutput();
        }
        // This picks up whatever was written between the last pass and the child's exit.
        run.out += process.readAllStandardOutput();
        run.err = QString::fromUtf8(process.readAllStandardError());
        run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        return run;
    }

    QTemporaryDir home_;
    TileServer server_;
};

// The walk rises about 19 m a point with no dip, so its ascent equals highest − lowest and its
// descent is exactly 0.
TEST_F(ZelmListElevationTest, GeoJsonPositionsCarryThePlanesHeightsAndTheTrackItsClimb)
{
    const ListRun run = RunList({QStringLiteral("--format=geojson"), QStringLiteral("--elevation=plane"), Walk()});
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    EXPECT_TRUE(run.err.isEmpty()) << run.err.toStdString();
    // If the output is not valid JSON, this chain yields an empty array, and the size assertion
    // below reports the failure.
    const QJsonObject feature = QJsonDocument::fromJson(run.out).object()["features"].toArray()[0].toObject();
    const QJsonArray coordinates = feature["geometry"].toObject()["coordinates"].toArray();
    ASSERT_EQ(coordinates.size(), 40);
    // These are sentinels outside any height the plane gives, so the first point always replaces
    // both.
    double lowest = 1e9, highest = -1e9;
    for (const QJsonValue& v : coordinates) {
        const QJsonArray c = v.toArray();
        ASSERT_EQ(c.size(), 3);
        // The expected extremes come from RightHeight, not from the written heights. A wrong
        // height therefore cannot pass through min and max unnoticed.
        const double right = RightHeight(c[0].toDouble(), c[1].toDouble());
        EXPECT_NEAR(c[2].toDouble(), right, 0.05);
        lowest = std::min(lowest, right);
        highest = std::max(highest, right);
    }
    // A steady climb of about 15 + 4 m a point: its ascent is all of it.
    const QJsonObject properties = feature["properties"].toObject();
    EXPECT_NEAR(properties["min_ele_m"].toDouble(), lowest, 0.05);
    EXPECT_NEAR(properties["max_ele_m"].toDouble(), highest, 0.05);
    EXPECT_NEAR(properties["ascent_m"].toDouble(), highest - lowest, 0.1);
    EXPECT_EQ(properties["descent_m"].toDouble(), 0.0);
    // Only the tiles under the walk were asked for: three along its row.
    EXPECT_EQ(server_.Requests().size(), 3);
}

TEST_F(ZelmListElevationTest, TracksFarApartAreWrittenInTheFilesOrderEachWithItsOwnHeights)
{
    // Ten short walks over tiles far from each other, in an order that is no order on the ground;
    // the fourth comes from standard input, which is read once; the seventh is a broken fix, its
    // points scattered over 8 x 8 tiles (asked for before the walks, with them in one job).
    const double starts[][2] = {{3000, 40},  {-2000, 900}, {1500, -700}, {10, 10},    {-1500, -1500},
                                {700, 2500}, {-300, 60},   {2600, 2600}, {40, -2200}, {1200, 1300}};
    // Track 6 has 64 points and the others 30 each.
    const auto pointsOf = [](int t) { return t == 6 ? 64 : 30; };
    QStringList args{QStringLiteral("--format=gpx"), QStringLiteral("--elevation=plane")};
    QByteArray input;
    // The arguments are built in track order, so the output must list the walks 0 to 9 in that
    // order, including the fourth, which is read from standard input.
    for (int t = 0; t < 10; ++t) {
        zelm::test::TrackBytes bytes;
        bytes.DateTime(1998, 5, 3, 10, t, 0).Name("walk " + std::to_string(t));
        for (int i = 0; i < pointsOf(t); ++i) {
            // For track 6, i·5 % 8 runs through 0, 5, 2, 7, 4, 1, 6, 3 because 5 and 8 share no
            // factor, and i / 8 steps the row. The 64 points thus land once in each of 8 × 8 tile
            // columns and rows. The other walks step 9.3 and 4.1 px a point.
            const geo::Position p = t == 6
                                        ? AtPlanePixel(starts[t][0] + 256.0 * (i * 5 % 8) + i, starts[t][1] + 256.0 * (i / 8))
                                        : AtPlanePixel(starts[t][0] + 9.3 * i, starts[t][1] + 4.1 * i);
            bytes.PointAt(p.latitude, p.longitude);
        }
        const QByteArray trc = QByteArray::fromStdString(bytes.CountRecords().Bytes());
        if (t == 3) {
            input = trc;
            // "-" takes the place of the fourth file in the argument list, so standard input is
            // read at that point in the order.
            args << QStringLiteral("-");
            continue;
        }
        const QString path = home_.path() + QStringLiteral("/walk%1.trc").arg(t);
        WriteFile(path, trc);
        args << path;
    }
    const ListRun run = RunList(args, input);
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    EXPECT_TRUE(run.err.isEmpty()) << run.err.toStdString();
    // The text before the first <trk> is the document header, and mid(1) drops it. Each remaining
    // part holds one track.
    const QStringList tracks = QString::fromUtf8(run.out).split(QStringLiteral("<trk>")).mid(1);
    ASSERT_EQ(tracks.size(), 10) << run.out.toStdString();
    // GPX writes lat before lon, so the call below passes capture 2 as the longitude.
    const QRegularExpression point(QStringLiteral(R"re(<trkpt lat="([-\d.]+)" lon="([-\d.]+)"><ele>([-\d.]+)</ele></trkpt>)re"));
    for (int t = 0; t < 10; ++t) {
        EXPECT_TRUE(tracks[t].contains(QStringLiteral("<name>walk %1</name>").arg(t))) << tracks[t].toStdString();
        int points = 0;
        // points counts the matches, so a point written without an <ele> is not counted and the
        // count check fails.
        for (auto it = point.globalMatch(tracks[t]); it.hasNext(); ++points) {
            const auto m = it.next();
            EXPECT_NEAR(m.captured(3).toDouble(), RightHeight(m.captured(2).toDouble(), m.captured(1).toDouble()), 0.05)
                << "walk " << t;
        }
        EXPECT_EQ(points, pointsOf(t)) << tracks[t].toStdString();
    }
    // Every tile once, however the walks were ordered.
    QSet<QByteArray> paths;
    for (const SeenRequest& request : server_.Requests())
        paths.insert(request.path);
    // A path requested twice would appear once in the set but twice in the log, so equal sizes
    // mean no tile was fetched twice.
    EXPECT_EQ(paths.size(), server_.Requests().size());
}

TEST_F(ZelmListElevationTest, GpxCsvKmlAndTheSummaryWriteTheHeights)
{
    // One walk file serves all four formats. The tiles fetched in the first run are cached in
    // home_ for the later runs.
    const QString walk = Walk(5);
    const ListRun gpx = RunList({QStringLiteral("--format=gpx"), QStringLiteral("--elevation=plane"), walk});
    ASSERT_EQ(gpx.status, 0) << gpx.err.toStdString();
    const QRegularExpression point(QStringLiteral(R"re(<trkpt lat="([-\d.]+)" lon="([-\d.]+)"><ele>([-\d.]+)</ele></trkpt>)re"));
    int points = 0;
    for (auto it = point.globalMatch(QString::fromUtf8(gpx.out)); it.hasNext(); ++points) {
        const auto m = it.next();
        EXPECT_NEAR(m.captured(3).toDouble(), RightHeight(m.captured(2).toDouble(), m.captured(1).toDouble()), 0.05);
    }
    EXPECT_EQ(points, 5) << gpx.out.toStdString();

    const ListRun csv = RunList({QStringLiteral("--format=csv"), QStringLiteral("--elevation=plane"), walk});
    ASSERT_EQ(csv.status, 0) << csv.err.toStdString();
    const QList<QByteArray> rows = csv.out.split('\n');
    // The rows end in CRLF. Splitting on '\n' leaves the '\r' on the header.
    EXPECT_EQ(rows[0], "name,point,time,lat,lon,ele\r");
    const QList<QByteArray> first = rows[1].trimmed().split(',');
    ASSERT_EQ(first.size(), 6);
    // The columns follow the header: field 3 is lat, field 4 is lon and field 5 is ele.
    EXPECT_NEAR(first[5].toDouble(), RightHeight(first[4].toDouble(), first[3].toDouble()), 0.05);

    const ListRun kml = RunList({QStringLiteral("--format=kml"), QStringLiteral("--elevation=plane"), walk});
    ASSERT_EQ(kml.status, 0) << kml.err.toStdString();
    // An absolute altitude mode is required for KML readers to use the written heights at all.
    EXPECT_TRUE(kml.out.contains("<altitudeMode>absolute</altitudeMode>\n")) << kml.out.toStdString();
    // KML writes lon,lat,ele triples, one per line, so only the first triple after <coordinates>
    // is matched here.
    const QRegularExpression triple(QStringLiteral(R"re(<coordinates>([-\d.]+),([-\d.]+),([-\d.]+)\n)re"));
    const auto m = triple.match(QString::fromUtf8(kml.out));
    ASSERT_TRUE(m.hasMatch()) << kml.out.toStdString();
    EXPECT_NEAR(m.captured(3).toDouble(), RightHeight(m.captured(1).toDouble(), m.captured(2).toDouble()), 0.05);

    const ListRun summary = RunList({QStringLiteral("--format=summary"), QStringLiteral("--elevation=plane"), walk});
    ASSERT_EQ(summary.status, 0) << summary.err.toStdString();
    // These are the summary's height and climb lines. Only their presence is checked, not their
    // numbers.
    EXPECT_TRUE(summary.out.contains("\n標高: 最低 ")) << summary.out.toStdString();
    EXPECT_TRUE(summary.out.contains(" m\n登り: ")) << summary.out.toStdString();

    // Without --elevation nothing is fetched and nothing about heights is written.
    server_.ClearLog();
    // The log was cleared just before, so any request recorded now comes from this run alone.
    const ListRun plain = RunList({QStringLiteral("--format=gpx"), walk});
    EXPECT_FALSE(plain.out.contains("<ele>"));
    EXPECT_TRUE(server_.Requests().isEmpty());
}

TEST_F(ZelmListElevationTest, APointWithoutDataHasNoHeightAndLinesStayFlat)
{
    // The walk's last points lie over the third tile, which holds no data in any column.
    server_.SetPicture([](int z, int x, int y) {
        QList<int> all;
        for (int i = 0; i < 256; ++i)
            all << i;
        // For the third tile east of kPlaneTileX the list names all 256 columns, which gives it no
        // data anywhere. Every other tile gets an empty list and keeps full data.
        return PlaneTile(z, x, y, x == kPlaneTileX + 2 ? all : QList<int>{});
    });
    const QString walk = Walk();
    const ListRun csv = RunList({QStringLiteral("--format=csv"), QStringLiteral("--elevation=plane"), walk});
    ASSERT_EQ(csv.status, 0) << csv.err.toStdString();
    EXPECT_TRUE(csv.err.isEmpty()) << "no data is no failure: " << csv.err.toStdString();
    const QList<QByteArray> rows = csv.out.trimmed().split('\n');
    // There are 41 rows: the header and 40 points.
    ASSERT_EQ(rows.size(), 41);
    // The last point lies over the empty tile, so its ele cell stays empty rather than reading 0.
    EXPECT_TRUE(rows[40].trimmed().endsWith(',')) << "an empty cell, never 0: " << rows[40].toStdString();
    EXPECT_FALSE(rows[1].trimmed().endsWith(','));

    // GeoJSON: the heights that are known still count; the line is written in two dimensions.
    const ListRun geojson = RunList({QStringLiteral("--format=geojson"), QStringLiteral("--elevation=plane"), walk});
    ASSERT_EQ(geojson.status, 0) << geojson.err.toStdString();
    const QJsonObject feature = QJsonDocument::fromJson(geojson.out).object()["features"].toArray()[0].toObject();
    // At least one point lacks a height, so the coordinates are written as [lon, lat] pairs rather
    // than triples.
    EXPECT_EQ(feature["geometry"].toObject()["coordinates"].toArray()[0].toArray().size(), 2);
    // The points over the first two tiles climb about 19 m each, so their known heights alone add
    // up to well over 100 m of ascent.
    EXPECT_GT(feature["properties"].toObject()["ascent_m"].toDouble(), 100);
}

TEST_F(ZelmListElevationTest, ATrackNeedingMoreTilesThanAllowedIsRefusedBeforeAnyIsFetched)
{
    const QString walk = Walk();
    const ListRun refused = RunList(
        {QStringLiteral("--format=gpx"), QStringLiteral("--elevation=plane"), QStringLiteral("--elevation-tiles=2"), walk});
    // Exit status 1 with empty output means the refusal comes before anything is written.
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(refused.out.isEmpty()) << refused.out.toStdString();
    EXPECT_EQ(refused.err,
              QStringLiteral("zelm-list: the heights need 3 tiles of 'plane'; --elevation-tiles=3 lets them be fetched\n"));
    // No request was made at all, so the tile count is worked out from the track before any fetch.
    EXPECT_TRUE(server_.Requests().isEmpty());

    const ListRun allowed = RunList(
        {QStringLiteral("--format=gpx"), QStringLiteral("--elevation=plane"), QStringLiteral("--elevation-tiles=3"), walk});
    EXPECT_EQ(allowed.status, 0) << allowed.err.toStdString();
    EXPECT_TRUE(allowed.out.contains("<ele>"));
}

// Tiles of the plane with no data in any pixel.
QImage NoDataTile(int z, int x, int y)
{
    // Listing all 256 columns leaves every pixel of every tile without data.
    QList<int> all;
    for (int i = 0; i < 256; ++i)
        all << i;
    return PlaneTile(z, x, y, all);
}

// The bound covers the tiles of all sources together. Plane's 3 tiles must be fetched to find them
// empty, and the fallback's 3 more then exceed a bound of 3.
TEST_F(ZelmListElevationTest, TheTileBoundCountsTheFallbacksTilesToo)
{
    // "plane" has no data under the walk; its fallback "under", on a server of its own, has.
    server_.SetPicture(NoDataTile);
    // Because the fallback has a server of its own, its requests can be counted apart from
    // plane's.
    TileServer under;
    under.SetPicture([](int z, int x, int y) { return PlaneTile(z, x, y); });
    ASSERT_TRUE(under.Start());
    // This overwrites the plane.json written in SetUp with one that names "under" as its fallback.
    WriteFile(Elevation() + QStringLiteral("/plane.json"),
              QStringLiteral(R"({"tilejson": "3.0.0", "tiles": ["%1"], "maxzoom": %2, "encoding": "gsi", "fallback": "under"})")
                  .arg(server_.UrlTemplate())
                  .arg(kPlaneLevel)
                  .toUtf8());
    WriteFile(Elevation() + QStringLiteral("/under.json"),
              QStringLiteral(R"({"tilejson": "3.0.0", "tiles": ["%1"], "maxzoom": %2, "encoding": "gsi"})")
                  .arg(under.UrlTemplate())
                  .arg(kPlaneLevel)
                  .toUtf8());
    const QString walk = Walk();  // three tiles of each source

    // Three allowed: the first source's three are asked for, the fallback's not one.
    const ListRun refused = RunList(
        {QStringLiteral("--format=csv"), QStringLiteral("--elevation=plane"), QStringLiteral("--elevation-tiles=3"), walk});
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(refused.out.isEmpty()) << refused.out.toStdString();
    EXPECT_EQ(refused.err, QStringLiteral("zelm-list: the heights need 3 more tiles of the fallback sources of 'plane'; "
                                          "--elevation-tiles=6 lets them be fetched\n"));
    // Plane's three tiles were fetched within the bound before the refusal. The refusal came only
    // when the fallback's tiles were counted.
    EXPECT_EQ(server_.Requests().size() + under.Requests().size(), 3);
    EXPECT_TRUE(under.Requests().isEmpty());

    // Six: every height, from the fallback.
    server_.ClearLog();
    const ListRun allowed = RunList(
        {QStringLiteral("--format=csv"), QStringLiteral("--elevation=plane"), QStringLiteral("--elevation-tiles=6"), walk});
    EXPECT_EQ(allowed.status, 0) << allowed.err.toStdString();
    EXPECT_TRUE(allowed.err.isEmpty()) << allowed.err.toStdString();
    // under's log was never cleared and the first run added nothing to it, so these 3 requests all
    // come from the allowed run.
    EXPECT_EQ(under.Requests().size(), 3);
    const QList<QByteArray> rows = allowed.out.trimmed().split('\n');
    ASSERT_EQ(rows.size(), 41);
    for (qsizetype i = 1; i < rows.size(); ++i) {
        const QList<QByteArray> f = rows[i].trimmed().split(',');
        ASSERT_EQ(f.size(), 6) << rows[i].toStdString();
        EXPECT_NEAR(f[5].toDouble(), RightHeight(f[4].toDouble(), f[3].toDouble()), 0.05) << rows[i].toStdString();
    }
}

TEST_F(ZelmListElevationTest, ARunWithNoHeightAtAllSaysSoAndFails)
{
    server_.SetPicture(NoDataTile);
    const ListRun run = RunList({QStringLiteral("--format=csv"), QStringLiteral("--elevation=plane"), Walk(5)});
    // Exit status 1 still comes with a whole document. The failure says that no height was found
    // at all.
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, QStringLiteral("zelm-list: no point has a height ('plane' has no data there); "
                                      "the document is written without heights\n"));
    // The document is still whole, its heights empty.
    const QList<QByteArray> rows = run.out.trimmed().split('\n');
    // There are 6 rows: the header and 5 points, each with an empty ele cell.
    ASSERT_EQ(rows.size(), 6) << run.out.toStdString();
    for (qsizetype i = 1; i < rows.size(); ++i)
        EXPECT_TRUE(rows[i].trimmed().endsWith(',')) << rows[i].toStdString();

    // Unreachable: said with the reason.
    server_.Stop();
    // The cache is removed so that the tiles from the run above cannot answer. The child must then
    // reach the stopped server, and its reason is that the server cannot be reached.
    QDir(home_.path() + QStringLiteral("/cache")).removeRecursively();
    const ListRun offline = RunList({QStringLiteral("--format=gpx"), QStringLiteral("--elevation=plane"), Walk(5)});
    EXPECT_EQ(offline.status, 1);
    // Only the prefix is fixed. The reason in parentheses depends on how the connection fails.
    EXPECT_TRUE(offline.err.startsWith(QStringLiteral("zelm-list: no point has a height ("))) << offline.err.toStdString();
    EXPECT_FALSE(offline.out.contains("<ele>"));
}

TEST_F(ZelmListElevationTest, WrongUsesAreUsageErrors)
{
    const QString walk = Walk(3);
    // Every case expects status 2, the usage error, as opposed to status 1 for a run that fails.
    const struct {
        QStringList args;
        int status;
        const char* err;
    } cases[] = {
        {{QStringLiteral("--format=gpx"), QStringLiteral("--elevation=nowhere"), walk}, 2,
         "zelm-list: no elevation source 'nowhere' (zelm-list --list-maps lists them)\n"},
        {{QStringLiteral("--elevation=plane"), walk}, 2,
         "zelm-list: --elevation applies only to gpx, kml, geojson, csv and summary\n"},
        {{QStringLiteral("--format=svg"), QStringLiteral("--elevation=plane"), walk}, 2,
         "zelm-list: --elevation applies only to gpx, kml, geojson, csv and summary\n"},
        {{QStringLiteral("--format=gpx"), QStringLiteral("--elevation-tiles=5"), walk}, 2,
         "zelm-list: --elevation-tiles applies only to --elevation\n"},
        {{QStringLiteral("--format=gpx"), QStringLiteral("--elevation=plane"), QStringLiteral("--elevation-tiles=0"), walk},
         2, "zelm-list: malformed tile count '0' (a whole number from 1)\n"},
        {{QStringLiteral("--format=gpx"), QStringLiteral("--elevation=plane"), QStringLiteral("--join"),
          QStringLiteral("--output-dir=") + home_.path(), walk},
         2, "zelm-list: --elevation together with --points, --drop, --join, --split or --name writes one document"},
    };
    // The checks use startsWith, so the last case's message may continue past the given text.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(u' ').toStdString());
        const ListRun run = RunList(c.args);
        EXPECT_EQ(run.status, c.status);
        EXPECT_TRUE(run.err.startsWith(QString::fromUtf8(c.err))) << run.err.toStdString();
        EXPECT_TRUE(run.out.isEmpty());
    }
    // No case may fetch anything, so every option is checked before any tile is requested.
    EXPECT_TRUE(server_.Requests().isEmpty());
}

TEST_F(ZelmListElevationTest, EditsAreMadeBeforeTheHeightsAsIfEditedIntoAFileFirst)
{
    // Two walks with a repeat and a spike each: every edit, and the same edits made into a track
    // file first and then given heights, write the same document.
    const auto walk = [&](const char* file, const char* name, double fromX) {
        zelm::test::TrackBytes bytes;
        bytes.DateTime(1998, 5, 3, 10, 20, 30).Name(name);
        for (int i = 0; i < 30; ++i) {
            // Point 12 is a spike 2000 px east at y 900. Point 20 reuses point 19's x, fromX +
            // 209, with its own y of 140.
            const geo::Position p = i == 12 ? AtPlanePixel(fromX + 2000, 900)
                                            : AtPlanePixel(fromX + 11 * (i - (i == 20 ? 1 : 0)), 200 - 3 * i);
            bytes.PointAt(p.latitude, p.longitude);
        }
        const QString path = home_.path() + QLatin1Char('/') + QString::fromLatin1(file);
        WriteFile(path, QByteArray::fromStdString(bytes.CountRecords().Bytes()));
        return path;
    };
    // Walk a starts at x 20 and walk b at x 400, so the two lie over different parts of the plane.
    const QString a = walk("edit-a.trc", "a", 20), b = walk("edit-b.trc", "b", 400);
    const QStringList cases[] = {
        {QStringLiteral("--drop=dups,spikes:500"), QStringLiteral("--join"), QStringLiteral("--name=歩いた道")},
        {QStringLiteral("--points=3-25"), QStringLiteral("--split=gap:5000")},
        {QStringLiteral("--join"), QStringLiteral("--split=every:7")},
    };
    for (const QStringList& edits : cases) {
        SCOPED_TRACE(edits.join(u' ').toStdString());
        const ListRun both = RunList(QStringList{QStringLiteral("--format=gpx"), QStringLiteral("--elevation=plane")} + edits +
                                     QStringList{a, b});
        ASSERT_EQ(both.status, 0) << both.err.toStdString();
        ASSERT_GT(both.out.count("<ele>"), 20) << both.out.toStdString();

        // The same edits into track files, then the heights of those files.
        const QString folder = home_.path() + QStringLiteral("/edited-") + QString::number(qHash(edits.join(u' ')));
        ASSERT_TRUE(QDir().mkpath(folder));
        // With --format=trc and --output-dir, each resulting track is written to its own file in
        // the folder.
        const ListRun edited = RunList(QStringList{QStringLiteral("--format=trc"), QStringLiteral("--output-dir=") + folder} +
                                       edits + QStringList{a, b});
        ASSERT_EQ(edited.status, 0) << edited.err.toStdString();
        QStringList names = QDir(folder).entryList({QStringLiteral("*.trc")}, QDir::Files);
        QCollator numbers;
        numbers.setNumericMode(true);
        // A plain string sort would put edit-a-10 before edit-a-2, changing the track order and so
        // the GPX.
        std::sort(names.begin(), names.end(), numbers);  // edit-a-1, edit-a-2, ..., edit-a-10
        QStringList files;
        for (const QString& name : names)
            files << folder + QLatin1Char('/') + name;
        ASSERT_FALSE(files.isEmpty());
        const ListRun after = RunList(QStringList{QStringLiteral("--format=gpx"), QStringLiteral("--elevation=plane")} + files);
        ASSERT_EQ(after.status, 0) << after.err.toStdString();
        // The comparison is byte for byte, so the track names, the order and every height must all
        // match.
        EXPECT_EQ(both.out.toStdString(), after.out.toStdString());
    }
}

TEST_F(ZelmListElevationTest, ListMapsNamesTheElevationSourcesWithTheirKind)
{
    // This file has no encoding, so it must be reported on standard error and left out of the list
    // while the run still succeeds.
    WriteFile(Elevation() + QStringLiteral("/broken.json"), R"({"tilejson": "3.0.0", "tiles": ["http://127.0.0.1:9/{z}/{x}/{y}.png"]})");
    // The MBTiles source holds a single level, so its zoom range is listed as that level twice.
    MakePlaneMbTiles(Elevation() + QStringLiteral("/local.mbtiles"), {{kPlaneLevel, kPlaneTileX, kPlaneTileY}}, "terrarium");
    const ListRun run = RunList({QStringLiteral("--list-maps")});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, QStringLiteral("zelm-list: %1/broken.json: encoding がありません (gsi, terrarium, mapbox のいずれか)\n")
                           .arg(Elevation()));
    const QString out = QString::fromUtf8(run.out);
    // Each row holds id, name, kind (here elevation/encoding/container), zoom range and path,
    // separated by tabs.
    EXPECT_TRUE(out.contains(QStringLiteral("\nplane\t試験標高\televation/gsi/tilejson\t0-12\t%1/plane.json\n").arg(Elevation())))
        << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("\nlocal\t試験標高\televation/terrarium/mbtiles\t12-12\t")));
    // The shipped elevation sources are listed even though XDG_DATA_DIRS points at an empty
    // folder.
    EXPECT_TRUE(out.contains(QStringLiteral("\ngsi-dem\t")));
    EXPECT_TRUE(out.contains(QStringLiteral("\ngsi-dem5a\t")));
    // "none" comes first, ahead of every source.
    EXPECT_TRUE(out.startsWith(QStringLiteral("none\t")));
}

TEST_F(ZelmListElevationTest, OfflineTheHeightsComeFromTheCache)
{
    const QString walk = Walk(10);
    const ListRun online = RunList({QStringLiteral("--format=csv"), QStringLiteral("--elevation=plane"), walk});
    ASSERT_EQ(online.status, 0) << online.err.toStdString();
    // The first run left its tiles in home_'s cache. With the server stopped, the second run can
    // only have read its heights from there.
    server_.Stop();
    const ListRun offline = RunList({QStringLiteral("--format=csv"), QStringLiteral("--elevation=plane"), walk});
    EXPECT_EQ(offline.status, 0) << offline.err.toStdString();
    EXPECT_EQ(offline.out, online.out);
}

TEST_F(ZelmListElevationTest, WhatIsNoTileInTheCacheIsDroppedAndFetchedAgainWithinTheWait)
{
    const QString walk = Walk(10);
    const QStringList args{QStringLiteral("--format=csv"), QStringLiteral("--elevation=plane"), walk};
    const QString tilesFolder = home_.path() + QStringLiteral("/cache/zelm/tiles");
    constexpr long kBoundKib = testing::kNotATileBoundKib;
    // Each kind of not-a-tile is tried from an empty cache, so one kind's replaced files cannot
    // affect the next.
    for (const testing::NotATile& thing : testing::NotTiles()) {
        SCOPED_TRACE(thing.what);
        QDir(tilesFolder).removeRecursively();
        const ListRun first = RunList(args);
        ASSERT_EQ(first.status, 0) << first.err.toStdString();
        // Every cached tile is swapped for the bad content, and the number swapped is the number
        // the next run must fetch again.
        const int tiles = testing::ReplaceTiles(tilesFolder, thing);
        ASSERT_GT(tiles, 0);
        // Clearing the log makes the request count below cover the second run only.
        server_.ClearLog();

        QElapsedTimer clock;
        clock.start();
        const ListRun run = RunList(args);  // ZELM_TILE_WAIT=20
        // Finishing in under 15 s of a 20 s wait means the bad entries were recognised and
        // refetched at once, not waited out.
        EXPECT_LT(clock.elapsed(), 15000);
        EXPECT_EQ(run.status, 0) << run.err.toStdString();
        EXPECT_EQ(run.err, QString());
        EXPECT_EQ(run.out, first.out) << "the same heights, from tiles fetched again";
        EXPECT_LT(testing::PeakChildKib(), kBoundKib);
        // Exactly one request per replaced tile: nothing is asked for twice, and the tiles left
        // alone are not fetched again.
        EXPECT_EQ(server_.Requests().size(), tiles);
        int files = 0;
        // Once the run is over, every entry in the tile cache is a plain file again, one for each
        // tile refetched.
        EXPECT_TRUE(testing::AllTilesAreFiles(tilesFolder, &files));
        EXPECT_EQ(files, tiles);
    }
}

TEST_F(ZelmListElevationTest, GpsbabelReadsTheHeights)
{
    // The test is skipped, not failed, on machines without gpsbabel.
    const QString gpsbabel = QStandardPaths::findExecutable(QStringLiteral("gpsbabel"));
    if (gpsbabel.isEmpty())
        GTEST_SKIP() << "gpsbabel is not installed";
    const ListRun gpx = RunList({QStringLiteral("--format=gpx"), QStringLiteral("--elevation=plane"), Walk(5)});
    ASSERT_EQ(gpx.status, 0) << gpx.err.toStdString();
    const QString file = home_.path() + QStringLiteral("/walk.gpx");
    WriteFile(file, gpx.out);
    QProcess babel;
    // -t keeps the tracks, and -F - sends the unicsv to standard output.
    babel.start(gpsbabel, {QStringLiteral("-t"), QStringLiteral("-i"), QStringLiteral("gpx"), QStringLiteral("-f"), file, QStringLiteral("-o"),
                           QStringLiteral("unicsv"), QStringLiteral("-F"), QStringLiteral("-")});
    ASSERT_TRUE(babel.waitForFinished(20000));
    const QList<QByteArray> rows = babel.readAllStandardOutput().trimmed().split('\n');
    ASSERT_EQ(rows.size(), 6) << rows.join('\n').toStdString();
    const QList<QByteArray> header = rows[0].trimmed().split(',');
    // The columns are looked up by header name because gpsbabel chooses their order and which ones
    // to write.
    const qsizetype lat = header.indexOf("Latitude"), lon = header.indexOf("Longitude"), alt = header.indexOf("Altitude");
    ASSERT_GE(alt, 0) << rows[0].toStdString();
    for (int i = 1; i < rows.size(); ++i) {
        const QList<QByteArray> f = rows[i].trimmed().split(',');
        // gpsbabel writes tenths of a metre.
        EXPECT_NEAR(f[alt].toDouble(), RightHeight(f[lon].toDouble(), f[lat].toDouble()), 0.1) << rows[i].toStdString();
    }
}

}  // namespace
}  // namespace zelm::tiles
