// The windows on a small screen at twice the scale (a 1024 x 700 screen with QT_SCALE_FACTOR=2:
// 512 x 350 of logical pixels): each fits the screen's available area, and the map keeps at least
// half of its window whatever the list asks for.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QScreen>
#include <QSettings>
#include <QTableView>
#include <QTemporaryDir>
#include <QDockWidget>
#include <QMenuBar>
#include <QToolButton>
#include <QStatusBar>
#include <QtTest>

#include "tests/support/trc_fixture.h"
#include "ui/main/tform1.h"
#include "ui/map/track_map_view.h"
#include "ui/map/track_map_window.h"
#include "ui/panels/track_list_panel.h"
#include "ui/tracks/track_list_model.h"
#include "ui/tracks/track_store.h"

using namespace zelm;
using namespace zelm::ui;

// QTest runs these slots in the order they are declared, and they share only the screen and
// settings that main prepares.
class SmallScreenTest : public QObject {
    Q_OBJECT
private slots:
    void theScreenIsSmallAndScaled();
    void mapWindowFitsAndTheMapKeepsHalf();
    void everyPanelOpenTheMapKeepsHalfAndTheMenusFit();
    void aRememberedSizeLargerThanTheScreenIsFittedToIt();
    void mainWindowFitsTheScreen();
};

void SmallScreenTest::theScreenIsSmallAndScaled()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    // The 1024 x 700 screen from main, divided by QT_SCALE_FACTOR 2, gives 512 x 350 logical
    // pixels; this fails first if the environment set in main did not take effect.
    QCOMPARE(screen->availableGeometry().size(), QSize(512, 350));
    // The screen file says dpr 1, so the whole ratio of 2.0 comes from QT_SCALE_FACTOR.
    QCOMPARE(screen->devicePixelRatio(), 2.0);
}

void SmallScreenTest::mapWindowFitsAndTheMapKeepsHalf()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a-long-file-name-of-an-old-logger-0001.trc"));
    test::TrackBytes bytes;
    bytes.Name("WALK");
    // Fifty points stepping 0.0005 in latitude and 0.0007 in longitude run from 38.26, 140.87 to
    // 38.2845, 140.9043, so the track has some extent to draw.
    for (int i = 0; i < 50; ++i)
        bytes.PointAt(38.26 + i * 0.0005, 140.87 + i * 0.0007);
    QVERIFY(test::WriteTrackFile(QFile::encodeName(path).toStdString(), bytes.CountRecords().Bytes()));
    TrackMapWindow map;
    // The spy is made before OpenPaths so that a LoadingFinished emitted during the call is still
    // counted.
    QSignalSpy done(&map, &TrackMapWindow::LoadingFinished);
    map.OpenPaths({QFile::encodeName(path).toStdString()});
    QVERIFY(done.wait(10000));
    map.ShowAndRaise();
    QVERIFY(QTest::qWaitForWindowExposed(&map));
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    QVERIFY2(map.width() <= available.width() && map.height() <= available.height(),
             qPrintable(QStringLiteral("%1 x %2").arg(map.width()).arg(map.height())));
    // This is retried because docks and splitters may settle after the window is exposed; a
    // 512-wide window needs a map at least 256 wide.
    QTRY_VERIFY2(map.View()->width() * 2 >= map.width(),
                 qPrintable(QStringLiteral("map %1 of %2").arg(map.View()->width()).arg(map.width())));
    QVERIFY(map.View()->height() > 100);
    // A long path is elided in the middle, whole in its tooltip.
    QCOMPARE(map.List()->textElideMode(), Qt::ElideMiddle);
    const QModelIndex file = map.Model()->index(0, TrackListModel::File);
    QCOMPARE(file.data(Qt::ToolTipRole).toString(), file.data().toString());
    // The state comes before the path, so that it is seen first when the list scrolls.
    QVERIFY(map.List()->horizontalHeader()->visualIndex(TrackListModel::Problem) <
            map.List()->horizontalHeader()->visualIndex(TrackListModel::File));
    // Only when ZELM_SMALL_SCREENSHOT names a file is a picture taken, once LayerCurrent reports
    // the map drawn; otherwise this step is skipped.
    if (const QByteArray out = qgetenv("ZELM_SMALL_SCREENSHOT"); !out.isEmpty()) {
        QTRY_VERIFY(map.View()->LayerCurrent());
        QDir().mkpath(QFileInfo(QString::fromLocal8Bit(out)).path());
        QVERIFY(map.grab().save(QString::fromLocal8Bit(out)));
    }
}

void SmallScreenTest::everyPanelOpenTheMapKeepsHalfAndTheMenusFit()
{
    TrackMapWindow map;
    map.ShowAndRaise();
    QVERIFY(QTest::qWaitForWindowExposed(&map));
    // The list (F9), the clean-up view (F8) and the profile (F10), all at once.
    for (QDockWidget* dock : map.findChildren<QDockWidget*>())
        dock->show();
    QCoreApplication::processEvents();
    QTRY_VERIFY(map.View()->isVisible());
    const auto report = [&] {
        QString text = QStringLiteral("window %1x%2, map %3x%4;").arg(map.width()).arg(map.height()).arg(map.View()->width()).arg(map.View()->height());
        for (QDockWidget* dock : map.findChildren<QDockWidget*>())
            text += QStringLiteral(" %1 %2x%3%4%5 tabs:%6").arg(dock->objectName()).arg(dock->width()).arg(dock->height()).arg(dock->isVisible() ? "" : " hidden").arg(dock->isFloating() ? " floating" : "").arg(map.tabifiedDockWidgets(dock).size());
        return text;
    };
    // At least half of what the window has below its menus and above its status bar.
    const int inside = map.width() * (map.height() - map.menuBar()->height() - map.statusBar()->height());
    QTRY_VERIFY2(2 * map.View()->width() * map.View()->height() >= inside, qPrintable(report()));
    // No menu hidden behind the bar's overflow button.
    const QToolButton* more = map.menuBar()->findChild<QToolButton*>(QStringLiteral("qt_menubar_ext_button"));
    QString titles;
    for (QAction* a : map.menuBar()->actions())
        titles += QStringLiteral(" %1 at %2+%3").arg(a->text()).arg(map.menuBar()->actionGeometry(a).x()).arg(map.menuBar()->actionGeometry(a).width());
    QVERIFY2(more == nullptr || !more->isVisible(), qPrintable(QStringLiteral("menu bar %1 wide:").arg(map.menuBar()->width()) + titles));
}

void SmallScreenTest::aRememberedSizeLargerThanTheScreenIsFittedToIt()
{
    // The oversized size is written before the window is constructed and is never shown, so the
    // window must already be within the screen when it is built. The settings land under the
    // XDG_CONFIG_HOME that main points at a scratch folder.
    QSettings(QStringLiteral("zelm"), QStringLiteral("zelm")).setValue(QStringLiteral("map/size"), QSize(16384, 16384));
    TrackMapWindow map;
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    QVERIFY2(map.width() <= available.width() && map.height() <= available.height(),
             qPrintable(QStringLiteral("%1 x %2").arg(map.width()).arg(map.height())));
}

void SmallScreenTest::mainWindowFitsTheScreen()
{
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    QVERIFY2(form.height() <= available.height() && form.width() <= available.width(),
             qPrintable(QStringLiteral("%1 x %2").arg(form.width()).arg(form.height())));
}

int main(int argc, char** argv)
{
    // A 1024 x 700 screen at twice the scale, before Qt reads either.
    QTemporaryDir config;
    const QString screens = config.filePath(QStringLiteral("screens.json"));
    QFile json(screens);
    if (!json.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(screens));
    json.write(R"({"screens":[{"name":"small","x":0,"y":0,"width":1024,"height":700,"logicalDpi":96,"logicalBaseDpi":96,"dpr":1}]})");
    json.close();
    // The offscreen platform takes its screens from this file; QT_QPA_PLATFORM and QT_SCALE_FACTOR
    // only count if they are set before QApplication is constructed.
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(screens));
    qputenv("QT_SCALE_FACTOR", "2");
    // Settings and data go to the scratch folder, so neither the user's home nor an earlier run
    // affects the sizes these tests see.
    qputenv("XDG_DATA_HOME", QFile::encodeName(config.filePath(QStringLiteral("data"))));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.filePath(QStringLiteral("config"))));
    QApplication app(argc, argv);
    // "none" keeps the map window from fetching a base map, so no test reaches a tile server.
    TrackMapWindow::SetRunChoices({QStringLiteral("none"), false});
    SmallScreenTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "small_screen_test.moc"
