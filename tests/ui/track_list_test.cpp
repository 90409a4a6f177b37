// The track list beside the map, on the offscreen platform: files and folders loaded off the GUI
// thread, failures as rows, sorting, filtering, totals, picking tracks out, hiding, removing,
// clicking a track on the map, and the point under the pointer.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QLineEdit>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QSplitter>
#include <QStatusBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <numbers>
#include <set>
#include <string>

#include "map/map_picture.h"
#include "tests/support/trc_fixture.h"
#include "track/cp932.h"
#include "ui/tracks/track_list_model.h"
#include "ui/map/track_map_view.h"
#include "ui/map/track_map_window.h"
#include "ui/tracks/point_text.h"
#include "ui/tracks/track_export.h"
#include "ui/map/track_points.h"

using namespace zelm;
using namespace zelm::ui;

namespace {

// A track of `points` records on a line going north-east from (lat, lon), with a date.
test::TrackBytes TrackAt(const char* name, int points, double lat, double lon, int year)
{
    test::TrackBytes bytes;
    std::string cp932;
    track::Cp932Converter().AppendCp932(cp932, name);
    bytes.Name(cp932).DateTime(year, 5, 3, 10, 20, 30).Count(static_cast<std::uint16_t>(points));
    for (int i = 0; i < points; ++i)
        bytes.PointAt(lat + 0.001 * i, lon + 0.001 * i);
    return bytes;
}

std::string Write(const QString& path, const std::string& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    const std::string native = QFile::encodeName(path).toStdString();
    if (!test::WriteTrackFile(native, bytes))
        qFatal("cannot write %s", qPrintable(path));
    return native;
}

// The names of the list's rows in the order shown.
QStringList ShownNames(const TrackMapWindow& map)
{
    QStringList names;
    for (int r = 0; r < map.Proxy()->rowCount(); ++r)
        names << map.Proxy()->index(r, TrackListModel::Name).data().toString();
    return names;
}

// The proxy row showing the track named `name`.
int RowNamed(const TrackMapWindow& map, const QString& name)
{
    return static_cast<int>(ShownNames(map).indexOf(name));
}

}  // namespace

class TrackListTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void folderLoadsEveryTrackFileAndGivenFilesAsRowsWhateverTheyAre();
    void sortsByEachColumn_data();
    void sortsByEachColumn();
    void filtersByText();
    void columnsAreSizedToTheirFirstRows();
    void totalsOfTheSelectionOrOfTheList();
    void selectionPicksOutCheckBoxHidesDeleteRemoves();
    void doubleClickFitsAndClickOnTheMapSelectsTheRow();
    void nearestPointIsTheClosestShownPlace();
    void pointerShowsThePointItIsNear();
    void coloursOfNeighbouringTracksStayApart();
    void exportWritesWhatZelmListWrites_data();
    void exportWritesWhatZelmListWrites();
    void exportOneFilePerTrackNeverOverwrites();
    void screenshot();

private:
    // Loads paths into the window and waits until the load ends.
    void Load(TrackMapWindow& map, std::vector<std::string> paths);

    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<TrackMapWindow> map_;
};

void TrackListTest::init()
{
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    map_ = std::make_unique<TrackMapWindow>();
    map_->resize(1100, 600);
}

void TrackListTest::cleanup()
{
    map_.reset();
    dir_.reset();
}

void TrackListTest::Load(TrackMapWindow& map, std::vector<std::string> paths)
{
    QSignalSpy finished(&map, &TrackMapWindow::LoadingFinished);
    map.OpenPaths(std::move(paths));
    QVERIFY(map.Loading());
    QVERIFY(finished.wait(20000));
    QVERIFY(!map.Loading());
}

void TrackListTest::folderLoadsEveryTrackFileAndGivenFilesAsRowsWhateverTheyAre()
{
    // A folder of years; track files are found by their signature, not their suffix.
    Write(dir_->filePath("logs/1998/a.trc"), TrackAt("Aoba", 20, 38.26, 140.87, 1998).Bytes());
    Write(dir_->filePath("logs/2001/b.dat"), TrackAt("Bunka", 30, 35.68, 139.76, 2001).Bytes());
    Write(dir_->filePath("logs/2001/notes.trc"), "not a track at all");
    // Files given by name: reported whatever they hold.
    const std::string missing = QFile::encodeName(dir_->filePath("gone.trc")).toStdString();
    const std::string notTrack = Write(dir_->filePath("given.trc"), "NOTATRACKFILE, only text");
    const std::string cut = Write(dir_->filePath("cut.trc"), TrackAt("Cut", 10, 35, 139, 2003).Truncate(144 + 4 * 8).Bytes());
    test::TrackBytes noFix = TrackAt("NoFix", 0, 0, 0, 2004);
    noFix.Point(0, 0).Point(0, 0).PointAt(35.1, 139.1).PointAt(35.2, 139.2).CountRecords();
    const std::string early = Write(dir_->filePath("nofix.trc"), noFix.Bytes());

    Load(*map_, {QFile::encodeName(dir_->filePath("logs")).toStdString(), missing, notTrack, cut, early});

    TrackListModel& model = *map_->Model();
    QCOMPARE(model.rowCount(), 6);
    std::map<QString, QString> problems;  // file name -> problem
    for (const TrackRow& row : model.Rows())
        problems[QFileInfo(row.file).fileName()] = row.problem;
    QCOMPARE(problems.count("notes.trc"), std::size_t{0});  // not a track file: not searched for
    QCOMPARE(problems["a.trc"], QString());
    QCOMPARE(problems["b.dat"], QString());
    QVERIFY2(problems["gone.trc"].startsWith(QStringLiteral("ファイルが見つかりません")), qPrintable(problems["gone.trc"]));
    QVERIFY2(problems["given.trc"].contains(QStringLiteral("\"NOTATRAC\"")), qPrintable(problems["given.trc"]));
    QCOMPARE(map_->Proxy()->index(RowNamed(*map_, "gone"), TrackListModel::Name).data(Qt::ForegroundRole).isValid(), true);
    QCOMPARE(problems["cut.trc"], QStringLiteral("途中で終わっています: 6 点が欠けています"));
    QCOMPARE(problems["nofix.trc"], QStringLiteral("測位のない点 (0, 0) 2 点を除きました"));

    // The tracks, whole or not, are on the map; the failures only in the list.
    QCOMPARE(map_->View()->Scene().Tracks().size(), std::size_t{4});
    const TrackRow* b = nullptr;
    for (const TrackRow& row : model.Rows())
        if (row.name == QStringLiteral("Bunka"))
            b = &row;
    QVERIFY(b != nullptr);
    QCOMPARE(b->points, 30u);
    QVERIFY(b->lengthKm.has_value());
    QVERIFY(*b->lengthKm > 3.9 && *b->lengthKm < 4.2);  // 29 steps of about 140 m
    QCOMPARE(map_->Proxy()->index(RowNamed(*map_, "NoFix"), TrackListModel::Points).data().toString(),
             QStringLiteral("4 (2 除外)"));
}

void TrackListTest::sortsByEachColumn_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<QStringList>("ascending");
    // Names, years, points and lengths chosen so that every column orders the rows differently.
    QTest::newRow("name") << int(TrackListModel::Name) << QStringList{"alpha", "beta", "gamma"};
    QTest::newRow("time") << int(TrackListModel::Time) << QStringList{"gamma", "alpha", "beta"};
    QTest::newRow("points") << int(TrackListModel::Points) << QStringList{"beta", "gamma", "alpha"};
    QTest::newRow("length") << int(TrackListModel::Length) << QStringList{"beta", "gamma", "alpha"};
    QTest::newRow("file") << int(TrackListModel::File) << QStringList{"beta", "alpha", "gamma"};
}

void TrackListTest::sortsByEachColumn()
{
    QFETCH(int, column);
    QFETCH(QStringList, ascending);
    const std::string a = Write(dir_->filePath("2.trc"), TrackAt("alpha", 120, 35, 139, 2000).Bytes());
    const std::string b = Write(dir_->filePath("1.trc"), TrackAt("beta", 9, 36, 139, 2010).Bytes());
    const std::string g = Write(dir_->filePath("3.trc"), TrackAt("gamma", 100, 37, 139, 1999).Bytes());
    Load(*map_, {a, b, g});
    map_->List()->sortByColumn(column, Qt::AscendingOrder);
    QCOMPARE(ShownNames(*map_), ascending);
    map_->List()->sortByColumn(column, Qt::DescendingOrder);
    std::reverse(ascending.begin(), ascending.end());
    QCOMPARE(ShownNames(*map_), ascending);
}

void TrackListTest::filtersByText()
{
    Load(*map_, {Write(dir_->filePath("walk.trc"), TrackAt("散歩", 5, 35, 139, 2000).Bytes()),
                 Write(dir_->filePath("ride.trc"), TrackAt("Ride", 5, 36, 139, 2011).Bytes()),
                 QFile::encodeName(dir_->filePath("gone.trc")).toStdString()});
    map_->Filter()->setText(QStringLiteral("散歩"));
    QCOMPARE(ShownNames(*map_), QStringList{QStringLiteral("散歩")});
    map_->Filter()->setText(QStringLiteral("RIDE"));  // any case
    QCOMPARE(ShownNames(*map_), QStringList{QStringLiteral("Ride")});
    map_->Filter()->setText(QStringLiteral("2011-05"));  // the date
    QCOMPARE(ShownNames(*map_), QStringList{QStringLiteral("Ride")});
    map_->Filter()->setText(QStringLiteral("見つかりません"));  // a failure's reason
    QCOMPARE(map_->Proxy()->rowCount(), 1);
    QVERIFY(map_->Proxy()->index(0, TrackListModel::File).data().toString().endsWith("gone.trc"));
    map_->Filter()->clear();
    QCOMPARE(map_->Proxy()->rowCount(), 3);

    // The map, its legend and a picture of it draw what the filtered list lists, no more.
    const auto drawn = [&] {
        QStringList names;
        for (const map::MapTrack& t : map_->View()->Scene().Tracks())
            if (!t.hidden)
                names << QString::fromStdString(t.name);
        return names;
    };
    QCOMPARE(drawn().size(), 2);
    map_->Filter()->setText(QStringLiteral("RIDE"));
    QCOMPARE(drawn(), QStringList{QStringLiteral("Ride")});
    map_->View()->resize(640, 480);
    const map::MapPicture picture = map_->View()->LayOut();
    QCOMPARE(picture.legend.swatchTracks.size(), std::size_t{1});
    int withLines = 0;
    for (const map::TrackLines& t : picture.tracks)
        withLines += t.lines.empty() && t.dots.empty() ? 0 : 1;
    QCOMPARE(withLines, 1);
    map_->Filter()->clear();
    QCOMPARE(drawn().size(), 2);
}

void TrackListTest::columnsAreSizedToTheirFirstRows()
{
    map_->resize(1200, 700);
    map_->show();
    QVERIFY(QTest::qWaitForWindowExposed(map_.get()));
    Load(*map_, {Write(dir_->filePath("long.trc"), TrackAt("一二三四五六七八九十", 60000, 35, 139.0, 1998).Bytes()),
                 Write(dir_->filePath("b.trc"), TrackAt("b", 5, 36, 139, 2003).Bytes())});
    QTRY_VERIFY(map_->Proxy()->rowCount() == 2);
    QCoreApplication::processEvents();
    QTableView* list = map_->List();
    for (const int column : {TrackListModel::Name, TrackListModel::Time, TrackListModel::Points, TrackListModel::Length}) {
        const int need = static_cast<const QAbstractItemView*>(list)->sizeHintForColumn(column);
        QVERIFY2(list->columnWidth(column) >= need,
                 qPrintable(QStringLiteral("column %1: %2 < %3").arg(column).arg(list->columnWidth(column)).arg(need)));
    }
    // Once: a width the user sets afterwards stays when more rows come.
    list->setColumnWidth(TrackListModel::Name, 40);
    Load(*map_, {Write(dir_->filePath("c.trc"), TrackAt("もう一つの長い名前です", 5, 36, 139, 2004).Bytes())});
    QCoreApplication::processEvents();
    QCOMPARE(list->columnWidth(TrackListModel::Name), 40);
}

void TrackListTest::totalsOfTheSelectionOrOfTheList()
{
    Load(*map_, {Write(dir_->filePath("a.trc"), TrackAt("a", 11, 35, 139, 1998).Bytes()),
                 Write(dir_->filePath("b.trc"), TrackAt("b", 21, 35, 139, 2003).Bytes()),
                 Write(dir_->filePath("c.trc"), TrackAt("c", 31, 35, 139, 2001).Bytes()),
                 QFile::encodeName(dir_->filePath("gone.trc")).toStdString()});
    const TrackListModel& model = *map_->Model();
    std::vector<std::uint64_t> all;
    for (const TrackRow& row : model.Rows())
        all.push_back(row.id);
    const TrackTotals totals = model.Totals(all);
    QCOMPARE(totals.tracks, 3);
    QCOMPARE(totals.failures, 1);
    QCOMPARE(totals.points, std::uint64_t{63});
    QCOMPARE(totals.first->year, 1998);
    QCOMPARE(totals.last->year, 2003);
    double km = 0;
    for (const TrackRow& row : model.Rows())
        km += row.lengthKm.value_or(0);
    QVERIFY(km > 8);  // 60 steps of about 140 m
    QCOMPARE(map_->Totals()->text(), QStringLiteral("一覧: 3 本　63 点　%1 km　1998-05-03 〜 2003-05-03　読めないファイル 1 件")
                                         .arg(QString::number(totals.km, 'f', 3)));

    // Two rows selected: their totals only.
    map_->List()->sortByColumn(TrackListModel::Name, Qt::AscendingOrder);
    QCOMPARE(ShownNames(*map_), (QStringList{"a", "b", "c", "gone"}));  // a failure is named by its file
    map_->List()->selectionModel()->select(map_->Proxy()->index(0, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    map_->List()->selectionModel()->select(map_->Proxy()->index(2, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    QVERIFY2(map_->Totals()->text().startsWith(QStringLiteral("選択: 2 本　42 点")), qPrintable(map_->Totals()->text()));
    QVERIFY(map_->Totals()->text().endsWith(QStringLiteral("1998-05-03 〜 2001-05-03")));
}

void TrackListTest::selectionPicksOutCheckBoxHidesDeleteRemoves()
{
    Load(*map_, {Write(dir_->filePath("a.trc"), TrackAt("a", 11, 35, 139, 1998).Bytes()),
                 Write(dir_->filePath("b.trc"), TrackAt("b", 21, 35.5, 139.5, 2003).Bytes())});
    map_->List()->sortByColumn(TrackListModel::Name, Qt::AscendingOrder);
    const auto& scene = map_->View()->Scene();
    const auto trackNamed = [&](const char* name) -> const map::MapTrack& {
        for (const auto& t : scene.Tracks())
            if (t.name == name)
                return t;
        qFatal("no track %s", name);
    };
    map_->List()->selectRow(1);
    QVERIFY(trackNamed("b").picked);
    QVERIFY(!trackNamed("a").picked);
    // Picked out: drawn wider, the others faint.
    const map::MapPicture picture = map_->View()->LayOut();
    for (const auto& lines : picture.tracks)
        QCOMPARE(lines.faint, !lines.picked);

    // The check box hides a track, lines and marks.
    const QModelIndex box = map_->Proxy()->index(0, TrackListModel::Shown);
    QCOMPARE(box.data(Qt::CheckStateRole).value<Qt::CheckState>(), Qt::Checked);
    QVERIFY(map_->Proxy()->setData(box, Qt::Unchecked, Qt::CheckStateRole));
    QVERIFY(trackNamed("a").hidden);
    QCOMPARE(map_->View()->LayOut().marks.size(), std::size_t{2});

    // Delete removes the selected rows and their tracks.
    map_->List()->setFocus();
    QTest::keyClick(map_->List(), Qt::Key_Delete);
    QCOMPARE(ShownNames(*map_), QStringList{"a"});
    QCOMPARE(scene.Tracks().size(), std::size_t{1});
    QCOMPARE(scene.Tracks()[0].name, std::string("a"));
}

void TrackListTest::doubleClickFitsAndClickOnTheMapSelectsTheRow()
{
    Load(*map_, {Write(dir_->filePath("a.trc"), TrackAt("a", 11, 35, 139, 1998).Bytes()),
                 Write(dir_->filePath("b.trc"), TrackAt("b", 21, 36, 140, 2003).Bytes())});
    map_->ShowAndRaise();
    QVERIFY(QTest::qWaitForWindowExposed(map_.get()));
    const auto& scene = map_->View()->Scene();
    const double fitScale = scene.View().Scale();
    map_->List()->sortByColumn(TrackListModel::Name, Qt::AscendingOrder);
    map_->List()->selectRow(0);
    map_->List()->doubleClicked(map_->Proxy()->index(0, 1));
    QVERIFY(scene.View().Scale() > 10 * fitScale);  // one short track fills the view

    // A click near a point of b selects b's row.
    map_->View()->FitAll();
    const map::DevicePoint on = scene.ToDevice({36.005, 140.005});
    QTest::mouseClick(map_->View(), Qt::LeftButton, Qt::NoModifier, QPoint(int(on.x + 2), int(on.y + 1)));
    const QModelIndexList rows = map_->List()->selectionModel()->selectedRows(TrackListModel::Name);
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows[0].data().toString(), QStringLiteral("b"));
    // A click far from every track clears the selection.
    QTest::mouseClick(map_->View(), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    QVERIFY(map_->List()->selectionModel()->selectedRows().isEmpty());
}

void TrackListTest::nearestPointIsTheClosestShownPlace()
{
    // Positions map to pixels as 100 per degree, east to the right, north up.
    const auto toDevice = [](const geo::Position& p) { return map::DevicePoint{p.longitude * 100, -p.latitude * 100}; };
    auto one = std::make_shared<track::Track>(track::ReadTrack(Write(dir_->filePath("one.trc"),
        TrackAt("one", 0, 0, 0, 2000).Point(0, 0).PointAt(1, 1).PointAt(1, 2).PointAt(1, 3).CountRecords().Bytes())));
    auto two = std::make_shared<track::Track>(track::ReadTrack(Write(dir_->filePath("two.trc"),
        TrackAt("two", 0, 0, 0, 2000).PointAt(1, 2.05).PointAt(2, 2).CountRecords().Bytes())));
    QVERIFY(one->Listed() && two->Listed());
    // What the map draws of them: positions as recorded.
    const TrackGeometry oneDrawn = MakeTrackGeometry(*one, geo::Datum::Wgs84, false);
    const TrackGeometry twoDrawn = MakeTrackGeometry(*two, geo::Datum::Wgs84, false);
    struct Case {
        const char* what;
        map::DevicePoint at;
        bool twoShown;
        std::optional<std::pair<std::size_t, std::uint32_t>> found;  // track, record
    };
    const Case cases[] = {
        {"on a point", {200, -100}, true, {{0, 2}}},
        {"nearer the other track", {204, -100}, true, {{1, 0}}},
        {"the other track hidden", {204, -100}, false, {{0, 2}}},
        {"the no-fix record at (0, 0) is no point", {0, 0}, true, std::nullopt},
        {"beyond reach", {300, -150}, true, std::nullopt},
        {"just within reach", {310, -100}, true, {{0, 3}}},
    };
    for (const Case& c : cases) {
        const std::vector<PointSearchTrack> tracks{{oneDrawn.places.get(), std::nullopt},
                                                   {c.twoShown ? twoDrawn.places.get() : nullptr, std::nullopt}};
        const std::optional<NearPoint> near = FindNearestPoint(tracks, toDevice, c.at, 10);
        QVERIFY2(near.has_value() == c.found.has_value(), c.what);
        if (near) {
            QCOMPARE(near->track, c.found->first);
            QCOMPARE(near->record, c.found->second);
        }
    }
    // Distances along the track: the no-fix record takes nothing, then geodesic steps of a
    // degree of longitude at 1 degree north (111.30 km).
    const std::vector<double> along = DistancesAlong(*oneDrawn.places);
    QCOMPARE(along.size(), std::size_t{4});
    QCOMPARE(along[0], 0.0);
    QCOMPARE(along[1], 0.0);
    QVERIFY(std::abs(along[2] - 111302.6) < 1);
    QVERIFY(std::abs(along[3] - 2 * 111302.6) < 2);
    QCOMPARE(ListingPosition(one->records[1]), QStringLiteral("N   1,  0,  0.0     E   1,  0,  0.0"));
}

void TrackListTest::pointerShowsThePointItIsNear()
{
    test::TrackBytes bytes = TrackAt("walk", 0, 0, 0, 2000);
    bytes.Point(0x0FAF14, 0x3D6AD0).Point(0x0FAF14 + 80, 0x3D6AD0 + 80).CountRecords();  // 35°41'22.5" N 139°45'30" E
    Load(*map_, {Write(dir_->filePath("w.trc"), bytes.Bytes())});
    map_->ShowAndRaise();
    QVERIFY(QTest::qWaitForWindowExposed(map_.get()));
    const auto& scene = map_->View()->Scene();
    const map::DevicePoint p = scene.ToDevice(geo::PositionOf(map_->Model()->Rows()[0].track->records[1]));
    const QString text = map_->InspectAt({p.x + 3, p.y - 2});
    QCOMPARE(text.section(QStringLiteral("　"), 0, 2),
             QStringLiteral("walk　点 2 / 2　N  35, 41, 32.5     E 139, 45, 40.0"));
    QVERIFY2(text.contains(QStringLiteral("(35.692361, 139.761111)")), qPrintable(text));
    // 10" north (308.3 m) and 10" east (250.9 m) at 35.69 degrees: 397.5 m.
    QVERIFY2(text.endsWith(QStringLiteral("始点から 0.398 km")), qPrintable(text));
    QVERIFY(map_->InspectAt({p.x + 40, p.y}).isEmpty());
}

void TrackListTest::coloursOfNeighbouringTracksStayApart()
{
    // Any two of the first 12 tracks, and each track and the next 5 of the first 600, differ
    // clearly in hue or strength.
    const auto apart = [](std::uint32_t a, std::uint32_t b) {
        const QColor x = QColor::fromRgb(static_cast<QRgb>(a)), y = QColor::fromRgb(static_cast<QRgb>(b));
        const int hue = std::abs(x.hsvHue() - y.hsvHue());
        return std::min(hue, 360 - hue) >= 20 || std::abs(x.value() - y.value()) >= 40;
    };
    for (std::uint64_t i = 0; i < 12; ++i)
        for (std::uint64_t j = i + 1; j < 12; ++j)
            QVERIFY2(apart(TrackColourAt(i), TrackColourAt(j)), qPrintable(QStringLiteral("%1 %2").arg(i).arg(j)));
    for (std::uint64_t i = 0; i < 600; ++i)
        for (std::uint64_t j = i + 1; j <= i + 5; ++j)
            QVERIFY(apart(TrackColourAt(i), TrackColourAt(j)));
}

// What zelm-list writes for these files in this format.
QByteArray ZelmList(const QString& format, const std::vector<std::string>& files, const QStringList& options = {})
{
    QProcess process;
    QStringList args{QStringLiteral("--format=") + format};
    args << options;
    for (const std::string& f : files)
        args << QFile::decodeName(QByteArray::fromStdString(f));
    process.start(QCoreApplication::applicationDirPath() + QStringLiteral("/zelm-list"), args);
    if (!process.waitForFinished(20000) || process.exitCode() != 0)
        qFatal("zelm-list failed");
    return process.readAllStandardOutput();
}

void TrackListTest::exportWritesWhatZelmListWrites_data()
{
    // Every format the window offers, as zelm-list's table has them: a format given a title there
    // is exported by the window with no code of the window's own.
    QTest::addColumn<QString>("name");
    QStringList names;
    for (const ExportFormat format : ExportFormats()) {
        const QString name = QString::fromUtf8(format->name.data(), static_cast<qsizetype>(format->name.size()));
        QTest::newRow(qPrintable(ExportFormatName(format))) << name;
        names << name;
    }
    QCOMPARE(names, (QStringList{"gpx", "kml", "geojson", "csv", "html"}));
}

void TrackListTest::exportWritesWhatZelmListWrites()
{
    QFETCH(QString, name);
    const ExportFormat format = ExportFormatNamed(name.toStdString());
    QVERIFY(format != nullptr);
    const std::string a = Write(dir_->filePath("a.trc"), TrackAt("a", 5, 35, 139, 1998).Bytes());
    const std::string b = Write(dir_->filePath("b.trc"), TrackAt("b", 6, 36, 139, 2003).Bytes());
    test::TrackBytes early = TrackAt("c", 0, 0, 0, 2005);
    early.Point(0, 0).PointAt(37, 140).PointAt(37.1, 140.1).CountRecords();
    const std::string c = Write(dir_->filePath("c.trc"), early.Bytes());
    Load(*map_, {a, b, c});
    map_->List()->sortByColumn(TrackListModel::Name, Qt::AscendingOrder);
    // A web page offers the 地図 menu's tile servers, the one shown first: zelm-list offers the same
    // ones, from the same folders, with the map its --map names first.
    QStringList options;
    if (name == QLatin1String("html")) {
        QTRY_VERIFY(map_->SourcesReady());
        QVERIFY(map_->ChooseMap(QStringLiteral("none"), false));
        options << QStringLiteral("--map=none");
    }

    // Nothing selected: every shown track; the unchecked one is left out.
    QVERIFY(map_->Proxy()->setData(map_->Proxy()->index(1, 0), Qt::Unchecked, Qt::CheckStateRole));
    const QString all = dir_->filePath("all." + name);
    const QString said = map_->Export({format, false, all});
    QCOMPARE(said, QStringLiteral("2 本を %1 に書き出しました").arg(all));
    QFile written(all);
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(written.readAll(), ZelmList(name, {a, c}, options));

    // Selected rows, whether shown or not.
    map_->List()->selectRow(1);
    QCOMPARE(map_->Export({format, false, all}), QStringLiteral("1 本を %1 に書き出しました").arg(all));
    written.close();
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(written.readAll(), ZelmList(name, {b}, options));
}

void TrackListTest::exportOneFilePerTrackNeverOverwrites()
{
    // Two files of one base name in two folders, and an old export already in the target.
    const std::string one = Write(dir_->filePath("1998/walk.trc"), TrackAt("one", 5, 35, 139, 1998).Bytes());
    const std::string two = Write(dir_->filePath("1999/walk.trc"), TrackAt("two", 6, 36, 139, 1999).Bytes());
    // An old card's file of no data name: named after its Shift-JIS file name, decoded.
    const std::string card = QFile::encodeName(dir_->path()).toStdString() + "/\x83\x65\x83\x58.trc";
    QVERIFY(test::WriteTrackFile(card, TrackAt("", 4, 37, 139, 2000).Bytes()));
    Load(*map_, {one, two, card});
    const QString out = dir_->filePath("out");
    QDir().mkpath(out);
    QFile old(out + "/walk.gpx");
    QVERIFY(old.open(QIODevice::WriteOnly) && old.write("old") == 3);
    old.close();

    map_->List()->sortByColumn(TrackListModel::Time, Qt::AscendingOrder);
    const QString said = map_->Export({ExportFormatNamed("gpx"), true, out});
    QCOMPARE(said, QStringLiteral("3 ファイルを %1 に書き出しました").arg(out));
    QStringList names = QDir(out).entryList(QDir::Files);
    names.sort();
    QCOMPARE(names, (QStringList{"walk-2.gpx", "walk-3.gpx", "walk.gpx", "テス.gpx"}));
    QFile kept(out + "/walk.gpx");
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), QByteArray("old"));
    QFile second(out + "/walk-3.gpx");
    QVERIFY(second.open(QIODevice::ReadOnly));
    QCOMPARE(second.readAll(), ZelmList("gpx", {two}));
}

void TrackListTest::screenshot()
{
    const QByteArray out = qgetenv("ZELM_LIST_SCREENSHOT");
    if (out.isEmpty())
        QSKIP("ZELM_LIST_SCREENSHOT not set");
    // 40 walks around Sendai over ten years, one truncated, one missing.
    std::vector<std::string> paths;
    for (int i = 0; i < 40; ++i) {
        const double a = 2 * std::numbers::pi * i / 40;
        test::TrackBytes bytes;
        const int year = 1996 + i / 4;
        std::string name;
        track::Cp932Converter().AppendCp932(name, QStringLiteral("散歩 %1").arg(i + 1).toStdString());
        bytes.Name(name)
            .DateTime(year, 1 + i % 12, 1 + i % 28, 9, i, 0);
        const int points = 200 + 37 * i;
        for (int k = 0; k < points; ++k) {
            const double t = 2 * std::numbers::pi * k / points;
            bytes.PointAt(38.26 + 0.03 * std::sin(a) + 0.01 * std::sin(t + i),
                          140.87 + 0.04 * std::cos(a) + 0.012 * std::sin(2 * t));
        }
        bytes.CountRecords();
        if (i == 7)
            bytes.Truncate(bytes.Bytes().size() - 8 * 12);
        paths.push_back(Write(dir_->filePath(QStringLiteral("%1/walk%2.trc").arg(year).arg(i, 2, 10, QLatin1Char('0'))),
                              bytes.Bytes()));
    }
    paths.push_back(QFile::encodeName(dir_->filePath("missing.trc")).toStdString());
    Load(*map_, paths);
    map_->resize(1200, 640);
    map_->ShowAndRaise();
    QVERIFY(QTest::qWaitForWindowExposed(map_.get()));
    map_->List()->selectRow(3);
    map_->List()->selectionModel()->select(map_->Proxy()->index(5, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    const auto& scene = map_->View()->Scene();
    const map::DevicePoint p = scene.ToDevice(geo::PositionOf(map_->Model()->Rows()[12].track->records[40]));
    const QPoint at = map_->View()->mapTo(map_.get(), QPoint(int(p.x), int(p.y)));
    QTest::mouseMove(map_->View(), map_->View()->mapFrom(map_.get(), at));
    QTRY_VERIFY(!map_->PointInfo()->text().isEmpty());
    // The tracks' layer is drawn on a worker thread: shown once it is there.
    QTRY_VERIFY_WITH_TIMEOUT(map_->View()->LayerCurrent(), 10000);
    QVERIFY(map_->grab().save(QString::fromLocal8Bit(out)));
}

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // The map window draws no base map here: no test asks a real tile server.
    zelm::ui::TrackMapWindow::SetRunChoices({QStringLiteral("none"), false});
    TrackListTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "track_list_test.moc"
