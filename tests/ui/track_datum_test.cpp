// The map window's datums and rows: a datum set for the tracks selected is theirs alone (never
// the datum of tracks loaded later, never written as a default), the datum of new tracks is a
// setting of its own and shown as such, older settings files are read sensibly, and one file is
// one row however it is named or opened again.
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QSettings>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "tests/support/map_window_support.h"
#include "tests/support/trc_fixture.h"
#include "track/track_reader.h"
#include "ui/map/track_map_view.h"
#include "ui/map/track_map_window.h"
#include "ui/tracks/track_export.h"
#include "ui/panels/track_list_panel.h"
#include "catalogue/datum_memory.h"
#include "ui/tracks/track_list_model.h"
#include "ui/tracks/track_loader.h"
#include "ui/tracks/track_store.h"

using namespace zelm;
using namespace zelm::ui;

using zelm::test::Load;
using zelm::test::Native;
using zelm::test::WriteLoop;

namespace {


QSettings Settings() { return QSettings(QStringLiteral("zelm"), QStringLiteral("zelm")); }

// The row read from this path's file, or nullptr.
const TrackRow* RowOf(const TrackMapWindow& map, const QString& path)
{
    const std::optional<FileKey> key = FileKeyOf(Native(path));
    return key ? map.Store()->FindFile(*key) : nullptr;
}

// The menu's action whose text contains `text`, after the menu was opened (its texts follow the
// selection as it opens).
QAction* ActionOf(QMenu* menu, const QString& text)
{
    for (QAction* a : menu->actions()) {
        if (a->text().contains(text))
            return a;
    }
    return nullptr;
}

// Opens the 測地系 menu as a click on the menu bar would, and closes it.
void OpenAndClose(QMenu* menu)
{
    menu->popup(QPoint(0, 0));
    QTRY_VERIFY(menu->isVisible());
    menu->hide();
}

}  // namespace

class TrackDatumTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void aDatumSetForSelectedTracksLeavesLaterLoadsAndARestartAsRecorded();
    void withNothingSelectedTheMenuSetsNoTrack();
    void theDatumOfNewTracksIsItsOwnSettingAndShown();
    void settingsOfOlderVersionsAreReadSensibly_data();
    void settingsOfOlderVersionsAreReadSensibly();
    void aFileOpenedTwiceIsOneRow_data();
    void aFileOpenedTwiceIsOneRow();
    void aFolderOpenedAgainAddsOnlyItsNewFiles();
    void aFileListedTwiceInTheMainWindowIsOneRow();
    void theDatumMenuAsItShows();

private:
    std::unique_ptr<QTemporaryDir> dir_;
    QString cwd_;
};

void TrackDatumTest::init()
{
    // Settings, remembered datums and catalogue of this case's own.
    dir_ = std::make_unique<QTemporaryDir>();
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir_->filePath(QStringLiteral("data"))));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir_->filePath(QStringLiteral("config"))));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(dir_->filePath(QStringLiteral("cache"))));
    // Qt may keep the settings' file from the first case: emptied either way.
    Settings().clear();
    TrackMapWindow::SetRunChoices({QStringLiteral("none"), std::nullopt});
    cwd_ = QDir::currentPath();
}

void TrackDatumTest::cleanup() { QDir::setCurrent(cwd_); }

void TrackDatumTest::aDatumSetForSelectedTracksLeavesLaterLoadsAndARestartAsRecorded()
{
    // A new user's first conversion: one track of three selected, 測地系 → 選んだ 1 本を日本測地系.
    const QString a = WriteLoop(dir_->filePath(QStringLiteral("a.trc")), "A", 60, 38.26, 140.87);
    const QString b = WriteLoop(dir_->filePath(QStringLiteral("b.trc")), "B", 60, 38.30, 140.95);
    const QString later = WriteLoop(dir_->filePath(QStringLiteral("later.trc")), "LATER", 60, 38.31, 140.90);
    QVERIFY(QDir().mkpath(dir_->filePath(QStringLiteral("archive"))));
    const QString archived = WriteLoop(dir_->filePath(QStringLiteral("archive/c.trc")), "C", 60, 38.2, 140.8);
    // The same bytes as a, under another name: the same content, so the same datum.
    const QString copyOfA = dir_->filePath(QStringLiteral("archive/copy-of-a.trc"));
    QVERIFY(QFile::copy(a, copyOfA));
    {
        TrackMapWindow map;
        Load(map, {a, b});
        map.ListPanel()->SelectId(RowOf(map, a)->id);
        OpenAndClose(map.DatumMenu());
        QAction* tokyo = ActionOf(map.DatumMenu(), QStringLiteral("選んだ 1 本を日本測地系"));
        QVERIFY(tokyo != nullptr && tokyo->isEnabled());
        tokyo->trigger();
        // An export asked at once writes the datum chosen, whether or not the map has moved the
        // track yet (it wrote the one the map still drew).
        const std::vector<ExportItem> exported = map.TracksToExport();
        QCOMPARE(exported.size(), std::size_t{1});
        QCOMPARE(exported.front().datum, geo::Datum::Tokyo);
        map.Store()->WaitForConversions();
        QCOMPARE(RowOf(map, a)->geometry.datum, geo::Datum::Tokyo);
        QCOMPARE(RowOf(map, b)->datum, geo::Datum::Wgs84);
        QCOMPARE(map.DefaultDatum(), geo::Datum::Wgs84);
        // Loaded after it, in this run: as recorded.
        Load(map, {later, dir_->filePath(QStringLiteral("archive"))});
        QCOMPARE(RowOf(map, later)->datum, geo::Datum::Wgs84);
        QCOMPARE(RowOf(map, archived)->datum, geo::Datum::Wgs84);
        QCOMPARE(RowOf(map, copyOfA)->datum, geo::Datum::Tokyo);
        QVERIFY(!map.statusBar()->findChild<QLabel*>(QStringLiteral("newTrackDatum"))->isVisible());
        QTRY_VERIFY(QFile::exists(QString::fromStdString(catalogue::DatumMemory::DefaultPath())));
    }
    // Nothing of it is a default in the settings.
    QVERIFY(!Settings().contains(QStringLiteral("map/datum")));
    QVERIFY(!Settings().contains(QStringLiteral("map/newTrackDatum")));
    QFile conf(Settings().fileName());
    if (conf.open(QIODevice::ReadOnly))
        QVERIFY2(!conf.readAll().contains("tokyo"), qPrintable(Settings().fileName()));

    // A restart: a's content keeps its datum; every other track is as recorded, as is the list.
    TrackMapWindow map;
    QCOMPARE(map.DefaultDatum(), geo::Datum::Wgs84);
    Load(map, {dir_->filePath(QStringLiteral("archive")), b, later, a});
    QCOMPARE(map.Store()->Count(), std::size_t{5});
    const struct {
        QString path;
        geo::Datum datum;
    } cases[] = {
        {a, geo::Datum::Tokyo},         {copyOfA, geo::Datum::Tokyo}, {b, geo::Datum::Wgs84},
        {later, geo::Datum::Wgs84},     {archived, geo::Datum::Wgs84},
    };
    for (const auto& c : cases) {
        const TrackRow* row = RowOf(map, c.path);
        QVERIFY2(row != nullptr, qPrintable(c.path));
        QVERIFY2(row->datum == c.datum && row->geometry.datum == c.datum, qPrintable(c.path));
        const int index = static_cast<int>(*map.Store()->IndexOf(row->id));
        QCOMPARE(map.Model()->index(index, TrackListModel::Datum).data().toString(),
                 c.datum == geo::Datum::Tokyo ? QStringLiteral("日本測地系") : QStringLiteral("WGS84"));
    }
}

void TrackDatumTest::withNothingSelectedTheMenuSetsNoTrack()
{
    // Older versions took "nothing selected" for "every track": one slip converted an archive.
    TrackMapWindow map;
    Load(map, {WriteLoop(dir_->filePath(QStringLiteral("a.trc")), "A", 40, 35.0, 139.0),
               WriteLoop(dir_->filePath(QStringLiteral("b.trc")), "B", 40, 35.1, 139.1)});
    map.List()->clearSelection();
    OpenAndClose(map.DatumMenu());
    for (const QString& text : {QStringLiteral("選んだ軌跡を記録のまま"), QStringLiteral("選んだ軌跡を日本測地系")}) {
        QAction* action = ActionOf(map.DatumMenu(), text);
        QVERIFY2(action != nullptr, qPrintable(text));
        QVERIFY(!action->isEnabled());
    }
    QCOMPARE(map.SetSelectedDatum(geo::Datum::Tokyo), std::size_t{0});
    map.Store()->WaitForConversions();
    for (const TrackRow& row : map.Store()->Rows())
        QCOMPARE(row.datum, geo::Datum::Wgs84);
    QCOMPARE(map.DefaultDatum(), geo::Datum::Wgs84);
}

void TrackDatumTest::theDatumOfNewTracksIsItsOwnSettingAndShown()
{
    const QString listed = WriteLoop(dir_->filePath(QStringLiteral("listed.trc")), "LISTED", 40, 35.0, 139.0);
    const QString fresh = WriteLoop(dir_->filePath(QStringLiteral("fresh.trc")), "FRESH", 40, 35.2, 139.2);
    const QString known = WriteLoop(dir_->filePath(QStringLiteral("known.trc")), "KNOWN", 40, 35.3, 139.3);
    {
        // known.trc's content was said to be WGS84 once: that holds whatever the default.
        TrackMapWindow map;
        Load(map, {known});
        map.SetTrackDatum({map.Store()->At(0).id}, geo::Datum::Wgs84);
        QTRY_VERIFY(QFile::exists(QString::fromStdString(catalogue::DatumMemory::DefaultPath())));
    }
    {
        TrackMapWindow map;
        Load(map, {listed});
        map.ListPanel()->SelectId(map.Store()->At(0).id);
        QLabel* note = map.statusBar()->findChild<QLabel*>(QStringLiteral("newTrackDatum"));
        QVERIFY(note != nullptr);
        QVERIFY(note->isHidden());
        auto* submenu = map.DatumMenu()->findChild<QMenu*>(QStringLiteral("newTrackDatumMenu"));
        QVERIFY(submenu != nullptr);
        QVERIFY(submenu->title().contains(QStringLiteral("記録のまま")));
        QAction* tokyo = ActionOf(submenu, QStringLiteral("日本測地系"));
        QVERIFY(tokyo != nullptr && !tokyo->isChecked());
        tokyo->trigger();
        QVERIFY(tokyo->isChecked());
        QCOMPARE(map.DefaultDatum(), geo::Datum::Tokyo);
        // Shown as a default: in the menu's title and in the status bar.
        QVERIFY2(submenu->title().contains(QStringLiteral("新しく読み込む軌跡: 日本測地系")), qPrintable(submenu->title()));
        QVERIFY(!note->isHidden());
        QVERIFY(note->text().contains(QStringLiteral("日本測地系")));
        // The track listed (selected, even) is not converted by it.
        map.Store()->WaitForConversions();
        QCOMPARE(map.Store()->At(0).datum, geo::Datum::Wgs84);
        Load(map, {fresh, known});
        QCOMPARE(RowOf(map, fresh)->geometry.datum, geo::Datum::Tokyo);
        QCOMPARE(RowOf(map, known)->geometry.datum, geo::Datum::Wgs84);
    }
    QCOMPARE(Settings().value(QStringLiteral("map/newTrackDatum")).toString(), QStringLiteral("tokyo"));
    {
        // Remembered across a restart; a track it made Tokyo-datum was not remembered as such:
        // with the default back to WGS84 it would be as recorded (below).
        TrackMapWindow map;
        QCOMPARE(map.DefaultDatum(), geo::Datum::Tokyo);
        QVERIFY(!map.statusBar()->findChild<QLabel*>(QStringLiteral("newTrackDatum"))->isHidden());
    }
    {
        // `zelm --datum=wgs84`: for this run, neither written nor kept.
        TrackMapWindow::SetRunChoices({QStringLiteral("none"), false});
        TrackMapWindow map;
        QCOMPARE(map.DefaultDatum(), geo::Datum::Wgs84);
        Load(map, {fresh});
        QCOMPARE(map.Store()->At(0).datum, geo::Datum::Wgs84);
        TrackMapWindow::SetRunChoices({QStringLiteral("none"), std::nullopt});
    }
    QCOMPARE(Settings().value(QStringLiteral("map/newTrackDatum")).toString(), QStringLiteral("tokyo"));
    // And back: WGS84 for new tracks, remembered; the file loaded under the Tokyo default was
    // never set by the user, so it comes back as recorded.
    TrackMapWindow map;
    map.SetNewTrackDatum(geo::Datum::Wgs84);
    QVERIFY(map.statusBar()->findChild<QLabel*>(QStringLiteral("newTrackDatum"))->isHidden());
    QCOMPARE(Settings().value(QStringLiteral("map/newTrackDatum")).toString(), QStringLiteral("wgs84"));
    Load(map, {fresh});
    QCOMPARE(map.Store()->At(0).datum, geo::Datum::Wgs84);
}

void TrackDatumTest::settingsOfOlderVersionsAreReadSensibly_data()
{
    QTest::addColumn<QString>("oldKey");  // map/datum, as older versions wrote it; empty: none
    QTest::addColumn<QString>("newKey");  // map/newTrackDatum; empty: none
    QTest::addColumn<bool>("tokyo");      // the datum of new tracks read from them
    QTest::newRow("old tokyo, written by a choice for selected tracks: ignored") << "tokyo" << "" << false;
    QTest::newRow("old wgs84") << "wgs84" << "" << false;
    QTest::newRow("old tokyo beside a new wgs84") << "tokyo" << "wgs84" << false;
    QTest::newRow("new tokyo") << "" << "tokyo" << true;
    QTest::newRow("new tokyo beside an old wgs84") << "wgs84" << "tokyo" << true;
    QTest::newRow("new nonsense") << "" << "nad27" << false;
}

void TrackDatumTest::settingsOfOlderVersionsAreReadSensibly()
{
    QFETCH(QString, oldKey);
    QFETCH(QString, newKey);
    QFETCH(bool, tokyo);
    {
        QSettings settings = Settings();
        if (!oldKey.isEmpty())
            settings.setValue(QStringLiteral("map/datum"), oldKey);
        if (!newKey.isEmpty())
            settings.setValue(QStringLiteral("map/newTrackDatum"), newKey);
    }
    const QString walk = WriteLoop(dir_->filePath(QStringLiteral("walk.trc")), "WALK", 40, 38.26, 140.87);
    {
        TrackMapWindow map;
        QCOMPARE(map.DefaultDatum(), tokyo ? geo::Datum::Tokyo : geo::Datum::Wgs84);
        Load(map, {walk});
        QCOMPARE(map.Store()->At(0).geometry.datum, tokyo ? geo::Datum::Tokyo : geo::Datum::Wgs84);
    }
    // The old key is gone; the new one stays as it was.
    QVERIFY(!Settings().contains(QStringLiteral("map/datum")));
    QCOMPARE(Settings().value(QStringLiteral("map/newTrackDatum")).toString(), newKey);
}

void TrackDatumTest::aFileOpenedTwiceIsOneRow_data()
{
    // The second path names the first one's file another way (relative to the folder of the
    // test's files, made the current one).
    QTest::addColumn<QString>("second");
    QTest::addColumn<bool>("oneLoad");  // both in one ファイルを開く, or one after the other
    for (const bool together : {false, true}) {
        const char* how = together ? " (in one load)" : "";
        QTest::addRow("the same path%s", how) << "ABS" << together;
        QTest::addRow("relative%s", how) << "walk.trc" << together;
        QTest::addRow("./relative%s", how) << "./walk.trc" << together;
        QTest::addRow("through ..%s", how) << "sub/../walk.trc" << together;
        QTest::addRow("a symlink%s", how) << "link.trc" << together;
        QTest::addRow("a symlink to the folder%s", how) << "folder-link/walk.trc" << together;
        QTest::addRow("another hard link%s", how) << "hard.trc" << together;
    }
}

void TrackDatumTest::aFileOpenedTwiceIsOneRow()
{
    QFETCH(QString, second);
    QFETCH(bool, oneLoad);
    const QString walk = WriteLoop(dir_->filePath(QStringLiteral("walk.trc")), "WALK", 40, 38.26, 140.87);
    const QString other = WriteLoop(dir_->filePath(QStringLiteral("other.trc")), "OTHER", 40, 38.3, 140.9);
    // A copy is another file, with the same bytes: a row of its own.
    const QString copy = dir_->filePath(QStringLiteral("copy.trc"));
    QVERIFY(QFile::copy(walk, copy));
    QVERIFY(QDir().mkpath(dir_->filePath(QStringLiteral("sub"))));
    QVERIFY(QFile::link(walk, dir_->filePath(QStringLiteral("link.trc"))));
    QVERIFY(QFile::link(dir_->path(), dir_->filePath(QStringLiteral("folder-link"))));
    QCOMPARE(::link(Native(walk).c_str(), Native(dir_->filePath(QStringLiteral("hard.trc"))).c_str()), 0);
    QVERIFY(QDir::setCurrent(dir_->path()));
    if (second == QLatin1String("ABS"))
        second = walk;

    TrackMapWindow map;
    if (oneLoad) {
        Load(map, {walk, other, second, copy});
    } else {
        Load(map, {walk, other, copy});
        map.ListPanel()->SelectId(RowOf(map, other)->id);
        Load(map, {second});
    }
    QCOMPARE(map.Store()->Count(), std::size_t{3});
    const TrackRow* row = RowOf(map, walk);
    QVERIFY(row != nullptr);
    QVERIFY(RowOf(map, copy) != nullptr && RowOf(map, copy)->id != row->id);
    // The file opened again is selected (and picked on the map).
    QCOMPARE(map.ListPanel()->SelectedIds(), std::vector<std::uint64_t>{row->id});
    QVERIFY(row->picked);
    QVERIFY2(map.statusBar()->currentMessage().contains(QStringLiteral("1 本はすでに一覧にあります")),
             qPrintable(map.statusBar()->currentMessage()));
    QCOMPARE(map.View()->Scene().Tracks().size(), std::size_t{3});
}

void TrackDatumTest::aFolderOpenedAgainAddsOnlyItsNewFiles()
{
    // Through the archive's catalogue (summary rows) and with every file read whole.
    for (const bool catalogue : {true, false}) {
        const QString folder = dir_->filePath(catalogue ? QStringLiteral("with") : QStringLiteral("without"));
        QVERIFY(QDir().mkpath(folder + QStringLiteral("/day2")));
        const QString first = WriteLoop(folder + QStringLiteral("/day1.trc"), "DAY1", 40, 38.26, 140.87);
        WriteLoop(folder + QStringLiteral("/day2/a.trc"), "DAY2A", 40, 38.27, 140.88);
        WriteLoop(folder + QStringLiteral("/day2/b.trc"), "DAY2B", 40, 38.28, 140.89);
        TrackMapWindow map;
        if (!catalogue)
            map.UseCatalogue({});
        Load(map, {folder});
        QCOMPARE(map.Store()->Count(), std::size_t{3});
        if (catalogue) {
            for (const TrackRow& row : map.Store()->Rows())
                QVERIFY(row.Summary());
        }
        // Again, a file in it, and the folder under another spelling: nothing new. The file
        // named is selected; the folder's other rows are only counted, not selected, which
        // would read a whole archive's files.
        Load(map, {folder, first, folder + QStringLiteral("/day2/../")});
        QCOMPARE(map.Store()->Count(), std::size_t{3});
        QCOMPARE(map.ListPanel()->SelectedIds(), std::vector<std::uint64_t>{RowOf(map, first)->id});
        QVERIFY2(map.statusBar()->currentMessage().contains(QStringLiteral("3 本はすでに一覧にあります")),
                 qPrintable(map.statusBar()->currentMessage()));
        if (catalogue) {
            for (const TrackRow& row : map.Store()->Rows())
                QCOMPARE(row.Summary(), row.id != RowOf(map, first)->id);
        }
        // A file added since is the only row added.
        const QString added = WriteLoop(folder + QStringLiteral("/day3.trc"), "DAY3", 40, 38.29, 140.9);
        Load(map, {folder});
        QCOMPARE(map.Store()->Count(), std::size_t{4});
        QVERIFY(RowOf(map, added) != nullptr);
        QCOMPARE(map.ListPanel()->SelectedIds(), std::vector<std::uint64_t>{RowOf(map, first)->id});
    }
}

void TrackDatumTest::aFileListedTwiceInTheMainWindowIsOneRow()
{
    // `zelm walk.trc walk.trc`: the main window lists it twice and hands each to the map.
    const QString walk = WriteLoop(dir_->filePath(QStringLiteral("walk.trc")), "WALK", 40, 38.26, 140.87);
    const QString other = WriteLoop(dir_->filePath(QStringLiteral("other.trc")), "OTHER", 40, 38.3, 140.9);
    QVERIFY(QDir::setCurrent(dir_->path()));
    TrackMapWindow map;
    map.AddTrack(track::ReadTrack(Native(walk)));
    map.AddTrack(track::ReadTrack(Native(other)));
    map.AddTrack(track::ReadTrack("./walk.trc"));
    QTRY_COMPARE(map.Store()->Count(), std::size_t{2});
    map.Store()->WaitForConversions();
    const TrackRow* row = RowOf(map, walk);
    QVERIFY(row != nullptr);
    QCOMPARE(map.ListPanel()->SelectedIds(), std::vector<std::uint64_t>{row->id});
    // The main window's third listing (its second of walk.trc) marks points on that row.
    QCOMPARE(map.Store()->FindListing(2), row);
    QCOMPARE(map.Store()->FindListing(0), row);
    // And opened once more from the map window: still one row.
    Load(map, {walk});
    QCOMPARE(map.Store()->Count(), std::size_t{2});
}

void TrackDatumTest::theDatumMenuAsItShows()
{
    // The 測地系 menu with a track selected, and its 新しく読み込む軌跡 submenu, for a person to
    // look at.
    const QByteArray out = qgetenv("ZELM_DATUM_MENU_SCREENSHOT");
    if (out.isEmpty())
        QSKIP("ZELM_DATUM_MENU_SCREENSHOT not set");
    TrackMapWindow map;
    map.resize(900, 600);
    Load(map, {WriteLoop(dir_->filePath(QStringLiteral("a.trc")), "A", 60, 38.26, 140.87),
               WriteLoop(dir_->filePath(QStringLiteral("b.trc")), "B", 60, 38.30, 140.95)});
    map.SetNewTrackDatum(geo::Datum::Tokyo, false);
    map.ListPanel()->SelectId(map.Store()->At(0).id);
    map.ShowAndRaise();
    QVERIFY(QTest::qWaitForWindowExposed(&map));
    map.View()->FitAll();
    QTRY_VERIFY(map.View()->LayerCurrent());
    QMenu* menu = map.DatumMenu();
    menu->popup(map.mapToGlobal(QPoint(300, 30)));
    QTRY_VERIFY(menu->isVisible());
    auto* submenu = menu->findChild<QMenu*>(QStringLiteral("newTrackDatumMenu"));
    submenu->popup(menu->mapToGlobal(QPoint(menu->width(), menu->height() / 2)));
    QTRY_VERIFY(submenu->isVisible());
    // The window with both menus drawn where they are.
    QImage image = map.grab().toImage();
    QPainter painter(&image);
    painter.drawPixmap(map.mapFromGlobal(menu->pos()), menu->grab());
    painter.drawPixmap(map.mapFromGlobal(submenu->pos()), submenu->grab());
    painter.end();
    QDir().mkpath(QFileInfo(QString::fromLocal8Bit(out)).path());
    QVERIFY(image.save(QString::fromLocal8Bit(out)));
    submenu->hide();
    menu->hide();
}

QTEST_MAIN(TrackDatumTest)
#include "track_datum_test.moc"
