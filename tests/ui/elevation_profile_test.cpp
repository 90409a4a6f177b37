// The map window's heights on the offscreen platform, from a tile server on 127.0.0.1 whose heights
// are a plane over the world's pixels: the 標高 menu (none until chosen, then remembered), heights
// arriving off the GUI thread into the list and the profile, the profile and the map marking each
// other, gaps where there is no data, the question before many tiles, and a screenshot.
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMenuBar>
#include <QSettings>
#include <QStatusBar>
#include <QTableView>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

#include "geo/elevation.h"
#include "tests/support/trc_fixture.h"
#include "tests/tiles/elevation_fixture.h"
#include "tests/tiles/tile_server.h"
#include "track/track_file.h"
#include "ui/map/track_map_view.h"
#include "ui/map/map_dialogs.h"
#include "ui/map/track_saver.h"
#include "ui/map/track_map_window.h"
#include "ui/tracks/track_export.h"
#include "ui/panels/elevation_profile_panel.h"
#include "ui/panels/track_list_panel.h"
#include "ui/edit/track_editor.h"
#include "ui/panels/track_info_panel.h"
#include "ui/tracks/track_heights.h"
#include "ui/tracks/track_list_model.h"
#include "ui/tracks/track_store.h"

using namespace zelm;
using namespace zelm::ui;
using namespace zelm::tiles::testing;

namespace {

// The 標高 menu's action for the source `id` ("" for なし).
QAction* ElevationAction(TrackMapWindow& window, const QString& id)
{
    for (QAction* menu : window.menuBar()->actions()) {
        if (!menu->text().startsWith(QStringLiteral("標高")))
            continue;
        for (QAction* a : menu->menu()->actions())
            if (a->isCheckable() && a->data().toString() == id && a != window.Profile()->toggleViewAction())
                return a;
    }
    return nullptr;
}

}  // namespace

class ElevationProfileTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void noSourceUntilChosenThenRemembered();
    void heightsFillTheListAndTheProfileAndMarkTheMapBothWays();
    void noDataIsAGapInTheProfile();
    void manyTilesAreAskedForFirst();
    void exportsAndSaveAsCarryTheHeightsZelmListWrites();
    void theInformationPanelGivesTheTracksFiguresAndThePicks();

private:
    // A walk of `points` over the plane: east 15 pixels and north 2 a point, so steadily uphill.
    QString Walk(const char* file, int points, double fromX = 20)
    {
        zelm::test::TrackBytes bytes;
        bytes.DateTime(1998, 5, 3, 10, 20, 30).Name("walk");
        for (int i = 0; i < points; ++i) {
            const geo::Position p = AtPlanePixel(fromX + 15 * i, 200 - 2 * i);
            bytes.PointAt(p.latitude, p.longitude);
        }
        const QString path = home_.filePath(QString::fromLatin1(file));
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(QByteArray::fromStdString(bytes.CountRecords().Bytes()));
        return path;
    }

    // Adds a track file to the window and waits for its heights.
    std::uint64_t AddAndWait(TrackMapWindow& window, const QString& path)
    {
        window.AddTrack(track::ReadTrack(path.toStdString()));
        window.Store()->WaitForConversions();
        const std::uint64_t id = window.Store()->Rows().back().id;
        [&] { QTRY_VERIFY_WITH_TIMEOUT(window.Heights()->HeightsOf(id) != nullptr, 15000); }();
        return id;
    }

    QTemporaryDir home_;
    TileServer server_;
};

void ElevationProfileTest::initTestCase()
{
    QVERIFY(home_.isValid());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home_.filePath(QStringLiteral("config"))));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(home_.filePath(QStringLiteral("cache"))));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home_.filePath(QStringLiteral("data"))));
    qputenv("no_proxy", "*");
    // No base map: nothing here may ask a real tile server for anything.
    TrackMapWindow::SetRunChoices({QStringLiteral("none"), false});
    QVERIFY(QDir().mkpath(home_.filePath(QStringLiteral("data/zelm/elevation"))));
    // The plane, but the fourth tile east holds no data at all.
    server_.SetPicture([](int z, int x, int y) {
        QList<int> none;
        if (x == kPlaneTileX + 3)
            for (int i = 0; i < 256; ++i)
                none << i;
        return PlaneTile(z, x, y, none);
    });
    QVERIFY(server_.Start());
    QFile json(home_.filePath(QStringLiteral("data/zelm/elevation/plane.json")));
    QVERIFY(json.open(QIODevice::WriteOnly));
    json.write(QStringLiteral(R"({"tilejson": "3.0.0", "name": "試験の標高", "tiles": ["%1"], "maxzoom": %2,)"
                              R"( "encoding": "gsi", "attribution": "© test"})")
                   .arg(server_.UrlTemplate())
                   .arg(kPlaneLevel)
                   .toUtf8());
}

void ElevationProfileTest::noSourceUntilChosenThenRemembered()
{
    {
        TrackMapWindow window;
        QTRY_VERIFY(window.SourcesReady());
        QVERIFY(window.Heights()->Chosen().isEmpty());
        QAction* none = ElevationAction(window, QString());
        QVERIFY(none != nullptr && none->isChecked());
        QVERIFY(window.List()->isColumnHidden(TrackListModel::Ascent));
        QVERIFY(!window.Profile()->Profile()->Message().isEmpty());
        QAction* plane = ElevationAction(window, QStringLiteral("plane"));
        QVERIFY(plane != nullptr);
        QCOMPARE(plane->text(), QStringLiteral("試験の標高"));
        // The shipped sources are offered too.
        QVERIFY(ElevationAction(window, QStringLiteral("gsi-dem")) != nullptr);
        plane->trigger();
        QCOMPARE(window.Heights()->Chosen(), QStringLiteral("plane"));
        QVERIFY(!window.List()->isColumnHidden(TrackListModel::Ascent));
        QVERIFY(!window.List()->isColumnHidden(TrackListModel::Highest));
    }
    TrackMapWindow again;
    QTRY_VERIFY(again.SourcesReady());
    QCOMPARE(again.Heights()->Chosen(), QStringLiteral("plane"));
    QVERIFY(ElevationAction(again, QStringLiteral("plane"))->isChecked());
}

void ElevationProfileTest::heightsFillTheListAndTheProfileAndMarkTheMapBothWays()
{
    TrackMapWindow window;
    QTRY_VERIFY(window.SourcesReady());
    window.resize(1000, 760);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    ElevationAction(window, QStringLiteral("plane"))->trigger();
    const std::uint64_t id = AddAndWait(window, Walk("climb.trc", 30));
    const TrackRow* row = window.Store()->Find(id);
    QVERIFY(row != nullptr);

    // Every height is the plane's at the track's position; ascent and highest in the list.
    const std::vector<double>& heights = *window.Heights()->HeightsOf(id);
    QCOMPARE(heights.size(), std::size_t{30});
    double highest = -1e9, lowest = 1e9;
    for (std::size_t i = 0; i < heights.size(); ++i) {
        const geo::WorldPixel w = geo::ToWorldPixel((*row->geometry.places)[i], kPlaneLevel);
        QVERIFY2(std::abs(heights[i] - PlaneAt(w.x, w.y)) < 0.05, qPrintable(QString::number(i)));
        highest = std::max(highest, heights[i]);
        lowest = std::min(lowest, heights[i]);
    }
    const QModelIndex ascent = window.Model()->index(0, TrackListModel::Ascent);
    QCOMPARE(ascent.data().toString(), QString::number(highest - lowest, 'f', 0));
    QCOMPARE(window.Model()->index(0, TrackListModel::Highest).data().toString(), QString::number(highest, 'f', 0));

    // Picked in the list, the track's profile is drawn.
    window.List()->selectRow(0);
    ElevationProfile* profile = window.Profile()->Profile();
    QCOMPARE(profile->Track(), id);
    QVERIFY2(profile->Message().isEmpty(), qPrintable(profile->Message()));
    // Heights everywhere: nothing marked as without them.
    QVERIFY(profile->NoHeightStretches().empty());
    QVERIFY(!profile->NoHeightKey().has_value());

    // The pointer over the profile at record 12 marks that record's place on the map.
    const std::optional<QPointF> at = profile->PointOf(12);
    QVERIFY(at.has_value());
    QTest::mouseMove(profile, at->toPoint());
    QTRY_COMPARE(profile->Marked(), std::optional<std::uint32_t>(12));
    QVERIFY(window.View()->Marker().has_value());
    QCOMPARE(*window.View()->Marker(), (*row->geometry.places)[12]);

    // The pointer near the track on the map marks the profile.
    const map::DevicePoint onMap = window.View()->Scene().ToDevice((*row->geometry.places)[20]);
    emit window.View()->PointerMoved(QPointF(onMap.x, onMap.y));
    QCOMPARE(profile->Marked(), std::optional<std::uint32_t>(20));
    QVERIFY(window.PointInfo()->text().contains(QStringLiteral("標高 ")));
    emit window.View()->PointerMoved(QPointF(2, 2));
    QCOMPARE(profile->Marked(), std::nullopt);
}

void ElevationProfileTest::noDataIsAGapInTheProfile()
{
    TrackMapWindow window;
    QTRY_VERIFY(window.SourcesReady());
    window.resize(1000, 760);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    ElevationAction(window, QStringLiteral("plane"))->trigger();
    // From the third tile into the fourth (no data) and on into the fifth.
    const std::uint64_t id = AddAndWait(window, Walk("gap.trc", 60, 600));
    window.List()->selectRow(0);
    ElevationProfile* profile = window.Profile()->Profile();
    QCOMPARE(profile->Track(), id);
    const std::vector<double>& heights = *window.Heights()->HeightsOf(id);
    std::size_t gaps = 0;
    for (std::size_t i = 0; i < heights.size(); ++i) {
        const bool none = std::isnan(heights[i]);
        gaps += none ? 1 : 0;
        QCOMPARE(profile->PointOf(static_cast<std::uint32_t>(i)).has_value(), !none);
    }
    // About 256 / 15 points over the tile without data, never taken for 0 m.
    QVERIFY2(gaps >= 15 && gaps <= 20, qPrintable(QString::number(gaps)));
    QVERIFY(!std::isnan(heights.front()) && !std::isnan(heights.back()));
    QVERIFY(window.Heights()->SummaryOf(id)->lowest > 100);

    // The stretch without heights is marked: one hatched band across the plot, from the last
    // height before it to the first after it, and a key naming it.
    std::size_t firstNone = 0, lastNone = 0;
    for (std::size_t i = heights.size(); i-- > 0;)
        if (std::isnan(heights[i]))
            firstNone = i;
    for (std::size_t i = 0; i < heights.size(); ++i)
        if (std::isnan(heights[i]))
            lastNone = i;
    QCOMPARE(lastNone - firstNone + 1, gaps);  // one run
    const std::vector<double>& along = window.Store()->DistancesAlong(id);
    const std::vector<std::pair<double, double>> stretches = profile->NoHeightStretches();
    QCOMPARE(stretches.size(), std::size_t{1});
    QCOMPARE(stretches[0].first, along[firstNone - 1] / 1000);
    QCOMPARE(stretches[0].second, along[lastNone + 1] / 1000);
    const std::vector<QRectF> bands = profile->NoHeightBands();
    QCOMPARE(bands.size(), std::size_t{1});
    const std::optional<QRectF> key = profile->NoHeightKey();
    QVERIFY(key.has_value());
    const QImage drawn = profile->grab().toImage();
    const qreal ratio = drawn.devicePixelRatio();
    const QColor hatch = ElevationProfile::NoHeightColour();
    // Pixels of the hatch's colour within a rectangle.
    const auto hatched = [&](const QRectF& area) {
        int n = 0;
        for (double y = area.top(); y < area.bottom(); y += 1)
            for (double x = area.left(); x < area.right(); x += 1) {
                const QColor c = drawn.pixelColor(QPointF(x * ratio, y * ratio).toPoint());
                n += std::abs(c.red() - hatch.red()) + std::abs(c.green() - hatch.green()) + std::abs(c.blue() - hatch.blue()) < 30;
            }
        return n;
    };
    const QRectF band = bands[0];
    QVERIFY(band.left() < profile->PointOf(static_cast<std::uint32_t>(firstNone - 1))->x() + 1);
    QVERIFY(band.right() > profile->PointOf(static_cast<std::uint32_t>(lastNone + 1))->x() - 1);
    // Across the whole height of the plot, top, middle and bottom, and in the key's swatch.
    for (const double at : {0.1, 0.5, 0.9}) {
        const QPointF middle(band.center().x(), band.top() + at * band.height());
        QVERIFY2(hatched(QRectF(middle - QPointF(8, 8), QSizeF(16, 16))) >= 8, qPrintable(QString::number(at)));
    }
    QVERIFY(hatched(QRectF(key->left() + 2, key->top() + 2, key->height() - 2, key->height() - 4)) >= 4);
    // Where there are heights, no hatch: above the line at the start, and under it after the
    // stretch (clear of the key's text, whose antialiased edges are grey too).
    const QPointF start = *profile->PointOf(2), end = *profile->PointOf(static_cast<std::uint32_t>(lastNone + 10));
    QCOMPARE(hatched(QRectF(QPointF(start.x() - 4, band.top() + 2), QPointF(start.x() + 4, start.y() - 4))), 0);
    QCOMPARE(hatched(QRectF(QPointF(end.x() - 4, end.y() + 4), QPointF(end.x() + 4, band.bottom() - 2))), 0);

    // Pointed at in the profile and looked at.
    QTest::mouseMove(profile, profile->PointOf(45)->toPoint());
    QTRY_VERIFY(profile->Marked().has_value());
    QTest::qWait(200);
    const QByteArray shot = qgetenv("ZELM_ELEVATION_SCREENSHOT");
    if (!shot.isEmpty()) {
        QDir().mkpath(QFileInfo(QString::fromLocal8Bit(shot)).absolutePath());
        QVERIFY(window.grab().save(QString::fromLocal8Bit(shot)));
    }
}

void ElevationProfileTest::manyTilesAreAskedForFirst()
{
    TrackMapWindow window;
    QTRY_VERIFY(window.SourcesReady());
    ElevationAction(window, QStringLiteral("plane"))->trigger();
    window.Heights()->SetBound(2);
    int asked = 0;
    bool answer = false;
    window.Heights()->SetAsk([&](int tiles) {
        asked = tiles;
        return answer;
    });
    window.AddTrack(track::ReadTrack(Walk("far.trc", 40).toStdString()));
    window.Store()->WaitForConversions();
    const std::uint64_t id = window.Store()->Rows().back().id;
    QTRY_COMPARE(asked, 3);
    // Whatever was asked of the loader has been answered once it is idle: no heights came.
    QTRY_VERIFY(!window.Heights()->Busy());
    QVERIFY(window.Heights()->HeightsOf(id) == nullptr);
    QCOMPARE(window.Heights()->Status(), QStringLiteral("標高タイルの取り寄せを止めました"));

    // Chosen again and let through, the heights come.
    answer = true;
    asked = 0;
    ElevationAction(window, QStringLiteral("plane"))->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(window.Heights()->HeightsOf(id) != nullptr, 15000);
    QCOMPARE(asked, 3);
}

void ElevationProfileTest::exportsAndSaveAsCarryTheHeightsZelmListWrites()
{
    // Two walks, one partly over the tile with no data: heights, and gaps, as zelm-list writes them.
    const QString a = Walk("export-a.trc", 12);
    const QString b = Walk("export-b.trc", 8, 700);
    TrackMapWindow window;
    QTRY_VERIFY(window.SourcesReady());
    QVERIFY(window.Heights()->Choose(QStringLiteral("plane")));
    AddAndWait(window, a);
    const std::uint64_t second = AddAndWait(window, b);
    // A web page shows the window's base map first: none here, as zelm-list's --map=none.
    QVERIFY(window.ChooseMap(QStringLiteral("none"), false));
    for (const ExportFormat format : ExportFormats()) {
        const QString name = QString::fromUtf8(format->name.data(), static_cast<qsizetype>(format->name.size()));
        QStringList args{QStringLiteral("--format=") + name, QStringLiteral("--elevation=plane"), a, b};
        if (name == QLatin1String("html"))
            args.insert(1, QStringLiteral("--map=none"));
        QProcess process;
        process.start(QCoreApplication::applicationDirPath() + QStringLiteral("/zelm-list"), args);
        QVERIFY(process.waitForFinished(30000));
        QVERIFY2(process.exitCode() == 0, process.readAllStandardError().constData());
        const QByteArray want = process.readAllStandardOutput();
        QVERIFY(!want.isEmpty());

        const QString all = home_.filePath(QStringLiteral("exported.") + name);
        QVERIFY(window.Export({format, false, all}).contains(all));
        QFile written(all);
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(written.readAll(), want);
    }
    // GPX with as many <ele> as points over the plane's data: the check above cannot pass empty.
    {
        QFile gpx(home_.filePath(QStringLiteral("exported.gpx")));
        QVERIFY(gpx.open(QIODevice::ReadOnly));
        QVERIFY(gpx.readAll().count("<ele>") >= 12);
    }
    // Save As in another format writes the heights too.
    const QString savedAs = home_.filePath(QStringLiteral("saved-as.gpx"));
    QSignalSpy finished(window.Saver(), &TrackSaver::Finished);
    window.SaveTrackAs(second, savedAs);
    QVERIFY(finished.wait(20000));
    QProcess process;
    process.start(QCoreApplication::applicationDirPath() + QStringLiteral("/zelm-list"),
                  {QStringLiteral("--format=gpx"), QStringLiteral("--elevation=plane"), b});
    QVERIFY(process.waitForFinished(30000));
    QFile saved(savedAs);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll(), process.readAllStandardOutput());
}

void ElevationProfileTest::theInformationPanelGivesTheTracksFiguresAndThePicks()
{
    TrackMapWindow window;
    QTRY_VERIFY(window.SourcesReady());
    QVERIFY(window.Heights()->Choose(QStringLiteral("plane")));
    const std::uint64_t id = AddAndWait(window, Walk("info.trc", 12));
    window.Info()->show();
    QVERIFY(window.Info()->Figures()->text().contains(QStringLiteral("一覧で軌跡を選ぶと")));
    window.ListPanel()->SelectId(id);
    const QString text = window.Info()->Figures()->text();
    // Uphill all the way (the plane rises eastward and northward): every figure there.
    for (const char* part : {"walk", "点数", "12", "長さ", "測地系", "南西端", "北東端", "登り / 下り", "最大勾配"})
        QVERIFY2(text.contains(QString::fromUtf8(part)), qPrintable(QString::fromUtf8(part) + QStringLiteral(" not in ") + text));
    QVERIFY2(text.contains(QStringLiteral(" / 0 m")), qPrintable(text));  // nothing descended
    // The points picked, always in sight with it.
    window.Editor()->SetPicked(PickedRange{id, 2, 2, 6});
    QVERIFY2(window.Info()->Pick()->text().contains(QStringLiteral("点 3–7")), qPrintable(window.Info()->Pick()->text()));
    if (const QByteArray out = qgetenv("ZELM_ELEVATION_SCREENSHOT"); !out.isEmpty()) {
        window.resize(1100, 700);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.Info()->raise();
        QTRY_VERIFY(window.View()->LayerCurrent());
        QVERIFY(window.grab().save(QFileInfo(QString::fromLocal8Bit(out)).dir().filePath(QStringLiteral("track-info.png"))));
    }
    window.Editor()->SetPicked(std::nullopt);
    QVERIFY(window.Info()->Pick()->text().isEmpty());
}

QTEST_MAIN(ElevationProfileTest)
#include "elevation_profile_test.moc"
