/*
 * Reads the offline vector map once per process into one shared store, and paints it with
 * QPainter. Start, Wait, Get and Problem all go through a mutex-guarded Store. Start launches
 * ReadNow on a worker and queues callbacks. Wait reads on the caller's thread or polls. ReadNow
 * publishes the map or its problem, then queues each waiting callback whose receiver still lives.
 * PaintOfflineMap fills the sea, fills each area's rings (projected, thinned and clipped), strokes
 * the coast and borders, and places prefecture names by zoom.
 */
#include "ui/map/offline_map_layer.h"

#include <QFileInfo>
#include <QFont>
#include <QFontMetricsF>
#include <QMetaObject>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

#include "map/tile_placement.h"
#include "tiles/map_source.h"

namespace zelm::ui {
namespace {

// `started` is set once, by Start or Wait, so the file is read at most once. `done`, `map` and
// `problem` are set together by ReadNow. `waiting` holds callbacks registered before `done`. Every
// field is touched only under `mutex`.
struct Store {
    std::mutex mutex;
    bool started = false;
    bool done = false;
    std::shared_ptr<const map::OfflineMap> map;
    QString problem;
    // QPointer turns null when its receiver is destroyed, so ReadNow skips callbacks whose object
    // is gone.
    std::vector<std::pair<QPointer<QObject>, std::function<void()>>> waiting;
};

Store& TheStore()
{
    // A function-local static is built once, thread-safely, on first use, so workers and the GUI
    // thread share it whichever calls first.
    static Store store;
    return store;
}

// Reads the file (on whatever thread calls it) and keeps what it gave.
void ReadNow()
{
    std::shared_ptr<const map::OfflineMap> m;
    QString problem;
    QString path;
    // Folders are tried in MapFolders' order; the first that holds a regular file of that name
    // wins.
    for (const QString& folder : tiles::MapFolders()) {
        const QString candidate = folder + QStringLiteral("/") + QString::fromLatin1(map::OfflineMap::kFileName);
        if (QFileInfo(candidate).isFile()) {
            path = candidate;
            break;
        }
    }
    if (path.isEmpty()) {
        problem = QStringLiteral("オフライン地図のファイル (%1) が見つかりません")
                      .arg(QString::fromLatin1(map::OfflineMap::kFileName));
    } else {
        // A failed Load leaves `m` null and keeps its message, so Get returns null and Problem
        // says why.
        auto loaded = map::OfflineMap::Load(path.toStdString());
        if (loaded)
            m = std::make_shared<const map::OfflineMap>(std::move(loaded).Value());
        else
            problem = QString::fromStdString(loaded.Failure().message);
    }
    // Swapping empties the store's list, so each callback is queued once. Queuing happens after
    // the lock is released.
    std::vector<std::pair<QPointer<QObject>, std::function<void()>>> waiting;
    {
        Store& s = TheStore();
        std::lock_guard lock(s.mutex);
        s.map = std::move(m);
        s.problem = problem;
        s.done = true;
        waiting.swap(s.waiting);
    }
    // Queued invocation runs `done` on the receiver's thread at its event loop's next turn, not on
    // this worker.
    for (auto& [receiver, done] : waiting)
        if (receiver)
            QMetaObject::invokeMethod(receiver, done, Qt::QueuedConnection);
}

// Sutherland-Hodgman: the part of a closed ring inside `r`.
std::vector<QPointF> ClipRing(std::vector<QPointF> pts, const QRectF& r)
{
    // One pass against one edge, for each edge a→b of the ring (a is the previous point, wrapping
    // from the last to the first). An inside b is kept, preceded by the crossing when a was
    // outside. An outside b after an inside a adds only the crossing. The result replaces `pts`
    // for the next edge.
    auto clip = [&](auto inside, auto cross) {
        std::vector<QPointF> out;
        out.reserve(pts.size() + 4);
        for (std::size_t i = 0; i < pts.size(); ++i) {
            const QPointF& a = pts[(i + pts.size() - 1) % pts.size()];
            const QPointF& b = pts[i];
            const bool ia = inside(a), ib = inside(b);
            if (ib) {
                if (!ia)
                    out.push_back(cross(a, b));
                out.push_back(b);
            } else if (ia) {
                out.push_back(cross(a, b));
            }
        }
        pts.swap(out);
    };
    // Only called when one end is inside and one outside, so a.x and b.x differ and the division
    // is never by zero. Example: a (-2, 0), b (2, 4) and x 0 give (0, 2).
    auto atX = [](double x) {
        return [x](const QPointF& a, const QPointF& b) {
            return QPointF(x, a.y() + (b.y() - a.y()) * (x - a.x()) / (b.x() - a.x()));
        };
    };
    auto atY = [](double y) {
        return [y](const QPointF& a, const QPointF& b) {
            return QPointF(a.x() + (b.x() - a.x()) * (y - a.y()) / (b.y() - a.y()), y);
        };
    };
    // Once a pass leaves nothing, the ring lies wholly outside and the remaining edges are
    // skipped. A ring wholly inside `r` comes back unchanged.
    clip([&](const QPointF& p) { return p.x() >= r.left(); }, atX(r.left()));
    if (!pts.empty())
        clip([&](const QPointF& p) { return p.x() <= r.right(); }, atX(r.right()));
    if (!pts.empty())
        clip([&](const QPointF& p) { return p.y() >= r.top(); }, atY(r.top()));
    if (!pts.empty())
        clip([&](const QPointF& p) { return p.y() <= r.bottom(); }, atY(r.bottom()));
    return pts;
}

// The positions the view shows, with a margin.
map::GeoBox ViewBox(const map::MapView& view, const QRectF& area)
{
    const auto a = map::MapProjection::ToPosition(view.ToWorld({area.left(), area.top()}));
    const auto b = map::MapProjection::ToPosition(view.ToWorld({area.right(), area.bottom()}));
    map::GeoBox box;
    box.Add(a);
    box.Add(b);
    // Five per cent of each span is added on every side: a view 1° tall gets 0.05° more to the
    // north and to the south.
    const double marginLat = (box.north - box.south) * 0.05, marginLon = (box.east - box.west) * 0.05;
    box.south -= marginLat;
    box.north += marginLat;
    box.west -= marginLon;
    box.east += marginLon;
    return box;
}

// The ring in painter units, thinned to about a quarter of a unit and clipped to `clip`.
std::vector<QPointF> Project(const map::OfflineRing& ring, const map::MapView& view, const QRectF& clip,
                             bool closed)
{
    std::vector<QPointF> pts;
    pts.reserve(ring.world.size());
    for (const map::WorldPoint& w : ring.world) {
        const map::DevicePoint d = view.ToDevice(w);
        const QPointF p(d.x, d.y);
        // A point within a quarter unit of the last kept point on both axes is dropped. A run of
        // tiny steps is thinned until it has moved a quarter unit.
        if (!pts.empty() && std::abs(p.x() - pts.back().x()) < 0.25 && std::abs(p.y() - pts.back().y()) < 0.25)
            continue;
        pts.push_back(p);
    }
    // Closed rings with fewer than three points left are dropped. Open lines are not clipped here;
    // AddLine cuts them.
    if (closed)
        return pts.size() >= 3 ? ClipRing(std::move(pts), clip) : std::vector<QPointF>();
    return pts;
}

void AddPolygon(QPainterPath& path, const std::vector<QPointF>& pts)
{
    if (pts.size() < 3)
        return;
    path.moveTo(pts[0]);
    for (std::size_t i = 1; i < pts.size(); ++i)
        path.lineTo(pts[i]);
    path.closeSubpath();
}

// An open line, cut where it leaves `clip` so that no far point is drawn.
void AddLine(QPainterPath& path, const std::vector<QPointF>& pts, const QRectF& clip)
{
    bool drawing = false;
    for (std::size_t i = 0; i + 1 < pts.size(); ++i) {
        // A horizontal or vertical segment gives a rectangle of zero width or height, which
        // QRectF::intersects never reports, so such segments are kept untested. Any other segment
        // whose box misses `clip` ends the current piece.
        const QRectF seg = QRectF(pts[i], pts[i + 1]).normalized();
        if (!seg.intersects(clip) && !(seg.width() == 0 || seg.height() == 0)) {
            drawing = false;
            continue;
        }
        // Each new piece starts with moveTo, so nothing joins it to the last piece drawn.
        if (!drawing)
            path.moveTo(pts[i]);
        path.lineTo(pts[i + 1]);
        drawing = true;
    }
}

}  // namespace

// Returns null until the read is done; it never waits.
std::shared_ptr<const map::OfflineMap> OfflineMapStore::Get()
{
    Store& s = TheStore();
    std::lock_guard lock(s.mutex);
    return s.map;
}

QString OfflineMapStore::Problem()
{
    Store& s = TheStore();
    std::lock_guard lock(s.mutex);
    return s.problem;
}

void OfflineMapStore::Start(QObject* receiver, std::function<void()> done)
{
    Store& s = TheStore();
    {
        std::lock_guard lock(s.mutex);
        // Already read: `done` is queued at once and not stored, so it still runs later on the
        // receiver's thread, never inside this call.
        if (s.done) {
            if (receiver && done)
                QMetaObject::invokeMethod(receiver, done, Qt::QueuedConnection);
            return;
        }
        // Registered before the `started` test, so a caller arriving during another's read is told
        // too.
        if (receiver && done)
            s.waiting.emplace_back(receiver, std::move(done));
        if (s.started)
            return;
        // Set under the lock so only the first caller launches the read. The launch itself comes
        // after the lock is released, and its future is dropped because completion is announced
        // through `waiting`.
        s.started = true;
    }
    (void)QtConcurrent::run(&ReadNow);
}

std::shared_ptr<const map::OfflineMap> OfflineMapStore::Wait()
{
    Store& s = TheStore();
    {
        std::unique_lock lock(s.mutex);
        if (s.done)
            return s.map;
        // No read under way: this thread reads the file itself, with the lock released because
        // ReadNow takes it to publish.
        if (!s.started) {
            s.started = true;
            lock.unlock();
            ReadNow();
            return Get();
        }
    }
    // Started on a worker: wait for it.
    while (true) {
        {
            // Polls every 5 ms, taking the lock only to look at `done`.
            std::lock_guard lock(s.mutex);
            if (s.done)
                return s.map;
        }
        QThread::msleep(5);
    }
}

void PaintOfflineMap(QPainter& painter, const map::OfflineMap& m, const map::MapView& view, const QRectF& area,
                     const OfflineMapStyle& style)
{
    // Restored at the end, so the font and render hints set here do not reach later layers.
    painter.save();
    painter.fillRect(area, style.sea);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const map::GeoBox box = ViewBox(view, area);
    // Outlines are clipped a little outside the area, so that their cut edges are never seen.
    const QRectF clip = area.adjusted(-4, -4, 4, 4);
    // `zoom` decides what is drawn below: prefecture borders from 4 (thicker from 8), and names
    // from 5 (larger from 9).
    const double zoom = map::ViewZoom(view);

    QPainterPath land;
    // `land` gathers every area's path so that the coast is stroked once, after all the fills, and
    // no fill covers it.
    land.setFillRule(Qt::OddEvenFill);
    std::vector<const map::OfflineArea*> prefectures;
    for (const map::OfflineArea& a : m.Areas()) {
        // Areas and rings whose boxes miss the padded view box are skipped before any projection.
        if (!a.box.Intersects(box))
            continue;
        // Each area is a path of its own: even-odd holds within an area, and areas do not overlap.
        QPainterPath path;
        path.setFillRule(Qt::OddEvenFill);
        for (const map::OfflineRing& ring : a.rings)
            if (ring.box.Intersects(box))
                AddPolygon(path, Project(ring, view, clip, true));
        painter.fillPath(path, style.land);
        land.addPath(path);
        // Kept as pointers into m.Areas(), which stay valid while `m` lives through this call.
        if (a.kind == map::OfflineAreaKind::Prefecture)
            prefectures.push_back(&a);
    }
    painter.strokePath(land, QPen(style.coast, 0.8));

    QPainterPath prefectureBorders, countryBorders;
    for (const map::OfflineLine& l : m.Lines()) {
        if (!l.ring.box.Intersects(box))
            continue;
        AddLine(l.kind == map::OfflineLineKind::PrefectureBorder ? prefectureBorders : countryBorders,
                Project(l.ring, view, clip, false), clip);
    }
    if (zoom >= 4) {
        QPen pen(style.prefectureBorder, zoom >= 8 ? 1.2 : 0.8, Qt::DashLine);
        painter.strokePath(prefectureBorders, pen);
    }
    painter.strokePath(countryBorders, QPen(style.countryBorder, 1.2, Qt::DashDotLine));

    // Names where the prefecture's drawn box holds them, none over another.
    if (zoom >= 5) {
        QFont font = painter.font();
        font.setPixelSize(zoom >= 9 ? 14 : 11);
        painter.setFont(font);
        const QFontMetricsF metrics(font);
        std::vector<QRectF> taken;
        for (const map::OfflineArea* a : prefectures) {
            const QString name = QString::fromStdString(a->name);
            const QPointF at = [&] {
                const map::DevicePoint d = view.ToDevice(map::MapProjection::ToWorld(a->label));
                return QPointF(d.x, d.y);
            }();
            // The box corners on screen give the prefecture's drawn size. A name wider or taller
            // than 60 % of it, or not wholly in `area`, is skipped. Example: a box 200 units wide
            // takes a name up to 120 units wide.
            const auto nw = view.ToDevice(map::MapProjection::ToWorld({a->box.north, a->box.west}));
            const auto se = view.ToDevice(map::MapProjection::ToWorld({a->box.south, a->box.east}));
            QRectF text = metrics.boundingRect(name);
            text.moveCenter(at);
            if (text.width() > (se.x - nw.x) * 0.6 || text.height() > (se.y - nw.y) * 0.6 ||
                !area.contains(text))
                continue;
            // Names are placed in area order; a later name that overlaps one already placed is
            // skipped.
            if (std::any_of(taken.begin(), taken.end(), [&](const QRectF& r) { return r.intersects(text); }))
                continue;
            // Padded 4 units across and 2 up and down, so neighbouring names keep a gap.
            taken.push_back(text.adjusted(-4, -2, 4, 2));
            painter.setPen(style.label);
            painter.drawText(text, Qt::AlignCenter, name);
        }
    }
    painter.restore();
}

}  // namespace zelm::ui
