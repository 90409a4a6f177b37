// The map window's search: the search tool clicked and dragged on the map, a range of dates, the
// list and the map left with the matching tracks, the chip that takes the search away, tracks
// loaded while a search is set, and `zelm --near=...`'s choice.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QSpinBox>
#include <QTimer>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

#include <cmath>
#include <functional>
#include <set>
#include <string>

#include "tests/support/trc_fixture.h"
#include "ui/command_line.h"
#include "ui/map/search_dialogs.h"
#include "ui/map/track_map_view.h"
#include "ui/map/track_map_window.h"
#include "ui/map/track_search_controller.h"
#include "ui/tracks/track_list_model.h"
#include "ui/tracks/track_store.h"

using namespace zelm;
using namespace zelm::ui;

namespace {

// Sendai station.
constexpr double kLat = 38.2601, kLon = 140.8824;

std::string Write(const QString& path, const test::TrackBytes& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    const std::string native = QFile::encodeName(path).toStdString();
    if (!test::WriteTrackFile(native, bytes.Bytes()))
        qFatal("cannot write %s", qPrintable(path));
    return native;
}

// A straight walk from one place to another in `points` points, on a day of October 2026.
test::TrackBytes Walk(const char* name, int day, double lat0, double lon0, double lat1, double lon1, int points = 50)
{
    test::TrackBytes bytes;
    bytes.Name(name).DateTime(2026, 10, day, 9, 0, 0);
    for (int i = 0; i < points; ++i) {
        const double t = points == 1 ? 0 : static_cast<double>(i) / (points - 1);
        bytes.PointAt(lat0 + t * (lat1 - lat0), lon0 + t * (lon1 - lon0));
    }
    return bytes.CountRecords();
}

// Waits until the search asked for last has landed in the list and the map (it is worked out on
// the store's pool).
void Settle(const TrackMapWindow& map)
{
    QElapsedTimer clock;
    clock.start();
    while (map.Search()->Busy() && clock.elapsed() < 20000)
        QTest::qWait(5);
    QVERIFY(!map.Search()->Busy());
}

std::set<QString> ListedNames(const TrackMapWindow& map)
{
    Settle(map);
    std::set<QString> names;
    for (int r = 0; r < map.Proxy()->rowCount(); ++r)
        names.insert(map.Proxy()->index(r, TrackListModel::Name).data().toString());
    return names;
}

std::set<QString> DrawnNames(const TrackMapWindow& map)
{
    Settle(map);
    std::set<QString> names;
    for (const map::MapTrack& t : map.View()->Scene().Tracks()) {
        const TrackRow* row = map.Store()->Find(t.id);
        if (!t.hidden && row != nullptr)
            names.insert(row->name);
    }
    return names;
}

QPoint PointOf(const TrackMapView& view, double lat, double lon)
{
    const map::DevicePoint d = view.Scene().ToDevice({lat, lon});
    return {static_cast<int>(std::lround(d.x)), static_cast<int>(std::lround(d.y))};
}

}  // namespace

class TrackSearchTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void clickingAPlaceLeavesTheTracksThatPassNearIt();
    void draggingABoxAndARangeOfDates();
    void tracksLoadedLaterMeetTheSearch();
    void theCommandLineTakesAPlace();
    void aPlaceIsTypedAndARefusalKeepsWhatWasTyped();
    void datesAreTypedAndStartAtTheTracksOwn();
    void theStatusBarShowsThePointersPosition();
    void screenshot();

private:
    void Load(std::vector<std::string> paths);

    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<TrackMapWindow> map_;
};

void TrackSearchTest::init()
{
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    map_ = std::make_unique<TrackMapWindow>();
    map_->resize(1100, 700);
    // Through the station; across it with points 2 km apart; 1 km north; far to the east, later.
    Write(dir_->filePath("logs/through.trc"), Walk("through", 3, kLat - 0.005, kLon - 0.005, kLat + 0.005, kLon + 0.005));
    Write(dir_->filePath("logs/across.trc"), Walk("across", 4, kLat, kLon - 0.0115, kLat, kLon + 0.0115, 2));
    Write(dir_->filePath("logs/north.trc"), Walk("north", 5, kLat + 0.009, kLon - 0.01, kLat + 0.009, kLon + 0.01));
    Write(dir_->filePath("logs/east.trc"), Walk("east", 20, kLat, kLon + 0.03, kLat + 0.01, kLon + 0.04));
    Load({QFile::encodeName(dir_->filePath("logs")).toStdString()});
    map_->show();
    QVERIFY(QTest::qWaitForWindowExposed(map_.get()));
    map_->View()->FitAll();
}

void TrackSearchTest::cleanup()
{
    map_.reset();
    dir_.reset();
}

void TrackSearchTest::Load(std::vector<std::string> paths)
{
    QSignalSpy finished(map_.get(), &TrackMapWindow::LoadingFinished);
    map_->OpenPaths(std::move(paths));
    QVERIFY(finished.wait(20000));
}

void TrackSearchTest::clickingAPlaceLeavesTheTracksThatPassNearIt()
{
    const std::set<QString> all{"across", "east", "north", "through"};
    QCOMPARE(ListedNames(*map_), all);
    TrackSearchController* search = map_->Search();
    QVERIFY(!search->Chip()->isVisible());

    search->ToolAction()->trigger();
    QCOMPARE(std::string(map_->View()->Tool().Name()), std::string("search"));
    search->SetRadius(100);
    QTest::mouseClick(map_->View(), Qt::LeftButton, Qt::NoModifier, PointOf(*map_->View(), kLat, kLon));
    // The click lands within a pixel of the place: a few metres at this scale.
    QVERIFY(search->Search().near.has_value());
    QVERIFY(std::abs(search->Search().near->place.latitude - kLat) < 0.001);
    const std::set<QString> near{"across", "through"};
    QCOMPARE(ListedNames(*map_), near);
    QCOMPARE(DrawnNames(*map_), near);
    QVERIFY(search->Chip()->isVisible());
    QVERIFY2(search->Chip()->text().contains(QStringLiteral("100 m 以内")), qPrintable(search->Chip()->text()));
    QVERIFY2(map_->statusBar()->currentMessage().contains(QStringLiteral("4 本のうち 2 本")),
             qPrintable(map_->statusBar()->currentMessage()));

    // A wider radius reaches the walk 1 km north.
    search->SetRadius(1000);
    QCOMPARE(ListedNames(*map_), (std::set<QString>{"across", "north", "through"}));

    // The chip takes the search away: everything is back, the user's check boxes as they were.
    QTest::mouseClick(search->Chip(), Qt::LeftButton);
    QVERIFY(!search->Search().Any());
    QVERIFY(!search->Chip()->isVisible());
    QCOMPARE(ListedNames(*map_), all);
    QCOMPARE(DrawnNames(*map_), all);
    for (const TrackRow& row : map_->Store()->Rows())
        QVERIFY(row.shown);
}

void TrackSearchTest::draggingABoxAndARangeOfDates()
{
    TrackSearchController* search = map_->Search();
    search->ToolAction()->trigger();
    // A box around the east walk's start only.
    const QPoint from = PointOf(*map_->View(), kLat + 0.002, kLon + 0.028);
    const QPoint to = PointOf(*map_->View(), kLat - 0.002, kLon + 0.032);
    QTest::mousePress(map_->View(), Qt::LeftButton, Qt::NoModifier, from);
    QTest::mouseMove(map_->View(), (from + to) / 2);
    QTest::mouseMove(map_->View(), to);
    QTest::mouseRelease(map_->View(), Qt::LeftButton, Qt::NoModifier, to);
    QVERIFY(search->Search().within.has_value());
    QVERIFY(!search->Search().near.has_value());
    QCOMPARE(ListedNames(*map_), (std::set<QString>{"east"}));

    // Dates alone: the first days of October, edges included.
    TrackSearch dates;
    dates.since = 20261003;
    dates.until = 20261004;
    search->SetSearch(dates);
    QCOMPARE(ListedNames(*map_), (std::set<QString>{"across", "through"}));
    QVERIFY2(search->Chip()->text().contains(QStringLiteral("2026-10-03 – 2026-10-04")), qPrintable(search->Chip()->text()));
    // The text filter above the list still applies on top.
    map_->Filter()->setText(QStringLiteral("thr"));
    QTRY_COMPARE(ListedNames(*map_), (std::set<QString>{"through"}));
}

void TrackSearchTest::tracksLoadedLaterMeetTheSearch()
{
    TrackSearch near;
    near.near = catalogue::NearPlace{{kLat, kLon}, 100};
    map_->Search()->SetSearch(near);
    QCOMPARE(ListedNames(*map_), (std::set<QString>{"across", "through"}));
    Load({Write(dir_->filePath("more/back.trc"), Walk("back", 6, kLat + 0.0005, kLon, kLat + 0.004, kLon)),
          Write(dir_->filePath("more/away.trc"), Walk("away", 6, kLat + 0.1, kLon, kLat + 0.2, kLon))});
    QCOMPARE(ListedNames(*map_), (std::set<QString>{"across", "back", "through"}));
    QCOMPARE(DrawnNames(*map_), (std::set<QString>{"across", "back", "through"}));
    // The one that came and does not match is hidden, and said to be: in the status bar and on
    // the chip, which counts what the search hides.
    QVERIFY2(map_->statusBar()->currentMessage().contains(QStringLiteral("新しい 1 本は検索に合わない")),
             qPrintable(map_->statusBar()->currentMessage()));
    QVERIFY2(map_->Search()->Chip()->text().contains(QStringLiteral("3 本（3 本は隠れています）")),
             qPrintable(map_->Search()->Chip()->text()));
}

void TrackSearchTest::theCommandLineTakesAPlace()
{
    const CommandLine line = CommandLine::Parse({"--near=38.2601,140.8824,250", "logs"});
    QCOMPARE(int(line.action), int(CommandLine::Action::Run));
    QVERIFY(line.near.has_value());
    QCOMPARE((*line.near)[2], 250.0);
    QCOMPARE(line.files, std::vector<std::string>{"logs"});
    QCOMPARE((*CommandLine::Parse({"--near=38.2601,140.8824"}).near)[2], 100.0);
    for (const char* bad : {"--near=38.26", "--near=95,140", "--near=38,140,-1", "--near=38,140,1,2", "--near=a,b"})
        QCOMPARE(int(CommandLine::Parse({bad}).action), int(CommandLine::Action::UsageError));

    // As main() hands it on: a map window opened in this run starts with the search set.
    TrackSearch near;
    near.near = catalogue::NearPlace{{kLat, kLon}, 250};
    TrackMapWindow::SetRunSearch(near);
    TrackMapWindow opened;
    TrackMapWindow::SetRunSearch({});
    QVERIFY(opened.Search()->Search().near.has_value());
    QCOMPARE(opened.Search()->Search().near->metres, 250.0);
    QVERIFY(!opened.Search()->Chip()->isHidden());
}

// Runs `answer` on the dialog of type D the action opens, once it is shown.
template <typename D>
void AnswerDialog(QAction* action, std::function<void(D&)> answer)
{
    bool answered = false;
    QTimer::singleShot(0, [&] {
        D* dialog = qobject_cast<D*>(QApplication::activeModalWidget());
        QVERIFY(dialog != nullptr);
        answer(*dialog);
        answered = true;
        if (dialog->isVisible())
            dialog->reject();
    });
    action->trigger();
    QVERIFY(answered);
}

QAction* SearchAction(TrackMapWindow& map, const QString& prefix)
{
    for (QAction* menu : map.menuBar()->actions()) {
        if (!menu->text().startsWith(QStringLiteral("検索")))
            continue;
        for (QAction* a : menu->menu()->actions())
            if (a->text().startsWith(prefix))
                return a;
    }
    return nullptr;
}

void TrackSearchTest::aPlaceIsTypedAndARefusalKeepsWhatWasTyped()
{
    QAction* typePlace = SearchAction(*map_, QStringLiteral("場所を入力"));
    QVERIFY(typePlace != nullptr);
    const struct {
        QString typed;
        std::set<QString> listed;
    } places[] = {
        // The station in the listing's notation (38°15'36.4" N, 140°52'56.6" E), at 100 m.
        {QStringLiteral("N  38, 15, 36.4     E 140, 52, 56.6"), {"across", "through"}},
        // In decimal degrees, full-width as an input method types them, the radius reaching north.
        {QStringLiteral("３８．２６０１，１４０．８８２４，１０００"), {"across", "north", "through"}},
        {QStringLiteral("北緯38度15分36.4秒 東経140度52分56.6秒"), {"across", "through"}},
    };
    for (const auto& p : places) {
        AnswerDialog<PlaceDialog>(typePlace, [&](PlaceDialog& dialog) {
            dialog.Radius()->setValue(100);
            dialog.Place()->setText(p.typed);
            dialog.TryAccept();
            QVERIFY2(!dialog.isVisible(), qPrintable(dialog.Problem()->text()));
        });
        QCOMPARE(ListedNames(*map_), p.listed);
        QVERIFY(std::abs(map_->Search()->Search().near->place.latitude - kLat) < 0.0001);
    }
    // The map went to the place, at the scale it had.
    const QPoint at = PointOf(*map_->View(), kLat, kLon);
    QVERIFY(std::abs(at.x() - map_->View()->width() / 2) <= 1 && std::abs(at.y() - map_->View()->height() / 2) <= 1);

    // A place that cannot be read: the dialog stays, with what was typed and why.
    AnswerDialog<PlaceDialog>(typePlace, [&](PlaceDialog& dialog) {
        dialog.Place()->setText(QStringLiteral("N 38, 75 E 140"));
        dialog.TryAccept();
        QVERIFY(dialog.isVisible());
        QCOMPARE(dialog.Place()->text(), QStringLiteral("N 38, 75 E 140"));
        QVERIFY(dialog.Problem()->isVisibleTo(&dialog));
        QVERIFY(dialog.Problem()->text().contains(QStringLiteral("60 未満")));
    });
}

void TrackSearchTest::datesAreTypedAndStartAtTheTracksOwn()
{
    QAction* dates = SearchAction(*map_, QStringLiteral("日付の範囲"));
    QVERIFY(dates != nullptr);
    // Unset, each end starts at the tracks' own first and last days.
    AnswerDialog<DateRangeDialog>(dates, [&](DateRangeDialog& dialog) {
        QCOMPARE(dialog.Since()->text(), QStringLiteral("2026-10-03"));
        QCOMPARE(dialog.Until()->text(), QStringLiteral("2026-10-20"));
        QVERIFY(!dialog.UseSince()->isChecked() && !dialog.UseUntil()->isChecked());
        // Typing a month in one end sets that end from its first day.
        QTest::keyClicks(dialog.Since(), QStringLiteral("x"));
        dialog.Since()->clear();
        QTest::keyClicks(dialog.Since(), QStringLiteral("2026-10-5"));
        QVERIFY(dialog.UseSince()->isChecked());
        dialog.TryAccept();
        QVERIFY(!dialog.isVisible());
    });
    QCOMPARE(map_->Search()->Search().since, std::optional<int>(20261005));
    QVERIFY(!map_->Search()->Search().until);
    QCOMPARE(ListedNames(*map_), (std::set<QString>{"east", "north"}));
    // A year typed at the end takes its last day; one before the start is refused, kept, and said.
    AnswerDialog<DateRangeDialog>(dates, [&](DateRangeDialog& dialog) {
        QCOMPARE(dialog.Since()->text(), QStringLiteral("2026-10-05"));
        QTest::keyClicks(dialog.Until(), QStringLiteral("2025"));  // appended: 2026-10-202025
        dialog.TryAccept();
        QVERIFY(dialog.isVisible());
        QVERIFY(dialog.Problem()->text().contains(QStringLiteral("この日まで")));
        dialog.Until()->setText(QStringLiteral("2025"));
        dialog.TryAccept();
        QVERIFY(dialog.isVisible());
        QCOMPARE(dialog.Until()->text(), QStringLiteral("2025"));
        QVERIFY(dialog.Problem()->text().contains(QStringLiteral("より後")));
        dialog.Since()->setText(QStringLiteral("２０２６年１０月"));
        dialog.Until()->setText(QStringLiteral("2026/10/4"));
        dialog.TryAccept();
        QVERIFY(!dialog.isVisible());
    });
    QCOMPARE(map_->Search()->Search().since, std::optional<int>(20261001));
    QCOMPARE(map_->Search()->Search().until, std::optional<int>(20261004));
    QCOMPARE(ListedNames(*map_), (std::set<QString>{"across", "through"}));
}

void TrackSearchTest::theStatusBarShowsThePointersPosition()
{
    const QPoint at = PointOf(*map_->View(), kLat, kLon);
    QTest::mouseMove(map_->View(), at);
    QTRY_VERIFY(!map_->PointerPlace()->text().isEmpty());
    const QString text = map_->PointerPlace()->text();
    // Within a pixel of the station, in both notations.
    QVERIFY2(text.startsWith(QStringLiteral("N 38, 15, 3")) && text.contains(QStringLiteral("E 140, 52, 5")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("(38.260")) && text.contains(QStringLiteral(", 140.88")), qPrintable(text));
    // Away from every track too (the nearest point is said only near one).
    QTest::mouseMove(map_->View(), PointOf(*map_->View(), kLat - 0.004, kLon + 0.02));
    QTRY_VERIFY(map_->PointerPlace()->text() != text);
    QVERIFY(map_->PointerPlace()->text().contains(QStringLiteral("(38.25")));
}

void TrackSearchTest::screenshot()
{
    const QByteArray out = qgetenv("ZELM_SEARCH_SCREENSHOT");
    if (out.isEmpty())
        QSKIP("ZELM_SEARCH_SCREENSHOT not set");
    map_->Search()->SetRadius(250);
    map_->Search()->ToolAction()->trigger();
    QTest::mouseClick(map_->View(), Qt::LeftButton, Qt::NoModifier, PointOf(*map_->View(), kLat, kLon));
    QTRY_VERIFY_WITH_TIMEOUT(map_->View()->LayerCurrent(), 10000);
    QTest::qWait(200);
    QDir().mkpath(QFileInfo(QString::fromLocal8Bit(out)).path());
    QVERIFY(map_->grab().save(QString::fromLocal8Bit(out)));
}

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // No base map: no test asks a real tile server.
    zelm::ui::TrackMapWindow::SetRunChoices({QStringLiteral("none"), false});
    TrackSearchTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "track_search_test.moc"
