// Editing tracks in the map window: picking points by click, Shift+click and drag, the ruler,
// every edit undone and redone back to the same bytes, the clean-up view cutting a night on the
// desk out of a walk, and saving that keeps the original once.
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QUndoStack>
#include <QInputDialog>
#include <QProcess>
#include <QRegularExpression>
#include <QAbstractItemModel>
#include <QtTest>

#include <cmath>
#include <functional>
#include <numbers>
#include <string>

#include "geo/track_shape.h"
#include "tests/support/map_window_support.h"
#include "tests/support/trc_fixture.h"
#include "track/trc_writer.h"
#include "ui/edit/track_editor.h"
#include "ui/edit/split_every_dialog.h"
#include "ui/map/map_tool.h"
#include "ui/map/track_map_view.h"
#include "ui/map/track_map_window.h"
#include "ui/map/track_search_controller.h"
#include "ui/panels/cleanup_panel.h"
#include "ui/panels/track_list_panel.h"
#include "ui/tracks/track_list_model.h"
#include "catalogue/datum_memory.h"
#include "ui/tracks/track_store.h"

using namespace zelm;
using namespace zelm::ui;

using zelm::test::Load;
using zelm::test::Native;

namespace {

// Returns the whole file as bytes, or an empty string when it cannot be opened, so a missing file
// compares unequal to any non-empty track file rather than stopping the test.
std::string ReadAll(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll().toStdString();
}

// Metres to degrees of latitude, near enough for laying out fixtures.
constexpr double kDegreesPerMetre = 1.0 / 111'000;

// A walk of two legs with a night on the desk between them: 60 points east at 25 m apart, 120
// points within a few metres of where the first leg ended (the logger left on), then 60 points
// north. One point of the first leg is flung 3 km off. Every record's unused bytes and unused
// header bytes are set, so that a byte lost anywhere shows.
test::TrackBytes DeskNightWalk()
{
    // Holds 60 + 120 + 60 = 240 records, so the written file is 144 + 8 × 240 = 2064 bytes; the
    // save and split tests below derive their expected sizes from these counts.
    test::TrackBytes bytes;
    bytes.Name("WALK+DESK").DateTime(1998, 5, 3, 17, 20, 30);
    const double lat0 = 35.68, lon0 = 139.76;
    // A metre east spans more degrees than a metre north by 1 / cos(latitude); at 35.68° the
    // cosine is about 0.812, so one metre is about 1.11e-5 degrees of longitude.
    const double lonPerMetre = kDegreesPerMetre / std::cos(lat0 * std::numbers::pi / 180);
    double lat = lat0, lon = lon0;
    for (int i = 0; i < 60; ++i) {
        lon = lon0 + i * 25 * lonPerMetre;
        // Record 30 alone is lifted 3000 m north; its neighbours 29 and 31 stay on the line, so
        // the spike makes a 3 km gap on each side of it.
        bytes.PointAt(i == 30 ? lat0 + 3000 * kDegreesPerMetre : lat0, lon);
    }
    // lat is never changed after its start and lon holds the last leg-one value (59 × 25 = 1475 m
    // east), so the night circles the first leg's end point.
    for (int i = 0; i < 120; ++i) {
        const double a = i * 0.7;
        // A circle of 3 m radius, stepped by 0.7 radians per point, so consecutive night points
        // land at different places on the circle and none is an exact repeat of the one before.
        bytes.PointAt(lat + 3 * kDegreesPerMetre * std::sin(a), lon + 3 * lonPerMetre * std::cos(a));
    }
    // Starts at i = 1 so the third leg's first point is 25 m north of the night's centre rather
    // than on top of it.
    for (int i = 1; i <= 60; ++i)
        bytes.PointAt(lat + i * 25 * kDegreesPerMetre, lon);
    // Called after the last point so the header's count matches all 240 records.
    bytes.CountRecords();
    // Gives record i distinct bytes at its offsets +3 and +7 from 144 + 8 i; for example record 33
    // gets 0xA1 at +3 and 0x31 at +7, so a lost or shifted record shows in a byte comparison.
    for (std::size_t i = 0; i < bytes.RecordCount(); ++i) {
        bytes.Raw(144 + 8 * i + 3, std::string(1, static_cast<char>(0xA0 + i % 32)));
        bytes.Raw(144 + 8 * i + 7, std::string(1, static_cast<char>(0x30 + i % 16)));
    }
    // Seven header bytes at offset 100 that no edit sets; the save test compares exactly these
    // seven bytes before and after.
    bytes.Raw(100, "\x5a\xa5 kept");
    return bytes;
}

// A short straight line of `points` records north from (lat, lon).
test::TrackBytes Line(const char* name, int points, double lat, double lon)
{
    test::TrackBytes bytes;
    bytes.Name(name);
    // Points 40 m apart northward, far below the 1000 m gap used by the split tests, so such a
    // line is never cut by them.
    for (int i = 0; i < points; ++i)
        bytes.PointAt(lat + i * 40 * kDegreesPerMetre, lon);
    bytes.CountRecords();
    return bytes;
}

// Writes into the per-test temporary folder; qFatal stops the whole run, since no later check
// would mean anything without the file.
QString Write(const QTemporaryDir& dir, const char* name, const test::TrackBytes& bytes)
{
    const QString path = dir.filePath(QString::fromUtf8(name));
    if (!test::WriteTrackFile(Native(path), bytes.Bytes()))
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

// The track file bytes of every row, in the list's order.
std::vector<std::string> RowBytes(const TrackStore& store)
{
    // One entry per row in list order, so vectors from before and after an edit compare row
    // against row.
    std::vector<std::string> out;
    for (const TrackRow& row : store.Rows()) {
        const Result<std::string> bytes = track::TrcBytes(*row.track);
        // A track that cannot be written out becomes a readable "refused:" string, so the
        // comparison fails with its message instead of crashing on an empty result.
        out.push_back(bytes ? *bytes : "refused: " + bytes.Failure().message);
    }
    return out;
}

QPoint OnScreen(const TrackMapWindow& map, const TrackRow& row, std::uint32_t record)
{
    // Projects the record's stored place through the map's current scene, so it only matches what
    // is drawn while the view is not panned or zoomed between this call and the click.
    const map::DevicePoint d = map.View()->Scene().ToDevice((*row.geometry.places)[record]);
    // Rounds to the nearest whole pixel because mouse events take integer positions.
    return QPoint(static_cast<int>(std::lround(d.x)), static_cast<int>(std::lround(d.y)));
}

void Shoot(QWidget& widget, const char* name)
{
    // Pictures are only saved when this variable names a folder; otherwise the call does nothing,
    // so normal runs leave no files.
    const QByteArray out = qgetenv("ZELM_EDIT_SCREENSHOTS");
    if (out.isEmpty())
        return;
    QDir().mkpath(QString::fromLocal8Bit(out));
    // QVERIFY here returns only from this helper, so a failed save is reported but the calling
    // test still goes on.
    QVERIFY(widget.grab().save(QString::fromLocal8Bit(out) + QLatin1Char('/') + QLatin1String(name)));
}

}  // namespace

class TrackEditTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void everyEditUndoneAndRedoneGivesTheSameBytes_data();
    void everyEditUndoneAndRedoneGivesTheSameBytes();
    void editedTracksAreMarkedUntilSaved();
    void saveWritesTheEditAndKeepsTheOriginalOnce();
    void saveAsWritesATrackFileOrAnExport();
    void aFileChangedOnDiskIsNeverWrittenOverSilently_data();
    void aFileChangedOnDiskIsNeverWrittenOverSilently();
    void theDatumChosenForATrackFollowsItsSavedContent();
    void theQuestionOffersOverwriteSaveAsAndCancel();
    void joinPastTheFormatsLimitIsRefused();
    void renameRefusesWhatShiftJisCannotHold();
    void everyEditSaysWhatItDidAndTheSayingStays();
    void splitEveryNPointsAsksNRefusesWhatCannotCutAndIsOneUndoStep();
    void pointsToolPicksByClickShiftClickAndDrag();
    void rulerMeasuresTheGeodesicLineClicked();
    void cleanupViewCutsTheDeskNightOutOfAWalk();
    void cleanupViewTakesRepeatsByTheirPositionAlone();
    void cleanupViewGivesEachTracksStatisticsAsZelmListFindsThem();

private:
    // Recreated by init before every test, so each test writes its tracks into an empty folder and
    // the previous folder is removed with its old owner.
    std::unique_ptr<QTemporaryDir> dir_;
};

void TrackEditTest::init()
{
    dir_ = std::make_unique<QTemporaryDir>();
    // Both data and config roots point into the temporary folder, so anything the window
    // remembers, such as the datum memory read later, starts empty in each test and never touches
    // the user's own files.
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir_->filePath(QStringLiteral("data"))));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir_->filePath(QStringLiteral("config"))));
    // Set for every test; the one test that removes it to see the real question box gets it back
    // here even if it stops early.
    qputenv("ZELM_NO_MESSAGE_BOXES", "1");
    TrackMapWindow::SetRunChoices({QStringLiteral("none"), false});
}

using Edit = std::function<TrackEditor::Outcome(TrackMapWindow&)>;
// QFETCH needs the function type registered with Qt's meta-type system to carry it in a data
// column.
Q_DECLARE_METATYPE(Edit)

void TrackEditTest::everyEditUndoneAndRedoneGivesTheSameBytes_data()
{
    QTest::addColumn<Edit>("edit");
    QTest::addColumn<int>("rowsAfter");
    // Builds an action that picks records first to last of the first row; the editor's delete,
    // trim and split then act on that pick.
    const auto picked = [](std::uint32_t first, std::uint32_t last) {
        return [first, last](TrackMapWindow& map) {
            map.Editor()->SetPicked(PickedRange{map.Store()->At(0).id, first, first, last});
        };
    };
    QTest::newRow("delete points") << Edit([picked](TrackMapWindow& map) {
        picked(10, 19)(map);
        return map.Editor()->DeletePicked();
    }) << 2;
    QTest::newRow("keep only the picked points") << Edit([picked](TrackMapWindow& map) {
        // Keeps records 5 to 200 of 240, cutting both ends at once.
        picked(5, 200)(map);
        return map.Editor()->TrimToPicked();
    }) << 2;
    QTest::newRow("split at a point") << Edit([picked](TrackMapWindow& map) {
        // A pick of one record, 100, cuts the walk there, leaving two walk pieces plus the other
        // line: three rows.
        picked(100, 100)(map);
        return map.Editor()->SplitAtPicked();
    }) << 3;
    QTest::newRow("split at gaps") << Edit([](TrackMapWindow& map) {
        // The spike makes two gaps of about 3 km.
        return map.Editor()->SplitAtGaps({map.Store()->At(0).id}, 1000);
    }) << 4;
    QTest::newRow("split every 100 points") << Edit([](TrackMapWindow& map) {
        // 240 points: 100 + 100 + 40.
        return map.Editor()->SplitEvery({map.Store()->At(0).id}, 100);
    }) << 4;
    // Row 1 is given before row 0, so the joined bytes depend on the order of the ids given.
    QTest::newRow("join in the list's order") << Edit([](TrackMapWindow& map) {
        return map.Editor()->Join({map.Store()->At(1).id, map.Store()->At(0).id});
    }) << 1;
    QTest::newRow("reverse") << Edit([](TrackMapWindow& map) {
        return map.Editor()->Reverse({map.Store()->At(0).id, map.Store()->At(1).id});
    }) << 2;
    QTest::newRow("rename") << Edit([](TrackMapWindow& map) {
        // Nine characters of two bytes each in Shift JIS, within the name field's 20 bytes.
        return map.Editor()->Rename(map.Store()->At(0).id, QStringLiteral("夜の散歩"));
    }) << 2;
    QTest::newRow("clean-up rules") << Edit([](TrackMapWindow& map) {
        // The panel examines the picked rows when shown; the spy waits for that result before the
        // rules are applied to it.
        map.Store()->SetPicked({map.Store()->At(0).id});
        map.Cleanup()->show();
        QSignalSpy examined(map.Cleanup(), &CleanupPanel::Examined);
        // Waiting failed: returned as a failed outcome so the calling test prints this text.
        if (!examined.wait(10000))
            return TrackEditor::Outcome{QStringLiteral("never examined"), true};
        return map.Cleanup()->ApplyToPicked();
    }) << 2;
}

void TrackEditTest::everyEditUndoneAndRedoneGivesTheSameBytes()
{
    QFETCH(Edit, edit);
    QFETCH(int, rowsAfter);
    TrackMapWindow map;
    map.resize(900, 600);
    map.ShowAndRaise();
    QVERIFY(QTest::qWaitForWindowExposed(&map));
    const QString walk = Write(*dir_, "walk.trc", DeskNightWalk());
    const QString other = Write(*dir_, "other.trc", Line("OTHER", 30, 35.70, 139.70));
    Load(map, {walk, other});
    QCOMPARE(map.Store()->Count(), std::size_t{2});
    // Taken straight after loading, before any edit, as the bytes the undo must return to.
    const std::vector<std::string> original = RowBytes(*map.Store());
    // Read and written back untouched, each file is what it was, byte for byte.
    QCOMPARE(original[0], ReadAll(walk));
    QCOMPARE(original[1], ReadAll(other));

    // Every data row above performs exactly one edit, which the undo count of 1 below relies on.
    const TrackEditor::Outcome outcome = edit(map);
    QVERIFY2(!outcome.failed, qPrintable(outcome.text));
    // Edited tracks are converted for drawing in the background; waiting here keeps the row count
    // and the later geometry checks from seeing a half-finished store.
    map.Store()->WaitForConversions();
    QCOMPARE(static_cast<int>(map.Store()->Count()), rowsAfter);
    const std::vector<std::string> edited = RowBytes(*map.Store());
    // Proves the edit changed something, so matching bytes after undo show a real restore and not
    // a no-op.
    QVERIFY(edited != original);
    QCOMPARE(map.Undo()->count(), 1);

    map.Undo()->undo();
    map.Store()->WaitForConversions();
    QCOMPARE(RowBytes(*map.Store()), original);
    for (const TrackRow& row : map.Store()->Rows())
        QVERIFY2(!row.Edited(), qPrintable(row.name));
    QVERIFY(!map.isWindowModified());

    map.Undo()->redo();
    map.Store()->WaitForConversions();
    QCOMPARE(RowBytes(*map.Store()), edited);
    // The map draws what the store now holds: every row's line, with its new points.
    for (const TrackRow& row : map.Store()->Rows()) {
        QVERIFY(row.geometry.places);
        QCOMPARE(row.geometry.places->size(), row.track->records.size());
    }
    QCOMPARE(map.View()->Scene().Tracks().size(), map.Store()->Count());
}

void TrackEditTest::editedTracksAreMarkedUntilSaved()
{
    TrackMapWindow map;
    Load(map, {Write(*dir_, "walk.trc", DeskNightWalk())});
    const std::uint64_t id = map.Store()->At(0).id;
    const QModelIndex name = map.Model()->index(0, TrackListModel::Name);
    QCOMPARE(name.data().toString(), QStringLiteral("WALK+DESK"));
    QVERIFY(!map.isWindowModified());
    // Reverse is used because it changes bytes without changing the count or name, leaving only
    // the edited mark as the difference.
    QVERIFY(!map.Editor()->Reverse({id}).failed);
    QCOMPARE(name.data().toString(), QStringLiteral("WALK+DESK*"));
    QVERIFY(map.isWindowModified());
    // The title carries Qt's "[*]" placeholder, which the window system shows as a mark only while
    // the window is modified.
    QVERIFY(map.windowTitle().contains(QStringLiteral("[*]")));
    QVERIFY(map.HasUnsavedEdits());
    // Closing the program asks; with no one to answer, nothing is lost.
    QVERIFY(!map.ConfirmDiscardEdits());

    QSignalSpy saved(&map, &TrackMapWindow::SaveFinished);
    map.SaveEdited();
    QVERIFY(saved.wait(10000));
    // Argument 1 of SaveFinished is true when the save did not succeed; false here means the walk
    // was written.
    QCOMPARE(saved.first().at(1).toBool(), false);
    QCOMPARE(name.data().toString(), QStringLiteral("WALK+DESK"));
    QVERIFY(!map.isWindowModified());
    // Undone past the save, the track differs from its file again.
    map.Undo()->undo();
    QVERIFY(map.Store()->At(0).Edited());
    QVERIFY(map.isWindowModified());
}

void TrackEditTest::saveWritesTheEditAndKeepsTheOriginalOnce()
{
    TrackMapWindow map;
    const QString walk = Write(*dir_, "walk.trc", DeskNightWalk());
    const std::string original = ReadAll(walk);
    Load(map, {walk});
    const std::uint64_t id = map.Store()->At(0).id;
    // Records 0 to 9 of the first row; deleting them removes ten records of 8 bytes.
    map.Editor()->SetPicked(PickedRange{id, 0, 0, 9});
    QVERIFY(!map.Editor()->DeletePicked().failed);

    QSignalSpy saved(&map, &TrackMapWindow::SaveFinished);
    map.SaveEdited();
    QVERIFY(saved.wait(10000));
    QVERIFY2(!saved.last().at(1).toBool(), qPrintable(saved.last().at(0).toString()));
    // The first save moves the file aside as walk.orig.trc and reports that name in its message.
    QVERIFY2(saved.last().at(0).toString().contains(QStringLiteral("walk.orig.trc")), qPrintable(saved.last().at(0).toString()));
    const QString kept = dir_->filePath(QStringLiteral("walk.orig.trc"));
    QCOMPARE(ReadAll(kept), original);
    const std::string first = ReadAll(walk);
    QCOMPARE(first, *track::TrcBytes(*map.Store()->At(0).track));
    // 2064 − 80 = 1984 bytes: only the ten deleted records are gone, the header keeps its size.
    QCOMPARE(first.size(), original.size() - 10 * 8);
    // The header's bytes the edit did not touch are still there.
    QCOMPARE(first.substr(100, 7), original.substr(100, 7));

    // A second save replaces the file and leaves the original as it was.
    map.Editor()->SetPicked(PickedRange{id, 0, 0, 9});
    QVERIFY(!map.Editor()->DeletePicked().failed);
    map.SaveEdited();
    QVERIFY(saved.wait(10000));
    // The second save must not create or mention another original, since one already exists.
    QVERIFY(!saved.last().at(0).toString().contains(QStringLiteral("orig")));
    QCOMPARE(ReadAll(kept), original);
    // Twenty records deleted over the two saves: 2064 − 160 = 1904 bytes.
    QCOMPARE(ReadAll(walk).size(), original.size() - 20 * 8);
    // No temporary file is left beside them.
    QCOMPARE(QDir(dir_->path()).entryList(QDir::Files).size(), 2);

    // The row says where its original went, and opens it as a track of its own.
    QVERIFY(map.Model()->index(0, TrackListModel::File).data(Qt::ToolTipRole).toString().contains(QStringLiteral("walk.orig.trc")));
    map.OpenOriginals({id});
    QTRY_COMPARE(map.Store()->Count(), std::size_t{2});
    QVERIFY(map.Store()->At(1).file.endsWith(QStringLiteral("walk.orig.trc")));
    // The original keeps all 240 points and the saved walk 220, so they differ by exactly the 20
    // deleted.
    QCOMPARE(map.Store()->At(1).points, map.Store()->At(0).points + 20);
}

void TrackEditTest::saveAsWritesATrackFileOrAnExport()
{
    TrackMapWindow map;
    const QString walk = Write(*dir_, "walk.trc", DeskNightWalk());
    const std::string original = ReadAll(walk);
    Load(map, {walk});
    const std::uint64_t id = map.Store()->At(0).id;
    QVERIFY(!map.Editor()->Reverse({id}).failed);
    QSignalSpy saved(&map, &TrackMapWindow::SaveFinished);

    const QString gpx = dir_->filePath(QStringLiteral("walk.gpx"));
    map.SaveTrackAs(id, gpx);
    QVERIFY(saved.wait(10000));
    QVERIFY(ReadAll(gpx).find("<trkpt") != std::string::npos);
    // Writing a GPX export does not make it the row's file, so the row stays marked as edited.
    QVERIFY2(map.Store()->At(0).Edited(), "an export is not the track's file");

    const QString copy = dir_->filePath(QStringLiteral("reversed.trc"));
    map.SaveTrackAs(id, copy);
    QVERIFY(saved.wait(10000));
    // A track-format "save as" writes the same bytes the store holds and adopts the new path,
    // which clears the mark.
    QCOMPARE(ReadAll(copy), *track::TrcBytes(*map.Store()->At(0).track));
    QVERIFY(!map.Store()->At(0).Edited());
    QVERIFY(map.Store()->At(0).file.endsWith(QStringLiteral("reversed.trc")));
    QCOMPARE(ReadAll(walk), original);  // the file it came from is untouched
}

using Change = std::function<void(const QString& path)>;
Q_DECLARE_METATYPE(Change)
using Choice = TrackMapWindow::SaveConflictChoice;
Q_DECLARE_METATYPE(TrackMapWindow::SaveConflictChoice)

void TrackEditTest::aFileChangedOnDiskIsNeverWrittenOverSilently_data()
{
    QTest::addColumn<Change>("change");
    QTest::addColumn<Choice>("choice");
    QTest::addColumn<bool>("written");
    // Removes and rewrites the file so both its content and its on-disk identity differ from what
    // was loaded.
    const Change replaced = [](const QString& path) {
        QFile::remove(path);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("another program's bytes") > 0);
    };
    QTest::newRow("replaced, cancelled") << replaced << Choice::Cancel << false;
    QTest::newRow("replaced, overwritten") << replaced << Choice::Overwrite << true;
    QTest::newRow("removed, cancelled") << Change([](const QString& path) { QFile::remove(path); }) << Choice::Cancel << false;
    // A folder at the track's path makes any overwrite impossible; the user is still asked once
    // and the save ends without writing.
    QTest::newRow("a folder there, overwrite refused by the system")
        << Change([](const QString& path) {
               QFile::remove(path);
               QDir().mkdir(path);
           })
        << Choice::Cancel << false;
}

void TrackEditTest::aFileChangedOnDiskIsNeverWrittenOverSilently()
{
    QFETCH(Change, change);
    QFETCH(Choice, choice);
    QFETCH(bool, written);
    TrackMapWindow map;
    const QString walk = Write(*dir_, "walk.trc", DeskNightWalk());
    Load(map, {walk});
    const std::uint64_t id = map.Store()->At(0).id;
    QVERIFY(!map.Editor()->Reverse({id}).failed);
    // Applied after loading and editing, so the window only finds out about it when it tries to
    // save.
    change(walk);
    // The bytes that are on disk at save time, or empty when the change left no regular file; the
    // cancelled cases must leave these exact bytes in place.
    const QByteArray before = QFileInfo(walk).isFile() ? [&] { QFile f(walk); f.open(QIODevice::ReadOnly); return f.readAll(); }() : QByteArray();

    QStringList asked;
    // Replaces the question box with a function that records each question asked and returns the
    // row's choice without a user.
    map.SetConflictChooser([&](const QString& file, const QString& why) {
        asked << file + QStringLiteral(": ") + why;
        return choice;
    });
    QSignalSpy saved(&map, &TrackMapWindow::SaveFinished);
    map.SaveEdited();
    QVERIFY(saved.wait(10000));
    // One question per save of one changed file, whatever the answer.
    QCOMPARE(asked.size(), 1);
    QVERIFY2(asked.front().contains(QStringLiteral("walk.trc")), qPrintable(asked.front()));
    if (!written) {
        // A cancelled save reports failure so nobody reads it as done.
        QVERIFY2(saved.last().at(1).toBool(), "a save that wrote nothing is not reported as done");
        QVERIFY2(saved.last().at(0).toString().contains(QStringLiteral("保存しませんでした")), qPrintable(saved.last().at(0).toString()));
        QVERIFY(map.Store()->At(0).Edited());
        if (QFileInfo(walk).isFile())
            QCOMPARE(QByteArray::fromStdString(ReadAll(walk)), before);
        // Nothing was written, so no original was moved aside either.
        QVERIFY(!QFile::exists(dir_->filePath(QStringLiteral("walk.orig.trc"))));
        return;
    }
    // Overwritten when the user says so: what the other program wrote is kept as the original.
    QCOMPARE(saved.size(), 1);
    QVERIFY2(!saved.last().at(1).toBool(), qPrintable(saved.last().at(0).toString()));
    QCOMPARE(ReadAll(walk), *track::TrcBytes(*map.Store()->At(0).track));
    // On overwrite, the bytes the other program left are the ones kept as walk.orig.trc, not the
    // bytes loaded earlier.
    QCOMPARE(QByteArray::fromStdString(ReadAll(dir_->filePath(QStringLiteral("walk.orig.trc")))), before);
    QVERIFY(!map.Store()->At(0).Edited());
    QCOMPARE(asked.size(), 1);
    // The next save goes over the file this one wrote without a question.
    QVERIFY(!map.Editor()->Reverse({id}).failed);
    map.SaveEdited();
    QVERIFY(saved.wait(10000));
    QVERIFY2(!saved.last().at(1).toBool(), qPrintable(saved.last().at(0).toString()));
    // Still one question: after this overwrite the file on disk is the one the window itself
    // wrote, so nothing is asked.
    QCOMPARE(asked.size(), 1);
}

void TrackEditTest::theQuestionOffersOverwriteSaveAsAndCancel()
{
    // The window's own question, answered as a user would: 中止 writes nothing.
    qunsetenv("ZELM_NO_MESSAGE_BOXES");
    TrackMapWindow map;
    map.resize(900, 600);
    map.show();
    QVERIFY(QTest::qWaitForWindowExposed(&map));
    const QString walk = Write(*dir_, "walk.trc", DeskNightWalk());
    Load(map, {walk});
    QVERIFY(!map.Editor()->Reverse({map.Store()->At(0).id}).failed);
    {
        QFile file(walk);
        QVERIFY(file.open(QIODevice::Append) && file.write("more") == 4);
    }
    QStringList buttons;
    QTimer poll;
    // Runs every 20 ms while SaveEdited waits in the box's own event loop, and acts once the
    // active modal widget is a message box.
    connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr)
            return;
        // Stopped first so the box is read and answered only once.
        poll.stop();
        for (QAbstractButton* button : box->buttons())
            buttons << button->text();
        // The picture of the question is saved on every run, into a screenshots folder beside the
        // build folder.
        QDir().mkpath(QCoreApplication::applicationDirPath() + QStringLiteral("/../screenshots"));
        box->grab().save(QCoreApplication::applicationDirPath() + QStringLiteral("/../screenshots/save-conflict.png"));
        for (QAbstractButton* button : box->buttons()) {
            if (button->text() == QStringLiteral("中止"))
                button->click();
        }
    });
    poll.start(20);
    QSignalSpy saved(&map, &TrackMapWindow::SaveFinished);
    map.SaveEdited();
    QVERIFY(saved.wait(10000));
    // Sorted so the comparison does not depend on the order the platform lays out the buttons in.
    buttons.sort();
    QCOMPARE(buttons, (QStringList{QStringLiteral("上書き"), QStringLiteral("中止"), QStringLiteral("別名で保存")}));
    QVERIFY(saved.last().at(1).toBool());
    QVERIFY(map.Store()->At(0).Edited());
    // The bytes appended by the test are still at the end: cancel wrote nothing over them.
    QVERIFY(ReadAll(walk).ends_with("more"));
    qputenv("ZELM_NO_MESSAGE_BOXES", "1");
}

void TrackEditTest::theDatumChosenForATrackFollowsItsSavedContent()
{
    const QString walk = Write(*dir_, "walk.trc", DeskNightWalk());
    {
        TrackMapWindow map;
        Load(map, {walk});
        const std::uint64_t id = map.Store()->At(0).id;
        // The datum is set before the edit and the save, so the datum memory has to follow the
        // saved content rather than the loaded one.
        map.SetTrackDatum({id}, geo::Datum::Tokyo);
        map.Store()->WaitForConversions();
        QVERIFY(!map.Editor()->Reverse({id}).failed);
        QSignalSpy saved(&map, &TrackMapWindow::SaveFinished);
        map.SaveEdited();
        QVERIFY(saved.wait(10000));
        QVERIFY2(!saved.last().at(1).toBool(), qPrintable(saved.last().at(0).toString()));
        QCOMPARE(map.Store()->At(0).datum, geo::Datum::Tokyo);
        // QTRY_VERIFY re-evaluates the whole expression, so the lambda reloads the memory file on
        // each try until the remembered datum appears.
        QTRY_VERIFY([&] {
            catalogue::DatumMemory memory(catalogue::DatumMemory::DefaultPath());
            memory.Load();
            // Looked up by the row's content key after saving, which is computed from the new
            // bytes.
            return memory.Find(map.Store()->At(0).contentKey) == geo::Datum::Tokyo;
        }());
    }
    // Opened again, the saved file is still the Tokyo-datum track it was.
    TrackMapWindow again;
    Load(again, {walk});
    again.Store()->WaitForConversions();
    QTRY_COMPARE(again.Store()->At(0).datum, geo::Datum::Tokyo);
}

void TrackEditTest::joinPastTheFormatsLimitIsRefused()
{
    TrackMapWindow map;
    test::TrackBytes big;
    // Two tracks of 40000 records each; together 80000, beyond the 65535 the format's count can
    // hold.
    for (int i = 0; i < 40000; ++i)
        big.PointAt(35 + i * 1e-5, 139);
    big.CountRecords();
    Load(map, {Write(*dir_, "a.trc", big), Write(*dir_, "b.trc", big)});
    const TrackEditor::Outcome outcome = map.Editor()->Join({map.Store()->At(0).id, map.Store()->At(1).id});
    QVERIFY(outcome.failed);
    QVERIFY2(outcome.text.contains(QStringLiteral("65535")), qPrintable(outcome.text));
    QCOMPARE(map.Store()->Count(), std::size_t{2});
    // A refused join leaves both rows and pushes nothing onto the undo stack.
    QCOMPARE(map.Undo()->count(), 0);
}

void TrackEditTest::renameRefusesWhatShiftJisCannotHold()
{
    TrackMapWindow map;
    Load(map, {Write(*dir_, "walk.trc", DeskNightWalk())});
    const std::uint64_t id = map.Store()->At(0).id;
    struct Case {
        QString name;
        bool ok;
    };
    const Case cases[] = {
        {QStringLiteral("東京駅から皇居まで"), true},             // 18 bytes
        {QStringLiteral("東京駅から皇居までの道"), false},        // 22 bytes
        {QStringLiteral("Walk 🙂"), false},                       // no such character
        {QStringLiteral("12345678901234567890"), true},          // 20 bytes exactly
        {QStringLiteral("123456789012345678901"), false},
    };
    for (const Case& c : cases) {
        const TrackEditor::Outcome outcome = map.Editor()->Rename(id, c.name);
        // Passes when a name meant to be refused failed and a name meant to be taken did not.
        QVERIFY2(outcome.failed != c.ok, qPrintable(c.name + QStringLiteral(": ") + outcome.text));
        if (c.ok)
            QCOMPARE(map.Store()->At(0).name, c.name);
    }
}

// The action of the window's menus whose text starts so.
QAction* MenuAction(TrackMapWindow& map, const QString& text)
{
    // Searches every action under the window, in child order, and returns the first whose text
    // starts with the given prefix, or null when none does.
    for (QAction* a : map.findChildren<QAction*>())
        if (a->text().startsWith(text))
            return a;
    return nullptr;
}

void TrackEditTest::everyEditSaysWhatItDidAndTheSayingStays()
{
    TrackMapWindow map;
    map.resize(900, 640);
    map.show();
    QVERIFY(QTest::qWaitForWindowExposed(&map));
    Load(map, {Write(*dir_, "walk.trc", DeskNightWalk()), Write(*dir_, "other.trc", DeskNightWalk())});
    // Reads the status bar's current temporary message, where each edit reports what it did.
    const auto said = [&] { return map.statusBar()->currentMessage(); };
    // What follows the edit (the pick emptied, tracks converted) and a pointer passing over an
    // empty part of the map leave the message where the user reads it.
    const auto afterwards = [&] {
        map.Store()->WaitForConversions();
        QCoreApplication::processEvents();
        // A pointer move at (3, 3), near the map's corner, which would replace the message if
        // hovering took over the status bar.
        emit map.View()->PointerMoved(QPointF(3, 3));
        QCoreApplication::processEvents();
    };
    const std::uint64_t id = map.Store()->At(0).id;
    // Records 10 to 19, ten points, matching the count the message must give.
    map.Editor()->SetPicked(PickedRange{id, 10, 10, 19});
    MenuAction(map, QStringLiteral("選んだ点を削除"))->trigger();
    afterwards();
    QVERIFY2(said().contains(QStringLiteral("10 点を削除しました")), qPrintable(said()));

    map.Editor()->SetPicked(PickedRange{id, 30, 30, 30});
    MenuAction(map, QStringLiteral("選んだ点で分割"))->trigger();
    afterwards();
    QVERIFY2(said().contains(QStringLiteral("二つに分けました")), qPrintable(said()));

    // Both rows chosen in the list so the join action has two tracks to work on.
    map.ListPanel()->SelectIds({map.Store()->At(0).id, map.Store()->At(1).id});
    MenuAction(map, QStringLiteral("結合"))->trigger();
    afterwards();
    QVERIFY2(said().contains(QStringLiteral("結合しました")), qPrintable(said()));

    // A name refused: asked again with what was typed and why; then taken.
    map.ListPanel()->SelectId(map.Store()->At(0).id);
    int asked = 0;
    QString shownText, shownLabel;
    // Looks for the modal rename dialog every 10 ms; on the first visit it types a name too long
    // and schedules itself again before accepting, so it is there when the dialog comes back.
    std::function<void()> answer = [&] {
        auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr)
            return QTimer::singleShot(10, answer);
        ++asked;
        shownText = dialog->textValue();
        shownLabel = dialog->labelText();
        // The first answer is 22 bytes and refused; the second is 18 bytes and taken.
        dialog->setTextValue(asked == 1 ? QStringLiteral("東京駅から皇居までの道") : QStringLiteral("東京駅から皇居まで"));
        if (asked == 1)
            QTimer::singleShot(10, answer);
        dialog->accept();
    };
    QTimer::singleShot(10, answer);
    // trigger() returns only after the dialog loop ends, so by the next line both answers have
    // been given.
    MenuAction(map, QStringLiteral("名前を変更"))->trigger();
    QCOMPARE(asked, 2);
    // The second showing of the dialog is prefilled with the refused text, not the old name.
    QCOMPARE(shownText, QStringLiteral("東京駅から皇居までの道"));
    QVERIFY2(shownLabel.contains(QStringLiteral("長すぎます")), qPrintable(shownLabel));
    QCOMPARE(map.Store()->At(0).name, QStringLiteral("東京駅から皇居まで"));
    afterwards();
    QVERIFY2(said().contains(QStringLiteral("名前を「東京駅から皇居まで」にしました")), qPrintable(said()));
}

void TrackEditTest::splitEveryNPointsAsksNRefusesWhatCannotCutAndIsOneUndoStep()
{
    TrackMapWindow map;
    map.resize(900, 640);
    map.show();
    QVERIFY(QTest::qWaitForWindowExposed(&map));
    const QString walk = Write(*dir_, "walk.trc", DeskNightWalk());  // 240 points
    Load(map, {walk, Write(*dir_, "other.trc", Line("OTHER", 30, 35.70, 139.70))});
    const std::vector<std::string> original = RowBytes(*map.Store());
    map.ListPanel()->SelectId(map.Store()->At(0).id);

    // Typed one after another into the one dialog: each refusal keeps the text and says why
    // beside the field; the last is taken.
    struct Typed {
        QString text;
        // A null reason marks the one entry that must be accepted and close the dialog.
        const char* why;  // in the reason; nullptr: accepted
    };
    const Typed typed[] = {
        {QStringLiteral("1"), "2 点以上"},
        {QStringLiteral("0"), "2 点以上"},
        {QStringLiteral("240"), "240 点より少なく"},
        {QStringLiteral("1000"), "240 点より少なく"},
        {QStringLiteral("百"), "数字で"},
        {QStringLiteral(""), "数字で"},
        {QStringLiteral("１００"), nullptr},  // full-width, as an input method types it
    };
    bool answered = false;
    // A zero timer runs once the modal dialog's event loop started by the menu action below is
    // running.
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<SplitEveryDialog*>(QApplication::activeModalWidget());
        QVERIFY(dialog != nullptr);
        for (const Typed& t : typed) {
            dialog->Points()->setText(t.text);
            // TryAccept applies the same checks as pressing OK, leaving the dialog open with a
            // reason when the number is refused.
            dialog->TryAccept();
            if (t.why == nullptr) {
                QVERIFY2(!dialog->isVisible(), qPrintable(dialog->Problem()->text()));
                continue;
            }
            QVERIFY2(dialog->isVisible(), qPrintable(t.text));
            QCOMPARE(dialog->Points()->text(), t.text);
            QVERIFY(!dialog->Problem()->isHidden());
            QVERIFY2(dialog->Problem()->text().contains(QString::fromUtf8(t.why)), qPrintable(dialog->Problem()->text()));
        }
        answered = true;
    });
    MenuAction(map, QStringLiteral("N 点ごとに分割"))->trigger();
    // Only true if the lambda got past every typed entry; a QVERIFY inside it returns from the
    // lambda only, leaving this false.
    QVERIFY(answered);
    map.Store()->WaitForConversions();
    QCoreApplication::processEvents();

    // Three pieces of 100, 100 and 40 points in place of the walk; their records, one after
    // another, are the walk's, byte for byte; each has the walk's header with its own count.
    QCOMPARE(map.Store()->Count(), std::size_t{4});
    const std::vector<std::string> pieces = RowBytes(*map.Store());
    const std::size_t counts[] = {100, 100, 40};
    std::string records;
    for (std::size_t k = 0; k < 3; ++k) {
        // Each piece is a 144-byte header plus 8 bytes per record: 944, 944 and 464 bytes.
        QCOMPARE(pieces[k].size(), 144 + 8 * counts[k]);
        // Header bytes 34 and 35 read as a two-byte count, high byte first: 100 is 0 × 256 + 100.
        QCOMPARE(static_cast<std::size_t>(static_cast<unsigned char>(pieces[k][34]) * 256 + static_cast<unsigned char>(pieces[k][35])),
                 counts[k]);
        // Everything in the header before the count is the walk's, unchanged.
        QCOMPARE(pieces[k].substr(0, 34), original[0].substr(0, 34));
        records += pieces[k].substr(144);
    }
    // Concatenated in row order, the pieces' records are the walk's 240 records byte for byte, so
    // nothing was lost, repeated or reordered at a cut.
    QCOMPARE(records, original[0].substr(144));
    QCOMPARE(pieces[3], original[1]);
    const QString said = map.statusBar()->currentMessage();
    QVERIFY2(said.contains(QStringLiteral("100 点ごとに 3 本に分けました")), qPrintable(said));

    // One undo step, named for what it did, and undone the walk is back.
    QCOMPARE(map.Undo()->count(), 1);
    // The undo step is named after the number that was accepted, from the full-width input.
    QCOMPARE(map.Undo()->undoText(), QStringLiteral("100 点ごとに分割"));
    map.Undo()->undo();
    map.Store()->WaitForConversions();
    QCOMPARE(RowBytes(*map.Store()), original);

    // Nothing picked: refused with a word, nothing asked.
    map.ListPanel()->SelectIds({});
    map.Editor()->SetPicked(std::nullopt);
    MenuAction(map, QStringLiteral("N 点ごとに分割"))->trigger();
    // After the undo the stack sits at index 0; a refused split pushes no command, so it stays
    // there.
    QCOMPARE(map.Undo()->index(), 0);
}

void TrackEditTest::pointsToolPicksByClickShiftClickAndDrag()
{
    TrackMapWindow map;
    map.resize(1000, 700);
    map.ShowAndRaise();
    QVERIFY(QTest::qWaitForWindowExposed(&map));
    // A straight line with points 200 m apart: far enough apart on screen to click one by one.
    Load(map, {Write(*dir_, "line.trc", [] {
                   test::TrackBytes bytes;
                   bytes.Name("LINE");
                   for (int i = 0; i < 20; ++i)
                       bytes.PointAt(35.6, 139.7 + i * 0.0022);
                   bytes.CountRecords();
                   return bytes;
               }())});
    // Fitted before OnScreen is used, so the computed pixel positions match what is drawn.
    map.View()->FitAll();
    map.ChooseTool("points");
    QCOMPARE(QString::fromUtf8(map.View()->Tool().Name()), QStringLiteral("points"));
    const TrackRow& row = map.Store()->At(0);

    QTest::mouseClick(map.View(), Qt::LeftButton, Qt::NoModifier, OnScreen(map, row, 4));
    QVERIFY(map.Editor()->Picked());
    QCOMPARE(map.Editor()->Picked()->first, 4u);
    QCOMPARE(map.Editor()->Picked()->last, 4u);

    // Shift keeps the pick's start at record 4 and moves its end to 11.
    QTest::mouseClick(map.View(), Qt::LeftButton, Qt::ShiftModifier, OnScreen(map, row, 11));
    QCOMPARE(map.Editor()->Picked()->first, 4u);
    QCOMPARE(map.Editor()->Picked()->last, 11u);
    // The status bar gives the count, the length along and the straight line between the ends.
    const QString text = map.ToolStatus()->text();
    // The status bar counts points from 1, so records 4 to 11 show as 5–12, eight points.
    QVERIFY2(text.contains(QStringLiteral("点 5–12")) && text.contains(QStringLiteral("8 点")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("軌跡沿い")) && text.contains(QStringLiteral("直線")), qPrintable(text));
    QVERIFY(!map.View()->Highlights().picked.empty());
    QTRY_VERIFY(map.View()->LayerCurrent());
    Shoot(map, "edit-picked.png");

    // A drag along the track from point 15 back to point 9 picks what it passes.
    QTest::mousePress(map.View(), Qt::LeftButton, Qt::NoModifier, OnScreen(map, row, 15));
    // Moves pass each record from 14 down to 9 in turn, so the drag follows the track as a user's
    // would; a backward drag still gives first 9, last 15.
    for (std::uint32_t i = 14; i >= 9; --i) {
        QMouseEvent move(QEvent::MouseMove, OnScreen(map, row, i), map.View()->mapToGlobal(OnScreen(map, row, i)),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(map.View(), &move);
    }
    QTest::mouseRelease(map.View(), Qt::LeftButton, Qt::NoModifier, OnScreen(map, row, 9));
    QCOMPARE(map.Editor()->Picked()->first, 9u);
    QCOMPARE(map.Editor()->Picked()->last, 15u);

    // Delete on the map deletes them; a click away from every track clears the pick.
    map.View()->setFocus();
    QTest::keyClick(map.View(), Qt::Key_Delete);
    map.Store()->WaitForConversions();
    // The seven picked records 9 to 15 are gone: 20 − 7 = 13.
    QCOMPARE(map.Store()->At(0).track->records.size(), std::size_t{13});
    QVERIFY(!map.Editor()->Picked());
    // A pixel near the bottom-left corner, away from the line drawn across the middle of the
    // fitted view.
    QTest::mouseClick(map.View(), Qt::LeftButton, Qt::NoModifier, QPoint(5, map.View()->height() - 5));
    QVERIFY(!map.Editor()->Picked());
}

void TrackEditTest::rulerMeasuresTheGeodesicLineClicked()
{
    TrackMapWindow map;
    map.resize(1000, 700);
    map.ShowAndRaise();
    QVERIFY(QTest::qWaitForWindowExposed(&map));
    Load(map, {Write(*dir_, "line.trc", Line("LINE", 50, 35.6, 139.7))});
    // One tool at a time, whichever menu chose it: the search's tool gives way to the ruler.
    map.Search()->ToolAction()->setChecked(true);
    QCOMPARE(QString::fromUtf8(map.View()->Tool().Name()), QStringLiteral("search"));
    map.ChooseTool("ruler");
    QVERIFY(!map.Search()->ToolAction()->isChecked());
    const auto& ruler = dynamic_cast<const RulerTool&>(map.View()->Tool());
    // Three clicks make two legs, 400 pixels across and then 200 down, long enough that the
    // distance is over 100 m.
    const QPoint a(200, 300), b(600, 300), c(600, 500);
    for (const QPoint& p : {a, b, c})
        QTest::mouseClick(map.View(), Qt::LeftButton, Qt::NoModifier, p);
    QCOMPARE(ruler.Points().size(), std::size_t{3});
    // Converts the click pixels back to positions with the same scene, so the expected length uses
    // exactly the points the ruler received.
    const auto at = [&](QPoint p) { return map.View()->Scene().ToPosition({double(p.x()), double(p.y())}); };
    const std::optional<double> expected = geo::GeodesicLength({{at(a), at(b), at(c)}});
    QVERIFY(expected && *expected > 100);
    QVERIFY(ruler.Metres(false));
    // The ruler's length must agree with the geodesic length of the same three positions to within
    // one centimetre.
    QVERIFY(std::abs(*ruler.Metres(false) - *expected) < 0.01);
    // The status bar shows the length in kilometres with three decimals.
    QVERIFY2(map.ToolStatus()->text().contains(QStringLiteral("%1 km").arg(*expected / 1000, 0, 'f', 3)),
             qPrintable(map.ToolStatus()->text()));
    QTRY_VERIFY(map.View()->LayerCurrent());
    Shoot(map, "edit-ruler.png");
    // Esc ends the line (it stays); a click then starts another; Esc twice clears it.
    map.View()->setFocus();
    // The first Escape stops laying the line but keeps its points.
    QTest::keyClick(map.View(), Qt::Key_Escape);
    QVERIFY(!ruler.Laying());
    QCOMPARE(ruler.Points().size(), std::size_t{3});
    QTest::mouseClick(map.View(), Qt::LeftButton, Qt::NoModifier, b);
    // A click after the line was ended starts a new line of one point instead of adding a fourth.
    QCOMPARE(ruler.Points().size(), std::size_t{1});
    QTest::keyClick(map.View(), Qt::Key_Escape);
    // Two presses: the first ends the new line, the second clears it.
    QTest::keyClick(map.View(), Qt::Key_Escape);
    QVERIFY(ruler.Points().empty());
}

void TrackEditTest::cleanupViewCutsTheDeskNightOutOfAWalk()
{
    TrackMapWindow map;
    map.resize(1100, 700);
    map.ShowAndRaise();
    QVERIFY(QTest::qWaitForWindowExposed(&map));
    const QString walk = Write(*dir_, "walk.trc", DeskNightWalk());
    Load(map, {walk});
    const std::uint64_t id = map.Store()->At(0).id;
    map.ListPanel()->SelectId(id);
    QSignalSpy examined(map.Cleanup(), &CleanupPanel::Examined);
    map.Cleanup()->show();
    QVERIFY(examined.wait(10000));
    const CleanupPanel::Findings* found = map.Cleanup()->FindingsOf(id);
    QVERIFY(found != nullptr);
    // The spike found is record 30, the one flung 3 km north in DeskNightWalk.
    QCOMPARE(found->counts.Found(edit::Rule::Spikes), 1u);
    QCOMPARE(found->counts.Found(edit::Rule::Still), 1u);
    // The night's points but its first and last (and the walk's end, which lies within its radius):
    // on the desk the logger wrote many at one place, which go as repeats first; the still run
    // takes what they left. Each point is counted by one rule.
    const std::uint32_t repeats = found->counts.Dropped(edit::Rule::Repeats);
    const std::uint32_t stillPoints = found->counts.Dropped(edit::Rule::Still);
    QVERIFY2(repeats > 0 && stillPoints > 0, qPrintable(QStringLiteral("%1 %2").arg(repeats).arg(stillPoints)));
    QVERIFY2(repeats + stillPoints >= 118 && repeats + stillPoints <= 121,
             qPrintable(QStringLiteral("%1 + %2").arg(repeats).arg(stillPoints)));
    // One dropped point for the spike plus those of the other two rules, with no point counted
    // twice.
    QCOMPARE(found->counts.total, 1 + repeats + stillPoints);
    // The list of dropped records has one entry per counted point.
    QCOMPARE(found->counts.total, static_cast<std::uint32_t>(found->dropped.size()));
    QVERIFY(!map.View()->Highlights().doomed.empty());
    // The summary under the table must give the same total.
    QVERIFY(map.Cleanup()->Summary()->text().contains(QString::number(found->counts.total)));
    QTRY_VERIFY(map.View()->LayerCurrent());
    Shoot(map, "edit-desk-night-before.png");

    const std::size_t before = map.Store()->At(0).track->records.size();
    const std::uint32_t total = found->counts.total;
    QSignalSpy applied(map.Cleanup(), &CleanupPanel::Applied);
    QTest::mouseClick(map.Cleanup()->ApplyButton(), Qt::LeftButton);
    // The button applies the rules straight away and emits Applied once, with argument 1 false
    // when it succeeded.
    QCOMPARE(applied.size(), 1);
    QVERIFY2(!applied.first().at(1).toBool(), qPrintable(applied.first().at(0).toString()));
    map.Store()->WaitForConversions();
    QCOMPARE(map.Store()->At(0).track->records.size(), before - total);
    // Applying makes the panel examine the new track again; with everything dropped, nothing more
    // is found.
    QVERIFY(examined.wait(10000));
    QCOMPARE(map.Cleanup()->FindingsOf(id)->counts.total, 0u);
    QVERIFY(map.View()->Highlights().doomed.empty());
    QTRY_VERIFY(map.View()->LayerCurrent());
    Shoot(map, "edit-desk-night-after.png");
    // One step of the history takes it all back.
    map.Undo()->undo();
    // All the dropped points come back in one undo.
    QCOMPARE(map.Store()->At(0).track->records.size(), before);
}

void TrackEditTest::cleanupViewGivesEachTracksStatisticsAsZelmListFindsThem()
{
    // Each track's line: its points, what each rule drops, its points and length before and
    // after. The figures are zelm-list's: its summary without and with --drop, and its message
    // of what each rule dropped; and what applying leaves.
    TrackMapWindow map;
    map.resize(1100, 700);
    map.ShowAndRaise();
    QVERIFY(QTest::qWaitForWindowExposed(&map));
    test::TrackBytes gappy;
    gappy.Name("GAPPY");
    for (int i = 0; i < 12; ++i)
        gappy.PointAt(35.70 + i * 40 * kDegreesPerMetre, 139.70);
    // Two records written with Point(0, 0) between the twelfth and thirteenth points.
    gappy.Point(0, 0).Point(0, 0);
    for (int i = 12; i < 30; ++i)
        gappy.PointAt(35.70 + i * 40 * kDegreesPerMetre, 139.70 + (i % 3) * 5 * kDegreesPerMetre);
    // i = 29 gives 29 % 3 = 2, so this record sits where the previous one is.
    gappy.PointAt(35.70 + 29 * 40 * kDegreesPerMetre, 139.70 + 2 * 5 * kDegreesPerMetre);  // a repeat
    gappy.CountRecords();
    const std::vector<QString> files = {Write(*dir_, "walk.trc", DeskNightWalk()), Write(*dir_, "gappy.trc", gappy),
                                        Write(*dir_, "line.trc", Line("LINE", 30, 35.72, 139.72))};
    Load(map, {files[0], files[1], files[2]});
    QSignalSpy examined(map.Cleanup(), &CleanupPanel::Examined);
    map.Cleanup()->show();
    QVERIFY(examined.wait(10000));

    // zelm-list's summary of a file: its points and its length in km.
    const auto summary = [](const QString& file, const QString& drop, QString* said) {
        QProcess process;
        QStringList args{QStringLiteral("--format=summary")};
        if (!drop.isEmpty())
            args << QStringLiteral("--drop=") + drop;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The locale is set here so the tool's output does not depend on the machine running the
        // test.
        env.insert(QStringLiteral("LANGUAGE"), QStringLiteral("C"));
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        process.setProcessEnvironment(env);
        process.start(QCoreApplication::applicationDirPath() + QStringLiteral("/zelm-list"), args << file);
        process.waitForFinished(30000);
        const QString out = QString::fromUtf8(process.readAllStandardOutput());
        if (said != nullptr)
            *said = QString::fromUtf8(process.readAllStandardError());
        const QRegularExpressionMatch points = QRegularExpression(QStringLiteral("点数: (\\d+)")).match(out);
        const QRegularExpressionMatch km = QRegularExpression(QStringLiteral("長さ: ([0-9.]+) km")).match(out);
        return std::pair{points.captured(1), km.captured(1)};
    };
    // The panel's current rules as the tool's option text, so both apply the same rules to the
    // same file.
    const QString rules = QString::fromStdString(edit::DropRulesText(map.Cleanup()->Rules()));
    int withDrops = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const TrackRow& row = map.Store()->At(i);
        const CleanupPanel::Findings* found = map.Cleanup()->FindingsOf(row.id);
        QVERIFY(found != nullptr);
        QString said;
        const auto [pointsBefore, kmBefore] = summary(files[i], QString(), nullptr);
        const auto [pointsAfter, kmAfter] = summary(files[i], rules, &said);
        QVERIFY2(!pointsAfter.isEmpty() && !kmAfter.isEmpty(), qPrintable(said));
        const QString line = map.Cleanup()->StatisticsLine(row.id);
        const QString expected = QStringLiteral("%1 点 → %2 点").arg(pointsBefore, pointsAfter);
        // The line must start with the row's name followed by the before and after point counts
        // the tool printed.
        QVERIFY2(line.startsWith(row.name + QStringLiteral(": ") + expected), qPrintable(line + u'\n' + expected));
        QVERIFY2(line.endsWith(QStringLiteral("長さ %1 km → %2 km").arg(kmBefore, kmAfter)), qPrintable(line));
        // The table's row says the same.
        const QAbstractItemModel* model = map.Cleanup()->Table()->model();
        QCOMPARE(model->headerData(1, Qt::Horizontal).toString(), QStringLiteral("点数"));
        QCOMPARE(model->index(static_cast<int>(i), 1).data().toString(),
                 QStringLiteral("%1 → %2").arg(pointsBefore, pointsAfter));
        QCOMPARE(model->index(static_cast<int>(i), 2).data().toString(),
                 QStringLiteral("%1 → %2").arg(kmBefore, kmAfter));
        QCOMPARE(model->index(static_cast<int>(i), 0).data(Qt::ToolTipRole).toString(), line);
        // Each rule's figure, in the rules' order, as zelm-list says what it found (a line per
        // rule that found anything: records, or runs and the points they held).
        QStringList figures;
        for (const edit::RuleInfo& info : edit::Rules()) {
            const std::uint32_t foundBy = found->counts.Found(info.rule), dropped = found->counts.Dropped(info.rule);
            // A rule that counts runs and found any is shown as runs and the points they held; any
            // other rule shows only its dropped count.
            figures << (info.countsRuns && foundBy > 0 ? QStringLiteral("%1 か所 %2 点").arg(foundBy).arg(dropped)
                                                         : QString::number(dropped));
            const QString message = QStringLiteral("--drop=%1: ").arg(QString::fromUtf8(info.name.data(), info.name.size()));
            // The tool mentions a rule on standard error only when that rule found something.
            QCOMPARE(said.contains(message + QString::number(foundBy) + u' '), foundBy > 0);
            if (info.countsRuns && foundBy > 0)
                QVERIFY2(said.contains(QStringLiteral("%1 points dropped").arg(dropped)), qPrintable(said));
        }
        const QRegularExpressionMatch listed =
            QRegularExpression(QStringLiteral("（測位なし (.*)、範囲外 (.*)、重複 (.*)、飛び (.*)、静止 (.*)）")).match(line);
        QVERIFY2(listed.hasMatch(), qPrintable(line));
        QCOMPARE(listed.capturedTexts().mid(1), figures);
        withDrops += found->counts.total > 0 ? 1 : 0;
    }
    QCOMPARE(withDrops, 2);  // the walk and the gappy line; the straight line loses nothing

    // Applied to the walk, the row's figures become what the line said it would leave.
    const TrackRow& walk = map.Store()->At(0);
    map.ListPanel()->SelectId(walk.id);
    QTRY_VERIFY(map.Cleanup()->ApplyButton()->isEnabled());
    // The points the panel predicts will remain: the walk's count less every point it would drop.
    const std::uint32_t leaves = map.Cleanup()->FindingsOf(walk.id)->points - map.Cleanup()->FindingsOf(walk.id)->counts.total;
    const double metresAfter = *map.Cleanup()->FindingsOf(walk.id)->metresAfter;
    QSignalSpy applied(map.Cleanup(), &CleanupPanel::Applied);
    QTest::mouseClick(map.Cleanup()->ApplyButton(), Qt::LeftButton);
    QCOMPARE(applied.size(), 1);
    map.Store()->WaitForConversions();
    QVERIFY(examined.wait(10000));
    const CleanupPanel::Findings* after = map.Cleanup()->FindingsOf(map.Store()->At(0).id);
    QCOMPARE(after->points, leaves);
    QCOMPARE(after->counts.total, 0u);
    // The length the panel predicted for after must be the length it now measures before, within a
    // micrometre.
    QVERIFY(std::abs(*after->metresBefore - metresAfter) < 1e-6);
    QCOMPARE(map.Store()->At(0).track->records.size(), std::size_t{leaves});
}

void TrackEditTest::cleanupViewTakesRepeatsByTheirPositionAlone()
{
    // Records 2 and 3 are where record 1 is, with other bytes in the two no field takes (a record
    // starts at 144 + 8 i; those bytes at +3 and +7); record 4 lies one unit north.
    test::TrackBytes bytes;
    // The coordinates are given in the format's own units; record 4 differs only by 1 in the first
    // value.
    bytes.Name("repeats")
        .Point(35 * 28800, 139 * 28800)
        .Point(35 * 28800, 139 * 28800 + 100)
        .Point(35 * 28800, 139 * 28800 + 100)
        .Point(35 * 28800, 139 * 28800 + 100)
        .Point(35 * 28800 + 1, 139 * 28800 + 100)
        .Raw(144 + 8 * 2 + 3, "\x01")
        .Raw(144 + 8 * 3 + 7, "\xEE")
        .CountRecords();
    TrackMapWindow map;
    Load(map, {Write(*dir_, "repeats.trc", bytes)});
    const std::uint64_t id = map.Store()->At(0).id;
    map.Store()->SetPicked({id});
    QSignalSpy examined(map.Cleanup(), &CleanupPanel::Examined);
    map.Cleanup()->show();
    QVERIFY(examined.wait(10000));
    const CleanupPanel::Findings* found = map.Cleanup()->FindingsOf(id);
    QVERIFY(found != nullptr);
    QCOMPARE(found->counts.Found(edit::Rule::Repeats), 2u);
    // Records 2 and 3 go and record 1 stays: the first of several at one position is kept, and the
    // extra bytes did not stop them counting as repeats.
    QCOMPARE(found->dropped, (std::vector<std::uint32_t>{2, 3}));
}

QTEST_MAIN(TrackEditTest)
#include "track_edit_test.moc"
