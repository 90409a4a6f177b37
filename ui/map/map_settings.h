// Where the map window keeps its settings: ~/.config/zelm/zelm.conf ($XDG_CONFIG_HOME/zelm/zelm.conf),
// each under a key of its own part (map/source, map/lastFolder, map/newTrackDatum, ...).
#pragma once

#include <QSettings>
#include <QString>

namespace zelm::ui {

inline QSettings MapSettings() { return QSettings(QStringLiteral("zelm"), QStringLiteral("zelm")); }

}  // namespace zelm::ui
