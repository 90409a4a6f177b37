/*
 * Helpers for the Qt map-window tests. Load opens track files in a window and blocks until they
 * are loaded and converted. WriteLoop writes a small loop track built with TrackBytes.
 */
#include "tests/support/map_window_support.h"

#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <numbers>

#include "tests/support/trc_fixture.h"
#include "ui/map/track_map_window.h"
#include "ui/tracks/track_store.h"

namespace zelm::test {

void Load(ui::TrackMapWindow& map, const std::vector<QString>& paths)
{
    std::vector<std::string> native;
    for (const QString& p : paths)
        native.push_back(Native(p));
    // The spy exists before OpenPaths, so a signal emitted during that call is still caught. On a
    // timeout, QVERIFY fails the test and returns from Load.
    QSignalSpy done(&map, &ui::TrackMapWindow::LoadingFinished);
    map.OpenPaths(native);
    QVERIFY(done.wait(20000));
    map.Store()->WaitForConversions();
}

QString WriteLoop(const QString& path, const char* name, int points, double lat, double lon)
{
    TrackBytes bytes;
    bytes.Name(name);
    for (int i = 0; i < points; ++i) {
        // The points lie on a closed ring 0.004° of latitude by 0.006° of longitude around the
        // centre.
        const double a = 2 * std::numbers::pi * i / points;
        bytes.PointAt(lat + 0.004 * std::sin(a), lon + 0.006 * std::cos(a));
    }
    bytes.CountRecords();
    if (!WriteTrackFile(Native(path), bytes.Bytes()))
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

}  // namespace zelm::test
