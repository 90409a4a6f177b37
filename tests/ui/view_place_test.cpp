// The map stays where the user left it: loading more tracks, undoing, editing and changing a
// datum never move a view the user has moved; only the first load and the fitting commands do.
#include <QApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUndoStack>
#include <QtTest>

#include <cmath>
#include <functional>
#include <numbers>

#include "tests/support/trc_fixture.h"
#include "ui/edit/track_editor.h"
#include "ui/map/track_map_view.h"
#include "ui/map/track_map_window.h"
#include "ui/panels/track_list_panel.h"
#include "ui/tracks/track_store.h"

using namespace zelm;
using namespace zelm::ui;

namespace {

// A loop of `points` records around (lat, lon), written into dir as `file`.
std::string WriteLoop(const QTemporaryDir& dir, const QString& file, double lat, double lon, int points = 200)
{
    // The header count is cast to 16 bits, so the value of points has to fit in a std::uint16_t
    // for the count to match the records written.
    test::TrackBytes bytes;
    bytes.Name("LOOP").Count(static_cast<std::uint16_t>(points));
    for (int i = 0; i < points; ++i) {
        // The angle a makes one full turn over the records. Latitude follows sin(a) within ±0.004°
        // and longitude follows sin(2a) within ±0.006°, which gives a small figure eight. With 200
        // points, i=50 gives a=π/2, so that record sits at lat+0.004 and lon+0.
        const double a = 2 * std::numbers::pi * i / points;
        bytes.PointAt(lat + 0.004 * std::sin(a), lon + 0.006 * std::sin(2 * a));
    }
    const QString path = dir.filePath(file);
    QFile out(path);
    const QByteArray data = QByteArray::fromStdString(bytes.Bytes());
    // A failed or short write aborts the whole run here, rather than showing up later as a load
    // that never finishes.
    if (!out.open(QIODevice::WriteOnly) || out.write(data) != data.size())
        qFatal("cannot write %s", qPrintable(path));
    return path.toStdString();
}

// The spy is made before OpenPaths, so a LoadingFinished emitted during the call is still caught.
// The function returns false if no signal arrives within 20 s.
bool Load(TrackMapWindow& map, std::vector<std::string> paths)
{
    QSignalSpy finished(&map, &TrackMapWindow::LoadingFinished);
    map.OpenPaths(std::move(paths));
    return finished.wait(20000);
}

using Action = std::function<void(TrackMapWindow&, const QTemporaryDir&)>;

}  // namespace

// QTest::addColumn<Action> and QFETCH can only hold the std::function in test data once it is
// registered here.
Q_DECLARE_METATYPE(Action)

class ViewPlaceTest : public QObject {
    Q_OBJECT
private slots:
    void aMovedViewStaysWhereTheUserLeftIt_data();
    void aMovedViewStaysWhereTheUserLeftIt();
    void theFirstLoadFitsEveryTrack();
};

// Each row is one action, run after the view has been zoomed and panned by hand. The test then
// requires the same scale and centre as before.
void ViewPlaceTest::aMovedViewStaysWhereTheUserLeftIt_data()
{
    QTest::addColumn<Action>("action");
    QTest::newRow("another file read (読込)") << Action([](TrackMapWindow& map, const QTemporaryDir& dir) {
        QVERIFY(Load(map, {WriteLoop(dir, QStringLiteral("far.trc"), 43.06, 141.35)}));
    });
    QTest::newRow("a removed track brought back (Ctrl+Z)") << Action([](TrackMapWindow& map, const QTemporaryDir&) {
        // At(1) is the second loaded track. Removing it and undoing must bring the store back to
        // two tracks.
        map.ListPanel()->SelectId(map.Store()->At(1).id);
        map.RemoveSelected();
        map.Undo()->undo();
        QCOMPARE(map.Store()->Count(), std::size_t{2});
    });
    QTest::newRow("a split, undone and redone") << Action([](TrackMapWindow& map, const QTemporaryDir&) {
        // Picking record 100 of the 200-record loop splits the first track in two, which leaves
        // three tracks in the store.
        map.Editor()->SetPicked(PickedRange{map.Store()->At(0).id, 100, 100, 100});
        map.Editor()->SplitAtPicked();
        QCOMPARE(map.Store()->Count(), std::size_t{3});
        map.Undo()->undo();
        map.Undo()->redo();
    });
    QTest::newRow("a join, undone") << Action([](TrackMapWindow& map, const QTemporaryDir&) {
        map.Editor()->Join({map.Store()->At(0).id, map.Store()->At(1).id});
        map.Undo()->undo();
    });
    QTest::newRow("the datum of every track") << Action([](TrackMapWindow& map, const QTemporaryDir&) {
        // WaitForConversions blocks until the datum conversions end, so any view change they cause
        // has already happened when the view is compared.
        map.SetTrackDatum({map.Store()->At(0).id, map.Store()->At(1).id}, geo::Datum::Tokyo);
        map.Store()->WaitForConversions();
    });
    QTest::newRow("the datum of new tracks") << Action([](TrackMapWindow& map, const QTemporaryDir&) {
        map.SetNewTrackDatum(geo::Datum::Tokyo, false);
        map.Store()->WaitForConversions();
    });
}

void ViewPlaceTest::aMovedViewStaysWhereTheUserLeftIt()
{
    QFETCH(Action, action);
    QTemporaryDir dir;
    TrackMapWindow map;
    map.resize(900, 640);
    map.ShowAndRaise();
    // The view has to be exposed before width() and height() give the real size that middle is
    // computed from.
    QVERIFY(QTest::qWaitForWindowExposed(&map));
    // Sendai and, 300 km off, Tokyo: the fit of both is far wider than either.
    QVERIFY(Load(map, {WriteLoop(dir, QStringLiteral("sendai.trc"), 38.26, 140.87),
                       WriteLoop(dir, QStringLiteral("tokyo.trc"), 35.68, 139.77)}));
    QCOMPARE(map.Store()->Count(), std::size_t{2});
    TrackMapView* view = map.View();
    // The view is zoomed to 16 about its own centre and then panned by (25, −40). This counts as a
    // user move, which IsFitted() must then report as false.
    const QPointF middle(view->width() / 2.0, view->height() / 2.0);
    view->ZoomAbout(middle, 16);
    view->PanBy(25, -40);
    const map::MapView before = view->Scene().View();
    QVERIFY(!before.IsFitted());

    action(map, dir);
    // Queued work posted by the action, such as a refit after a load, gets to run before the view
    // is measured.
    QCoreApplication::processEvents();

    const map::MapView after = view->Scene().View();
    // Scale is compared as a ratio within 1e-9, so the check does not depend on its magnitude. The
    // centre is compared in absolute terms within 1e-6, in the metres the message names.
    QVERIFY2(std::abs(after.Scale() / before.Scale() - 1) < 1e-9,
             qPrintable(QStringLiteral("scale %1 -> %2").arg(before.Scale()).arg(after.Scale())));
    QVERIFY2(std::abs(after.Centre().x - before.Centre().x) < 1e-6 && std::abs(after.Centre().y - before.Centre().y) < 1e-6,
             qPrintable(QStringLiteral("centre moved by %1, %2 m")
                            .arg(after.Centre().x - before.Centre().x)
                            .arg(after.Centre().y - before.Centre().y)));
    QVERIFY(!after.IsFitted());
}

void ViewPlaceTest::theFirstLoadFitsEveryTrack()
{
    QTemporaryDir dir;
    TrackMapWindow map;
    map.resize(900, 640);
    map.ShowAndRaise();
    QVERIFY(QTest::qWaitForWindowExposed(&map));
    QVERIFY(Load(map, {WriteLoop(dir, QStringLiteral("sendai.trc"), 38.26, 140.87)}));
    // one is the scale of the fit of the Sendai loop alone, which spans about 0.008° of latitude.
    const double one = map.View()->Scene().View().Scale();
    QVERIFY(map.View()->Scene().View().IsFitted());
    // Still fitted (never moved): a second file widens the fit to both.
    QVERIFY(Load(map, {WriteLoop(dir, QStringLiteral("tokyo.trc"), 35.68, 139.77)}));
    QVERIFY(map.View()->Scene().View().IsFitted());
    // Adding Tokyo widens the latitude span to about 2.6°, so the refit must shrink the scale more
    // than tenfold.
    QVERIFY(map.View()->Scene().View().Scale() < one / 10);
}

QTEST_MAIN(ViewPlaceTest)
#include "view_place_test.moc"
