// The tile loader against a real HTTP server on 127.0.0.1 started by the test.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QTcpServer>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QTemporaryDir>
#include <QThread>

#include <sqlite3.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <thread>
#include <vector>

#include "tiles/mbtiles_source.h"
#include "tiles/tile_image.h"
#include "tests/support/qt_wait.h"
#include "tests/tiles/mbtiles_fixture.h"
#include "tests/tiles/tile_server.h"
#include "tiles/tile_loader.h"

namespace zelm::tiles {
namespace {

using testing::Behaviour;
using testing::TileServer;

using zelm::test::WaitFor;

// Runs the event loop for `ms`.
void Spin(int ms)
{
    WaitFor([] { return false; }, ms);
}

// A view of whole tiles at zoom 10: columns x0..x1, rows y0..y1 (world pixels).
map::PixelRect TilesView(int x0, int y0, int x1, int y1)
{
    return {x0 * 256.0, y0 * 256.0, (x1 + 1) * 256.0, (y1 + 1) * 256.0};
}

std::set<TileKey> Range(int z, int x0, int x1, int y0, int y1)
{
    std::set<TileKey> out;
    for (int x = x0; x <= x1; ++x)
        for (int y = y0; y <= y1; ++y)
            out.insert({z, x, y});
    return out;
}

class TileLoaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.Start());
        source.id = "local";
        source.name = "local";
        source.kind = SourceKind::TileJson;
        source.urlTemplate = server.UrlTemplate();
        source.minZoom = 0;
        source.maxZoom = 18;
        cache = std::make_unique<TileCache>(cacheDir.path());
        loader = MakeLoader();
    }

    std::unique_ptr<TileLoader> MakeLoader()
    {
        ready.clear();
        failed.clear();
        readyCount = 0;
        auto l = std::make_unique<TileLoader>(cache.get());
        TileLoader::Options o;
        o.timeoutMs = 1000;  // short for the tests, long enough for a busy machine
        o.retries = 2;
        o.retryDelayMs = 20;
        l->setOptions(o);
        l->setSource(source);
        QObject::connect(l.get(), &TileLoader::tileReady, [this](TileKey k, const QImage& image) {
            ready[k] = image;
            ++readyCount;
        });
        QObject::connect(l.get(), &TileLoader::tileFailed, [this](TileKey k, const QString& why) { failed[k] = why; });
        statuses.clear();
        QObject::connect(l.get(), &TileLoader::statusChanged, [this](const QString& status) { statuses << status; });
        return l;
    }

    bool WaitIdle(int ms = 5000) { return WaitFor([&] { return loader->isIdle(); }, ms); }

    std::set<TileKey> RequestedTiles() const
    {
        std::set<TileKey> out;
        for (const auto& r : server.Requests()) {
            const auto parts = r.path.split('/');
            out.insert({parts[1].toInt(), parts[2].toInt(), parts[3].split('.')[0].toInt()});
        }
        return out;
    }

    static std::set<TileKey> Keys(const QHash<TileKey, QImage>& h)
    {
        std::set<TileKey> out;
        for (auto it = h.begin(); it != h.end(); ++it)
            out.insert(it.key());
        return out;
    }

    TileServer server;
    QTemporaryDir cacheDir;
    MapSource source;
    std::unique_ptr<TileCache> cache;
    std::unique_ptr<TileLoader> loader;
    QHash<TileKey, QImage> ready;
    QHash<TileKey, QString> failed;
    QStringList statuses;  // every statusChanged, in order
    int readyCount = 0;
};

TEST_F(TileLoaderTest, FetchesTheViewAndOneTileAroundItSixAtATimeEachTileInItsPlace)
{
    server.SetDefault({.delayMs = 30});
    // Columns 905..906, rows 402..403 at zoom 10 (around Sendai), not on tile edges.
    loader->setView({905 * 256 + 10.0, 402 * 256 + 20.0, 906 * 256 + 200.0, 403 * 256 + 100.0}, 10, 1);
    ASSERT_TRUE(WaitIdle());
    const auto expected = Range(10, 904, 907, 401, 404);
    EXPECT_EQ(RequestedTiles(), expected);
    EXPECT_EQ(server.Requests().size(), 16);
    EXPECT_EQ(Keys(ready), expected);
    for (auto it = ready.begin(); it != ready.end(); ++it) {
        const TileKey k = it.key();
        EXPECT_EQ(it->pixel(0, 0), TileServer::Colour(k.z, k.x, k.y)) << k.x << "/" << k.y;
        EXPECT_EQ(it->size(), QSize(256, 256));
    }
    EXPECT_EQ(server.MostPending(), 6);
    EXPECT_TRUE(failed.isEmpty());
    EXPECT_TRUE(loader->status().isEmpty());
    // The middle of the view is asked for first.
    const auto first = server.Requests().front().path;
    EXPECT_TRUE(first == "/10/905/402.png" || first == "/10/906/402.png" || first == "/10/905/403.png"
                || first == "/10/906/403.png") << first.toStdString();
}

TEST_F(TileLoaderTest, TellsTheServerWhoIsAskingAndNeverAsksItToSkipCaches)
{
    loader->setView(TilesView(100, 100, 100, 100), 10, 1);
    ASSERT_TRUE(WaitIdle());
    ASSERT_EQ(server.Requests().size(), 9);
    for (const auto& r : server.Requests()) {
        EXPECT_EQ(r.headers.value("user-agent"), QByteArray("ZELM/" ZELM_TEST_VERSION " (+" ZELM_TEST_HOMEPAGE ")"));
        EXPECT_FALSE(r.headers.contains("pragma"));
        EXPECT_FALSE(r.headers.value("cache-control").contains("no-cache"));
    }
}

TEST_F(TileLoaderTest, TakesTheFinerLevelOnARatio2Screen)
{
    loader->setView(TilesView(100, 200, 100, 200), 10, 2);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(loader->level(), 11);
    // The view's tile is 2x2 tiles of level 11, 200..201 x 400..401, plus one around.
    EXPECT_EQ(RequestedTiles(), Range(11, 199, 202, 399, 402));
    EXPECT_EQ(ready.value({11, 202, 399}).pixel(5, 5), TileServer::Colour(11, 202, 399));

    // Past the source's last level the last level's tiles are used, enlarged.
    source.maxZoom = 9;
    loader = MakeLoader();
    loader->setView(TilesView(100, 200, 100, 200), 10, 2);
    EXPECT_EQ(loader->level(), 9);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(Keys(ready), Range(9, 49, 51, 99, 101));
}

TEST_F(TileLoaderTest, ServesCachedTilesAtOnceAndRevalidatesStaleOnesWithTheirETag)
{
    server.SetCacheControl("max-age=0");  // stale as soon as stored
    loader->setView(TilesView(50, 50, 50, 50), 10, 1);
    ASSERT_TRUE(WaitIdle());
    ASSERT_EQ(ready.size(), 9);
    server.ClearLog();

    // A new run: the tiles come from the disk before the server (slow now) answers.
    // The server answers so slowly that the disk's tiles are certainly there first, on a busy
    // machine too.
    server.SetDefault({.delayMs = 3000});
    server.SetCacheControl("max-age=3600");
    loader = MakeLoader();
    auto patient = loader->options();
    patient.timeoutMs = 8000;
    loader->setOptions(patient);
    loader->setView(TilesView(50, 50, 50, 50), 10, 1);
    ASSERT_TRUE(WaitFor([&] { return ready.size() == 9; }, 2500));
    // The revalidations are on their way (on a busy machine they may reach the server only now).
    EXPECT_TRUE(WaitFor([&] { return server.Pending() == 6; }, 2500)) << server.Pending();
    EXPECT_EQ(ready.value({10, 51, 49}).pixel(1, 1), TileServer::Colour(10, 51, 49));
    ASSERT_TRUE(WaitIdle(20000));
    ASSERT_EQ(server.Requests().size(), 9);
    for (const auto& r : server.Requests()) {
        const auto parts = r.path.split('/');
        EXPECT_EQ(r.headers.value("if-none-match"),
            "\"t10-" + parts[2] + "-" + parts[3].split('.')[0] + "\"") << r.path.toStdString();
    }
    EXPECT_EQ(readyCount, 9);  // a 304 sends no second image
    // The 304's max-age made the cached tiles fresh: a third run asks nothing.
    const auto tile = cache->Find("local", {10, 50, 50});
    ASSERT_TRUE(tile);
    EXPECT_FALSE(tile->Stale(QDateTime::currentDateTimeUtc()));
    server.ClearLog();
    loader = MakeLoader();
    loader->setView(TilesView(50, 50, 50, 50), 10, 1);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(ready.size(), 9);
    Spin(50);
    EXPECT_TRUE(server.Requests().isEmpty());
}

TEST_F(TileLoaderTest, WorksOfflineFromTheCacheAndKeepsItWhenTheServerIsGone)
{
    server.SetCacheControl("max-age=0");
    loader->setView(TilesView(50, 50, 50, 50), 10, 1);
    ASSERT_TRUE(WaitIdle());
    const qint64 size = cache->SizeBytes();
    server.Stop();

    loader = MakeLoader();
    loader->setView(TilesView(50, 50, 51, 50), 10, 1);  // one column more than is cached
    ASSERT_TRUE(WaitIdle(10000));
    EXPECT_EQ(Keys(ready), Range(10, 49, 51, 49, 51));
    EXPECT_EQ(ready.value({10, 49, 51}).pixel(0, 0), TileServer::Colour(10, 49, 51));
    EXPECT_EQ(failed.size(), 12);  // every tile asked about, the 9 cached ones included
    EXPECT_TRUE(failed.contains({10, 52, 50}));
    EXPECT_FALSE(loader->status().isEmpty());
    EXPECT_EQ(cache->SizeBytes(), size);
    for (const TileKey& k : Range(10, 49, 51, 49, 51))
        EXPECT_TRUE(QFileInfo::exists(cache->PathOf("local", k)));
}

TEST_F(TileLoaderTest, ReportsMissingBrokenAndSilentTilesWithoutHoldingUpTheOthers)
{
    server.Set(TileServer::PathOf(10, 10, 10), {.status = 404});
    server.Set(TileServer::PathOf(10, 11, 10), {.status = 500});
    server.Set(TileServer::PathOf(10, 9, 10), {.status = 503, .failuresFirst = 2});
    server.Set(TileServer::PathOf(10, 10, 9), {.silent = true});
    server.Set(TileServer::PathOf(10, 10, 11), {.delayMs = 250});  // slow, but in time
    server.Set(TileServer::PathOf(10, 11, 11), {.corrupt = true});
    loader->setView(TilesView(10, 10, 10, 10), 10, 1);
    ASSERT_TRUE(WaitIdle(10000));

    EXPECT_EQ(Keys(ready), std::set<TileKey>({{10, 9, 9}, {10, 11, 9}, {10, 9, 10}, {10, 9, 11}, {10, 10, 11}}));
    EXPECT_EQ(server.CountFor(TileServer::PathOf(10, 9, 10)), 3);  // two 503s, then the tile
    EXPECT_EQ(server.CountFor(TileServer::PathOf(10, 11, 10)), 3);  // the first try and two retries
    EXPECT_EQ(server.CountFor(TileServer::PathOf(10, 10, 9)), 3);
    EXPECT_TRUE(failed.value({10, 10, 10}).contains("404"));
    EXPECT_TRUE(failed.value({10, 11, 10}).contains("500"));
    EXPECT_TRUE(failed.value({10, 10, 9}).contains("応答がありません"));
    EXPECT_TRUE(failed.value({10, 11, 11}).contains("画像"));
    EXPECT_FALSE(QFileInfo::exists(cache->PathOf("local", {10, 11, 11})));
    EXPECT_EQ(failed.size(), 4);

    // Moving away and back: the 404 is not asked again in this run, nor the others just given up.
    server.ClearLog();
    loader->setView(TilesView(30, 30, 30, 30), 10, 1);
    ASSERT_TRUE(WaitIdle());
    loader->setView(TilesView(10, 10, 10, 10), 10, 1);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(server.CountFor(TileServer::PathOf(10, 10, 10)), 0);
    EXPECT_EQ(server.CountFor(TileServer::PathOf(10, 11, 10)), 0);
}

TEST_F(TileLoaderTest, RefetchesACorruptCachedTileAndKeepsAGoodOneWhenTheServerSendsGarbage)
{
    server.SetCacheControl("max-age=0");
    loader->setView(TilesView(20, 20, 20, 20), 10, 1);
    ASSERT_TRUE(WaitIdle());
    server.ClearLog();
    // One cached file damaged, another tile now broken on the server.
    {
        const CachedTile good = *cache->Find("local", {10, 20, 20});
        CachedTile broken = good;
        broken.data = "not a png at all";
        cache->Store("local", {10, 20, 20}, broken);
    }
    server.Set(TileServer::PathOf(10, 21, 21), {.corrupt = true});
    server.SetCacheControl("max-age=3600");
    loader = MakeLoader();
    loader->setView(TilesView(20, 20, 20, 20), 10, 1);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(ready.value({10, 20, 20}).pixel(0, 0), TileServer::Colour(10, 20, 20));
    EXPECT_GE(server.CountFor(TileServer::PathOf(10, 20, 20)), 1);
    // The garbage was reported, and the cached picture shown and kept.
    EXPECT_TRUE(failed.contains({10, 21, 21}));
    EXPECT_EQ(ready.value({10, 21, 21}).pixel(0, 0), TileServer::Colour(10, 21, 21));
    const auto kept = cache->Find("local", {10, 21, 21});
    ASSERT_TRUE(kept);
    QString error;
    EXPECT_FALSE(DecodeTileImage(kept->data, &error).isNull());
}

TEST_F(TileLoaderTest, AbortsRequestsForTilesThatLeftTheView)
{
    // Answers slow enough that the aborts are seen long before any answer, on a busy machine too.
    server.SetDefault({.delayMs = 1500});
    auto patient = loader->options();
    patient.timeoutMs = 5000;
    loader->setOptions(patient);
    loader->setView(TilesView(100, 100, 100, 100), 10, 1);
    ASSERT_TRUE(WaitFor([&] { return server.Pending() == 6; }));
    loader->setView(TilesView(300, 300, 300, 300), 10, 1);
    EXPECT_LE(loader->requestsInFlight(), 6);
    ASSERT_TRUE(WaitFor([&] { return server.Abandoned().size() == 6; }, 1200));
    ASSERT_TRUE(WaitIdle(10000));
    EXPECT_EQ(Keys(ready), Range(10, 299, 301, 299, 301));
    EXPECT_TRUE(failed.isEmpty());
    // The three tiles of the first view never asked for are not asked for later either.
    EXPECT_EQ(server.Requests().size(), 6 + 9);
}

TEST_F(TileLoaderTest, AsksAgainAboutATileInMemoryOnlyOnceItHasExpired)
{
    const struct {
        const char* cacheControl;
        bool askedAgain;
    } cases[] = {{"max-age=3600", false}, {"max-age=0", true}};
    int column = 100;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cacheControl);
        server.SetCacheControl(c.cacheControl);
        column += 10;  // tiles not seen before
        loader->setView(TilesView(column, 100, column, 100), 10, 1);
        ASSERT_TRUE(WaitIdle());
        ASSERT_FALSE(loader->image({10, column, 100}).isNull());
        server.ClearLog();
        // Away and back: the tiles come from memory, and are asked about when they have expired.
        loader->setView(TilesView(column + 5, 100, column + 5, 100), 10, 1);
        ASSERT_TRUE(WaitIdle());
        server.ClearLog();
        loader->setView(TilesView(column, 100, column, 100), 10, 1);
        ASSERT_TRUE(WaitIdle());
        EXPECT_EQ(server.CountFor(TileServer::PathOf(10, column, 100)), c.askedAgain ? 1 : 0);
        if (c.askedAgain && !server.Requests().isEmpty()) {
            EXPECT_FALSE(server.Requests().front().headers.value("if-none-match").isEmpty());
        }
    }
}

// Whether any whole page of [begin, begin + bytes) is mapped and in memory: what a block freed but
// kept by the heap is, and pages given back to the system are not.
bool AnyPageResident(quintptr begin, qsizetype bytes)
{
    const auto page = static_cast<quintptr>(sysconf(_SC_PAGESIZE));
    const quintptr first = (begin + page - 1) / page * page, end = (begin + quintptr(bytes)) / page * page;
    if (end <= first)
        return false;
    std::vector<unsigned char> resident((end - first) / page);
    if (mincore(reinterpret_cast<void*>(first), end - first, resident.data()) != 0)
        return false;  // not mapped at all
    for (const unsigned char r : resident)
        if (r & 1)
            return true;
    return false;
}

// Frees a big block, as a long-running program does (the map's layer of tracks is megabytes):
// from then on malloc serves blocks of a tile's size from its heap instead of pages of their own.
void FreeABigBlock()
{
    static void* (*volatile allocate)(std::size_t) = std::malloc;
    constexpr std::size_t kBytes = std::size_t{16} << 20;
    void* block = allocate(kBytes);
    ASSERT_NE(block, nullptr);
    std::memset(block, 1, kBytes);
    std::free(block);
}

TEST_F(TileLoaderTest, GivesTheMemoryOfTilesItLetsGoBackToTheSystemWhileOthersAreKept)
{
    // Panning brings thousands of tiles through memory; those let go of must not stay with the
    // process as freed heap between the ones kept, or it grows with every tile seen.
    FreeABigBlock();
    constexpr qsizetype kTileBytes = 256 * 256 * 4;
    loader->setMemoryBytes(3 * kTileBytes);
    loader->setView(TilesView(100, 100, 100, 100), 10, 1);
    ASSERT_TRUE(WaitIdle());
    ASSERT_EQ(ready.size(), 9);
    struct Pixels {
        TileKey key;
        quintptr begin;
        qsizetype bytes;
    };
    std::vector<Pixels> tiles;
    for (auto it = ready.cbegin(); it != ready.cend(); ++it) {
        ASSERT_EQ(it->sizeInBytes(), kTileBytes);
        tiles.push_back({it.key(), reinterpret_cast<quintptr>(it->constBits()), it->sizeInBytes()});
    }
    ready.clear();  // the loader's copies are the only ones left
    int kept = 0;
    for (const Pixels& t : tiles) {
        const bool inMemory = !loader->image(t.key).isNull();
        kept += inMemory;
        EXPECT_EQ(AnyPageResident(t.begin, t.bytes), inMemory) << t.key.x << "/" << t.key.y;
    }
    EXPECT_GE(kept, 1);
    EXPECT_LE(kept, 3);
    loader.reset();
    for (const Pixels& t : tiles)
        EXPECT_FALSE(AnyPageResident(t.begin, t.bytes)) << t.key.x << "/" << t.key.y;
}

TEST(TileLoaderMbTiles, ReadsTilesFromTheFileWithRowsFlippedAndReportsAbsentOnes)
{
    QTemporaryDir dir;
    // Stored rows (TMS) 1 and 6 of level 3, column 5.
    const QString path = testing::MakeMbTiles(dir.filePath("offline.mbtiles"), {{3, 5, 1}, {3, 5, 6}});
    QString error;
    const auto source = ReadMbTilesSource(path, &error);
    ASSERT_TRUE(source) << error.toStdString();
    TileLoader loader(nullptr);
    loader.setSource(*source);
    QHash<TileKey, QImage> ready;
    QSet<TileKey> failed;
    QObject::connect(&loader, &TileLoader::tileReady, [&](TileKey k, const QImage& image) { ready[k] = image; });
    QObject::connect(&loader, &TileLoader::tileFailed, [&](TileKey k, const QString&) { failed.insert(k); });
    // Column 5, XYZ row 6 at level 3, and the tiles around it.
    loader.setView(TilesView(5, 6, 5, 6), 3, 1);
    ASSERT_TRUE(WaitFor([&] { return loader.isIdle(); }));
    ASSERT_EQ(ready.size(), 1);
    // XYZ row 6 is the stored row 8 - 1 - 6 = 1.
    EXPECT_EQ(ready.value({3, 5, 6}).pixel(0, 0), testing::MbTilesColour(3, 5, 1));
    EXPECT_EQ(failed.size(), 8);
    loader.setView(TilesView(5, 1, 5, 1), 3, 1);
    ASSERT_TRUE(WaitFor([&] { return loader.isIdle() && ready.size() == 2; }));
    EXPECT_EQ(ready.value({3, 5, 1}).pixel(0, 0), testing::MbTilesColour(3, 5, 6));
}


// Bytes of a picture of `side` pixels in `format` ("PNG", "JPEG"), drawn so that it does not
// compress to nothing.
QByteArray Picture(int side, const char* format, QImage::Format pixels = QImage::Format_RGB32)
{
    QImage image(side, side, pixels);
    image.fill(0);
    if (pixels == QImage::Format_RGB32)
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x)
                image.setPixel(x, y, qRgb(x * 7 % 256, y * 13 % 256, (x ^ y) % 256));
    QByteArray bytes;
    QBuffer out(&bytes);
    out.open(QIODevice::WriteOnly);
    image.save(&out, format);
    return bytes;
}

TEST(TileImage, RefusesWhatIsNoTileFromItsHeaderAndTellsACutPictureFromABrokenOne)
{
    // A decoder asked to decode more than 1 MB would say so in its own words: the refusals below
    // come from the header, before any pixel.
    const int limit = QImageReader::allocationLimit();
    QImageReader::setAllocationLimit(1);
    const QByteArray png = Picture(256, "PNG"), jpeg = Picture(256, "JPEG");
    const QByteArray bomb = Picture(5600, "PNG", QImage::Format_Mono);
    ASSERT_LT(bomb.size(), 200 * 1024);  // a small file, 125 MB decoded
    const struct {
        const char* what;
        QByteArray bytes;
        DecodeFailure failure;
        const char* says;
    } cases[] = {
        {"a PNG tile", png, DecodeFailure::None, ""},
        {"a JPEG tile", jpeg, DecodeFailure::None, ""},
        {"a 512-pixel tile", Picture(512, "PNG", QImage::Format_Mono), DecodeFailure::None, ""},
        {"a decompression bomb", bomb, DecodeFailure::Refused, "5600×5600"},
        {"a picture that is not square", [] {
             QImage i(300, 200, QImage::Format_Mono);
             i.fill(0);
             QByteArray b;
             QBuffer o(&b);
             o.open(QIODevice::WriteOnly);
             i.save(&o, "PNG");
             return b;
         }(), DecodeFailure::Refused, "300×200"},
        {"a PNG cut short", png.left(png.size() * 2 / 3), DecodeFailure::Incomplete, "途中"},
        {"a third of a JPEG", jpeg.left(jpeg.size() / 3), DecodeFailure::Incomplete, "途中"},
        {"bytes that are no picture", "\x89PNG\r\n\x1a\n not a picture", DecodeFailure::Undecodable, ""},
        {"more bytes than a tile has", png + QByteArray(kMaxTileBytes, '\0'), DecodeFailure::Refused, "大きすぎます"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const DecodedTile d = DecodeTile(c.bytes);
        EXPECT_EQ(d.failure, c.failure) << d.error.toStdString();
        EXPECT_EQ(d.image.isNull(), c.failure != DecodeFailure::None);
        EXPECT_TRUE(d.error.contains(QString::fromUtf8(c.says))) << d.error.toStdString();
    }
    QImageReader::setAllocationLimit(limit);
}

TEST_F(TileLoaderTest, RefusesABodyLargerThanATileAsSoonAsItIsAnnouncedOrExceededAndNeverStoresIt)
{
    const struct {
        const char* what;
        bool announced;
    } cases[] = {{"announced in Content-Length", true}, {"ending when the connection closes", false}};
    int column = 200;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        column += 10;
        const QByteArray path = TileServer::PathOf(10, column, 100);
        // A good tile followed by a GiB of zeros.
        server.Set(path, {.extraBytes = qint64{1} << 30, .announceLength = c.announced});
        const qint64 sentBefore = server.BodyBytesSent();
        loader->setView(TilesView(column, 100, column, 100), 10, 1);
        ASSERT_TRUE(WaitIdle(20000));
        EXPECT_TRUE(failed.value({10, column, 100}).contains("大きすぎます")) << failed.value({10, column, 100}).toStdString();
        EXPECT_EQ(server.CountFor(path), 1);  // not asked again: it would be as large
        EXPECT_FALSE(QFileInfo::exists(cache->PathOf("local", {10, column, 100})));
        EXPECT_TRUE(loader->image({10, column, 100}).isNull());
        // The client hung up long before the GiB: what the server could send is of the order of
        // the bound (the client's buffer of twice the bound, and the system's socket buffers).
        EXPECT_LT(server.BodyBytesSent() - sentBefore, 16 * kMaxTileBytes);
        // The tiles around it came as usual.
        EXPECT_FALSE(loader->image({10, column + 1, 100}).isNull());
    }
}

TEST_F(TileLoaderTest, RefusesABombFromTheServerWithoutAskingAgainOrStoringIt)
{
    const QByteArray path = TileServer::PathOf(10, 40, 40);
    server.Set(path, {.pixels = 5600});
    loader->setView(TilesView(40, 40, 40, 40), 10, 1);
    ASSERT_TRUE(WaitIdle());
    EXPECT_TRUE(failed.value({10, 40, 40}).contains("5600×5600")) << failed.value({10, 40, 40}).toStdString();
    EXPECT_EQ(server.CountFor(path), 1);
    EXPECT_FALSE(QFileInfo::exists(cache->PathOf("local", {10, 40, 40})));
    EXPECT_EQ(ready.size(), 8);
}

TEST_F(TileLoaderTest, UnderTestsAsksOnlyThisMachineForTilesAndSaysWhyNotElsewhere)
{
    // What every test runs with (tests/CMakeLists.txt); set here too, so the case holds alone.
    qputenv("ZELM_TILE_HOSTS", "loopback");
    // A source on another host is failed at once, with the reason, and never asked.
    source.id = "elsewhere";
    source.urlTemplate = QStringLiteral("https://tiles.example.invalid/{z}/{x}/{y}.png");
    loader = MakeLoader();
    loader->setView(TilesView(60, 60, 60, 60), 10, 1);
    ASSERT_TRUE(WaitIdle());
    ASSERT_FALSE(failed.isEmpty());
    for (auto it = failed.begin(); it != failed.end(); ++it)
        EXPECT_TRUE(it.value().contains("ZELM_TILE_HOSTS")) << it.value().toStdString();
    EXPECT_TRUE(ready.isEmpty());
    ASSERT_FALSE(statuses.isEmpty());
    EXPECT_TRUE(statuses.last().contains("tiles.example.invalid")) << statuses.last().toStdString();
    // The test's own server on 127.0.0.1 is served as ever.
    source.id = "local";
    source.urlTemplate = server.UrlTemplate();
    loader = MakeLoader();
    loader->setView(TilesView(60, 60, 60, 60), 10, 1);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(ready.value({10, 60, 60}).pixel(0, 0), TileServer::Colour(10, 60, 60));
}

TEST_F(TileLoaderTest, FollowsRedirectsOnlyWithinItsOwnServerAndStopsALoopAtOnce)
{
    TileServer other;
    ASSERT_TRUE(other.Start(0, QHostAddress(QStringLiteral("127.0.0.2"))));
    // Within the server: followed, and the tile is the one redirected to.
    server.Set(TileServer::PathOf(10, 60, 60), {.redirectTo = "/10/60/60.png?moved"});
    // Another host (the same machine, another address) and another port: refused, never asked.
    server.Set(TileServer::PathOf(10, 61, 60), {.redirectTo = other.UrlOf(TileServer::PathOf(10, 61, 60))});
    TileServer port;
    ASSERT_TRUE(port.Start());
    server.Set(TileServer::PathOf(10, 59, 60), {.redirectTo = port.UrlOf(TileServer::PathOf(10, 59, 60))});
    // To itself, for ever.
    server.Set(TileServer::PathOf(10, 60, 61), {.redirectTo = TileServer::PathOf(10, 60, 61)});
    loader->setView(TilesView(60, 60, 60, 60), 10, 1);
    ASSERT_TRUE(WaitIdle(10000));

    EXPECT_EQ(ready.value({10, 60, 60}).pixel(0, 0), TileServer::Colour(10, 60, 60));
    EXPECT_EQ(server.CountFor("/10/60/60.png?moved"), 1);
    for (const TileKey k : {TileKey{10, 61, 60}, TileKey{10, 59, 60}}) {
        SCOPED_TRACE(k.x);
        EXPECT_TRUE(failed.value(k).contains("ほかのサーバー")) << failed.value(k).toStdString();
        EXPECT_FALSE(QFileInfo::exists(cache->PathOf("local", k)));
        EXPECT_EQ(server.CountFor(TileServer::PathOf(k.z, k.x, k.y)), 1);
    }
    EXPECT_TRUE(other.Requests().isEmpty());
    EXPECT_TRUE(port.Requests().isEmpty());
    // The loop: the first request and kMaxTileRedirects more, not tried again.
    EXPECT_TRUE(failed.value({10, 60, 61}).contains("転送が繰り返されます")) << failed.value({10, 60, 61}).toStdString();
    EXPECT_EQ(server.CountFor(TileServer::PathOf(10, 60, 61)), 1 + kMaxTileRedirects);
    EXPECT_EQ(ready.size(), 6);
}

TEST_F(TileLoaderTest, AServerThatRedirectsEveryTileInALoopCostsAFewRequestsATileAndOneStatus)
{
    server.SetDefault({.redirectTo = "/loop"});
    loader->setView(TilesView(70, 70, 70, 70), 10, 1);
    ASSERT_TRUE(WaitIdle(10000));
    EXPECT_EQ(failed.size(), 9);
    EXPECT_LE(server.Requests().size(), 9 * (1 + kMaxTileRedirects));
    ASSERT_EQ(statuses.size(), 1) << statuses.join(" | ").toStdString();
    EXPECT_TRUE(statuses.front().contains("転送が繰り返されます")) << statuses.front().toStdString();
    EXPECT_TRUE(statuses.front().contains(QStringLiteral("127.0.0.1:%1").arg(server.Port())));
    // Moving away and back within the cool-down asks nothing.
    server.ClearLog();
    loader->setView(TilesView(90, 90, 90, 90), 10, 1);
    ASSERT_TRUE(WaitIdle(10000));
    server.ClearLog();
    loader->setView(TilesView(70, 70, 70, 70), 10, 1);
    ASSERT_TRUE(WaitIdle(10000));
    EXPECT_TRUE(server.Requests().isEmpty());
}

TEST_F(TileLoaderTest, ARefusedConnectionGivesOneStatusNamingTheHostAndTheReasonClearedWhenTilesArrive)
{
    // A port that was bound, then closed: nothing listens there.
    quint16 closed = 0;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
        closed = probe.serverPort();
    }
    source.urlTemplate = QStringLiteral("http://127.0.0.1:%1/{z}/{x}/{y}.png").arg(closed);
    loader = MakeLoader();
    loader->setView(TilesView(80, 80, 80, 80), 10, 1);
    ASSERT_TRUE(WaitIdle(10000));
    EXPECT_EQ(failed.size(), 9);
    ASSERT_EQ(statuses.size(), 1) << statuses.join(" | ").toStdString();
    EXPECT_EQ(loader->status(), statuses.front());
    EXPECT_TRUE(statuses.front().contains(QStringLiteral("127.0.0.1:%1").arg(closed))) << statuses.front().toStdString();
    EXPECT_TRUE(statuses.front().contains("Connection refused")) << statuses.front().toStdString();

    // The server comes back there: the first tile to arrive clears the status.
    TileServer back;
    if (!back.Start(closed))
        GTEST_SKIP() << "the port was taken meanwhile";
    loader->setView(TilesView(85, 80, 85, 80), 10, 1);
    ASSERT_TRUE(WaitIdle(10000));
    EXPECT_EQ(ready.size(), 9);
    EXPECT_EQ(statuses, QStringList({statuses.front(), QString()}));
    EXPECT_TRUE(loader->status().isEmpty());
}

TEST_F(TileLoaderTest, RetriesBodiesCutShortAsNetworkErrorsAndNeverCachesThem)
{
    const QByteArray png = "PNG", jpeg = "JPEG";
    const struct {
        const char* what;
        Behaviour behaviour;
    } cases[] = {
        {"a PNG cut short with no Content-Length", {.announceLength = false, .cutTo = 300}},
        {"a third of a JPEG with no Content-Length", {.announceLength = false, .cutTo = 2000, .jpeg = true}},
        {"a connection closed before the Content-Length", {.cutTo = 300}},
    };
    int column = 300;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        column += 10;
        const QByteArray path = TileServer::PathOf(10, column, 100);
        // Cut every time: failed after the retries, never stored.
        server.Set(path, c.behaviour);
        loader->setView(TilesView(column, 100, column, 100), 10, 1);
        ASSERT_TRUE(WaitIdle(10000));
        EXPECT_EQ(server.CountFor(path), 1 + loader->options().retries);
        EXPECT_TRUE(failed.contains({10, column, 100}));
        EXPECT_FALSE(QFileInfo::exists(cache->PathOf("local", {10, column, 100})));
        EXPECT_TRUE(loader->image({10, column, 100}).isNull());

        // Cut once: the retry brings the whole tile, which is the one stored.
        column += 5;
        const QByteArray once = TileServer::PathOf(10, column, 100);
        Behaviour b = c.behaviour;
        b.failuresFirst = 1;
        server.Set(once, b);
        loader->setView(TilesView(column, 100, column, 100), 10, 1);
        ASSERT_TRUE(WaitIdle(10000));
        EXPECT_EQ(server.CountFor(once), 2);
        EXPECT_FALSE(failed.contains({10, column, 100}));
        const auto stored = cache->Find("local", {10, column, 100});
        ASSERT_TRUE(stored);
        QString error;
        EXPECT_FALSE(DecodeTileImage(stored->data, &error).isNull()) << error.toStdString();
    }
}

TEST_F(TileLoaderTest, NeverWritesANoStoreTileAndRenewsFreshnessFromA304OrTheStoredHeaders)
{
    // no-store: shown, not written, and an older copy on disk goes.
    const TileKey kept{10, 120, 120};
    ASSERT_TRUE(cache->Store("local", kept, {Picture(256, "PNG"), "\"old\"", {}, QDateTime::currentDateTimeUtc().addSecs(-5), {}, {}}));
    server.SetCacheControl("no-store");
    loader->setView(TilesView(120, 120, 120, 120), 10, 1);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(ready.size(), 9);
    EXPECT_EQ(ready.value(kept).pixel(0, 0), TileServer::Colour(10, 120, 120));
    for (const TileKey& k : Range(10, 119, 121, 119, 121))
        EXPECT_FALSE(QFileInfo::exists(cache->PathOf("local", k))) << k.x << "/" << k.y;
    QDirIterator files(cacheDir.path(), QDir::Files, QDirIterator::Subdirectories);
    EXPECT_FALSE(files.hasNext()) << files.next().toStdString();

    // A stale tile stored with its server's max-age, revalidated: a 304 with its own Cache-Control
    // is fresh by that; one without is fresh by the stored header again, not by a default.
    const struct {
        const char* what;
        bool freshnessOn304;
        qint64 expectedSeconds;
    } cases[] = {{"a 304 with max-age=3600", true, 3600}, {"a 304 saying nothing", false, 600}};
    int column = 130;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        column += 10;
        server.SetCacheControl("max-age=600");
        loader->setView(TilesView(column, 130, column, 130), 10, 1);
        ASSERT_TRUE(WaitIdle());
        // Made stale by hand, as if ten minutes had passed.
        auto tile = cache->Find("local", {10, column, 130});
        ASSERT_TRUE(tile);
        EXPECT_EQ(tile->cacheControl, "max-age=600");
        tile->expires = QDateTime::currentDateTimeUtc().addSecs(-1);
        ASSERT_TRUE(cache->Store("local", {10, column, 130}, *tile));

        server.SetCacheControl("max-age=3600");
        server.SetDefault({.freshnessOn304 = c.freshnessOn304});
        server.ClearLog();
        loader = MakeLoader();
        loader->setView(TilesView(column, 130, column, 130), 10, 1);
        ASSERT_TRUE(WaitIdle());
        ASSERT_EQ(server.CountFor(TileServer::PathOf(10, column, 130)), 1);
        const auto after = cache->Find("local", {10, column, 130});
        ASSERT_TRUE(after);
        const qint64 fresh = QDateTime::currentDateTimeUtc().secsTo(after->expires);
        EXPECT_GT(fresh, c.expectedSeconds - 60);
        EXPECT_LE(fresh, c.expectedSeconds);
        server.SetDefault({});
    }
}

TEST_F(TileLoaderTest, ReportsACacheThatCannotBeWrittenAndStillShowsTheTiles)
{
    // The cache's folder is a file: nothing can be written under it.
    const QString blocked = cacheDir.filePath("blocked");
    {
        QFile f(blocked);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    cache = std::make_unique<TileCache>(blocked);
    loader = MakeLoader();
    loader->setView(TilesView(150, 150, 150, 150), 10, 1);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(ready.size(), 9);
    EXPECT_TRUE(loader->status().contains("キャッシュに保存できません")) << loader->status().toStdString();
}

TEST(TileLoaderMbTiles, RefusesABombAndATileLargerThanTheBoundFromTheFile)
{
    QTemporaryDir dir;
    const QString path = testing::MakeMbTiles(dir.filePath("hostile.mbtiles"), {{3, 5, 1}});
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
        const QByteArray bomb = Picture(5600, "PNG", QImage::Format_Mono);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO tiles VALUES (3, 6, 1, ?1), (3, 4, 1, zeroblob(?2))", -1, &insert, nullptr);
        sqlite3_bind_blob(insert, 1, bomb.constData(), int(bomb.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int64(insert, 2, 64 << 20);
        EXPECT_EQ(sqlite3_step(insert), SQLITE_DONE);
        sqlite3_finalize(insert);
        sqlite3_close(db);
    }
    QString error;
    const auto source = ReadMbTilesSource(path, &error);
    ASSERT_TRUE(source) << error.toStdString();
    const auto file = MbTilesFile::Open(path, &error);
    ASSERT_TRUE(file);
    const TileBytes huge = file->Read({3, 4, 6});
    EXPECT_TRUE(huge.found);
    EXPECT_TRUE(huge.data.isEmpty());  // never loaded
    EXPECT_TRUE(huge.error.contains("大きすぎます")) << huge.error.toStdString();

    TileLoader loader(nullptr);
    loader.setSource(*source);
    QHash<TileKey, QString> failed;
    QStringList statuses;
    QObject::connect(&loader, &TileLoader::tileFailed, [&](TileKey k, const QString& why) { failed[k] = why; });
    QObject::connect(&loader, &TileLoader::statusChanged, [&](const QString& s) { statuses << s; });
    loader.setView(TilesView(5, 6, 5, 6), 3, 1);
    ASSERT_TRUE(WaitFor([&] { return loader.isIdle(); }));
    EXPECT_TRUE(failed.value({3, 6, 6}).contains("5600×5600")) << failed.value({3, 6, 6}).toStdString();
    EXPECT_TRUE(failed.value({3, 4, 6}).contains("大きすぎます")) << failed.value({3, 4, 6}).toStdString();
    EXPECT_FALSE(loader.image({3, 5, 6}).isNull());
    // The failures were said, naming the file (and cleared again when the good tile came).
    ASSERT_FALSE(statuses.isEmpty());
    EXPECT_TRUE(statuses.front().contains(path)) << statuses.front().toStdString();
}

TEST(TileLoaderMbTiles, SaysWhyAFileThatCannotBeOpenedShowsNothing)
{
    QTemporaryDir dir;
    const QString path = testing::MakeMbTiles(dir.filePath("gone.mbtiles"), {{3, 5, 1}});
    QString error;
    const auto source = ReadMbTilesSource(path, &error);
    ASSERT_TRUE(source);
    ASSERT_TRUE(QFile::remove(path));
    TileLoader loader(nullptr);
    QStringList statuses;
    int ready = 0;
    QObject::connect(&loader, &TileLoader::statusChanged, [&](const QString& s) { statuses << s; });
    QObject::connect(&loader, &TileLoader::tileReady, [&] { ++ready; });
    loader.setSource(*source);
    loader.setView(TilesView(5, 6, 5, 6), 3, 1);
    ASSERT_TRUE(WaitFor([&] { return loader.isIdle(); }));
    EXPECT_FALSE(loader.tileSource().IsValid());
    ASSERT_EQ(statuses.size(), 1);
    EXPECT_TRUE(statuses.front().contains(path)) << statuses.front().toStdString();
    EXPECT_TRUE(loader.wantedTiles().isEmpty());
    EXPECT_EQ(ready, 0);
}

TEST(TileLoaderMbTiles, OpensAFileLockedByAWriterWithoutHoldingTheCallerAndShowsItsTilesOnceFree)
{
    QTemporaryDir dir;
    const QString path = testing::MakeMbTiles(dir.filePath("busy.mbtiles"), {{3, 5, 1}});
    QString error;
    const auto source = ReadMbTilesSource(path, &error);
    ASSERT_TRUE(source);
    sqlite3* writer = nullptr;
    ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &writer), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(writer, "BEGIN EXCLUSIVE; INSERT INTO metadata VALUES ('x', 'y');", nullptr, nullptr, nullptr),
              SQLITE_OK);
    TileLoader loader(nullptr);
    QHash<TileKey, QImage> ready;
    QObject::connect(&loader, &TileLoader::tileReady, [&](TileKey k, const QImage& image) { ready[k] = image; });
    loader.setSource(*source);
    loader.setView(TilesView(5, 6, 5, 6), 3, 1);
    // The file is being opened behind the caller's back, waiting for the lock.
    EXPECT_FALSE(loader.isIdle());
    EXPECT_EQ(loader.wantedTiles().size(), 9);
    std::thread release([writer] {
        std::this_thread::sleep_for(std::chrono::milliseconds(2000));  // past the 1 s it once waited
        sqlite3_exec(writer, "COMMIT;", nullptr, nullptr, nullptr);
    });
    const bool idle = WaitFor([&] { return loader.isIdle(); }, 20000);
    release.join();
    sqlite3_close(writer);
    ASSERT_TRUE(idle);
    EXPECT_TRUE(loader.tileSource().IsValid()) << loader.tileSource().ErrorString().toStdString();
    EXPECT_EQ(ready.value({3, 5, 6}).pixel(0, 0), testing::MbTilesColour(3, 5, 1));
    EXPECT_TRUE(loader.status().isEmpty()) << loader.status().toStdString();
}

TEST(TileSources, AreOpenedByKindAndGiveBytesApartFromPictures)
{
    QTemporaryDir dir;
    const QString path = testing::MakeMbTiles(dir.filePath("local.mbtiles"), {{3, 5, 1}});
    QString error;
    const auto mbtiles = ReadMbTilesSource(path, &error);
    ASSERT_TRUE(mbtiles);
    const auto file = OpenTileSource(*mbtiles);
    ASSERT_TRUE(file->IsValid()) << file->ErrorString().toStdString();
    EXPECT_EQ(file->HowFetched(), TileSource::Transport::Local);
    const TileBytes bytes = file->Read({3, 5, 6});
    ASSERT_TRUE(bytes.found);
    EXPECT_TRUE(bytes.data.startsWith("\x89PNG"));
    EXPECT_EQ(file->Where(), path);

    MapSource server;
    server.id = "s";
    server.kind = SourceKind::TileJson;
    server.urlTemplate = "http://127.0.0.1:8123/t/{z}/{x}/{y}.png";
    const auto http = OpenTileSource(server);
    EXPECT_EQ(http->HowFetched(), TileSource::Transport::Http);
    EXPECT_EQ(http->TileUrl({4, 3, 2}).toString(), QStringLiteral("http://127.0.0.1:8123/t/4/3/2.png"));
    EXPECT_EQ(http->Where(), QStringLiteral("127.0.0.1:8123"));

    EXPECT_EQ(OpenTileSource(NoneSource())->HowFetched(), TileSource::Transport::None);
    MapSource unknown = server;
    unknown.kind = SourceKind("wms");
    EXPECT_FALSE(OpenTileSource(unknown)->IsValid());
    EXPECT_EQ(KindOfFile("a.b.mbtiles"), SourceKind::MbTiles);
    EXPECT_EQ(KindOfFile("x.json"), SourceKind::TileJson);
    EXPECT_EQ(KindOfFile("x.txt"), std::nullopt);

    // The loader hands the bytes to the decoder it is given: here one that keeps the pixels as
    // stored, as tiles whose colours code heights need.
    TileLoader loader(nullptr);
    std::atomic<int> decoded = 0;
    loader.setDecoder([&decoded](const QByteArray& data) {
        ++decoded;
        return DecodeTile(data, TilePixels::Exact);
    });
    loader.setSource(*mbtiles);
    QHash<TileKey, QImage> ready;
    QObject::connect(&loader, &TileLoader::tileReady, [&](TileKey k, const QImage& image) { ready[k] = image; });
    loader.setView(TilesView(5, 6, 5, 6), 3, 1);
    ASSERT_TRUE(WaitFor([&] { return loader.isIdle(); }));
    ASSERT_EQ(ready.size(), 1);
    EXPECT_EQ(decoded, 1);

    // Half-transparent pixels keep their colour exactly when asked to, and are premultiplied
    // (their colour rounded) for drawing.
    QImage translucent(256, 256, QImage::Format_ARGB32);
    translucent.fill(qRgba(201, 103, 7, 3));
    QByteArray png;
    QBuffer out(&png);
    out.open(QIODevice::WriteOnly);
    translucent.save(&out, "PNG");
    const DecodedTile exact = DecodeTile(png, TilePixels::Exact);
    ASSERT_FALSE(exact.image.isNull());
    EXPECT_EQ(exact.image.format(), QImage::Format_ARGB32);
    EXPECT_EQ(exact.image.pixel(9, 9), qRgba(201, 103, 7, 3));
    const DecodedTile drawn = DecodeTile(png);
    EXPECT_EQ(drawn.image.format(), QImage::Format_ARGB32_Premultiplied);
    EXPECT_NE(drawn.image.pixel(9, 9), qRgba(201, 103, 7, 3));
    // The limits hold for either.
    EXPECT_EQ(DecodeTile(Picture(5600, "PNG", QImage::Format_Mono), TilePixels::Exact).failure, DecodeFailure::Refused);
}

}  // namespace
}  // namespace zelm::tiles
