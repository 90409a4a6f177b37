// The map over base-map tiles, on the offscreen platform: tiles from an MBTiles file made here and
// from a tile server on 127.0.0.1 whose pixels say which tile they are, the attribution, the
// Tokyo datum, the window answering while tiles are slow, and the choices remembered.
#include <QDesktopServices>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QSettings>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QFileInfo>
#include <QtTest>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>

#include <cmath>
#include <numbers>

#include "map/map_layout.h"
#include "map/map_track.h"
#include "map/web_mercator.h"
#include "tiles/map_source.h"
#include "tests/tiles/mbtiles_fixture.h"
#include "tests/support/trc_fixture.h"
#include "tests/tiles/tile_server.h"
#include "track/track_file.h"
#include "ui/tracks/track_store.h"
#include "tiles/tile_loader.h"
#include "ui/map/track_map_view.h"
#include "ui/map/map_sources_menu.h"
#include "ui/map/track_map_window.h"

using namespace zelm;
using namespace zelm::ui;

namespace {

// A short track from `from` to `to` (two positions), named `name`.
map::MapTrack Line(geo::Position from, geo::Position to, const char* name = "line")
{
    map::MapTrack t;
    t.name = name;
    t.segments = {{from, to}};
    t.stats.points = 2;
    return t;
}

// The colour of a device pixel of the view as it shows now.
QRgb PixelAt(const QImage& image, double x, double y)
{
    return image.pixel(static_cast<int>(std::floor(x)), static_cast<int>(std::floor(y))) & 0xFFFFFF;
}

// Every z=3 tile of columns 5..8, rows 2..4 (around Kobe and Tokyo), in TMS rows.
QList<std::array<int, 3>> KansaiTiles()
{
    QList<std::array<int, 3>> tiles;
    for (int x = 5; x <= 8; ++x)
        for (int y = 2; y <= 4; ++y)
            tiles.append({3, x, map::FlipTileRow(3, y)});
    return tiles;
}

// Haversine on the sphere: enough to tell 400 m from 40 m.
double MetresBetween(geo::Position a, geo::Position b)
{
    constexpr double r = 6371000, d = std::numbers::pi / 180;
    const double dlat = (b.latitude - a.latitude) * d, dlon = (b.longitude - a.longitude) * d;
    const double h = std::sin(dlat / 2) * std::sin(dlat / 2) +
                     std::cos(a.latitude * d) * std::cos(b.latitude * d) * std::sin(dlon / 2) * std::sin(dlon / 2);
    return 2 * r * std::asin(std::sqrt(h));
}

}  // namespace

class TrackMapTilesTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void tracksLandOnTheTilePixelTheMapSaysAndTheAttributionShows();
    void tokyoDatumMovesEveryTrackByProjsShift();
    void windowAnswersWhileTilesAreSlow();
    void aMapFileHeldByAWriterIsWaitedForWithoutHoldingTheWindow_data();
    void aMapFileHeldByAWriterIsWaitedForWithoutHoldingTheWindow();
    void choicesAndSizeAreRememberedButNotThoseOfOneRun();
    void savedPicturesHoldTheAttribution();
    void aClickOnTheAttributionOpensItsLink();
    void theFirstStartShowsTheOfflineMapAndAsksOnce();
    void photosOfTheTracksYearAreChosenAndSaid();

private:
    QTemporaryDir home_;
    QString mbtiles_;
};

void TrackMapTilesTest::initTestCase()
{
    QVERIFY(home_.isValid());
    // Settings, cache and maps of this test only.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home_.filePath(QStringLiteral("config"))));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(home_.filePath(QStringLiteral("cache"))));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home_.filePath(QStringLiteral("data"))));
    QVERIFY(QDir().mkpath(home_.filePath(QStringLiteral("data/zelm/maps"))));
    mbtiles_ = tiles::testing::MakeMbTiles(home_.filePath(QStringLiteral("data/zelm/maps/local.mbtiles")), KansaiTiles());
}

void TrackMapTilesTest::tracksLandOnTheTilePixelTheMapSaysAndTheAttributionShows()
{
    QString error;
    const std::optional<tiles::MapSource> source = tiles::ReadMbTilesSource(mbtiles_, &error);
    QVERIFY2(source, qPrintable(error));
    TrackMapView view(nullptr, home_.filePath(QStringLiteral("cache")));
    view.resize(640, 480);
    view.SetMapSource(*source);
    // A short north-south line just east of 135 E: the boundary of the z=3 columns 6 and 7 runs
    // through the view, a kilometre west of the line.
    view.AddTrack(Line({34.68, 135.01}, {34.70, 135.01}));
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QTRY_VERIFY(view.LayerCurrent() && view.Loader()->isIdle());

    const QImage image = view.grab().toImage();
    const map::MapScene& scene = view.Scene();
    // The view is zoomed far beyond the file's level 3: its tiles are enlarged, never blank.
    const map::DevicePoint boundary = scene.ToDevice({34.69, 135.0});
    QVERIFY(boundary.x > 20 && boundary.x < 620);
    const int row = static_cast<int>(map::ToPixels({34.69, 135.0}, 3).y / map::kTileSize);
    QCOMPARE(PixelAt(image, boundary.x - 2, boundary.y), tiles::testing::MbTilesColour(3, 6, map::FlipTileRow(3, row)) & 0xFFFFFFu);
    QCOMPARE(PixelAt(image, boundary.x + 2, boundary.y), tiles::testing::MbTilesColour(3, 7, map::FlipTileRow(3, row)) & 0xFFFFFFu);
    // The track on top, where the map puts its positions.
    const map::DevicePoint onTrack = scene.ToDevice({34.69, 135.01});
    QCOMPARE(PixelAt(image, onTrack.x, onTrack.y), view.palette().color(QPalette::Highlight).rgb() & 0xFFFFFF);

    // The attribution from the file's metadata, in the bottom-right corner on its panel.
    const map::MapPicture picture = view.LayOut();
    QVERIFY(picture.attribution);
    QCOMPARE(QString::fromStdString(picture.attribution->text.text), QStringLiteral("© test"));
    QVERIFY(picture.attribution->box.right > 600 && picture.attribution->box.bottom > 460);
    int ink = 0;
    const map::DeviceRect box = picture.attribution->box;
    for (int y = int(box.top) + 1; y < int(box.bottom); ++y)
        for (int x = int(box.left) + 1; x < int(box.right); ++x)
            ink += qGray(image.pixel(x, y)) < 128;
    QVERIFY2(ink > 10, "the attribution's text is drawn");
}

void TrackMapTilesTest::tokyoDatumMovesEveryTrackByProjsShift()
{
    // Two tracks in files, one point each where PROJ's figures are known.
    QTemporaryDir dir;
    TrackMapWindow window;
    window.resize(640, 480);
    for (const auto& [name, at] : {std::pair{"tokyo.trc", geo::Position{35.68, 139.76}}, {"kobe.trc", {34.69, 135.0}}}) {
        const std::string path = QFile::encodeName(dir.filePath(QString::fromLatin1(name))).toStdString();
        QVERIFY(test::WriteTrackFile(path, test::TrackBytes().PointAt(at.latitude, at.longitude).CountRecords().Bytes()));
        window.AddTrack(track::ReadTrack(path));
    }
    window.Store()->WaitForConversions();
    window.List()->selectAll();
    QCOMPARE(window.SetSelectedDatum(geo::Datum::Tokyo), std::size_t{2});
    window.Store()->WaitForConversions();
    TrackMapView& view = *window.View();
    // `echo LAT LON | cs2cs -f %.9f EPSG:4301 EPSG:4326` (PROJ 9.1, Tokyo to WGS 84 (108)).
    const struct {
        std::size_t track;
        geo::Position recorded, wgs84;
    } cases[] = {
        {0, {35.68, 139.76}, {35.683238827, 139.756766679}},
        {1, {34.69, 135.0}, {34.693232543, 134.997214712}},
    };
    for (const auto& c : cases) {
        const geo::Position shifted = view.Scene().Tracks().at(c.track).segments.at(0).at(0);
        QVERIFY(std::abs(shifted.latitude - c.wgs84.latitude) < 1e-7);
        QVERIFY(std::abs(shifted.longitude - c.wgs84.longitude) < 1e-7);
        const double moved = MetresBetween(c.recorded, shifted);
        QVERIFY2(moved > 400 && moved < 490, qPrintable(QString::number(moved)));
    }
    // Named in the legend.
    bool named = false;
    for (const map::MapText& t : view.LayOut().legend.texts)
        named = named || QString::fromStdString(t.text).contains(QStringLiteral("日本測地系"));
    QVERIFY(named);
    // And back as recorded.
    QCOMPARE(window.SetSelectedDatum(geo::Datum::Wgs84), std::size_t{2});
    window.Store()->WaitForConversions();
    QCOMPARE(view.Scene().Tracks().at(0).segments.at(0).at(0), (geo::Position{35.68, 139.76}));
}

// Takes the links QDesktopServices would hand to a browser.
class LinkCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> links;
public slots:
    void Open(const QUrl& url) { links.push_back(url); }
};

void TrackMapTilesTest::aClickOnTheAttributionOpensItsLink()
{
    tiles::MapSource source;
    source.id = QStringLiteral("linked");
    source.name = QStringLiteral("linked");
    source.kind = tiles::SourceKind::TileJson;
    source.urlTemplate = QStringLiteral("http://127.0.0.1:9/{z}/{x}/{y}.png");  // nothing listens
    source.maxZoom = 18;
    source.attribution = QStringLiteral("<a href=\"https://maps.gsi.go.jp/development/ichiran.html\">地理院タイル</a>");
    TrackMapView view(nullptr, home_.filePath(QStringLiteral("cache-linked")));
    view.resize(640, 480);
    view.SetMapSource(source);
    map::MapTrack track;
    track.name = "walk";
    track.segments = {{{38.26, 140.87}, {38.27, 140.88}}};
    track.stats.points = 2;
    view.AddTrack(track);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QCOMPARE(view.AttributionLink(), QUrl(QStringLiteral("https://maps.gsi.go.jp/development/ichiran.html")));

    LinkCatcher catcher;
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "Open");
    const map::MapPicture picture = view.LayOut();
    QVERIFY(picture.attribution);
    const map::DeviceRect& box = picture.attribution->box;
    QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(int((box.left + box.right) / 2), int((box.top + box.bottom) / 2)));
    // Elsewhere on the map a click opens nothing.
    QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(100, 100));
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    QCOMPARE(catcher.links, QList<QUrl>{QUrl(QStringLiteral("https://maps.gsi.go.jp/development/ichiran.html"))});

    // A link to anything but a web page is not followed.
    source.attribution = QStringLiteral("<a href=\"file:///etc/passwd\">x</a>");
    view.SetMapSource(source);
    QVERIFY(view.AttributionLink().isEmpty());
}

void TrackMapTilesTest::windowAnswersWhileTilesAreSlow()
{
    tiles::testing::TileServer server;
    QVERIFY(server.Start());
    tiles::testing::Behaviour slow;
    slow.delayMs = 3000;
    server.SetDefault(slow);
    tiles::MapSource source;
    source.id = QStringLiteral("slow");
    source.name = QStringLiteral("slow");
    source.kind = tiles::SourceKind::TileJson;
    source.urlTemplate = server.UrlTemplate();
    source.maxZoom = 18;
    source.attribution = QStringLiteral("<a href=\"http://127.0.0.1/\">slow tiles</a>");

    TrackMapView view(nullptr, home_.filePath(QStringLiteral("cache-slow")));
    view.resize(800, 600);
    view.SetMapSource(source);
    // A long scribble of 65535 points, so the tracks' layer takes real work too.
    map::MapTrack track;
    track.name = "scribble";
    std::vector<geo::Position> points;
    for (int i = 0; i < 65535; ++i)
        points.push_back({38.26 + 0.01 * std::sin(i * 0.37), 140.87 + 0.01 * std::cos(i * 0.53)});
    track.segments = {points};
    track.stats.points = 65535;
    view.AddTrack(track);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));

    // The event loop keeps turning while the requests hang and the map is panned and zoomed: a
    // 10 ms timer fires meanwhile (how often is bench-tiles' part 3, not a test's to time).
    int ticks = 0;
    QTimer timer;
    connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(10);
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < 20; ++i) {
        view.PanBy(7, 3);
        if (i % 5 == 0)
            view.ZoomAbout({400, 300}, 1.3);
        view.repaint();
        QTest::qWait(25);
    }
    QVERIFY2(ticks > 0, qPrintable(QStringLiteral("%1 ticks in %2 ms").arg(ticks).arg(clock.elapsed())));
    QVERIFY(server.Pending() > 0 || server.Requests().size() > 0);
    // Whatever the tiles, the attribution is there from the start.
    QVERIFY(view.LayOut().attribution);
    QCOMPARE(view.AttributionText(), QStringLiteral("slow tiles"));
}

void TrackMapTilesTest::aMapFileHeldByAWriterIsWaitedForWithoutHoldingTheWindow_data()
{
    QTest::addColumn<int>("heldMs");
    QTest::newRow("nobody writing") << 0;
    // Twice the wait there once was: the file vanished from the menu, and the window stood still.
    QTest::newRow("a writer holding it for 2 s") << 2000;
}

void TrackMapTilesTest::aMapFileHeldByAWriterIsWaitedForWithoutHoldingTheWindow()
{
    QFETCH(int, heldMs);
    const QString path = home_.filePath(QStringLiteral("data/zelm/maps/held.mbtiles"));
    tiles::testing::MakeMbTiles(path, {{3, 5, 1}});
    const auto removeFile = qScopeGuard([&] { QFile::remove(path); });
    tiles::testing::WriterLock writer(path);
    QVERIFY(writer.Held());
    // The writer lets go from this (the GUI) thread's event loop: a window that waited on the
    // file there would hold the writer too, and find the file still locked after the busy timeout.
    bool released = false;
    QTimer release;  // goes before the writer: never fires on a writer that is gone
    release.setSingleShot(true);
    QObject::connect(&release, &QTimer::timeout, [&] {
        writer.Release();
        released = true;
    });
    release.start(heldMs);
    int ticks = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
    tick.start(20);

    TrackMapWindow::SetRunChoices({});
    TrackMapWindow window;
    QSignalSpy found(&window, &TrackMapWindow::SourcesFound);
    QVERIFY(!window.SourcesReady());
    QTRY_VERIFY_WITH_TIMEOUT(window.SourcesReady(), 30000);
    QCOMPARE(found.size(), 1);
    QVERIFY(released);
    // The event loop went on turning while the file was waited for.
    if (heldMs > 0)
        QVERIFY2(ticks >= 5, qPrintable(QStringLiteral("%1 ticks").arg(ticks)));

    // In the 地図 menu, usable, and chosen as any other.
    QMenu* menu = nullptr;
    for (QAction* a : window.menuBar()->actions()) {
        if (a->text().startsWith(QStringLiteral("地図")))
            menu = a->menu();
    }
    QVERIFY(menu);
    QStringList shown;
    QAction* held = nullptr;
    for (QAction* a : menu->actions()) {
        shown << a->text() + (a->isEnabled() ? QString() : QStringLiteral(" (disabled)"));
        if (a->data().toString() == QLatin1String("held"))
            held = a;
    }
    QVERIFY2(held && held->isEnabled() && held->text() == QStringLiteral("試験地図"), qPrintable(shown.join(u'|')));
    QVERIFY2(window.Sources().problems.empty(), qPrintable(shown.join(u'|')));
    QVERIFY(window.ChooseMap(QStringLiteral("held"), false));
    QCOMPARE(window.View()->MapSource().file, path);
}

void TrackMapTilesTest::choicesAndSizeAreRememberedButNotThoseOfOneRun()
{
    {
        TrackMapWindow::SetRunChoices({});
        TrackMapWindow window;
        QTRY_VERIFY(window.SourcesReady());
        QVERIFY(window.Sources().Find(QStringLiteral("local")));
        QVERIFY(window.ChooseMap(QStringLiteral("local")));
        window.SetNewTrackDatum(geo::Datum::Tokyo);
        window.show();
        window.resize(700, 520);
        QTRY_COMPARE(window.size(), QSize(700, 520));
    }
    QVERIFY(QFile::exists(home_.filePath(QStringLiteral("config/zelm/zelm.conf"))));
    {
        TrackMapWindow window;
        QTRY_VERIFY(window.SourcesReady());
        QCOMPARE(window.View()->MapSource().id, QStringLiteral("local"));
        QCOMPARE(window.DefaultDatum(), geo::Datum::Tokyo);
        QCOMPARE(window.size(), QSize(700, 520));
    }
    {
        // `zelm --map=none --datum=wgs84`: this run only.
        TrackMapWindow::SetRunChoices({QStringLiteral("none"), false});
        TrackMapWindow window;
        QTRY_VERIFY(window.SourcesReady());
        QCOMPARE(window.View()->MapSource().id, QStringLiteral("none"));
        QCOMPARE(window.DefaultDatum(), geo::Datum::Wgs84);
    }
    TrackMapWindow::SetRunChoices({});
    TrackMapWindow window;
    QTRY_VERIFY(window.SourcesReady());
    QCOMPARE(window.View()->MapSource().id, QStringLiteral("local"));
    QCOMPARE(window.DefaultDatum(), geo::Datum::Tokyo);
    QCOMPARE(window.View()->TileCacheCapBytes(), qint64{1} << 30);
    TrackMapWindow::SetRunChoices({QStringLiteral("none"), false});

    // The cache's cap is the user's to set, in MiB, in the same file; nonsense leaves the default.
    for (const auto& [value, cap] : {std::pair{QStringLiteral("4096"), qint64{4096} << 20},
                                     {QStringLiteral("0"), qint64{1} << 30},
                                     {QStringLiteral("lots"), qint64{1} << 30}}) {
        QSettings(QStringLiteral("zelm"), QStringLiteral("zelm")).setValue(QStringLiteral("map/cacheMegabytes"), value);
        QCOMPARE(TrackMapView().TileCacheCapBytes(), cap);
    }
    QSettings(QStringLiteral("zelm"), QStringLiteral("zelm")).remove(QStringLiteral("map/cacheMegabytes"));
}

void TrackMapTilesTest::savedPicturesHoldTheAttribution()
{
    TrackMapWindow::SetRunChoices({QStringLiteral("local"), false});
    TrackMapWindow window;
    QTRY_VERIFY(window.SourcesReady());
    window.View()->AddTrack(Line({34.68, 135.01}, {34.70, 135.01}));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_VERIFY(window.View()->LayerCurrent() && window.View()->Loader()->isIdle());
    const QString png = home_.filePath(QStringLiteral("map.png")), svg = home_.filePath(QStringLiteral("map.svg"));
    QVERIFY(!window.SavePicture(png).has_value());
    QVERIFY(!window.SavePicture(svg).has_value());
    const QImage saved(png);
    QCOMPARE(saved.size(), window.View()->size() * window.View()->devicePixelRatioF());
    // The saved picture is the map on screen: same tiles under the same pixels.
    const QImage shown = window.View()->grab().toImage();
    const map::DevicePoint boundary = window.View()->Scene().ToDevice({34.69, 135.0});
    QCOMPARE(PixelAt(saved, boundary.x - 2, boundary.y), PixelAt(shown, boundary.x - 2, boundary.y));
    QCOMPARE(PixelAt(saved, boundary.x + 2, boundary.y), PixelAt(shown, boundary.x + 2, boundary.y));
    QFile file(svg);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    QVERIFY(text.contains("<svg"));
    QVERIFY(text.contains("© test"));
    if (const QByteArray out = qgetenv("ZELM_MAP_TILES_SCREENSHOT"); !out.isEmpty()) {
        QDir().mkpath(QFileInfo(QString::fromLocal8Bit(out)).path());
        QVERIFY(window.grab().save(QString::fromLocal8Bit(out)));
    }
    TrackMapWindow::SetRunChoices({QStringLiteral("none"), false});
}

void TrackMapTilesTest::theFirstStartShowsTheOfflineMapAndAsksOnce()
{
    QSettings settings(QStringLiteral("zelm"), QStringLiteral("zelm"));
    const auto firstStart = [&] {
        settings.remove(QStringLiteral("map/source"));
        settings.sync();
    };
    const auto answer = [](TrackMapWindow& window, QMessageBox::StandardButton button) {
        auto* box = qobject_cast<QMessageBox*>(window.MapsMenu()->Question());
        QVERIFY(box);
        box->button(button)->click();
    };
    TrackMapWindow::SetRunChoices({});
    firstStart();
    {
        TrackMapWindow window;
        QTRY_VERIFY(window.SourcesReady());
        // Nothing online until the user agrees: the offline map meanwhile.
        QCOMPARE(window.View()->MapSource().id, QStringLiteral("offline"));
        answer(window, QMessageBox::No);
        QCOMPARE(window.View()->MapSource().id, QStringLiteral("offline"));
        QVERIFY(!window.MapsMenu()->Question());
    }
    {
        // Asked once: the answer is remembered.
        TrackMapWindow window;
        QTRY_VERIFY(window.SourcesReady());
        QVERIFY(!window.MapsMenu()->Question());
        QCOMPARE(window.View()->MapSource().id, QStringLiteral("offline"));
    }
    firstStart();
    {
        TrackMapWindow window;
        QTRY_VERIFY(window.SourcesReady());
        answer(window, QMessageBox::Yes);
        QCOMPARE(window.View()->MapSource().id, QString::fromLatin1(tiles::kDefaultSourceId));
        QCOMPARE(settings.value(QStringLiteral("map/source")).toString(), QString::fromLatin1(tiles::kDefaultSourceId));
    }
    firstStart();
    {
        // A map given for the run is the answer for that run: no question, nothing remembered.
        TrackMapWindow::SetRunChoices({QStringLiteral("none"), false});
        TrackMapWindow window;
        QTRY_VERIFY(window.SourcesReady());
        QVERIFY(!window.MapsMenu()->Question());
        QCOMPARE(window.View()->MapSource().id, QStringLiteral("none"));
        QVERIFY(!settings.contains(QStringLiteral("map/source")));
    }
    TrackMapWindow::SetRunChoices({QStringLiteral("none"), false});
}

void TrackMapTilesTest::photosOfTheTracksYearAreChosenAndSaid()
{
    TrackMapWindow::SetRunChoices({QStringLiteral("none"), false});
    TrackMapWindow window;
    QTRY_VERIFY(window.SourcesReady());
    QSignalSpy said(window.MapsMenu(), &MapSourcesMenu::Said);
    const struct {
        int year;
        const char* id;
        const char* text;
    } cases[] = {
        {1988, "gsi-photo-1987", "1988年の軌跡に 1987～1990年 撮影の空中写真"},
        {1995, "gsi-photo-1987", "1995年の軌跡に 1987～1990年 撮影の空中写真 (1991～2003年の写真はありません。いちばん近い年のもの)"},
        {2007, "gsi-photo-2007", "2007年の軌跡に 2007年 撮影の空中写真"},
    };
    for (const auto& c : cases) {
        QVERIFY(window.MapsMenu()->ChooseEra(c.year));
        QCOMPARE(window.View()->MapSource().id, QString::fromLatin1(c.id));
        QCOMPARE(said.takeLast().at(0).toString(), QString::fromUtf8(c.text));
    }
    // The credit is GSI's wording for the period.
    QVERIFY(window.View()->AttributionText().contains(QStringLiteral("国土地理院撮影の空中写真（2007年撮影）")));

    // The 地図 menu with the photo sources and 記録した頃の写真, to look at.
    const QByteArray out = qgetenv("ZELM_ERA_MENU_SCREENSHOT");
    if (out.isEmpty())
        return;
    QMenu* maps = nullptr;
    for (QAction* a : window.menuBar()->actions())
        if (a->text() == QStringLiteral("地図(&B)"))
            maps = a->menu();
    QVERIFY(maps);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    maps->popup(window.mapToGlobal(QPoint(0, 0)));
    QVERIFY(QTest::qWaitForWindowExposed(maps));
    QVERIFY(maps->grab().save(QString::fromLocal8Bit(out)));
    maps->hide();
}

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // No test ever asks a real server: "none" unless a test chooses otherwise.
    TrackMapWindow::SetRunChoices({QStringLiteral("none"), false});
    TrackMapTilesTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "track_map_tiles_test.moc"
