// What the Qt tests of the map window share.
#pragma once

#include <vector>

#include <QString>

#include "tests/support/qt_wait.h"

namespace zelm::ui {
class TrackMapWindow;
}

namespace zelm::test {

// Opens these files in the window as its 開く does, and waits until they are loaded and
// converted (a Qt Test failure when they are not within 20 s).
void Load(ui::TrackMapWindow& map, const std::vector<QString>& paths);

// A track of `points` records on a small loop around (lat, lon), written to path; returns path.
QString WriteLoop(const QString& path, const char* name, int points, double lat, double lon);

}  // namespace zelm::test
