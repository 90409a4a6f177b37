// The track map window on the offscreen platform: a window of its own, tracks added on load, the
// empty states, zoom, pan and fit, and the desktop palette.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QMenuBar>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QResizeEvent>
#include <QWheelEvent>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <map>
#include <string>

#include "map/map_style.h"
#include "map/map_layout.h"
#include "tests/support/map_window_support.h"
#include "tests/support/trc_fixture.h"
#include "tiles/tile_loader.h"
#include "ui/map/map_painting.h"
#include "ui/map/map_settings.h"
#include "ui/map/track_map_view.h"
#include "ui/map/track_map_window.h"
#include "ui/panels/track_list_panel.h"
#include "ui/tracks/track_store.h"
#include <QUndoStack>

using namespace zelm;
using namespace zelm::ui;

using zelm::test::Native;

namespace {

// A track file of `points` records walking a loop around (lat, lon) degrees, named `name`
// (ASCII), written into dir.
QString WriteTrack(const QTemporaryDir& dir, const QString& file, const char* name, int points, double lat, double lon)
{
    test::TrackBytes bytes;
    bytes.Name(name).Count(static_cast<std::uint16_t>(points));
    for (int i = 0; i < points; ++i) {
        const double a = 2 * std::numbers::pi * i / points;
        bytes.PointAt(lat + 0.004 * std::sin(a), lon + 0.006 * std::sin(2 * a));
    }
    const QString path = dir.filePath(file);
    QFile out(path);
    const QByteArray data = QByteArray::fromStdString(bytes.Bytes());
    if (!out.open(QIODevice::WriteOnly) || out.write(data) != data.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

// The sample walk kept in the repository.
QString SampleWalk() { return QString::fromLocal8Bit(qgetenv("ZELM_SAMPLES_DIR")) + QStringLiteral("/sendai-walk.trc"); }

// The colour most pixels of an image have.
QRgb CommonestColour(const QImage& image)
{
    std::map<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ++counts[image.pixel(x, y)];
    return std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
}

bool HasColour(const QImage& image, QColor colour)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y).rgb() == colour.rgb())
                return true;
    return false;
}

void Wheel(QWidget* widget, QPointF at, int angle)
{
    QWheelEvent event(at, widget->mapToGlobal(at), QPoint(), QPoint(0, angle), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(widget, &event);
}

}  // namespace

class TrackMapWindowTest : public QObject {
    Q_OBJECT
private slots:
    void removedAndHiddenTracksStaySoAcrossADatumChange();
    void theMapDrawsTheStoresGeometryAsItIs();
    void isATopLevelWindowThatNeverEndsTheProgram();
    void followsItsOwnerOutOfLifeWithoutBeingItsChild();
    void addsReadableTracksOnly();
    void emptyStatesSayWhatTheyAre();
    void wheelZoomsAboutThePointerAndHomeOrDoubleClickFits();
    void dragPans();
    void tracksAreDrawnAfreshOnceTheWheelRests();
    void aLoggerAtRestIsDrawnWhereItsFixesAre();
    void aSavedPictureIsTheLayersOfTheScreen();
    void arrowsPointTheWayATrackWasRecorded_data();
    void arrowsPointTheWayATrackWasRecorded();
    void aPickedWalkIsDrawnWholeAtStreetZoom();
    void theArrowsMenuItemIsRemembered();
    void arrowsAreSpacedAlongTheDrawnLineAndLeftOffDensity();
    void aNarrowWindowGivesTheMapMostOfItsWidth();
    void followsTheDesktopPalette();
    void screenshot();

private:
    QTemporaryDir dir_;
};

void TrackMapWindowTest::isATopLevelWindowThatNeverEndsTheProgram()
{
    TrackMapWindow map;
    QVERIFY(map.isWindow());
    QCOMPARE(map.windowTitle().remove(QStringLiteral("[*]")), QStringLiteral("軌跡図"));
    QVERIFY(!map.testAttribute(Qt::WA_QuitOnClose));
    QVERIFY(!(map.windowFlags() & Qt::WindowStaysOnTopHint));
    QVERIFY(!(map.windowFlags() & Qt::MSWindowsFixedSizeDialogHint));

    // Closing the map, the only window shown, does not count as the last window closing.
    QSignalSpy lastClosed(qApp, &QGuiApplication::lastWindowClosed);
    map.ShowAndRaise();
    QVERIFY(QTest::qWaitForWindowExposed(&map));
    QVERIFY(map.close());
    QCoreApplication::processEvents();
    QCOMPARE(lastClosed.count(), 0);
    QVERIFY(map.isHidden());
    // Shown again, it comes back at once.
    map.ShowAndRaise();
    QVERIFY(map.isVisible());
    // Resizable.
    map.resize(300, 200);
    QCOMPARE(map.size(), QSize(300, 200));
}

void TrackMapWindowTest::followsItsOwnerOutOfLifeWithoutBeingItsChild()
{
    auto* owner = new QWidget;
    QPointer<TrackMapWindow> map = new TrackMapWindow(owner);
    // No Qt parent: a child window would be kept above its parent by the window manager.
    QVERIFY(map->parentWidget() == nullptr);
    delete owner;
    QVERIFY(map.isNull());
}

void TrackMapWindowTest::addsReadableTracksOnly()
{
    TrackMapWindow map;
    const auto& scene = map.View()->Scene();
    map.AddTrack(track::ReadTrack(Native(SampleWalk())));
    QCOMPARE(scene.Tracks().size(), std::size_t{1});
    QCOMPARE(QString::fromStdString(scene.Tracks()[0].name), QStringLiteral("仙台駅から定禅寺通り"));
    QCOMPARE(scene.Tracks()[0].stats.points, 320u);

    // A missing file and one that is not a track file add nothing.
    map.AddTrack(track::ReadTrack(Native(dir_.filePath(QStringLiteral("missing.trc")))));
    QFile notTrack(dir_.filePath(QStringLiteral("not.trc")));
    QVERIFY(notTrack.open(QIODevice::WriteOnly));
    notTrack.write(QByteArray(200, 'x'));
    notTrack.close();
    map.AddTrack(track::ReadTrack(Native(notTrack.fileName())));
    QCOMPARE(scene.Tracks().size(), std::size_t{1});

    // The newest is last and strongest; the picture has both.
    map.AddTrack(track::ReadTrack(Native(WriteTrack(dir_, QStringLiteral("b.trc"), "second", 50, 38.262, 140.878))));
    QCOMPARE(scene.Tracks().size(), std::size_t{2});
    const zelm::map::MapPicture picture = map.View()->LayOut();
    QCOMPARE(picture.tracks.size(), std::size_t{2});
    QVERIFY(!picture.tracks[0].newest);
    QVERIFY(picture.tracks[1].newest);
    QCOMPARE(picture.marks.size(), std::size_t{4});
    QVERIFY(!picture.message);
}

void TrackMapWindowTest::emptyStatesSayWhatTheyAre()
{
    TrackMapView view;
    view.resize(400, 300);
    QCOMPARE(QString::fromStdString(view.LayOut().message.value().text), QStringLiteral("軌跡が読み込まれていません"));

    // A track whose only records are not positions.
    const QByteArray bytes = QByteArray::fromStdString(test::TrackBytes().Count(1).Append(std::string(8, '\xff')).Bytes());
    QFile file(dir_.filePath(QStringLiteral("nowhere.trc")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    view.AddTrack(zelm::map::MakeMapTrack(track::ReadTrack(Native(file.fileName())), nullptr));
    const zelm::map::MapPicture picture = view.LayOut();
    QCOMPARE(QString::fromStdString(picture.message.value().text), QStringLiteral("有効な位置がありません"));
    QVERIFY(picture.graticule.empty());
    QVERIFY(!picture.scaleBar);
}

void TrackMapWindowTest::wheelZoomsAboutThePointerAndHomeOrDoubleClickFits()
{
    TrackMapWindow map;
    map.resize(640, 480);
    map.AddTrack(track::ReadTrack(Native(SampleWalk())));
    map.ShowAndRaise();
    QVERIFY(QTest::qWaitForWindowExposed(&map));
    TrackMapView* view = map.View();
    const auto& scene = view->Scene();
    QTRY_COMPARE(scene.View().Width(), double(view->width()));
    const double fitScale = scene.View().Scale();

    const QPointF at(200, 150);
    const zelm::map::WorldPoint under = scene.View().ToWorld({at.x(), at.y()});
    Wheel(view, at, 120 * 4);  // four notches in: twice the scale
    QVERIFY(std::abs(scene.View().Scale() / fitScale - 2) < 1e-9);
    const zelm::map::DevicePoint back = scene.View().ToDevice(under);
    QVERIFY(std::abs(back.x - at.x()) < 1e-6 && std::abs(back.y - at.y()) < 1e-6);
    Wheel(view, at, -120 * 8);
    QVERIFY(std::abs(scene.View().Scale() / fitScale - 0.5) < 1e-9);

    QTest::keyClick(view, Qt::Key_Home);
    QVERIFY(scene.View().IsFitted());
    QCOMPARE(scene.View().Scale(), fitScale);

    Wheel(view, at, 120);
    QVERIFY(!scene.View().IsFitted());
    QTest::mouseDClick(view, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    QVERIFY(scene.View().IsFitted());
    QCOMPARE(scene.View().Scale(), fitScale);

    // Resizing a fitted map fits it again.
    const int before = view->width();
    map.resize(map.width() + 260, map.height() + 220);
    QTRY_VERIFY(scene.View().Width() == view->width() && view->width() > before);
    QVERIFY(scene.View().IsFitted());
    QVERIFY(scene.View().Scale() > fitScale);
}

void TrackMapWindowTest::dragPans()
{
    TrackMapView view;
    view.resize(640, 480);
    view.AddTrack(zelm::map::MakeMapTrack(track::ReadTrack(Native(SampleWalk())), nullptr));
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    const auto& scene = view.Scene();
    const zelm::map::WorldPoint under = scene.View().ToWorld({300, 200});
    QTest::mousePress(&view, Qt::LeftButton, Qt::NoModifier, QPoint(300, 200));
    QTest::mouseMove(&view, QPoint(330, 210));
    QTest::mouseMove(&view, QPoint(360, 180));
    QTest::mouseRelease(&view, Qt::LeftButton, Qt::NoModifier, QPoint(360, 180));
    const zelm::map::DevicePoint now = scene.View().ToDevice(under);
    QVERIFY2(std::abs(now.x - 360) < 1e-6 && std::abs(now.y - 180) < 1e-6,
             qPrintable(QStringLiteral("%1,%2").arg(now.x).arg(now.y)));
    QVERIFY(!scene.View().IsFitted());
}

void TrackMapWindowTest::aLoggerAtRestIsDrawnWhereItsFixesAre()
{
    // 65535 fixes taking turns at three spots a few hundred metres apart: as a line, the track
    // would paint the triangle's sides thousands of times over; drawn by density, the spots show
    // and the sides stay empty, on the screen and in the saved picture alike.
    const geo::Position spots[] = {{35.6800, 139.7600}, {35.6830, 139.7640}, {35.6790, 139.7660}};
    map::MapTrack track;
    track.name = "desk";
    std::vector<geo::Position> fixes;
    for (int i = 0; i < 65535; ++i)
        fixes.push_back(spots[i % 3]);
    track.segments.push_back(std::move(fixes));
    track.stats.points = 65535;
    TrackMapView view;
    view.resize(600, 450);
    view.AddTrack(track);
    view.grab();
    QTRY_VERIFY(view.LayerCurrent());
    const QImage shown = view.grab().toImage();
    QImage saved;
    QVERIFY(saved.loadFromData(view.Picture(false, QStringLiteral("desk")), "PNG"));
    const qreal ratio = view.devicePixelRatioF();
    const QColor colour = view.palette().color(QPalette::Highlight);
    for (const QImage& image : {shown, saved}) {
        const auto at = [&](map::DevicePoint p) { return image.pixelColor(QPoint(int(p.x * ratio), int(p.y * ratio))); };
        for (int i = 0; i < 3; ++i) {
            const map::DevicePoint a = view.Scene().ToDevice(spots[i]), b = view.Scene().ToDevice(spots[(i + 1) % 3]);
            // The spot in the track's colour, at full strength (thousands of fixes on it; the
            // first and last spots have the start and end marks over them)...
            if (i == 1)
                QCOMPARE(at({a.x + 0.5, a.y + 0.5}).rgb(), colour.rgb());
            // ...and halfway to the next one nothing of it: the background or a graticule line,
            // both grey.
            const QColor between = at({(a.x + b.x) / 2, (a.y + b.y) / 2});
            QVERIFY2(between.red() == between.green() && between.green() == between.blue(),
                     qPrintable(between.name()));
        }
    }
}

void TrackMapWindowTest::aSavedPictureIsTheLayersOfTheScreen()
{
    // The screen and a saved picture put the same layers together: they agree pixel for pixel
    // but for what belongs to the screen alone (an edit's marks), the marker in both.
    map::MapTrack track;
    track.name = "walk";
    std::vector<geo::Position> line;
    for (int i = 0; i <= 40; ++i)
        line.push_back({35.60 + 0.0005 * i, 139.70 + 0.0004 * i * (i % 2 ? 1 : 0.5)});
    track.segments.push_back(line);
    track.stats.points = static_cast<std::uint32_t>(line.size());
    TrackMapView view;
    view.resize(500, 400);
    view.AddTrack(track);
    view.SetMarker(line[10]);
    MapHighlights marks;
    marks.doomed.push_back(line[30]);
    view.SetHighlights(marks);
    view.grab();
    QTRY_VERIFY(view.LayerCurrent());
    const QImage shown = view.grab().toImage().convertToFormat(QImage::Format_RGB32);
    QImage saved;
    QVERIFY(saved.loadFromData(view.Picture(false, QStringLiteral("walk")), "PNG"));
    saved = saved.convertToFormat(QImage::Format_RGB32);
    QCOMPARE(saved.size(), shown.size());

    const qreal ratio = view.devicePixelRatioF();
    const QPointF marker = ToQt(view.Scene().ToDevice(line[10])) * ratio;
    const QPointF doomed = ToQt(view.Scene().ToDevice(line[30])) * ratio;
    const auto near = [](QPoint p, QPointF c, double r) { return std::hypot(p.x() - c.x(), p.y() - c.y()) <= r; };
    int differ = 0, total = 0, screenOnly = 0;
    for (int y = 0; y < shown.height(); ++y) {
        for (int x = 0; x < shown.width(); ++x) {
            const QColor a = shown.pixelColor(x, y), b = saved.pixelColor(x, y);
            const bool same = std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) <= 48;
            if (near({x, y}, doomed, 8 * ratio)) {
                screenOnly += same ? 0 : 1;
                continue;
            }
            ++total;
            differ += same ? 0 : 1;
        }
    }
    // Antialiased edges may round apart; nothing more.
    QVERIFY2(differ <= total / 200, qPrintable(QStringLiteral("%1 of %2 pixels differ").arg(differ).arg(total)));
    QVERIFY2(screenOnly > 10, "the edit's marks are on the screen and not in the picture");
    // The marker's ring, in the text colour, is in both.
    const QColor text = view.palette().color(QPalette::Text);
    for (const QImage* image : std::initializer_list<const QImage*>{&shown, &saved}) {
        bool ring = false;
        for (int dy = -8; dy <= 8 && !ring; ++dy)
            for (int dx = -8; dx <= 8 && !ring; ++dx)
                ring = image->pixelColor(QPoint(int(marker.x()) + dx, int(marker.y()) + dy)).rgb() == text.rgb();
        QVERIFY2(ring, image == &shown ? "the marker on the screen" : "the marker in the picture");
    }
}

void TrackMapWindowTest::aPickedWalkIsDrawnWholeAtStreetZoom()
{
    // A walk logged every second (about 1.4 m a step) up and down streets running east and west,
    // picked in the list: at street zoom (a step some 20 px) every stretch is the picked track's
    // wide line, never a trail of dots, on the screen and in a saved picture.
    constexpr double kStep = 0.000016;  // degrees of longitude, 1.4 m at 35.6 N
    map::MapTrack track;
    track.name = "streets";
    std::vector<geo::Position> line;
    double lat = 35.60, lon = 139.70;
    for (int street = 0; street < 6; ++street) {
        for (int i = 0; i < 200; ++i) {
            lon += street % 2 == 0 ? kStep : -kStep;
            line.push_back({lat, lon});
        }
        for (int i = 0; i < 20; ++i) {
            lat += 0.000012;
            line.push_back({lat, lon});
        }
    }
    track.segments.push_back(line);
    track.stats.points = static_cast<std::uint32_t>(line.size());
    TrackMapView view;
    view.resize(700, 500);
    const std::uint64_t id = view.AddTrack(track);
    constexpr std::uint32_t kColour = 0x1f5fbf;
    view.SetTrackLook(id, kColour, false, true);
    view.grab();
    view.FitAll();
    // Down to street zoom around the middle of the third street.
    const geo::Position middle = line[2 * 220 + 100];
    const QPointF at = ToQt(view.Scene().ToDevice(middle));
    view.ZoomAbout(at, 12);
    view.PanBy(view.width() / 2.0 - ToQt(view.Scene().ToDevice(middle)).x(),
               view.height() / 2.0 - ToQt(view.Scene().ToDevice(middle)).y());
    const double stepPixels = std::abs(ToQt(view.Scene().ToDevice(line[1])).x() - ToQt(view.Scene().ToDevice(line[0])).x());
    QVERIFY2(stepPixels > 8, qPrintable(QString::number(stepPixels)));

    const QColor colour = QColor::fromRgb(kColour);
    const auto ofTrack = [&colour](QColor c) {
        return std::abs(c.red() - colour.red()) + std::abs(c.green() - colour.green()) + std::abs(c.blue() - colour.blue()) < 60;
    };
    const auto screen = [&view] {
        view.grab();
        [&] { QTRY_VERIFY(view.LayerCurrent()); }();
        return view.grab().toImage().convertToFormat(QImage::Format_RGB32);
    };
    QImage picture;
    picture.loadFromData(view.Picture(false, QStringLiteral("streets")), "PNG");
    int which = 0;
    for (const QImage& image : {screen(), picture.convertToFormat(QImage::Format_RGB32)}) {
        QVERIFY(!image.isNull());
        const qreal ratio = image.width() / qreal(view.width());
        const double y = ToQt(view.Scene().ToDevice(middle)).y() * ratio;
        // Every column across the middle of the view: the line at least as thick as the picked
        // pen (kNewestTrackWidth + 1.5, less antialiasing), solid in the track's colour.
        int thin = 0, columns = 0;
        for (int x = int(image.width() * 0.2); x < int(image.width() * 0.8); ++x) {
            int solid = 0;
            for (int dy = -8; dy <= 8; ++dy)
                solid += ofTrack(image.pixelColor(x, int(std::lround(y)) + dy)) ? 1 : 0;
            ++columns;
            thin += solid < int(std::floor((map::kNewestTrackWidth + 1.5 - 1.5) * ratio)) ? 1 : 0;
        }
        QVERIFY2(thin == 0, qPrintable(QStringLiteral("%1: %2 of %3 columns thin")
                                           .arg(which == 0 ? QStringLiteral("screen") : QStringLiteral("picture"))
                                           .arg(thin).arg(columns)));
        ++which;
    }
}

void TrackMapWindowTest::arrowsPointTheWayATrackWasRecorded_data()
{
    QTest::addColumn<double>("east");   // the track's steps, degrees
    QTest::addColumn<double>("north");
    QTest::newRow("east") << 0.0005 << 0.0;
    QTest::newRow("west") << -0.0005 << 0.0;
    QTest::newRow("north") << 0.0 << 0.0004;
    QTest::newRow("south") << 0.0 << -0.0004;
}

void TrackMapWindowTest::arrowsPointTheWayATrackWasRecorded()
{
    // A straight track recorded one way; with arrows on, each arrow's head is wide at its back
    // and narrow at its tip, the tip ahead the way the track runs, on the screen and in a saved
    // picture alike. Off, nothing of the track's colour lies off its line.
    QFETCH(double, east);
    QFETCH(double, north);
    map::MapTrack track;
    track.name = "straight";
    std::vector<geo::Position> line;
    for (int i = 0; i <= 40; ++i)
        line.push_back({35.60 + north * i, 139.70 + east * i});
    track.segments.push_back(line);
    track.stats.points = static_cast<std::uint32_t>(line.size());
    TrackMapView view;
    view.resize(600, 500);
    view.AddTrack(track);
    QVERIFY(!view.ArrowsShown());

    const auto grabbed = [&view] {
        view.grab();
        [&] { QTRY_VERIFY(view.LayerCurrent()); }();
        return view.grab().toImage().convertToFormat(QImage::Format_RGB32);
    };
    const auto saved = [&view] {
        QImage image;
        image.loadFromData(view.Picture(false, QStringLiteral("straight")), "PNG");
        return image.convertToFormat(QImage::Format_RGB32);
    };

    // Drawn once first: the view lays itself out (its legend's band) before the track is placed.
    const QImage offScreen = grabbed();
    const qreal ratio = view.devicePixelRatioF();
    const QPointF from = ToQt(view.Scene().ToDevice(line.front())) * ratio, to = ToQt(view.Scene().ToDevice(line.back())) * ratio;
    const double length = std::hypot(to.x() - from.x(), to.y() - from.y());
    const QPointF ahead = (to - from) / length, across(-ahead.y(), ahead.x());
    QVERIFY2(length > 300 * ratio, qPrintable(QString::number(length)));
    // The newest track's colour.
    const QColor colour = view.palette().color(QPalette::Highlight);
    const auto ofTrack = [&colour](QColor c) {
        return std::abs(c.red() - colour.red()) + std::abs(c.green() - colour.green()) + std::abs(c.blue() - colour.blue()) < 90;
    };
    // Per pixel step ahead (from the track's start), how many pixels of the track's colour lie
    // 3 to 8 pixels either side of its line: nothing but arrows. The ends (marks) are left out.
    const auto offLine = [&](const QImage& image) {
        std::vector<int> counts(static_cast<std::size_t>(length), 0);
        const auto ends = static_cast<std::size_t>(std::ceil(14 * ratio));  // the marks
        for (std::size_t u = ends; u + ends < counts.size(); ++u)
            for (double v = 3 * ratio; v <= 8 * ratio; v += 1)
                for (const double side : {-1.0, 1.0}) {
                    const QPointF p = from + ahead * double(u) + across * (side * v);
                    counts[u] += ofTrack(image.pixelColor(p.toPoint())) ? 1 : 0;
                }
        return counts;
    };
    for (const QImage& off : {offScreen, saved()}) {
        QVERIFY(!off.isNull());
        const std::vector<int> counts = offLine(off);
        QCOMPARE(std::count_if(counts.begin(), counts.end(), [](int n) { return n > 0; }), 0);
    }

    view.SetArrowsShown(true);
    QVERIFY(view.ArrowsShown());
    int picture = 0;
    for (const QImage& on : {grabbed(), saved()}) {
        const std::vector<int> counts = offLine(on);

        // Each run of steps with pixels off the line is one arrow; its back is the wider end.
        int arrows = 0, backFirst = 0;
        for (std::size_t u = 0; u < counts.size();) {
            if (counts[u] == 0) {
                ++u;
                continue;
            }
            std::size_t end = u;
            while (end < counts.size() && counts[end] > 0)
                ++end;
            ++arrows;
            // The half nearer the track's start against the half nearer its end.
            int first = 0, last = 0;
            for (std::size_t k = u; k < end; ++k)
                (2 * (k - u) + 1 < end - u ? first : last) += counts[k];
            backFirst += first > last ? 1 : 0;
            u = end;
        }
        const QString what = QStringLiteral("%1: %2 arrows, %3 with the back first over %4 px")
                                 .arg(picture++ == 0 ? QStringLiteral("screen") : QStringLiteral("picture"))
                                 .arg(arrows).arg(backFirst).arg(length);
        // One arrow per kArrowSpacing pixels of line, every one pointing ahead.
        const double expected = length / ratio / kArrowSpacing;
        QVERIFY2(arrows >= expected - 1 && arrows <= expected + 1, qPrintable(what));
        QVERIFY2(backFirst == arrows, qPrintable(what));
    }
    // Zoomed far out the track is a few pixels long: no arrow fits.
    const QPointF middle(view.width() / 2.0, view.height() / 2.0);
    for (int i = 0; i < 12; ++i)
        Wheel(&view, middle, -120);
    const QPointF a = ToQt(view.Scene().ToDevice(line.front())), b = ToQt(view.Scene().ToDevice(line.back()));
    QVERIFY2(std::hypot(a.x() - b.x(), a.y() - b.y()) < kArrowSpacing, "zoomed out far enough");
    const QImage zoomedOut = saved();
    view.SetArrowsShown(false);
    QCOMPARE(zoomedOut, saved());
}

void TrackMapWindowTest::arrowsAreSpacedAlongTheDrawnLineAndLeftOffDensity()
{
    // Along a drawn line: the first half a spacing from its start, then one a spacing, none in
    // the last quarter; each pointing the way the line runs there, corners and all.
    struct Case {
        const char* what;
        std::vector<map::DevicePoint> line;
        std::vector<QPointF> at;
        std::vector<QPointF> way;
    };
    const Case cases[] = {
        {"shorter than the spacing", {{0, 0}, {79, 0}}, {}, {}},
        {"one spacing", {{0, 0}, {80, 0}}, {{40, 0}}, {{1, 0}}},
        {"westward", {{400, 10}, {0, 10}}, {{360, 10}, {280, 10}, {200, 10}, {120, 10}, {40, 10}},
         {{-1, 0}, {-1, 0}, {-1, 0}, {-1, 0}, {-1, 0}}},
        {"round a corner", {{0, 0}, {0, 100}, {100, 100}}, {{0, 40}, {20, 100}}, {{0, 1}, {1, 0}}},
        {"in short steps", {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {85, 0}}, {{40, 0}}, {{1, 0}}},
        {"a single point", {{5, 5}}, {}, {}},
    };
    for (const Case& c : cases) {
        const std::vector<ArrowPlace> arrows = ArrowsAlong(c.line);
        QVERIFY2(arrows.size() == c.at.size(), c.what);
        for (std::size_t i = 0; i < arrows.size(); ++i) {
            QVERIFY2(std::hypot(arrows[i].at.x() - c.at[i].x(), arrows[i].at.y() - c.at[i].y()) < 1e-9, c.what);
            QVERIFY2(std::hypot(arrows[i].direction.x() - c.way[i].x(), arrows[i].direction.y() - c.way[i].y()) < 1e-9, c.what);
        }
    }

    // A track drawn by density gets none; the same lines drawn as lines get theirs.
    map::MapPicture picture;
    picture.width = picture.height = 200;
    map::TrackLines track;
    track.lines.push_back({{10, 100}, {190, 100}});
    track.newest = true;
    picture.tracks.push_back(track);
    const auto painted = [&picture] {
        QImage image(200, 200, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        PaintArrows(painter, picture, QGuiApplication::palette());
        return image;
    };
    QImage blank(200, 200, QImage::Format_RGB32);
    blank.fill(Qt::white);
    QVERIFY(painted() != blank);
    picture.tracks[0].density = map::CountPoints(track.lines, 200, 200, 1, 3);
    QCOMPARE(painted(), blank);
}

void TrackMapWindowTest::theArrowsMenuItemIsRemembered()
{
    // 表示 → 進行方向: off in a new window, on once chosen, and so in the next window.
    const auto arrowsAction = [](TrackMapWindow& window) -> QAction* {
        for (QAction* menu : window.menuBar()->actions())
            if (menu->menu() != nullptr)
                for (QAction* a : menu->menu()->actions())
                    if (a->text().startsWith(QStringLiteral("進行方向")))
                        return a;
        return nullptr;
    };
    MapSettings().remove(QStringLiteral("map/arrows"));
    {
        TrackMapWindow window;
        QAction* arrows = arrowsAction(window);
        QVERIFY(arrows != nullptr && arrows->isCheckable());
        QVERIFY(!arrows->isChecked());
        QVERIFY(!window.View()->ArrowsShown());
        arrows->trigger();
        QVERIFY(window.View()->ArrowsShown());
    }
    {
        TrackMapWindow window;
        QVERIFY(arrowsAction(window)->isChecked());
        QVERIFY(window.View()->ArrowsShown());
        arrowsAction(window)->trigger();
    }
    TrackMapWindow window;
    QVERIFY(!window.View()->ArrowsShown());
}

void TrackMapWindowTest::aNarrowWindowGivesTheMapMostOfItsWidth()
{
    TrackMapWindow map;
    map.resize(720, 540);
    map.ShowAndRaise();
    QVERIFY(QTest::qWaitForWindowExposed(&map));
    QTRY_VERIFY2(map.View()->width() >= 720 * 55 / 100, qPrintable(QString::number(map.View()->width())));
    // Wide again, the list keeps the width it had: only a narrow window takes from it.
    const int list = 720 - map.View()->width();
    map.resize(1400, 600);
    QTRY_COMPARE(map.size(), QSize(1400, 600));
    QCoreApplication::processEvents();
    QVERIFY(map.View()->width() > 1400 - list - 20);
}

void TrackMapWindowTest::tracksAreDrawnAfreshOnceTheWheelRests()
{
    const auto track = zelm::map::MakeMapTrack(track::ReadTrack(Native(SampleWalk())), nullptr);
    TrackMapView turned;
    turned.resize(500, 400);
    turned.AddTrack(track);
    // The tracks' layer is drawn on a worker thread: the first paint starts it.
    turned.grab();
    QTRY_VERIFY(turned.LayerCurrent());
    const QImage fitted = turned.grab().toImage();
    Wheel(&turned, QPointF(180, 220), 3 * 120);
    // While the wheel turns the tracks drawn at the fitted scale are stretched...
    const QImage stretched = turned.grab().toImage();
    QVERIFY(stretched != fitted);

    // ...and once it rests the picture is what a map zoomed before its first paint shows.
    TrackMapView fresh;
    fresh.resize(500, 400);
    // A hidden widget gets its resize event only when first painted; this one needs it before.
    QResizeEvent resized(fresh.size(), QSize());
    QApplication::sendEvent(&fresh, &resized);
    fresh.AddTrack(track);
    Wheel(&fresh, QPointF(180, 220), 3 * 120);
    fresh.grab();
    QTRY_VERIFY(fresh.LayerCurrent());
    const QImage expected = fresh.grab().toImage();
    QVERIFY(stretched != expected);
    QTRY_VERIFY_WITH_TIMEOUT(turned.grab().toImage() == expected, 2000);
}

void TrackMapWindowTest::followsTheDesktopPalette()
{
    const struct {
        QColor base, text, highlight;
    } palettes[] = {
        {QColor(255, 255, 255), QColor(0, 0, 0), QColor(48, 140, 198)},
        {QColor(30, 30, 30), QColor(230, 230, 230), QColor(61, 174, 233)},
    };
    for (const auto& p : palettes) {
        TrackMapView view;
        QPalette palette = view.palette();
        palette.setColor(QPalette::Base, p.base);
        palette.setColor(QPalette::Text, p.text);
        palette.setColor(QPalette::Highlight, p.highlight);
        view.setPalette(palette);
        view.resize(500, 400);
        view.AddTrack(zelm::map::MakeMapTrack(track::ReadTrack(Native(SampleWalk())), nullptr));
        view.grab();
        QTRY_VERIFY(view.LayerCurrent());
        const QImage image = view.grab().toImage();
        QCOMPARE(QColor(CommonestColour(image)), p.base);
        // The newest track in the highlight colour, the texts in the text colour.
        QVERIFY(HasColour(image, p.highlight));
        QVERIFY(HasColour(image, p.text));
    }
}

void TrackMapWindowTest::screenshot()
{
    // The sample walk and a second track, for a person to look at.
    const QByteArray out = qgetenv("ZELM_MAP_SCREENSHOT");
    if (out.isEmpty())
        QSKIP("ZELM_MAP_SCREENSHOT not set");
    TrackMapWindow map;
    map.resize(720, 540);
    map.AddTrack(track::ReadTrack(Native(WriteTrack(dir_, QStringLiteral("loop.trc"), "LOOP 2", 400, 38.2635, 140.8755))));
    map.AddTrack(track::ReadTrack(Native(SampleWalk())));
    // A base map for the README's picture: an MBTiles file (tools/make-demo-mbtiles.py makes one).
    if (const QByteArray tiles = qgetenv("ZELM_SCREENSHOT_MBTILES"); !tiles.isEmpty()) {
        QString error;
        const auto source = zelm::tiles::ReadMbTilesSource(QString::fromLocal8Bit(tiles), &error);
        QVERIFY2(source, qPrintable(error));
        map.View()->SetMapSource(*source);
    }
    if (qgetenv("ZELM_SCREENSHOT_DATUM") == "tokyo") {
        std::vector<std::uint64_t> all;
        for (const zelm::ui::TrackRow& row : map.Store()->Rows())
            all.push_back(row.id);
        map.SetTrackDatum(all, zelm::geo::Datum::Tokyo);
    }
    map.Store()->WaitForConversions();
    map.ShowAndRaise();
    QVERIFY(QTest::qWaitForWindowExposed(&map));
    QTRY_VERIFY(map.View()->LayerCurrent() && map.View()->Loader()->isIdle());
    QDir().mkpath(QFileInfo(QString::fromLocal8Bit(out)).path());
    QVERIFY(map.grab().save(QString::fromLocal8Bit(out)));
    // The same with direction arrows (表示 → 進行方向), zoomed in on the walk, beside it.
    map.View()->SetArrowsShown(true);
    const QPointF middle(map.View()->width() / 2.0, map.View()->height() / 2.0);
    for (int i = 0; i < 3; ++i)
        Wheel(map.View(), middle, 120);
    map.View()->grab();
    QTRY_VERIFY(map.View()->LayerCurrent() && map.View()->Loader()->isIdle());
    QVERIFY(map.grab().save(QFileInfo(QString::fromLocal8Bit(out)).dir().filePath(QStringLiteral("map-arrows.png"))));
    map.View()->SetArrowsShown(false);
}

void TrackMapWindowTest::theMapDrawsTheStoresGeometryAsItIs()
{
    // Each track is placed and projected once, on the store's threads: the map's scene draws the
    // very lines the store holds (no copy, no second projection), before and after a change of
    // datum, and they are the store's places on the plane.
    TrackMapWindow map;
    map.resize(800, 600);
    test::Load(map, {test::WriteLoop(dir_.filePath(QStringLiteral("a.trc")), "A", 300, 38.26, 140.87),
                     test::WriteLoop(dir_.filePath(QStringLiteral("b.trc")), "B", 500, 35.68, 139.77)});
    QCOMPARE(map.Store()->Count(), std::size_t{2});
    const auto sameAsTheStore = [&map](const TrackRow& row) {
        const zelm::map::MapScene& scene = map.View()->Scene();
        const std::optional<std::size_t> index = scene.IndexOf(row.id);
        if (!index || !row.geometry.map || !row.geometry.map->world || !row.geometry.places)
            return false;
        const auto& world = scene.WorldSegments(*index);
        if (&world != row.geometry.map->world.get() || world.empty() || world.front().empty())
            return false;
        // The first place of the track, on the plane, is where its line starts.
        const auto first = std::find_if(row.geometry.places->begin(), row.geometry.places->end(),
                                        [](const geo::Position& p) { return std::isfinite(p.latitude); });
        return first != row.geometry.places->end() && world.front().front() == zelm::map::MapProjection::ToWorld(*first);
    };
    for (const TrackRow& row : map.Store()->Rows())
        QVERIFY2(sameAsTheStore(row), qPrintable(row.name));
    const zelm::map::WorldPoint before = map.View()->Scene().WorldSegments(0).front().front();
    map.SetTrackDatum({map.Store()->At(0).id}, zelm::geo::Datum::Tokyo);
    map.Store()->WaitForConversions();
    for (const TrackRow& row : map.Store()->Rows())
        QVERIFY2(sameAsTheStore(row), qPrintable(row.name));
    QVERIFY(map.View()->Scene().WorldSegments(0).front().front() != before);
}

void TrackMapWindowTest::removedAndHiddenTracksStaySoAcrossADatumChange()
{
    // The list hides, picks and removes tracks; a change of datum draws the tracks again from
    // their records: what the list did must hold, and the view must stay where it is.
    TrackMapWindow map;
    map.resize(800, 600);
    // Three copies of the walk: three files, so three rows (one file is one row).
    const track::Track walk = track::ReadTrack(Native(SampleWalk()));
    for (int i = 0; i < 3; ++i) {
        const QString copy = dir_.filePath(QStringLiteral("walk-%1.trc").arg(i));
        QVERIFY(QFile::copy(SampleWalk(), copy));
        map.AddTrack(track::ReadTrack(Native(copy)));
    }
    map.Store()->WaitForConversions();
    QCOMPARE(map.Store()->Count(), std::size_t{3});
    const std::vector<TrackRow>& rows = map.Store()->Rows();
    const std::uint64_t hidden = rows[0].id, gone = rows[1].id, picked = rows[2].id;
    map.Store()->SetShown(hidden, false);
    map.ListPanel()->SelectId(gone);
    map.RemoveSelected();
    map.ListPanel()->SelectId(picked);
    map.View()->PanBy(40, 30);
    const zelm::map::WorldPoint centre = map.View()->Scene().View().Centre();
    map.SetTrackDatum({hidden, picked}, zelm::geo::Datum::Tokyo);
    map.Store()->WaitForConversions();
    const auto& tracks = map.View()->Scene().Tracks();
    QCOMPARE(tracks.size(), std::size_t{2});
    QCOMPARE(tracks[0].id, hidden);
    QVERIFY(tracks[0].hidden);
    QVERIFY(tracks[1].picked);
    QVERIFY(map.View()->Scene().AnyPicked());
    QCOMPARE(map.View()->Scene().View().Centre(), centre);
    // And the positions did move: the Tokyo datum lies some 400 m off WGS84 in Sendai.
    QVERIFY(tracks[0].segments.at(0).at(0) != zelm::map::MakeMapTrack(walk, nullptr).segments.at(0).at(0));
    // The removed track comes back with Ctrl+Z, where it was, still as recorded.
    map.Undo()->undo();
    QCOMPARE(map.Store()->Count(), std::size_t{3});
    QCOMPARE(map.Store()->At(1).id, gone);
    QCOMPARE(map.View()->Scene().Tracks().size(), std::size_t{3});
    QCOMPARE(map.Store()->At(1).datum, zelm::geo::Datum::Wgs84);
}

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // Datums remembered by these tests stay with them, not with the other tests' files.
    QTemporaryDir data;
    qputenv("XDG_DATA_HOME", QFile::encodeName(data.path()));
    // The tracks on the background colour, as without a base map: no test asks a real server.
    TrackMapWindow::SetRunChoices({QStringLiteral("none"), false});
    TrackMapWindowTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "track_map_window_test.moc"
