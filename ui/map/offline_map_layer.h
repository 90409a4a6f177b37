// The map drawn with no network (map/offline_map.h) painted with QPainter as vectors: sea, land,
// the coast, country and prefecture borders, and prefecture names where they fit. The base map
// layer paints it under the tiles (so a missing tile shows land and sea, never grey) and as the
// whole map when the source is the offline one; an SVG gets paths.
#pragma once

#include <QColor>
#include <QObject>
#include <QRectF>

#include <functional>
#include <memory>

#include "map/map_view.h"
#include "map/offline_map.h"

class QPainter;

namespace zelm::ui {

// The shipped offline map (maps/offline.zvec in the first maps folder that has one), read once
// per process on a worker thread.
class OfflineMapStore {
public:
    // The map when it has been read, else null (never blocks: for the GUI thread).
    static std::shared_ptr<const map::OfflineMap> Get();
    // Starts reading it unless started; `done` runs on `receiver`'s thread once it is read (at
    // once, queued, when it was read already). A file that cannot be read leaves Get() null.
    static void Start(QObject* receiver, std::function<void()> done);
    // The map, read now if need be (for pictures and the command line: never the GUI thread).
    static std::shared_ptr<const map::OfflineMap> Wait();
    // Why the last read failed, or empty.
    static QString Problem();
};

// The colours of the offline map.
struct OfflineMapStyle {
    QColor sea{0xc9, 0xdd, 0xe8};
    QColor land{0xf3, 0xf0, 0xe8};
    QColor coast{0x8f, 0xa9, 0xb8};
    QColor countryBorder{0x9a, 0x7f, 0x9a};
    QColor prefectureBorder{0xb0, 0xa8, 0x98};
    QColor label{0x6a, 0x62, 0x58};
};

// Paints `m` over `area` (painter units) of `view`; `ratio` device pixels per painter unit.
void PaintOfflineMap(QPainter& painter, const map::OfflineMap& m, const map::MapView& view, const QRectF& area,
                     const OfflineMapStyle& style = {});

}  // namespace zelm::ui
