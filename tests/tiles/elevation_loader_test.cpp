// Elevation sources as files and heights fetched through the tile loader, against a tile server
// on 127.0.0.1 whose heights are a plane over the world's pixels (every right answer is known),
// and MBTiles files made at test time.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <array>
#include <cmath>
#include <map>
#include <functional>
#include <set>
#include <vector>

#include "tests/support/qt_wait.h"
#include "tests/tiles/elevation_fixture.h"
#include "tests/tiles/tile_server.h"
#include "tiles/elevation_loader.h"
#include "tiles/elevation_source.h"
#include "tiles/tile_cache.h"

namespace zelm::tiles {
namespace {

using namespace testing;

using zelm::test::WaitFor;

void WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

QByteArray TileJson(const QString& url, int maxZoom, const char* extra = R"("encoding": "gsi")")
{
    return QStringLiteral(R"({"tilejson": "3.0.0", "name": "試験標高", "tiles": ["%1"], "minzoom": 0,)"
                          R"( "maxzoom": %2, "attribution": "© test", %3})")
        .arg(url)
        .arg(maxZoom)
        .arg(QString::fromUtf8(extra))
        .toUtf8();
}

// A source named by a TileJSON file on the server.
MapSource ServerSource(const TileServer& server, const QString& id = QStringLiteral("plane"), int maxZoom = kPlaneLevel)
{
    MapSource s;
    s.id = id;
    s.name = id;
    s.kind = SourceKind::TileJson;
    s.urlTemplate = server.UrlTemplate();
    s.minZoom = 0;
    s.maxZoom = maxZoom;
    s.encoding = QStringLiteral("gsi");
    return s;
}

// Points across the tile (kPlaneTileX, kPlaneTileY) and its neighbours east and south, on pixel
// centres, pixel edges, tile edges and corners, with the right height at each.
struct Probe {
    double dx, dy;
};
const Probe kProbes[] = {{100.3, 77.9}, {10.5, 10.5}, {11.0, 200.0}, {255.7, 30.2}, {256.2, 128.4},
                         {256.0, 256.0}, {300.25, 40.75}, {383.6, 255.9}, {128.0, 300.1}};

std::vector<std::optional<geo::Position>> ProbePositions()
{
    std::vector<std::optional<geo::Position>> positions;
    for (const Probe& p : kProbes)
        positions.push_back(AtPlanePixel(p.dx, p.dy));
    return positions;
}

class ElevationLoaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        server_.SetPicture([](int z, int x, int y) { return PlaneTile(z, x, y); });
        ASSERT_TRUE(server_.Start());
        fast_.retries = 0;
        fast_.timeoutMs = 3000;
    }

    // The heights of one job, or an empty vector when it is not answered in time.
    std::vector<double> HeightsOf(ElevationLoader& loader, std::vector<std::optional<geo::Position>> positions)
    {
        std::vector<double> heights;
        bool answered = false;
        const auto connection = QObject::connect(&loader, &ElevationLoader::heightsReady,
                                                 [&](quint64, std::vector<double> h) {
                                                     heights = std::move(h);
                                                     answered = true;
                                                 });
        loader.request(1, std::move(positions));
        WaitFor([&] { return answered; });
        QObject::disconnect(connection);
        return heights;
    }

    QString CacheRoot() const { return dir_.path() + QStringLiteral("/cache"); }

    QTemporaryDir dir_;
    TileServer server_;
    TileLoader::Options fast_;
};

TEST_F(ElevationLoaderTest, HeightsFromAServerAreThePlaneBetweenPixelCentres)
{
    TileCache cache(CacheRoot());
    ElevationLoader loader(&cache);
    loader.setOptions(fast_);
    loader.setSources({ServerSource(server_)});
    const std::vector<double> heights = HeightsOf(loader, ProbePositions());
    ASSERT_EQ(heights.size(), std::size(kProbes));
    for (std::size_t i = 0; i < heights.size(); ++i) {
        SCOPED_TRACE(std::to_string(kProbes[i].dx) + "," + std::to_string(kProbes[i].dy));
        const double right = PlaneAtPlanePixel(kProbes[i].dx, kProbes[i].dy);
        EXPECT_NEAR(heights[i], right, 0.05);
        // Read as if a value belonged to its pixel's corner, it would be half a pixel off.
        EXPECT_GT(std::abs(heights[i] - (right + 0.5 * kPlaneSlopeX + 0.5 * kPlaneSlopeY)), 0.4);
    }
    EXPECT_TRUE(loader.isIdle());
    EXPECT_TRUE(loader.status().isEmpty()) << loader.status().toStdString();
}

TEST_F(ElevationLoaderTest, OnlyTheTilesUnderThePointsAreAskedForEachOnceWithTheUserAgent)
{
    TileCache cache(CacheRoot());
    ElevationLoader loader(&cache);
    loader.setOptions(fast_);
    loader.setSources({ServerSource(server_)});
    // A line eastward in the middle of the tiles' rows, across three tiles, and a point at a corner.
    std::vector<std::optional<geo::Position>> positions;
    for (double dx = 10; dx < 700; dx += 3)
        positions.push_back(AtPlanePixel(dx, 128));
    positions.push_back(AtPlanePixel(-0.1, -0.2));
    positions.push_back(std::nullopt);  // a record that is no place
    const std::vector<double> heights = HeightsOf(loader, positions);
    ASSERT_EQ(heights.size(), positions.size());
    EXPECT_TRUE(std::isnan(heights.back()));

    std::multiset<QByteArray> asked;
    for (const SeenRequest& r : server_.Requests()) {
        asked.insert(r.path);
        EXPECT_EQ(r.headers.value("user-agent"), UserAgent());
    }
    const int x = kPlaneTileX, y = kPlaneTileY, z = kPlaneLevel;
    const std::multiset<QByteArray> expected{
        TileServer::PathOf(z, x, y),         TileServer::PathOf(z, x + 1, y),     TileServer::PathOf(z, x + 2, y),
        TileServer::PathOf(z, x - 1, y - 1), TileServer::PathOf(z, x - 1, y),     TileServer::PathOf(z, x, y - 1)};
    EXPECT_EQ(asked, expected);

    // Asked again: the tiles come from memory or the cache, not the server.
    server_.ClearLog();
    const std::vector<double> again = HeightsOf(loader, positions);
    ASSERT_EQ(again.size(), heights.size());
    for (std::size_t i = 0; i + 1 < again.size(); ++i)
        EXPECT_DOUBLE_EQ(again[i], heights[i]);
    EXPECT_TRUE(server_.Requests().isEmpty());
}

TEST_F(ElevationLoaderTest, NoDataAtAnEdgeGivesNoHeightThereNeverZero)
{
    // The eastern tile's first column holds no data.
    server_.SetPicture([](int z, int x, int y) {
        return PlaneTile(z, x, y, x == kPlaneTileX + 1 ? QList<int>{0} : QList<int>{});
    });
    TileCache cache(CacheRoot());
    ElevationLoader loader(&cache);
    loader.setOptions(fast_);
    loader.setSources({ServerSource(server_)});
    // Around the tiles' border: the four pixels of x 255.6 and 256.4 include column 256 (no data).
    const std::vector<double> heights =
        HeightsOf(loader, {AtPlanePixel(255.6, 50), AtPlanePixel(256.4, 50), AtPlanePixel(257.6, 50),
                           AtPlanePixel(254.4, 50)});
    ASSERT_EQ(heights.size(), 4u);
    EXPECT_TRUE(std::isnan(heights[0])) << heights[0];
    EXPECT_TRUE(std::isnan(heights[1])) << heights[1];
    EXPECT_NEAR(heights[2], PlaneAtPlanePixel(257.6, 50), 0.05);
    EXPECT_NEAR(heights[3], PlaneAtPlanePixel(254.4, 50), 0.05);
}

TEST_F(ElevationLoaderTest, OfflineTheHeightsComeFromTheCache)
{
    std::vector<double> online;
    {
        TileCache cache(CacheRoot());
        ElevationLoader loader(&cache);
        loader.setOptions(fast_);
        loader.setSources({ServerSource(server_)});
        online = HeightsOf(loader, ProbePositions());
    }
    ASSERT_EQ(online.size(), std::size(kProbes));
    server_.Stop();
    TileCache cache(CacheRoot());
    ElevationLoader loader(&cache);
    loader.setOptions(fast_);
    loader.setSources({ServerSource(server_)});
    const std::vector<double> offline = HeightsOf(loader, ProbePositions());
    ASSERT_EQ(offline.size(), online.size());
    for (std::size_t i = 0; i < online.size(); ++i)
        EXPECT_DOUBLE_EQ(offline[i], online[i]) << i;
}

TEST_F(ElevationLoaderTest, ADeadServerGivesNoHeightsAndSaysWhy)
{
    server_.Stop();
    TileCache cache(CacheRoot());
    ElevationLoader loader(&cache);
    loader.setOptions(fast_);
    loader.setSources({ServerSource(server_)});
    const std::vector<double> heights = HeightsOf(loader, ProbePositions());
    ASSERT_EQ(heights.size(), std::size(kProbes));
    for (double h : heights)
        EXPECT_TRUE(std::isnan(h)) << h;
    EXPECT_GT(loader.tilesFailed(), 0);
    EXPECT_TRUE(loader.status().startsWith(QStringLiteral("標高タイルを取得できません (127.0.0.1:")))
        << loader.status().toStdString();
}

TEST_F(ElevationLoaderTest, WhereTheSourceHasNoTileItsFallbackIsReadOnlyThere)
{
    // The fine source (level 13) has only the north-west quarter's tiles; the coarse one is the
    // plane at level 12. Heights at level 13 are the same plane, so both give the right answer.
    TileServer fine;
    fine.SetPicture([](int z, int x, int y) {
        return x == 2 * kPlaneTileX && y == 2 * kPlaneTileY ? PlaneTile(z, x, y) : QImage();
    });
    ASSERT_TRUE(fine.Start());
    TileCache cache(CacheRoot());
    ElevationLoader loader(&cache);
    loader.setOptions(fast_);
    loader.setSources({ServerSource(fine, QStringLiteral("fine"), kPlaneLevel + 1), ServerSource(server_)});
    const std::vector<double> heights =
        HeightsOf(loader, {AtPlanePixel(40.3, 50.2), AtPlanePixel(200.2, 60.7), AtPlanePixel(60.6, 190.1)});
    ASSERT_EQ(heights.size(), 3u);
    EXPECT_NEAR(heights[0], PlaneAtPlanePixel(40.3, 50.2), 0.05);
    EXPECT_NEAR(heights[1], PlaneAtPlanePixel(200.2, 60.7), 0.05);
    EXPECT_NEAR(heights[2], PlaneAtPlanePixel(60.6, 190.1), 0.05);
    // The coarse source was asked only for the one tile under the two points the fine one lacks.
    EXPECT_EQ(fine.Requests().size(), 3);
    ASSERT_EQ(server_.Requests().size(), 1);
    EXPECT_EQ(server_.Requests().first().path, TileServer::PathOf(kPlaneLevel, kPlaneTileX, kPlaneTileY));
    EXPECT_EQ(loader.tilesFailed(), 0);  // a tile that is not there is no failure
}

TEST_F(ElevationLoaderTest, AnMbTilesSourceGivesThePlane)
{
    const QString folder = dir_.path() + QStringLiteral("/elevation");
    ASSERT_TRUE(QDir().mkpath(folder));
    MakePlaneMbTiles(folder + QStringLiteral("/local.mbtiles"),
                     {{kPlaneLevel, kPlaneTileX, kPlaneTileY}, {kPlaneLevel, kPlaneTileX + 1, kPlaneTileY},
                      {kPlaneLevel, kPlaneTileX, kPlaneTileY + 1}, {kPlaneLevel, kPlaneTileX + 1, kPlaneTileY + 1}});
    const SourceList list = FindElevationSources({folder});
    ASSERT_TRUE(list.problems.empty()) << list.problems.front().message.toStdString();
    const std::vector<MapSource> chain = ElevationChain(list, QStringLiteral("local"));
    ASSERT_EQ(chain.size(), 1u);
    EXPECT_EQ(chain[0].kind, SourceKind::MbTiles);
    EXPECT_EQ(chain[0].maxZoom, kPlaneLevel);
    ElevationLoader loader(nullptr);
    loader.setSources(chain);
    // Every probe lies on the four tiles the file holds; one more point west of them does not.
    std::vector<std::optional<geo::Position>> positions = ProbePositions();
    positions.push_back(AtPlanePixel(-3, 20));
    const std::vector<double> heights = HeightsOf(loader, positions);
    ASSERT_EQ(heights.size(), std::size(kProbes) + 1);
    for (std::size_t i = 0; i < std::size(kProbes); ++i)
        EXPECT_NEAR(heights[i], PlaneAtPlanePixel(kProbes[i].dx, kProbes[i].dy), 0.05) << i;
    EXPECT_TRUE(std::isnan(heights.back())) << heights.back();
    EXPECT_EQ(loader.tilesFailed(), 0);
}

TEST_F(ElevationLoaderTest, AJobOverManyTilesIsReadInPiecesHoldingFewTilesAtOnce)
{
    // A broken fix: points scattered over 12 x 12 tiles, in no order, and a few walks of one tile.
    const int span = 12;
    QList<std::array<int, 3>> tiles;
    for (int y = 0; y < span; ++y)
        for (int x = 0; x < span; ++x)
            tiles.append({kPlaneLevel, kPlaneTileX + x, kPlaneTileY + y});
    const QString folder = dir_.path() + QStringLiteral("/elevation");
    ASSERT_TRUE(QDir().mkpath(folder));
    MakePlaneMbTiles(folder + QStringLiteral("/local.mbtiles"), tiles);
    const std::vector<MapSource> chain = ElevationChain(FindElevationSources({folder}), QStringLiteral("local"));
    ASSERT_EQ(chain.size(), 1u);
    ElevationLoader loader(nullptr);
    loader.setSources(chain);

    std::vector<std::vector<std::optional<geo::Position>>> jobs(4);
    std::vector<std::vector<double>> right(4);
    std::uint32_t seed = 12345;
    const auto next = [&seed](double range) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % 100000 / 100000.0 * range;
    };
    for (int i = 0; i < 3000; ++i) {
        // Kept off the last pixel row and column: the four pixels around a point are all in the file.
        const double dx = 1 + next(256.0 * span - 2), dy = 1 + next(256.0 * span - 2);
        jobs[0].push_back(AtPlanePixel(dx, dy));
        right[0].push_back(PlaneAtPlanePixel(dx, dy));
    }
    for (std::size_t j = 1; j < jobs.size(); ++j)
        for (int i = 0; i < 50; ++i) {
            const double dx = 256.0 * double(j) + 10 + i, dy = 700.0 + double(j) * 3 + i * 0.5;
            jobs[j].push_back(AtPlanePixel(dx, dy));
            right[j].push_back(PlaneAtPlanePixel(dx, dy));
        }
    std::map<quint64, std::vector<double>> answers;
    std::vector<quint64> answered;
    QObject::connect(&loader, &ElevationLoader::heightsReady, [&](quint64 job, std::vector<double> heights) {
        answers[job] = std::move(heights);
        answered.push_back(job);
    });
    for (std::size_t j = 0; j < jobs.size(); ++j)
        loader.request(j, jobs[j]);
    int most = 0;
    ASSERT_TRUE(WaitFor([&] {
        most = std::max(most, loader.tilesHeld());
        return answers.size() == jobs.size();
    }, 60000));
    // Every tile was read, but never more at once than the pieces may hold.
    EXPECT_EQ(loader.tilesAsked(), std::vector<int>{span * span});
    EXPECT_GT(most, 0);
    EXPECT_LE(most, kElevationPieces * kElevationPieceTiles);
    EXPECT_EQ(answered.size(), jobs.size());
    for (std::size_t j = 0; j < jobs.size(); ++j) {
        ASSERT_EQ(answers[j].size(), right[j].size());
        for (std::size_t i = 0; i < right[j].size(); ++i)
            ASSERT_NEAR(answers[j][i], right[j][i], 0.01) << "job " << j << " point " << i;
    }
    EXPECT_EQ(loader.tilesHeld(), 0);
}

TEST_F(ElevationLoaderTest, PiecesWhoseReadingEndsAtOnceAreEachTakenUpOnce)
{
    // Pieces whose reading ends within the call that began it (a pool quicker than its caller,
    // here every time): five jobs on one tile, whose pieces are ready together when that tile
    // arrives, and one over 8 x 8 tiles, read in several pieces one after the other. Each job is
    // answered once with its own heights, and nothing is left held.
    const int span = 8;
    QList<std::array<int, 3>> tiles;
    for (int y = 0; y < span; ++y)
        for (int x = 0; x < span; ++x)
            tiles.append({kPlaneLevel, kPlaneTileX + x, kPlaneTileY + y});
    const QString folder = dir_.path() + QStringLiteral("/elevation");
    ASSERT_TRUE(QDir().mkpath(folder));
    MakePlaneMbTiles(folder + QStringLiteral("/local.mbtiles"), tiles);
    const std::vector<MapSource> chain = ElevationChain(FindElevationSources({folder}), QStringLiteral("local"));
    ASSERT_EQ(chain.size(), 1u);
    ElevationLoader loader(nullptr);
    int reads = 0;
    loader.setReadRunner([&reads](std::function<void()> work) {
        ++reads;
        work();
    });
    loader.setSources(chain);

    std::vector<std::vector<std::optional<geo::Position>>> jobs(6);
    std::vector<std::vector<double>> right(jobs.size());
    for (std::size_t j = 0; j < 5; ++j)
        for (int i = 0; i < 20; ++i) {
            const double dx = 20.0 + 30.0 * double(j) + i * 0.7, dy = 40.0 + 9.0 * i + double(j);
            jobs[j].push_back(AtPlanePixel(dx, dy));
            right[j].push_back(PlaneAtPlanePixel(dx, dy));
        }
    for (int y = 0; y < span; ++y)
        for (int x = 0; x < span; ++x) {
            const double dx = 256.0 * x + 77.5, dy = 256.0 * y + 131.25;
            jobs[5].push_back(AtPlanePixel(dx, dy));
            right[5].push_back(PlaneAtPlanePixel(dx, dy));
        }
    std::map<quint64, std::vector<double>> answers;
    std::map<quint64, int> times;
    QObject::connect(&loader, &ElevationLoader::heightsReady, [&](quint64 job, std::vector<double> heights) {
        answers[job] = std::move(heights);
        ++times[job];
    });
    for (std::size_t j = 0; j < jobs.size(); ++j)
        loader.request(j, jobs[j]);
    ASSERT_TRUE(WaitFor([&] { return loader.isIdle(); }, 30000));
    // The five on one tile a piece each, the last more than one.
    EXPECT_GE(reads, 7);
    ASSERT_EQ(answers.size(), jobs.size());
    for (std::size_t j = 0; j < jobs.size(); ++j) {
        EXPECT_EQ(times[j], 1) << "job " << j;
        ASSERT_EQ(answers[j].size(), right[j].size()) << "job " << j;
        for (std::size_t i = 0; i < right[j].size(); ++i)
            EXPECT_NEAR(answers[j][i], right[j][i], 0.01) << "job " << j << " point " << i;
    }
    EXPECT_EQ(loader.tilesHeld(), 0);
}

TEST(ElevationSources, FilesNeedAnEncodingTheUsersWinAndFallbacksChain)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString user = dir.path() + QStringLiteral("/user"), shipped = dir.path() + QStringLiteral("/shipped");
    ASSERT_TRUE(QDir().mkpath(user));
    ASSERT_TRUE(QDir().mkpath(shipped));
    const QString url = QStringLiteral("http://127.0.0.1:9/{z}/{x}/{y}.png");
    WriteFile(shipped + "/dem.json", TileJson(url, 14));
    WriteFile(shipped + "/dem5.json", TileJson(url, 15, R"("encoding": "gsi", "fallback": "dem")"));
    WriteFile(user + "/dem.json", TileJson(url, 13, R"("encoding": "terrarium")"));  // overrides the shipped one
    WriteFile(user + "/plain.json", TileJson(url, 14, R"("scheme": "xyz")"));         // no encoding: a map
    WriteFile(user + "/odd.json", TileJson(url, 14, R"("encoding": "png")"));
    WriteFile(user + "/loop.json", TileJson(url, 14, R"("encoding": "mapbox", "fallback": "loop")"));
    MakePlaneMbTiles(user + QStringLiteral("/mine.mbtiles"), {{10, 1, 1}}, "mapbox");

    const SourceList list = FindElevationSources({user, shipped});
    QStringList ids;
    for (const MapSource& s : list.sources)
        ids << s.id;
    EXPECT_EQ(ids, (QStringList{"dem", "dem5", "loop", "mine"}));
    QStringList broken;
    for (const SourceProblem& p : list.problems)
        broken << QFileInfo(p.file).fileName() + ": " + p.message;
    ASSERT_EQ(broken.size(), 2) << broken.join(u'\n').toStdString();
    EXPECT_TRUE(broken[0].startsWith(QStringLiteral("odd.json: encoding は"))) << broken[0].toStdString();
    EXPECT_TRUE(broken[1].startsWith(QStringLiteral("plain.json: encoding がありません"))) << broken[1].toStdString();

    const MapSource* dem = list.Find(QStringLiteral("dem"));
    ASSERT_NE(dem, nullptr);
    EXPECT_EQ(dem->maxZoom, 13);
    EXPECT_EQ(HeightCodingOf(*dem), geo::HeightCoding::Terrarium);
    EXPECT_EQ(ElevationKindName(*dem), QStringLiteral("elevation/terrarium/tilejson"));
    EXPECT_EQ(ElevationKindName(*list.Find(QStringLiteral("mine"))), QStringLiteral("elevation/mapbox/mbtiles"));

    const auto chainIds = [&](const char* id) {
        QStringList out;
        for (const MapSource& s : ElevationChain(list, QString::fromLatin1(id)))
            out << s.id;
        return out;
    };
    EXPECT_EQ(chainIds("dem5"), (QStringList{"dem5", "dem"}));
    EXPECT_EQ(chainIds("dem"), (QStringList{"dem"}));
    EXPECT_EQ(chainIds("loop"), (QStringList{"loop"}));
    EXPECT_TRUE(chainIds("none").isEmpty());
    EXPECT_TRUE(chainIds("plain").isEmpty());
}

TEST(ElevationSources, TheShippedSourcesAreGsisWithItsCredit)
{
    const SourceList list = FindElevationSources({QStringLiteral(ZELM_SOURCE_DIR "/elevation")});
    EXPECT_TRUE(list.problems.empty());
    const std::vector<MapSource> chain = ElevationChain(list, QStringLiteral("gsi-dem5a"));
    ASSERT_EQ(chain.size(), 2u);
    EXPECT_EQ(chain[0].maxZoom, 15);
    EXPECT_EQ(chain[1].id, QStringLiteral("gsi-dem"));
    EXPECT_EQ(chain[1].maxZoom, 14);
    for (const MapSource& s : chain) {
        EXPECT_EQ(HeightCodingOf(s), geo::HeightCoding::Gsi);
        EXPECT_TRUE(s.urlTemplate.startsWith(QStringLiteral("https://cyberjapandata.gsi.go.jp/xyz/dem")));
        EXPECT_TRUE(s.attribution.contains(QStringLiteral("https://maps.gsi.go.jp/development/ichiran.html")));
        EXPECT_TRUE(s.attribution.contains(QStringLiteral("地理院タイル")));
    }
}

}  // namespace
}  // namespace zelm::tiles
