#include "tests/support/map_window_support.h"

#include <QSignalSpy>
#include <QTest>

#include "ui/map/track_map_window.h"
#include "ui/tracks/track_store.h"

namespace zelm::test {

void Load(ui::TrackMapWindow& map, const std::vector<QString>& paths)
{
    std::vector<std::string> native;
    for (const QString& p : paths)
        native.push_back(Native(p));
    QSignalSpy done(&map, &ui::TrackMapWindow::LoadingFinished);
    map.OpenPaths(native);
    QVERIFY(done.wait(20000));
    map.Store()->WaitForConversions();
}

}  // namespace zelm::test
