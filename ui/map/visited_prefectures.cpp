/*
 * Shades each prefecture on the map by how many of the scene's tracks pass through it, draws a
 * legend of those counts, and lets a click on a shaded prefecture narrow the list to its tracks
 * through the proxy. Each on-screen paint calls Want, which starts a worker when the scene's
 * tracks differ from those last counted. The worker works out prefecture sets only for tracks not
 * seen before, from a copy of the scene. When it finishes, the results are merged into visited_,
 * counts_ is rebuilt and the view is repainted. That repaint calls Want again, so a change made
 * during the work is picked up then.
 */
#include "ui/map/visited_prefectures.h"

#include <QAction>
#include <QFutureWatcher>
#include <QFontMetricsF>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QtConcurrent/QtConcurrentRun>

#include <unordered_set>

#include "map/map_scene.h"
#include "ui/map/track_map_view.h"
#include "ui/panels/search_filter_proxy.h"

namespace zelm::ui {
namespace {

// The classes of the legend: the least count of each, and its colour.
struct CountClass {
    int least;
    QRgb colour;
    const char* text;
};
// Kept in falling order of least, because ColourOf takes the first class a count reaches: 7 fails
// 10, reaches 5, and gets the second colour.
constexpr CountClass kClasses[] = {
    {10, qRgba(0xd9, 0x48, 0x1f, 150), "10 本以上"},
    {5, qRgba(0xf0, 0x86, 0x4a, 140), "5～9 本"},
    {2, qRgba(0xf7, 0xb2, 0x7a, 130), "2～4 本"},
    {1, qRgba(0xfb, 0xd9, 0xb0, 130), "1 本"},
};

// A count below every class, such as 0, gets no colour.
QColor ColourOf(int count)
{
    for (const CountClass& c : kClasses)
        if (count >= c.least)
            return QColor::fromRgba(c.colour);
    return Qt::transparent;
}

// The tracks of a scene as the counts key them: id and the points worked from.
std::vector<std::pair<std::uint64_t, const void*>> KeysOf(const map::MapScene& scene)
{
    // Two key lists compare equal only for the same ids, in the same order, with the same segment
    // addresses, so new points for a track under the same id count as a change.
    std::vector<std::pair<std::uint64_t, const void*>> keys;
    keys.reserve(scene.Tracks().size());
    for (std::size_t i = 0; i < scene.Tracks().size(); ++i)
        keys.emplace_back(scene.Tracks()[i].id, &scene.WorldSegments(i));
    return keys;
}

// What a worker worked out: the map, and the prefectures of each track it was given (by index).
struct Worked {
    std::shared_ptr<const map::Prefectures> prefectures;
    // The indices are positions in the key list the work was started with.
    std::vector<std::pair<std::size_t, map::PrefectureSet>> sets;
};

}  // namespace

class VisitedPrefectures::Layer : public MapLayer {
public:
    // A QPointer, so the layer sees a null owner once the VisitedPrefectures object is destroyed.
    explicit Layer(VisitedPrefectures& owner) : self_(&owner) {}

    void Paint(QPainter& painter, const MapFrame& frame) override
    {
        // The view keeps the layer; the window's part may go first as the window closes.
        if (!self_ || !self_->shown_)
            return;
        VisitedPrefectures& owner = *self_;
        // Only on-screen frames start counting; a picture uses whatever counts are already there.
        if (frame.OnScreen())
            owner.Want(frame.scene);
        const map::Prefectures* p = owner.prefectures_.get();
        if (p == nullptr || !frame.scene.HasPositions())
            return;
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        int visited = 0;
        for (const map::OfflineArea& a : p->map.Areas()) {
            if (a.kind != map::OfflineAreaKind::Prefecture)
                continue;
            // counts_ holds one count per prefecture code; the finish handler fills codes 1
            // through 47.
            const int count = owner.counts_[a.code];
            if (count == 0)
                continue;
            ++visited;
            QPainterPath path;
            // Odd-even filling leaves a ring that lies inside another unfilled, as a hole.
            path.setFillRule(Qt::OddEvenFill);
            for (const map::OfflineRing& ring : a.rings) {
                bool first = true;
                for (const map::WorldPoint& w : ring.world) {
                    const map::DevicePoint d = frame.view.ToDevice(w);
                    // The first point of each ring begins a new subpath.
                    first ? path.moveTo(d.x, d.y) : path.lineTo(d.x, d.y);
                    first = false;
                }
                path.closeSubpath();
            }
            QColor fill = ColourOf(count);
            painter.fillPath(path, fill);
            // The prefecture the list is narrowed to also gets an outline.
            if (a.code == owner.filtered_)
                painter.strokePath(path, QPen(QColor(0xd9, 0x48, 0x1f), 2.5));
        }
        // The legend, top left: what was visited, and the colours.
        QFont font = painter.font();
        font.setPixelSize(12);
        painter.setFont(font);
        const QFontMetricsF metrics(font);
        const QString title = QStringLiteral("訪れた都道府県 %1 / 47").arg(visited);
        const double line = metrics.height() + 4;
        // The box is as wide as the title or the longest class label plus its 24-pixel swatch,
        // whichever is wider, with 16 pixels of padding.
        const double width = std::max(metrics.horizontalAdvance(title), metrics.horizontalAdvance(QStringLiteral("10 本以上")) + 24) + 16;
        // One line for the title and one for each class, plus 8 pixels of padding.
        const QRectF box(8, 8, width, line * (1 + std::size(kClasses)) + 8);
        painter.setPen(QColor(0x80, 0x80, 0x80));
        painter.setBrush(QColor(255, 255, 255, 225));
        painter.drawRect(box);
        painter.setPen(QColor(0x1e, 0x1e, 0x1e));
        painter.drawText(QRectF(box.left() + 8, box.top() + 4, box.width() - 16, line), Qt::AlignVCenter, title);
        for (std::size_t i = 0; i < std::size(kClasses); ++i) {
            // Row i + 1, since the title takes the first line.
            const double y = box.top() + 4 + line * static_cast<double>(i + 1);
            painter.fillRect(QRectF(box.left() + 8, y + 3, 16, line - 6), QColor::fromRgba(kClasses[i].colour));
            painter.drawText(QRectF(box.left() + 30, y, box.width() - 38, line), Qt::AlignVCenter,
                             QString::fromUtf8(kClasses[i].text));
        }
        painter.restore();
    }

private:
    QPointer<VisitedPrefectures> self_;
};

VisitedPrefectures::VisitedPrefectures(TrackMapView* view, SearchFilterProxy* proxy, QObject* parent)
    : QObject(parent), view_(view), proxy_(proxy)
{
    // The view owns the layer, and the layer reaches back through its QPointer.
    view->AddLayer(std::make_unique<Layer>(*this));
}

QAction* VisitedPrefectures::AddTo(QMenu* menu)
{
    QAction* action = menu->addAction(QStringLiteral("訪れた都道府県(&P)"));
    action->setCheckable(true);
    action->setToolTip(QStringLiteral("軌跡が通った都道府県を通った本数で塗り分けます。県をクリックすると一覧をその県の軌跡だけにします"));
    connect(action, &QAction::toggled, this, &VisitedPrefectures::SetShown);
    return action;
}

void VisitedPrefectures::SetShown(bool shown)
{
    shown_ = shown;
    // Hiding the shading also undoes the prefecture filter, so the list is not left narrowed with
    // nothing on the map to show why.
    if (!shown && filtered_ != 0) {
        filtered_ = 0;
        proxy_->SetOnlyIds(std::nullopt);
    }
    if (view_)
        view_->update();
}

bool VisitedPrefectures::Current() const
{
    // True only when no work is running, the map is loaded and the counts are of the scene's
    // tracks as they are now.
    return view_ && !working_ && prefectures_ && counted_ == KeysOf(view_->Scene());
}

void VisitedPrefectures::Want(const map::MapScene& scene)
{
    // One worker at a time; a newer scene is compared on the repaint that follows the finish.
    if (working_)
        return;
    std::vector<std::pair<std::uint64_t, const void*>> keys = KeysOf(scene);
    if (prefectures_ && keys == counted_)
        return;
    working_ = true;
    asked_ = keys;
    // The tracks not worked out yet (or whose points changed), from a light copy of the scene
    // that shares their points.
    std::shared_ptr<const map::MapScene> copy = scene.DrawingCopy();
    std::vector<std::size_t> todo;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const auto it = visited_.find(keys[i].first);
        // The tracks to work out are those with a new id or with points at another address.
        if (it == visited_.end() || it->second.points != keys[i].second)
            todo.push_back(i);
    }
    // A watcher this object owns: gone with it, the result is told to no one (a continuation whose
    // context is gone asserts in Qt 6.4).
    auto* watcher = new QFutureWatcher<Worked>(this);
    // The lambda captures the copy by value, which keeps the points alive while the worker reads
    // them.
    watcher->setFuture(QtConcurrent::run([copy, todo]() {
        Worked out;
        auto shipped = map::ShippedPrefectures();
        if (!shipped)
            return out;
        out.prefectures = *shipped;
        const map::PrefectureIndex& index = out.prefectures->index;
        for (const std::size_t i : todo) {
            map::PrefectureSet set;
            for (const auto& segment : copy->WorldSegments(i)) {
                geo::Position previous{};
                for (std::size_t k = 0; k < segment.size(); ++k) {
                    const geo::Position p = map::MapProjection::ToPosition(segment[k]);
                    // Each point is joined to the one before it, while the first point of a
                    // segment is passed as a line from itself to itself. A new segment is never
                    // joined to the previous one.
                    index.AddLine(k == 0 ? p : previous, p, set);
                    previous = p;
                }
            }
            out.sets.emplace_back(i, set);
        }
        return out;
    }));
    // The keys are captured at start, so the worker's indices are resolved against the tracks it
    // was given, not against the scene at finish.
    connect(watcher, &QFutureWatcher<Worked>::finished, this, [this, watcher, keys] {
        const Worked out = watcher->result();
        watcher->deleteLater();
        working_ = false;
        // With no map there is nothing to count. The user is told, and these keys are recorded so
        // that Current holds until the tracks change.
        if (!out.prefectures) {
            emit Said(QStringLiteral("オフライン地図を読めないので、都道府県を数えられません"));
            counted_ = keys;
            return;
        }
        prefectures_ = out.prefectures;
        for (const auto& [i, set] : out.sets)
            visited_[keys[i].first] = Visited{keys[i].second, set};
        // Counts are rebuilt from scratch, over every present track, each one adding at most 1 per
        // prefecture.
        counts_.fill(0);
        std::unordered_set<std::uint64_t> present;
        for (const auto& [id, points] : keys) {
            present.insert(id);
            const auto it = visited_.find(id);
            if (it == visited_.end())
                continue;
            for (int code = 1; code < 48; ++code)
                counts_[code] += it->second.set[code] ? 1 : 0;
        }
        // Tracks gone from the map are forgotten.
        for (auto it = visited_.begin(); it != visited_.end();)
            it = present.count(it->first) ? std::next(it) : visited_.erase(it);
        counted_ = keys;
        emit Counted();
        if (view_)
            view_->update();
    });
}

// Returns whether the click was taken. Without the shading shown, the map loaded and a view, the
// click falls through to the caller.
bool VisitedPrefectures::ClickAt(QPointF at)
{
    if (!shown_ || !prefectures_ || !view_)
        return false;
    const geo::Position p = view_->Scene().ToPosition({at.x(), at.y()});
    const int code = prefectures_->index.At(p);
    // A click off every prefecture (code 0), on the one already chosen, or on one no track passed
    // takes the filter away.
    if (code == 0 || code == filtered_ || counts_[code] == 0) {
        if (filtered_ != 0) {
            filtered_ = 0;
            proxy_->SetOnlyIds(std::nullopt);
            emit Said(QStringLiteral("すべての軌跡を一覧に表示します"));
            view_->update();
        }
        return true;
    }
    // visited_ holds only present tracks after each count, so these ids are tracks still on the
    // map.
    std::unordered_set<std::uint64_t> ids;
    for (const auto& [id, v] : visited_)
        if (v.set[code])
            ids.insert(id);
    filtered_ = code;
    proxy_->SetOnlyIds(std::move(ids));
    emit Said(QStringLiteral("%1を通った %2 本の軌跡を一覧に表示します (もう一度クリックで解除)")
                  .arg(QString::fromStdString(prefectures_->Name(code)))
                  .arg(counts_[code]));
    view_->update();
    return true;
}

}  // namespace zelm::ui
