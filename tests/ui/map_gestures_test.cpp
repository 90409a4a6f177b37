// The map's gestures, decided once for every tool: what a tool is told and when the map moves,
// for presses, moves and releases fed as the view receives them.
#include <QMouseEvent>
#include <QtTest>

#include <string>
#include <vector>

#include "ui/map/map_gestures.h"
#include "ui/map/map_tool.h"

using namespace zelm::ui;

namespace {

// Writes down every gesture it is given.
class RecordingTool : public MapTool {
public:
    // Whether the tool takes the press is fixed here; the rows show that a taken press sends later
    // moves to the tool's own Drag, while a refused one lets the map be moved instead.
    explicit RecordingTool(bool takesPress) : takesPress_(takesPress) {}
    // Static, so that Info can hand back a reference that stays valid after each call.
    static inline const MapToolInfo kInfo{"recording", nullptr, 0, nullptr, false, Qt::ArrowCursor};
    const MapToolInfo& Info() const override { return kInfo; }
    // Logs the press point, then answers with the constructor's choice; this answer is what
    // decides between panning and the tool's drag.
    bool Press(MapToolContext&, QPointF at, Qt::KeyboardModifiers) override
    {
        Log("press", at);
        return takesPress_;
    }
    // Logs the current point first, then the start, so a line reads "drag 13,10 from 10,10"; in
    // every row the start is the press point.
    void Drag(MapToolContext&, QPointF from, QPointF to) override { Log("drag", to, from); }
    void DragEnd(MapToolContext&, QPointF from, QPointF to) override { Log("end", to, from); }
    void Click(MapToolContext&, QPointF at, Qt::KeyboardModifiers) override { Log("click", at); }
    void Hover(MapToolContext&, QPointF at) override { Log("hover", at); }
    void Leave(MapToolContext&) override { log.push_back("leave"); }

    // Read by the test only after the whole path has been fed, and compared entry by entry with
    // the row's expected list.
    std::vector<std::string> log;

private:
    void Log(const char* what, QPointF at, std::optional<QPointF> from = std::nullopt)
    {
        // Coordinates are cut to int, so 11.9 would log as 11; the rows use whole numbers only.
        std::string line = std::string(what) + " " + std::to_string(int(at.x())) + "," + std::to_string(int(at.y()));
        if (from)
            line += " from " + std::to_string(int(from->x())) + "," + std::to_string(int(from->y()));
        log.push_back(line);
    }
    bool takesPress_;
};

// Every callback does nothing and Picker gives null; the only state is a scene built from 100,
// 100, returned by reference.
class NoContext : public MapToolContext {
public:
    const zelm::map::MapScene& Scene() const override { return scene_; }
    PointPicker* Picker() const override { return nullptr; }
    void Repaint() override {}
    void Say(const QString&) override {}
    void Inspect(QPointF) override {}
    void InspectNothing() override {}
    void ClickTrackAt(QPointF) override {}
    void ChooseArea(QPointF, QPointF) override {}

private:
    zelm::map::MapScene scene_{100, 100};
};

QMouseEvent Mouse(QEvent::Type type, QPointF at, Qt::MouseButton button = Qt::LeftButton)
{
    // Moves are built with Qt::NoButton, so no button is ever held during a move; the drag rows
    // still expect true, so the test relies on the gestures going by the earlier press.
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease || button == Qt::NoButton ? Qt::NoButton : Qt::LeftButton;
    return QMouseEvent(type, at, at, button, held, Qt::NoModifier);
}

}  // namespace

class MapGesturesTest : public QObject {
    Q_OBJECT
private slots:
    void gesturesReachTheToolAndMoveTheMap_data();
    void gesturesReachTheToolAndMoveTheMap();
    void aGestureGivenUpEndsForEveryTool();
};

// Each row: whether the tool takes the press, the pointer's path ("p" press, "m" move, "r" release,
// "h" move with no button, each at x,y), what the tool is told, and how far the map moved.
void MapGesturesTest::gesturesReachTheToolAndMoveTheMap_data()
{
    QTest::addColumn<bool>("takes");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QStringList>("told");
    QTest::addColumn<QPointF>("panned");

    // A press and a release in one place reach the tool as a press and then a click at the release
    // point.
    QTest::newRow("a click is a click") << false << "p 10,10; r 10,10" << QStringList{"press 10,10", "click 10,10"}
                                        << QPointF(0, 0);
    // One pixel of drift stays under the slop, so the release at 11,10 is still a click and the
    // map stays put.
    QTest::newRow("a shaky click is still a click, and moves nothing")
        << false << "p 10,10; m 11,11; r 11,10" << QStringList{"press 10,10", "click 11,10"} << QPointF(0, 0);
    // The move to 12,10 is within the slop, yet the pan covers the whole way from the press: 20-10
    // across and 30-10 down give 10,20.
    QTest::newRow("a drag moves the map all the way, the slop included")
        << false << "p 10,10; m 12,10; m 20,10; m 20,30; r 20,30" << QStringList{"press 10,10"} << QPointF(10, 20);
    // 12,10 is not told and 13,10 is, so the slop ends between two and three pixels; every drag
    // reports the press point as its start.
    QTest::newRow("the same slop for a tool's own drag")
        << true << "p 10,10; m 12,10; m 13,10; m 40,50; r 40,50"
        << QStringList{"press 10,10", "drag 13,10 from 10,10", "drag 40,50 from 10,10", "end 40,50 from 10,10"}
        << QPointF(0, 0);
    QTest::newRow("a press the tool takes and releases in place is a click")
        << true << "p 10,10; m 11,10; r 11,10" << QStringList{"press 10,10", "click 11,10"} << QPointF(0, 0);
    // Moves with no press are hovers; the move at 30,10 during the drag is not, and it pans the
    // map 20 across.
    QTest::newRow("hovering is told; a drag is not hovering")
        << false << "h 5,5; p 10,10; m 30,10; r 30,10; h 31,10"
        << QStringList{"hover 5,5", "press 10,10", "hover 31,10"} << QPointF(20, 0);
    // A right press and release are refused; the move between them is not claimed by the gestures
    // and reaches the tool only as a hover.
    QTest::newRow("another button is not a gesture")
        << false << "P 10,10; m 30,10; R 30,10" << QStringList{"hover 30,10"} << QPointF(0, 0);
}

void MapGesturesTest::gesturesReachTheToolAndMoveTheMap()
{
    QFETCH(bool, takes);
    QFETCH(QString, path);
    QFETCH(QStringList, told);
    QFETCH(QPointF, panned);

    QPointF moved;
    int grabs = 0, lets = 0;
    // The first hand adds up pan steps into moved; the second counts each grab and each let-go of
    // the pointer.
    MapGestures gestures(MapGestures::Hands{[&](double dx, double dy) { moved += QPointF(dx, dy); },
                                            [&](bool grabbing) { grabbing ? ++grabs : ++lets; }});
    RecordingTool tool(takes);
    NoContext context;
    // Once set, every later "m" step is expected to return false, as in the right-button row.
    bool other = false;  // the last press was of another button
    for (const QString& step : path.split(QStringLiteral("; "))) {
        const QStringList parts = step.split(QLatin1Char(' '));
        const QStringList xy = parts[1].split(QLatin1Char(','));
        const QPointF at(xy[0].toDouble(), xy[1].toDouble());
        const QString kind = parts[0];
        if (kind == QLatin1String("p")) {
            QVERIFY(gestures.Press(tool, context, Mouse(QEvent::MouseButtonPress, at)));
        } else if (kind == QLatin1String("P")) {
            QVERIFY(!gestures.Press(tool, context, Mouse(QEvent::MouseButtonPress, at, Qt::RightButton)));
            other = true;
        } else if (kind == QLatin1String("m")) {
            // A move is claimed while a left press is under way, even one still inside the slop.
            QCOMPARE(gestures.Move(tool, context, Mouse(QEvent::MouseMove, at, Qt::NoButton)), !other);
        } else if (kind == QLatin1String("h")) {
            QVERIFY(!gestures.Move(tool, context, Mouse(QEvent::MouseMove, at, Qt::NoButton)));
        } else if (kind == QLatin1String("r")) {
            QVERIFY(gestures.Release(tool, context, Mouse(QEvent::MouseButtonRelease, at)));
            QVERIFY(!gestures.Dragging());
        } else if (kind == QLatin1String("R")) {
            QVERIFY(!gestures.Release(tool, context, Mouse(QEvent::MouseButtonRelease, at, Qt::RightButton)));
        }
    }
    QStringList log;
    for (const std::string& line : tool.log)
        log << QString::fromStdString(line);
    QCOMPARE(log, told);
    QCOMPARE(moved, panned);
    // The pointer shows a grabbed map exactly while the map is moved, and lets go after.
    QCOMPARE(grabs, panned.isNull() ? 0 : 1);
    // Every grab must be matched by a let-go by the end of the path.
    QCOMPARE(lets, grabs);
}

void MapGesturesTest::aGestureGivenUpEndsForEveryTool()
{
    int grabs = 0, lets = 0;
    MapGestures gestures(MapGestures::Hands{[](double, double) {}, [&](bool grabbing) { grabbing ? ++grabs : ++lets; }});
    RecordingTool first(false), second(true);
    NoContext context;
    QVERIFY(gestures.Press(first, context, Mouse(QEvent::MouseButtonPress, {10, 10})));
    // Thirty pixels from the press is far past the slop, so with a tool that refused the press
    // this move starts a pan.
    QVERIFY(gestures.Move(first, context, Mouse(QEvent::MouseMove, {40, 10}, Qt::NoButton)));
    QVERIFY(gestures.Dragging());
    // The tool changes in mid-drag (a shortcut): the drag ends, the pointer lets go, and the
    // release reaches no one; the next move is a hover of the new tool.
    gestures.Forget();
    QVERIFY(!gestures.Dragging());
    QCOMPARE(lets, grabs);
    // After Forget the release belongs to no gesture: it returns false, and the new tool receives
    // no click and no drag end.
    QVERIFY(!gestures.Release(second, context, Mouse(QEvent::MouseButtonRelease, {40, 10})));
    QVERIFY(!gestures.Move(second, context, Mouse(QEvent::MouseMove, {41, 10}, Qt::NoButton)));
    QCOMPARE(second.log, std::vector<std::string>{"hover 41,10"});
}

QTEST_GUILESS_MAIN(MapGesturesTest)
#include "map_gestures_test.moc"
