// The map window over its track store: the datum of each track (found where it is drawn,
// remembered by content across a rename), the legend following the list, failures said where
// the user looks, and the window's layout on a small screen.
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QStatusBar>
#include <QTableView>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUndoStack>
#include <QtTest>

#include <cmath>
#include <numbers>
#include <string>

#include "map/map_layout.h"
#include "tests/support/map_window_support.h"
#include "tests/support/trc_fixture.h"
#include "tiles/tile_loader.h"
#include "track/track_file.h"
#include "ui/map/track_map_view.h"
#include "ui/map/track_map_window.h"
#include "ui/panels/track_list_panel.h"
#include "catalogue/datum_memory.h"
#include "ui/tracks/track_file_dialog.h"
#include "ui/tracks/track_list_model.h"
#include "ui/tracks/track_loader.h"
#include "ui/tracks/track_store.h"

using namespace zelm;
using namespace zelm::ui;

using zelm::test::Load;
using zelm::test::Native;
using zelm::test::WriteLoop;

namespace {


}  // namespace

// Each slot builds its own TrackMapWindow, so the only state the cases share is dir_. QtTest calls
// init before every slot, and init replaces dir_ and points the settings and data locations into
// it, so no case sees another case's files, maps or remembered datums.
class TrackStoreTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void hoverAndClickFindTheTrackWhereTheTokyoDatumDrawsIt();
    void aTracksDatumIsRememberedByItsContentAcrossARename();
    void legendListsTheShownTracksThosePickedFirst();
    void legendKeepsClearOfTheScaleBarAndTheCredit();
    void removingTracksKeepsTheViewAndUndoBringsThemBack();
    void aBrokenMapFileIsListedDisabledWithItsReason();
    void aPictureThatCannotBeSavedSaysWhy();
    void aRefusedTileServerIsSaidOnceInTheStatusBar();
    void filesNamedAsTracksWithoutTheSignatureAreCountedAndListed();
    void exportNamesThePositionsAfterEachTracksDatum();
    void theOpenDialogListsAndOpensShiftJisNames();
    void theListFloatsAndComesBackWhereItWas();

private:
    // This holds the cases' track files and their data and config folders. Replacing it in init
    // destroys the previous QTemporaryDir, and that deletes the previous case's folder with it.
    std::unique_ptr<QTemporaryDir> dir_;
};

void TrackStoreTest::init()
{
    // Settings, remembered datums and maps of this test's own, fresh for each case.
    dir_ = std::make_unique<QTemporaryDir>();
    // These are set before any window of the case is built, so whatever the window reads or writes
    // there lands in this case's folder. The map-file cases rely on this when they write under
    // data/zelm/maps.
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir_->filePath(QStringLiteral("data"))));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir_->filePath(QStringLiteral("config"))));
    // The "none" choice keeps a base map, and with it a tile server, out of each window a case
    // builds. aRefusedTileServerIsSaidOnceInTheStatusBar later picks its own map with ChooseMap.
    TrackMapWindow::SetRunChoices({QStringLiteral("none"), false});
}

// The two loops are shifted to the Tokyo datum. The test then checks that hover and click find
// track B where its converted line is drawn, not where its records lie.
void TrackStoreTest::hoverAndClickFindTheTrackWhereTheTokyoDatumDrawsIt()
{
    TrackMapWindow map;
    map.resize(900, 600);
    map.ShowAndRaise();
    QVERIFY(QTest::qWaitForWindowExposed(&map));
    Load(map, {WriteLoop(dir_->filePath(QStringLiteral("a.trc")), "A", 200, 38.26, 140.87),
               WriteLoop(dir_->filePath(QStringLiteral("b.trc")), "B", 200, 38.30, 140.95)});
    // Both selected, as the 測地系 menu sets them; then nothing selected, so that hover finds any.
    map.List()->selectAll();
    // selectAll covers both rows, so the count of tracks changed is 2.
    QCOMPARE(map.SetSelectedDatum(geo::Datum::Tokyo), std::size_t{2});
    map.List()->clearSelection();
    // Conversions run in the background. Waiting makes geometry.datum and geometry.places hold the
    // Tokyo results before they are read below.
    map.Store()->WaitForConversions();
    // The test takes row 1 to be B, following the order in which the paths were given to Load. The
    // text check further down depends on that.
    const TrackRow& b = map.Store()->At(1);
    QCOMPARE(b.geometry.datum, geo::Datum::Tokyo);
    // Zoomed in on B's first point, where the shifted line is drawn: some hundred metres from the
    // recorded position, many pixels apart at this scale.
    map.View()->FitTracks({b.id});
    // Eight zooms by 1.5 about the centre enlarge the fitted scale about 25.6 times (1.5^8). At
    // that scale the datum shift spans more than the 50 pixels checked below.
    for (int i = 0; i < 8; ++i)
        map.View()->ZoomAbout(QPointF(map.View()->width() / 2.0, map.View()->height() / 2.0), 1.5);
    // geometry.places holds the converted positions that are actually drawn. Element 0 belongs to
    // the first record.
    const geo::Position drawn = (*b.geometry.places)[0];
    const map::DevicePoint at = map.View()->Scene().ToDevice(drawn);
    const map::DevicePoint recorded = map.View()->Scene().ToDevice(geo::PositionOf(b.track->records[0]));
    QVERIFY2(std::hypot(at.x - recorded.x, at.y - recorded.y) > 50, "the shift shows on screen");
    // The probe is offset by (2, 1) pixels, so it shows that inspection tolerates a pointer
    // slightly off the line.
    const QString text = map.InspectAt(QPointF(at.x + 2, at.y + 1));
    QVERIFY2(text.startsWith(QStringLiteral("B　点 1 / 200")), qPrintable(text));
    QVERIFY(text.contains(QStringLiteral("日本測地系")));
    // InspectAt puts the marker on the drawn, converted position, not on the recorded one.
    QCOMPARE(map.View()->Marker(), std::optional<geo::Position>(drawn));
    // Where the recorded (unshifted) point lies, nothing is drawn: nothing is found.
    QVERIFY(map.InspectAt(QPointF(recorded.x, recorded.y)).isEmpty());
    // A click on the drawn line picks its row.
    QTest::mouseClick(map.View(), Qt::LeftButton, Qt::NoModifier, QPoint(int(at.x + 1), int(at.y + 1)));
    // The click selects B's row in the list panel, checked through its ids.
    QCOMPARE(map.ListPanel()->SelectedIds(), std::vector<std::uint64_t>{b.id});
}

// A first window sets the Tokyo datum on WALK and is destroyed at the end of the block. The file
// is then moved and renamed, and a second window must recognise it from its content alone.
void TrackStoreTest::aTracksDatumIsRememberedByItsContentAcrossARename()
{
    const QString first = WriteLoop(dir_->filePath(QStringLiteral("old-name.trc")), "WALK", 50, 35.0, 139.0);
    WriteLoop(dir_->filePath(QStringLiteral("other.trc")), "OTHER", 50, 35.1, 139.1);
    {
        TrackMapWindow map;
        Load(map, {first});
        map.SetTrackDatum({map.Store()->At(0).id}, geo::Datum::Tokyo);
        map.Store()->WaitForConversions();
        // The memory file may be written after a delay. Waiting for it while the first window is
        // still alive ensures the second window has something to read.
        QTRY_VERIFY(QFile::exists(QString::fromStdString(catalogue::DatumMemory::DefaultPath())));
    }
    const QString moved = dir_->filePath(QStringLiteral("sub/new-name.trc"));
    QVERIFY(QDir().mkpath(dir_->filePath(QStringLiteral("sub"))));
    // Both the folder and the file name change, so neither the path nor the name can tie the file
    // back to what was remembered.
    QVERIFY(QFile::rename(first, moved));
    TrackMapWindow map;
    Load(map, {moved, dir_->filePath(QStringLiteral("other.trc"))});
    // Row 0 is the moved file because it comes first in the load list.
    QCOMPARE(map.Store()->At(0).datum, geo::Datum::Tokyo);
    QCOMPARE(map.Store()->At(0).geometry.datum, geo::Datum::Tokyo);
    // OTHER never had a datum set, so it gets the default.
    QCOMPARE(map.Store()->At(1).datum, geo::Datum::Wgs84);  // the default for the rest
    // The list names each track's datum.
    QCOMPARE(map.Model()->index(0, TrackListModel::Datum).data().toString(), QStringLiteral("日本測地系"));
    QCOMPARE(map.Model()->index(1, TrackListModel::Datum).data().toString(), QStringLiteral("WGS84"));
}

// Five tracks are loaded. One is hidden and another is selected, and the legend's order is then
// compared with LegendTracks, with the laid-out picture, and after the filter is applied.
void TrackStoreTest::legendListsTheShownTracksThosePickedFirst()
{
    TrackMapWindow map;
    map.resize(900, 700);
    map.ShowAndRaise();
    QVERIFY(QTest::qWaitForWindowExposed(&map));
    std::vector<QString> files;
    for (int i = 0; i < 5; ++i)
        files.push_back(WriteLoop(dir_->filePath(QStringLiteral("t%1.trc").arg(i)), ("T" + std::to_string(i)).c_str(), 20,
                                  35 + i * 0.01, 139));
    Load(map, files);
    const std::vector<TrackRow>& rows = map.Store()->Rows();
    // The ids are read before any hiding or selecting, so the later checks compare stable ids
    // rather than rows.
    const std::uint64_t t0 = rows[0].id, t1 = rows[1].id, t2 = rows[2].id, t3 = rows[3].id, t4 = rows[4].id;
    map.Store()->SetShown(t1, false);
    map.ListPanel()->SelectId(t3);
    // Hidden ones left out, the picked one first, then the list's order.
    QCOMPARE(map.LegendTracks(), (std::vector<std::uint64_t>{t3, t0, t2, t4}));
    // LayOut builds the picture the view would draw. swatchTracks are indices into
    // Scene().Tracks(), and they are mapped back to ids here so they can be compared with
    // LegendTracks.
    const map::MapPicture picture = map.View()->LayOut();
    std::vector<std::uint64_t> drawn;
    for (const std::size_t i : picture.legend.swatchTracks)
        drawn.push_back(map.View()->Scene().Tracks().at(i).id);
    QCOMPARE(drawn, map.LegendTracks());
    // No other track's name begins with "T1", so a prefix match is enough to catch the hidden
    // track.
    for (const map::MapText& t : picture.legend.texts)
        QVERIFY2(!QString::fromStdString(t.text).startsWith(QStringLiteral("T1")), "a hidden track is not in the legend");
    // The filter narrows the legend as it narrows the list.
    map.Filter()->setText(QStringLiteral("T4"));
    // With "T4" typed in the filter, only t4 stays in the list, and the legend follows it.
    QCOMPARE(map.LegendTracks(), (std::vector<std::uint64_t>{t4}));
    map.Filter()->clear();
    // And the legend can be hidden.
    map.View()->SetLegendShown(false);
    // LayOut still runs with the legend switched off, but the legend then has no texts.
    QVERIFY(map.View()->LayOut().legend.texts.empty());
}

// Each width builds a bare view that is never shown, with one track. The test lays it out with a
// credit and a legend, then checks that the legend's box overlaps neither the scale bar nor the
// credit.
void TrackStoreTest::legendKeepsClearOfTheScaleBarAndTheCredit()
{
    // A narrow map with a long name and a credit: the legend moves above them rather than cover.
    const QString path = WriteLoop(dir_->filePath(QStringLiteral("long.trc")), "ABCDEFGHIJKLMNOPQRST", 30, 35, 139);
    for (const int width : {260, 320, 480}) {
        TrackMapView view;
        view.resize(width, 400);
        // The view is never shown, so the resize event is sent directly for it to handle the new
        // size before the layout is computed.
        QResizeEvent resized(view.size(), QSize());
        QCoreApplication::sendEvent(&view, &resized);
        view.AddTrack(map::MakeMapTrack(track::ReadTrack(Native(path)), nullptr));
        map::LayoutOptions options;
        options.attribution = "国土地理院";
        // Index 0 is the only track added to this view.
        options.legendTracks = std::vector<std::size_t>{0};
        const map::MapPicture picture = map::LayOutMap(view.Scene(), options);
        QVERIFY(picture.scaleBar);
        QVERIFY(!picture.legend.texts.empty());
        QVERIFY2(!picture.legend.box.Intersects(picture.scaleBar->box), qPrintable(QString::number(width)));
        QVERIFY2(!picture.legend.box.Intersects(picture.attribution->box), qPrintable(QString::number(width)));
    }
}

// Deleting a selected row must leave the view's centre and scale exactly as they were. Undo must
// then bring the track back with its id, at row 0, and onto the scene.
void TrackStoreTest::removingTracksKeepsTheViewAndUndoBringsThemBack()
{
    TrackMapWindow map;
    map.resize(900, 600);
    Load(map, {WriteLoop(dir_->filePath(QStringLiteral("a.trc")), "A", 30, 35, 139),
               WriteLoop(dir_->filePath(QStringLiteral("b.trc")), "B", 30, 36, 140)});
    const std::uint64_t a = map.Store()->At(0).id;
    // Panning first moves the view off its fitted position. If removing a track re-fitted the view
    // to the remaining track, the exact centre comparison below would fail.
    map.View()->PanBy(30, 20);
    const map::WorldPoint centre = map.View()->Scene().View().Centre();
    const double scale = map.View()->Scene().View().Scale();
    map.ListPanel()->SelectId(a);
    QTest::keyClick(map.List(), Qt::Key_Delete);
    QCOMPARE(map.Store()->Count(), std::size_t{1});
    QCOMPARE(map.View()->Scene().Tracks().size(), std::size_t{1});
    QCOMPARE(map.View()->Scene().View().Centre(), centre);
    QCOMPARE(map.View()->Scene().View().Scale(), scale);
    QCOMPARE(map.Model()->rowCount(), 1);
    QVERIFY(map.Undo()->canUndo());
    // Ctrl+Z through the window's own action.
    bool undone = false;
    // The undo action is found by its standard shortcut, not its text. The loop stops at the first
    // enabled match, so only one undo is triggered.
    for (QAction* action : map.findChildren<QAction*>()) {
        if (action->shortcut() == QKeySequence(QKeySequence::Undo) && action->isEnabled()) {
            action->trigger();
            undone = true;
            break;
        }
    }
    QVERIFY(undone);
    QCOMPARE(map.Store()->Count(), std::size_t{2});
    // Undo restores the same id at the row it had before.
    QCOMPARE(map.Store()->At(0).id, a);
    QCOMPARE(map.Model()->rowCount(), 2);
    QVERIFY(map.View()->Scene().IndexOf(a).has_value());
}

void TrackStoreTest::aBrokenMapFileIsListedDisabledWithItsReason()
{
    // This path lies under the XDG_DATA_HOME that init set for this case.
    const QString maps = dir_->filePath(QStringLiteral("data/zelm/maps"));
    QVERIFY(QDir().mkpath(maps));
    QFile broken(maps + QStringLiteral("/broken.json"));
    QVERIFY(broken.open(QIODevice::WriteOnly));
    broken.write("{ not json");
    broken.close();
    TrackMapWindow map;
    // Map sources are read asynchronously, so the menu is searched only once they are ready.
    QTRY_VERIFY(map.SourcesReady());
    QMenu* menu = nullptr;
    for (QAction* a : map.menuBar()->actions()) {
        // The last top-level menu whose title starts with 地図 is the one searched.
        if (a->text().startsWith(QStringLiteral("地図")))
            menu = a->menu();
    }
    QVERIFY(menu);
    QAction* listed = nullptr;
    for (QAction* a : menu->actions()) {
        if (a->text().startsWith(QStringLiteral("broken.json")))
            listed = a;
    }
    QVERIFY2(listed, "the broken file is in the menu");
    QVERIFY(!listed->isEnabled());
    // "broken.json" and "使えません: " alone come to 18 characters, so a length over 25 requires some
    // reason to follow the prefix.
    QVERIFY2(listed->text().contains(QStringLiteral("使えません: ")) && listed->text().size() > 25, qPrintable(listed->text()));
}

void TrackStoreTest::aPictureThatCannotBeSavedSaysWhy()
{
    TrackMapWindow map;
    map.resize(640, 480);
    Load(map, {WriteLoop(dir_->filePath(QStringLiteral("a.trc")), "A", 30, 35, 139)});
    const QString path = dir_->filePath(QStringLiteral("no-such-folder/picture.png"));
    // The folder does not exist, so SavePicture returns a message instead of saving.
    const std::optional<QString> error = map.SavePicture(path);
    QVERIFY(error.has_value());
    QVERIFY(!error->isEmpty());
    // Through the menu: the status bar (and a message box when shown) gives the reason.
    map.SetPictureChooser([&] { return dir_->filePath(QStringLiteral("no-such-folder/picture")); });
    // Every action whose text starts with 画像として保存 is triggered, not just the first.
    for (QAction* action : map.findChildren<QAction*>()) {
        if (action->text().startsWith(QStringLiteral("画像として保存")))
            action->trigger();
    }
    const QString said = map.statusBar()->currentMessage();
    QVERIFY2(said.contains(QStringLiteral("picture.png")) && said.contains(*error), qPrintable(said));
    // A name typed without an extension gets the chosen type's.
    map.SetPictureChooser([&] { return dir_->filePath(QStringLiteral("plain")); });
    for (QAction* action : map.findChildren<QAction*>()) {
        if (action->text().startsWith(QStringLiteral("画像として保存")))
            action->trigger();
    }
    // "plain" gains the extension of the chosen type and is written as plain.png.
    QVERIFY(QFile::exists(dir_->filePath(QStringLiteral("plain.png"))));
}

void TrackStoreTest::aRefusedTileServerIsSaidOnceInTheStatusBar()
{
    // A port that was just free: nothing listens there, every connection is refused.
    quint16 port = 0;
    {
        // Listening on LocalHost without a port lets the system pick a free one. The probe closes
        // at the end of the block, which leaves that port with no listener.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        port = probe.serverPort();
    }
    const QString maps = dir_->filePath(QStringLiteral("data/zelm/maps"));
    QVERIFY(QDir().mkpath(maps));
    QFile json(maps + QStringLiteral("/dead.json"));
    QVERIFY(json.open(QIODevice::WriteOnly));
    // This TileJSON has a single tile template on the dead port. Its name, "dead", is what
    // ChooseMap selects below.
    json.write(QStringLiteral(R"({"tilejson":"3.0.0","name":"dead","tiles":["http://127.0.0.1:%1/{z}/{x}/{y}.png"],)"
                              R"("minzoom":0,"maxzoom":18,"attribution":"dead server"})")
                   .arg(port)
                   .toUtf8());
    json.close();
    TrackMapWindow map;
    QTRY_VERIFY(map.SourcesReady());
    tiles::TileLoader::Options options = map.View()->Loader()->options();
    // With no retries, each refused tile is reported at once instead of after repeated attempts.
    options.retries = 0;
    map.View()->Loader()->setOptions(options);
    map.resize(700, 500);
    QVERIFY(map.ChooseMap(QStringLiteral("dead"), false));
    Load(map, {WriteLoop(dir_->filePath(QStringLiteral("a.trc")), "A", 30, 35, 139)});
    // The spy is attached before the window is shown, so it counts every status change caused by
    // the view's tile requests.
    QSignalSpy said(map.View()->Loader(), &tiles::TileLoader::statusChanged);
    map.ShowAndRaise();
    QVERIFY(QTest::qWaitForWindowExposed(&map));
    QTRY_VERIFY_WITH_TIMEOUT(map.TileStatus()->isVisible(), 15000);
    QVERIFY2(map.TileStatus()->text().contains(QStringLiteral("取得できません")), qPrintable(map.TileStatus()->text()));
    // Said once for all the tiles of the view, not once per tile.
    QVERIFY2(said.count() <= 2, qPrintable(QString::number(said.count())));
    // And beside the credit on the map itself.
    const map::MapPicture picture = map.View()->LayOut();
    QVERIFY(picture.attribution);
    QVERIFY(QString::fromStdString(picture.attribution->text.text).contains(QStringLiteral("取得できません")));
    // The screenshot is taken only when ZELM_PANEL_SCREENSHOTS names a folder, and only after the
    // layer is current.
    if (const QByteArray out = qgetenv("ZELM_PANEL_SCREENSHOTS"); !out.isEmpty()) {
        QTRY_VERIFY(map.View()->LayerCurrent());
        QDir().mkpath(QString::fromLocal8Bit(out));
        QVERIFY(map.grab().save(QString::fromLocal8Bit(out) + QStringLiteral("/tile-failure.png")));
    }
}

void TrackStoreTest::filesNamedAsTracksWithoutTheSignatureAreCountedAndListed()
{
    const QString folder = dir_->filePath(QStringLiteral("archive"));
    QVERIFY(QDir().mkpath(folder));
    WriteLoop(folder + QStringLiteral("/good.trc"), "GOOD", 10, 35, 139);
    QFile bad(folder + QStringLiteral("/bad.trc"));
    QVERIFY(bad.open(QIODevice::WriteOnly));
    bad.write("not a track at all");
    bad.close();
    QFile other(folder + QStringLiteral("/notes.txt"));
    QVERIFY(other.open(QIODevice::WriteOnly));
    other.write("hello");
    other.close();
    // The scan is checked directly first. bad.trc is counted as skipped, while notes.txt is
    // neither a track nor skipped because its name does not end in .trc.
    const catalogue::FoundTrackFiles found = catalogue::TrackFilesUnder({Native(folder)});
    QCOMPARE(found.files.size(), std::size_t{1});
    QCOMPARE(found.skipped, std::vector<std::string>{Native(folder + QStringLiteral("/bad.trc"))});
    TrackMapWindow map;
    Load(map, {folder});
    QCOMPARE(map.Store()->Count(), std::size_t{1});
    // Loading the folder through the window must report the same single skipped file.
    QCOMPARE(map.Loader()->Skipped().size(), 1);
    QVERIFY(map.Loader()->Skipped().constFirst().endsWith(QStringLiteral("bad.trc")));
    QLabel* link = nullptr;
    // The status-bar label is found by its text. If no label matches, link stays null and the
    // check fails.
    for (QLabel* label : map.statusBar()->findChildren<QLabel*>()) {
        if (label->text().contains(QStringLiteral("読み飛ばしたファイル 1 件")))
            link = label;
    }
    QVERIFY2(link, "the status bar counts the file passed over");
}

void TrackStoreTest::exportNamesThePositionsAfterEachTracksDatum()
{
    TrackMapWindow map;
    Load(map, {WriteLoop(dir_->filePath(QStringLiteral("a.trc")), "A", 10, 35.68, 139.76)});
    const QString recorded = dir_->filePath(QStringLiteral("recorded.csv"));
    // The first export is made while the track has the default datum, so it writes the recorded
    // positions.
    QVERIFY(map.Export({ExportFormatNamed("csv"), false, recorded}).contains(QStringLiteral("書き出しました")));
    map.SetTrackDatum({map.Store()->At(0).id}, geo::Datum::Tokyo);
    map.Store()->WaitForConversions();
    // A name without the type's extension gets it.
    QVERIFY(map.Export({ExportFormatNamed("csv"), false, dir_->filePath(QStringLiteral("shifted"))}).contains(QStringLiteral("書き出しました")));
    QFile a(recorded), b(dir_->filePath(QStringLiteral("shifted.csv")));
    QVERIFY(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
    // The two files are compared byte for byte. They can differ only because the datum was changed
    // between the two exports.
    const QByteArray before = a.readAll(), after = b.readAll();
    QVERIFY(!before.isEmpty() && !after.isEmpty());
    QVERIFY2(before != after, "the Tokyo datum's positions are converted in the export");
}

void TrackStoreTest::theOpenDialogListsAndOpensShiftJisNames()
{
    // "テスト.trc" in Shift-JIS: not UTF-8, so only its bytes can name it.
    const std::string folder = Native(dir_->filePath(QStringLiteral("card")));
    // The folder is created from its native bytes, decoded by QFile, so its path round-trips the
    // way the file names below do.
    QVERIFY(QDir().mkpath(QFile::decodeName(QByteArray::fromStdString(folder))));
    const std::string name = folder + "/\x83\x65\x83\x58\x83\x67.trc";
    test::TrackBytes bytes;
    bytes.Name("CARD").PointAt(35, 139).PointAt(35.001, 139.001).CountRecords();
    // The files are written through raw std::string paths, so their names keep their exact bytes
    // rather than passing through a QString.
    QVERIFY(test::WriteTrackFile(name, bytes.Bytes()));
    QVERIFY(test::WriteTrackFile(folder + "/plain.trc", bytes.Bytes()));
    // notes.txt and the sub folder check what the dialog lists: the folder does appear, and the
    // text file does not.
    QVERIFY(test::WriteTrackFile(folder + "/notes.txt", "notes"));
    QVERIFY(QDir().mkpath(QFile::decodeName(QByteArray::fromStdString(folder + "/sub"))));

    TrackMapWindow map;
    // SetRunChoices is also called without an object in init. Calling it here sets the same
    // run-wide choice again.
    map.SetRunChoices({QStringLiteral("none"), false});
    // Answered as a person would: the dialog lists the folder, the Shift-JIS name decoded.
    QStringList listed;
    // The single shot is queued before the action runs, so it fires inside the dialog's modal
    // loop. If no TrackFileDialog is up, it returns early, listed stays empty, and the comparison
    // below fails.
    QTimer::singleShot(0, &map, [&] {
        auto* dialog = qobject_cast<TrackFileDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr)
            return;
        dialog->SetFolder(folder);
        listed = dialog->ShownNames();
        dialog->SelectShown(QStringLiteral("テスト.trc"));
        dialog->accept();
    });
    QSignalSpy done(&map, &TrackMapWindow::LoadingFinished);
    for (QAction* action : map.findChildren<QAction*>()) {
        if (action->text().startsWith(QStringLiteral("ファイルを開く")))
            action->trigger();
    }
    // The folder comes before the track files, and notes.txt is absent from the list.
    QCOMPARE(listed, (QStringList{QStringLiteral("sub"), QStringLiteral("plain.trc"), QStringLiteral("テスト.trc")}));
    QVERIFY(done.wait(10000));
    QCOMPARE(map.Store()->Count(), std::size_t{1});
    // The track's path keeps the raw Shift-JIS bytes, while file holds the decoded name shown to
    // the user.
    QCOMPARE(map.Store()->At(0).track->path, name);
    QVERIFY(map.Store()->At(0).onMap);
    QVERIFY(map.Store()->At(0).file.endsWith(QStringLiteral("テスト.trc")));
}

void TrackStoreTest::theListFloatsAndComesBackWhereItWas()
{
    const QByteArray out = qgetenv("ZELM_PANEL_SCREENSHOTS");
    // shoot does nothing unless ZELM_PANEL_SCREENSHOTS is set, so the case also runs without
    // screenshots.
    const auto shoot = [&](QWidget& widget, const char* name) {
        if (out.isEmpty())
            return;
        QDir().mkpath(QString::fromLocal8Bit(out));
        QVERIFY(widget.grab().save(QString::fromLocal8Bit(out) + QLatin1Char('/') + QLatin1String(name)));
    };
    std::vector<QString> files;
    for (int i = 0; i < 6; ++i)
        files.push_back(WriteLoop(dir_->filePath(QStringLiteral("walk-%1.trc").arg(i)), ("WALK " + std::to_string(i)).c_str(),
                                  120, 38.25 + 0.01 * i, 140.87 + 0.012 * i));
    {
        TrackMapWindow map;
        map.resize(1000, 600);
        map.ShowAndRaise();
        QVERIFY(QTest::qWaitForWindowExposed(&map));
        Load(map, files);
        // Once the load is over, its progress is gone for good (a batch timer must not bring it
        // back): after the last batch's timer and what it posted.
        QTRY_VERIFY(!map.Loader()->BatchWaiting());
        // Posted events are flushed and then processed, so anything the last batch timer queued
        // has run before the progress bars are checked.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        for (const QProgressBar* bar : map.findChildren<QProgressBar*>())
            QVERIFY(!bar->isVisible());
        map.ListPanel()->SelectId(map.Store()->At(2).id);
        QTRY_VERIFY(map.View()->LayerCurrent());
        QVERIFY(!map.ListPanel()->isFloating());
        // While the list is docked, the view still takes at least half the window's width.
        QVERIFY(map.View()->width() * 2 >= map.width());
        shoot(map, "list-docked.png");
        map.ListPanel()->setFloating(true);
        QTRY_VERIFY(map.ListPanel()->isFloating());
        // The map takes the whole window the list left.
        QTRY_COMPARE(map.View()->width(), map.width());
        QTRY_VERIFY(map.View()->LayerCurrent());
        shoot(map, "list-floated-map.png");
        shoot(*map.ListPanel(), "list-floated.png");
        map.close();  // remembers the panels
    }
    // A new window reads the panel state that the closed window saved under this case's
    // XDG_CONFIG_HOME, so the list comes back floating.
    TrackMapWindow again;
    again.ShowAndRaise();
    QVERIFY(QTest::qWaitForWindowExposed(&again));
    QVERIFY(again.ListPanel()->isFloating());
    // Closed from 表示 → 軌跡一覧 (F9) and back: the map takes the whole window meanwhile.
    again.ListPanel()->setFloating(false);
    // The panel is docked again before its view action hides and then shows it. This checks that
    // it can be closed and reopened from the dock.
    again.ListPanel()->toggleViewAction()->trigger();
    QTRY_VERIFY(!again.ListPanel()->isVisible());
    again.ListPanel()->toggleViewAction()->trigger();
    QTRY_VERIFY(again.ListPanel()->isVisible());
}

// No base-map choice is made here because init makes it for every case. Message boxes are turned
// off for the whole run.
int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // No message box waits for an answer under the test.
    qputenv("ZELM_NO_MESSAGE_BOXES", "1");
    TrackStoreTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "track_store_test.moc"
