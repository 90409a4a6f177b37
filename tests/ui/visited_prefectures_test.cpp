// 表示 → 訪れた都道府県 in the map window, on the offscreen platform: the prefectures the loaded
// tracks passed through coloured by how many, a click on one keeping only its tracks in the list,
// and a screenshot (ZELM_PREFECTURES_SCREENSHOT) to look at.
#include <QAction>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QtTest>

#include <string>
#include <vector>

#include "map/map_scene.h"
#include "tests/support/trc_fixture.h"
#include "ui/map/track_map_view.h"
#include "ui/map/track_map_window.h"
#include "ui/map/visited_prefectures.h"
#include "ui/map/offline_map_layer.h"
#include "ui/map/search_dialogs.h"
#include "ui/map/track_search_controller.h"
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include "ui/tracks/track_list_model.h"

using namespace zelm;
using namespace zelm::ui;

namespace {

// A track through the places given, with a date.
std::string Write(const QString& path, const std::vector<geo::Position>& places, int year)
{
    // For each pair of neighbouring places, records are interpolated for k = 0 to 19, and then the
    // last place is appended. Two places therefore give 21 records. CountRecords sets the header
    // count from the records written, and every trip is dated 3 May of the given year.
    test::TrackBytes bytes;
    bytes.Name("trip").DateTime(year, 5, 3, 10, 0, 0);
    for (std::size_t i = 0; i + 1 < places.size(); ++i)
        for (int k = 0; k < 20; ++k)
            bytes.PointAt(places[i].latitude + (places[i + 1].latitude - places[i].latitude) * k / 20,
                          places[i].longitude + (places[i + 1].longitude - places[i].longitude) * k / 20);
    bytes.PointAt(places.back().latitude, places.back().longitude).CountRecords();
    // encodeName gives the path in the filesystem's local 8-bit encoding. That native string is
    // both written to and handed to OpenPaths.
    const std::string native = QFile::encodeName(path).toStdString();
    if (!test::WriteTrackFile(native, bytes.Bytes()))
        qFatal("cannot write %s", qPrintable(path));
    return native;
}

const geo::Position kSendai{38.2601, 140.8822}, kShibuya{35.6580, 139.7016}, kYokohama{35.4437, 139.6380},
    kKyoto{35.0116, 135.7681}, kOtsuki{35.61, 138.94}, kHachioji{35.655, 139.34};

// Five trips through Miyagi, Tokyo, Kanagawa, Yamanashi and Kyoto, opened in the window.
void OpenTrips(TrackMapWindow& window, const QTemporaryDir& dir)
{
    // The spy is made before OpenPaths, so a LoadingFinished emitted during the call is not
    // missed. The five trips are dated 1998 to 2002.
    QSignalSpy finished(&window, &TrackMapWindow::LoadingFinished);
    window.OpenPaths({Write(dir.filePath("sendai.trc"), {kSendai, {38.27, 140.87}}, 1998),
                      Write(dir.filePath("shibuya-yokohama.trc"), {kShibuya, kYokohama}, 1999),
                      Write(dir.filePath("crossing.trc"), {kOtsuki, kHachioji}, 2000),
                      Write(dir.filePath("tokyo.trc"), {kShibuya, {35.69, 139.70}}, 2001),
                      Write(dir.filePath("kyoto.trc"), {kKyoto, {35.02, 135.77}}, 2002)});
    QVERIFY(finished.wait(20000));
}

}  // namespace

class VisitedPrefecturesTest : public QObject {
    Q_OBJECT
private slots:
    void coloursByCountAndAClickFiltersTheList();
    void aPrefectureTypedAsAPlaceKeepsTheTracksThroughIt();
};

void VisitedPrefecturesTest::coloursByCountAndAClickFiltersTheList()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    TrackMapWindow window;
    window.resize(1100, 700);
    OpenTrips(window, dir);
    window.ShowAndRaise();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // The item is in the 表示 menu, off until chosen.
    QAction* item = nullptr;
    // Every top-level menu is searched for the exact item text, including the &P mnemonic. If the
    // text differs, item stays null and the next check fails.
    for (QAction* menu : window.menuBar()->actions())
        if (menu->menu())
            for (QAction* a : menu->menu()->actions())
                if (a->text() == QStringLiteral("訪れた都道府県(&P)"))
                    item = a;
    QVERIFY(item);
    QVERIFY(!item->isChecked());
    VisitedPrefectures* visited = window.Visited();
    item->setChecked(true);
    // The counts are ready only once Current() turns true, and the test waits up to 10 s for that.
    QTRY_VERIFY_WITH_TIMEOUT(visited->Current(), 10000);
    const struct {
        int code, tracks;
    } expected[] = {{4, 1}, {13, 3}, {14, 2}, {19, 1}, {26, 1}};
    int total = 0;
    for (const auto& e : expected) {
        QCOMPARE(visited->Counts()[e.code], e.tracks);
        total += e.tracks;
    }
    int all = 0;
    // Counts is indexed by code 1 to 47. Its sum equalling total shows that no other prefecture
    // was counted.
    for (int code = 1; code < 48; ++code)
        all += visited->Counts()[code];
    QCOMPARE(all, total);

    // A click in Kanagawa keeps its two tracks in the list; again, all five.
    const map::DevicePoint kanagawa = window.View()->Scene().ToDevice({35.45, 139.40});
    emit window.View()->Clicked(QPointF(kanagawa.x, kanagawa.y));
    // Filtered() holds the code of the clicked prefecture, and the list proxy shows only its two
    // tracks.
    QCOMPARE(visited->Filtered(), 14);
    QCOMPARE(window.Proxy()->rowCount(), 2);
    QVERIFY(window.statusBar()->currentMessage().contains(QStringLiteral("神奈川県")));
    // The screenshot is taken only when the variable is set, and only after the map layer reports
    // it is current.
    const QByteArray out = qgetenv("ZELM_PREFECTURES_SCREENSHOT");
    if (!out.isEmpty()) {
        QTRY_VERIFY_WITH_TIMEOUT(window.View()->LayerCurrent(), 10000);
        QVERIFY(window.grab().save(QString::fromLocal8Bit(out)));
    }
    // Clicking the same prefecture again toggles the filter off: Filtered() returns 0 and all five
    // rows come back.
    emit window.View()->Clicked(QPointF(kanagawa.x, kanagawa.y));
    QCOMPARE(visited->Filtered(), 0);
    QCOMPARE(window.Proxy()->rowCount(), 5);

    // Turned off while filtered, the list shows every track again.
    emit window.View()->Clicked(QPointF(kanagawa.x, kanagawa.y));
    QCOMPARE(window.Proxy()->rowCount(), 2);
    item->setChecked(false);
    QCOMPARE(window.Proxy()->rowCount(), 5);
}

void VisitedPrefecturesTest::aPrefectureTypedAsAPlaceKeepsTheTracksThroughIt()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    TrackMapWindow window;
    window.resize(1100, 700);
    OpenTrips(window, dir);
    // Wait() blocks until the offline outlines are loaded, because the dialog needs them to
    // resolve a typed name.
    const std::shared_ptr<const map::OfflineMap> outlines = OfflineMapStore::Wait();
    QVERIFY(outlines);

    // The file column is reduced to base names, sorted and joined with spaces, so row order does
    // not matter in the comparison.
    const auto listed = [&window] {
        QStringList names;
        for (int r = 0; r < window.Proxy()->rowCount(); ++r)
            names << window.Proxy()->index(r, TrackListModel::File).data().toString().section(QLatin1Char('/'), -1);
        names.sort();
        return names.join(' ');
    };
    const struct {
        QString typed;
        int code;  // 0: refused
        QString listed;
    } cases[] = {
        // The crossing's line from Otsuki to Hachioji cuts the northern tip of Kanagawa.
        {QStringLiteral("神奈川県"), 14, QStringLiteral("crossing.trc shibuya-yokohama.trc")},
        {QStringLiteral("東京"), 13, QStringLiteral("crossing.trc shibuya-yokohama.trc tokyo.trc")},
        {QStringLiteral("　山梨 "), 19, QStringLiteral("crossing.trc")},  // an ideographic space typed before
        {QStringLiteral("京都"), 26, QStringLiteral("kyoto.trc")},
        {QStringLiteral("北海道"), 1, QString()},
        {QStringLiteral("仙台"), 0, QString()},  // a city is no prefecture: refused, kept, said why
    };
    for (const auto& c : cases) {
        // A fresh dialog is made for each case, so no typed text or choice carries over from the
        // case before.
        PlaceDialog dialog(&window, 100, outlines);
        dialog.Place()->setText(c.typed);
        dialog.TryAccept();
        // A refused name leaves no choice, keeps the typed text as it was, and shows a non-empty
        // problem message.
        if (c.code == 0) {
            QVERIFY(!dialog.ChosenPrefecture() && !dialog.Chosen());
            QCOMPARE(dialog.Place()->text(), c.typed);
            QVERIFY(!dialog.Problem()->text().isEmpty());
            continue;
        }
        QVERIFY2(dialog.ChosenPrefecture(), qPrintable(c.typed));
        QCOMPARE(dialog.ChosenPrefecture()->code, c.code);
        // The spy is made before SearchPrefecture, so a SearchDone emitted during the call is
        // caught. 北海道 resolves to code 1, and its search lists no tracks.
        QSignalSpy done(window.Search(), &TrackSearchController::SearchDone);
        window.Search()->SearchPrefecture(dialog.ChosenPrefecture()->code, dialog.ChosenPrefecture()->name);
        QVERIFY(done.wait(10000));
        QCOMPARE(listed(), c.listed);
        // The chip names the chosen prefecture followed by を通る.
        QVERIFY2(window.Search()->Chip()->text().contains(dialog.ChosenPrefecture()->name + QStringLiteral("を通る")),
                 qPrintable(window.Search()->Chip()->text()));
    }
    // Without the outlines read, a name is no place.
    PlaceDialog without(&window, 100, nullptr);
    without.Place()->setText(QStringLiteral("宮城県"));
    without.TryAccept();
    QVERIFY(!without.ChosenPrefecture() && !without.Problem()->text().isEmpty());
}

int main(int argc, char** argv)
{
    // The platform plugin is picked when QApplication is constructed, so the variable has to be
    // set before that.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The run choices are set before any TrackMapWindow is built by the test slots.
    TrackMapWindow::SetRunChoices({QStringLiteral("offline"), false});
    VisitedPrefecturesTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "visited_prefectures_test.moc"
