#include "ui/map/track_search_controller.h"

#include <QAction>
#include <QActionGroup>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFormLayout>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPainterPath>
#include <QStatusBar>
#include <QToolButton>
#include <QtConcurrent>

#include <algorithm>
#include <cmath>

#include "geo/proj_api.h"
#include "map/map_projection.h"
#include "ui/map/map_layer.h"
#include "ui/map/offline_map_layer.h"
#include "ui/map/search_dialogs.h"
#include "ui/map/search_tool.h"
#include "ui/map/track_map_view.h"
#include "ui/panels/search_filter_proxy.h"
#include "ui/tracks/track_store.h"

namespace zelm::ui {
namespace {

constexpr double kRadii[] = {50, 100, 250, 500, 1000, 5000};

geo::Position PositionAt(const TrackMapView& view, QPointF at)
{
    const map::MapScene& scene = view.Scene();
    return map::MapProjection::ToPosition(scene.View().ToWorld({at.x(), at.y()}));
}

// The area searched over the map: the circle of the radius around the place, or the box. On
// screen only, as the search's chip is.
class SearchAreaLayer : public MapLayer {
public:
    explicit SearchAreaLayer(const TrackSearch* search) : search_(search) {}

    void Paint(QPainter& painter, const MapFrame& frame) override
    {
        if (!frame.OnScreen() || !frame.scene.HasPositions() || (!search_->near && !search_->within))
            return;
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor ink(0xc0, 0x1c, 0x28);
        painter.setPen(QPen(ink, 2));
        painter.setBrush(QColor(ink.red(), ink.green(), ink.blue(), 28));
        if (search_->within) {
            const catalogue::LatLonBox& b = *search_->within;
            painter.drawRect(QRectF(frame.At({b.north, b.west}), frame.At({b.south, b.east})).normalized());
        }
        if (search_->near) {
            // The circle as the ground has it: 72 points a geodesic radius away.
            const Result<const geo::ProjApi*> proj = geo::ProjApi::Load();
            const geo::Position c = search_->near->place;
            QPainterPath path;
            for (int k = 0; k <= 72 && proj; ++k) {
                double lat = 0, lon = 0;
                (*proj)->geodDirect(&(*proj)->wgs84, c.latitude, c.longitude, 5.0 * k, search_->near->metres, &lat, &lon,
                                    nullptr);
                const QPointF p = frame.At({lat, lon});
                k == 0 ? path.moveTo(p) : path.lineTo(p);
            }
            painter.drawPath(path);
            painter.setBrush(ink);
            painter.drawEllipse(frame.At(c), 3, 3);
        }
        painter.restore();
    }

private:
    const TrackSearch* search_;
};

}  // namespace

TrackSearchController::TrackSearchController(QMainWindow* window, TrackStore* store, TrackMapView* view,
                                             SearchFilterProxy* proxy)
    : QObject(window), window_(window), store_(store), view_(view), proxy_(proxy), chip_(new QToolButton(view)),
      overlay_(view->AddLayer(std::make_unique<SearchAreaLayer>(&search_)))
{
    chip_->setObjectName(QStringLiteral("searchChip"));
    chip_->setToolButtonStyle(Qt::ToolButtonTextOnly);
    chip_->setToolTip(QStringLiteral("クリックで検索を解除します"));
    chip_->setStyleSheet(QStringLiteral("QToolButton { background: #fdecea; color: #7a1017; border: 1px solid #c01c28;"
                                        " border-radius: 11px; padding: 2px 10px; }"));
    // Clear of the graticule's labels along the top and left edges.
    chip_->move(90, 44);
    chip_->hide();
    connect(chip_, &QToolButton::clicked, this, [this] { SetSearch({}); });

    QMenu* menu = window->menuBar()->addMenu(QStringLiteral("検索(&S)"));
    toolAction_ = menu->addAction(QStringLiteral("地図で検索(&P)"));
    toolAction_->setCheckable(true);
    toolAction_->setToolTip(QStringLiteral("地図をクリックした場所の近く、またはドラッグした範囲を通った軌跡だけを表示します"));
    connect(toolAction_, &QAction::toggled, this,
            [this](bool on) { view_->SetTool(on ? SearchTool::kInfo.name : BrowseTool::kInfo.name); });
    QMenu* radii = menu->addMenu(QStringLiteral("半径(&R)"));
    auto* group = new QActionGroup(radii);
    for (const double r : kRadii) {
        QAction* a = radii->addAction(r >= 1000 ? QStringLiteral("%1 km").arg(r / 1000) : QStringLiteral("%1 m").arg(r));
        a->setCheckable(true);
        a->setChecked(r == radius_);
        a->setData(r);
        group->addAction(a);
        connect(a, &QAction::triggered, this, [this, r] { SetRadius(r); });
    }
    menu->addAction(QStringLiteral("場所を入力(&L)..."), this, [this] { AskPlace(); });
    menu->addAction(QStringLiteral("日付の範囲(&D)..."), this, [this] { AskDates(); });
    menu->addSeparator();
    menu->addAction(QStringLiteral("検索を解除(&C)"), this, [this] { SetSearch({}); });

    connect(view_, &TrackMapView::AreaChosen, this, &TrackSearchController::Chosen);
    // Tracks that arrive, or move with a datum, meet the search as the others did.
    connect(store_, &TrackStore::Appended, this, [this](const std::vector<std::uint64_t>& ids) { Apply(ids, false); });
    connect(store_, &TrackStore::GeometryChanged, this,
            [this](const std::vector<std::uint64_t>& ids) { Apply(ids, false); });
}

void TrackSearchController::SetRadius(double metres)
{
    radius_ = metres;
    if (search_.near) {
        TrackSearch search = search_;
        search.near->metres = metres;
        SetSearch(search);
    }
}

void TrackSearchController::Chosen(QPointF from, QPointF to)
{
    if (!view_->Scene().HasPositions())
        return;
    TrackSearch search = search_;
    const geo::Position a = PositionAt(*view_, from);
    if (from == to) {
        search.near = catalogue::NearPlace{a, radius_};
        search.within.reset();
        search.prefecture.reset();
    } else {
        const geo::Position b = PositionAt(*view_, to);
        search.within = catalogue::LatLonBox{std::min(a.latitude, b.latitude), std::min(a.longitude, b.longitude),
                                             std::max(a.latitude, b.latitude), std::max(a.longitude, b.longitude)};
        search.near.reset();
        search.prefecture.reset();
    }
    SetSearch(search);
}

void TrackSearchController::SetSearch(const TrackSearch& search)
{
    search_ = search;
    Apply({}, true);
}

void TrackSearchController::Apply(const std::vector<std::uint64_t>& ids, bool all)
{
    if (!all && !search_.Any())
        return;
    // The rows to judge, copied (their geometry is shared, never changed in place) and judged on
    // the store's pool: a wide search of thousands of long tracks measures millions of lines,
    // which the window's thread must not wait for. A newer search makes an older answer stale.
    std::vector<TrackRow> rows;
    std::vector<std::uint64_t> wanted = ids;
    std::sort(wanted.begin(), wanted.end());
    std::vector<std::uint64_t> judged;  // the rows this answer is about, sorted
    for (const TrackRow& row : store_->Rows()) {
        if (all || std::binary_search(wanted.begin(), wanted.end(), row.id)) {
            rows.push_back(row);
            judged.push_back(row.id);
        }
    }
    std::sort(judged.begin(), judged.end());
    const std::uint64_t request = ++request_;
    if (all)
        lastWhole_ = request;
    ++running_;
    auto* watcher = new QFutureWatcher<std::vector<std::uint64_t>>(this);
    connect(watcher, &QFutureWatcher<std::vector<std::uint64_t>>::finished, this, [this, watcher, request, judged] {
        watcher->deleteLater();
        --running_;
        // An answer for a search a newer one replaced is dropped; the newer one judges every row.
        if (request >= lastWhole_)
            Land(watcher->result(), judged);
        if (running_ == 0)
            emit SearchDone();
    });
    watcher->setFuture(QtConcurrent::run(store_->Pool(), [rows = std::move(rows), search = search_,
                                                          catalogue = catalogue_] {
        std::vector<std::uint64_t> out;
        // Summary rows have no places: where they pass, the catalogue that made them says.
        std::vector<const TrackRow*> summaries;
        for (const TrackRow& row : rows) {
            if (search.Spatial() && row.Summary() && !catalogue.empty())
                summaries.push_back(&row);
            else if (search.Any() && !Matches(row, search))
                out.push_back(row.id);
        }
        if (!summaries.empty()) {
            const std::optional<std::vector<bool>> found = MatchSummaries(catalogue, summaries, search);
            for (std::size_t i = 0; i < summaries.size(); ++i) {
                if (!found || !(*found)[i])
                    out.push_back(summaries[i]->id);
            }
        }
        return out;
    }));
    UpdateChip();
    view_->update();
}

void TrackSearchController::Land(const std::vector<std::uint64_t>& leftOut, const std::vector<std::uint64_t>& judged)
{
    // These rows' verdicts, the others' as they stand (rows added since are judged on their own).
    std::vector<std::uint64_t> out = leftOut;
    int matching = 0, tracks = 0;
    std::vector<std::uint64_t> sortedOut = leftOut;
    std::sort(sortedOut.begin(), sortedOut.end());
    for (const TrackRow& row : store_->Rows()) {
        const bool judgedNow = std::binary_search(judged.begin(), judged.end(), row.id);
        bool isOut = false;
        if (judgedNow) {
            isOut = std::binary_search(sortedOut.begin(), sortedOut.end(), row.id);
        } else if (row.searchedOut) {
            isOut = true;
            out.push_back(row.id);
        }
        tracks += row.onMap ? 1 : 0;
        matching += row.onMap && !isOut ? 1 : 0;
    }
    store_->SetSearchedOut(out);
    proxy_->Refilter();
    view_->update();
    matching_ = matching;
    tracks_ = tracks;
    UpdateChip();
    // Tracks that came while the search was set (read, split off, joined) and do not match it
    // are hidden with it: said, never silently.
    int newOut = 0;
    for (const std::uint64_t id : leftOut) {
        const TrackRow* row = store_->Find(id);
        newOut += row != nullptr && row->onMap ? 1 : 0;
    }
    const bool whole = judged.size() >= store_->Rows().size();
    if (search_.Any() && !whole && newOut > 0)
        window_->statusBar()->showMessage(QStringLiteral("検索: 新しい %1 本は検索に合わないため隠れています（%2 本のうち %3 本が一致）")
                                              .arg(newOut)
                                              .arg(tracks)
                                              .arg(matching),
                                          15000);
    else if (search_.Any() && whole)
        window_->statusBar()->showMessage(QStringLiteral("検索: %1 本のうち %2 本が一致").arg(tracks).arg(matching), 10000);
    emit SearchChanged(matching, tracks);
}

void TrackSearchController::UpdateChip()
{
    if (!search_.Any()) {
        chip_->hide();
        return;
    }
    // How many the search hides, always in sight while it is set.
    QString counts;
    if (tracks_ > 0 && !Busy())
        counts = matching_ < tracks_ ? QStringLiteral("　%1 本（%2 本は隠れています）").arg(matching_).arg(tracks_ - matching_)
                                     : QStringLiteral("　%1 本").arg(matching_);
    chip_->setText(SearchText(search_) + counts + QStringLiteral("  ✕"));
    chip_->adjustSize();
    chip_->show();
    chip_->raise();
}

void TrackSearchController::AskDates()
{
    // Each end starts at the tracks' own first and last days, not at today.
    std::optional<int> first, last;
    for (const TrackRow& row : store_->Rows()) {
        if (!row.time)
            continue;
        const int day = row.time->year * 10000 + row.time->month * 100 + row.time->day;
        first = first ? std::min(*first, day) : day;
        last = last ? std::max(*last, day) : day;
    }
    DateRangeDialog dialog(window_, search_.since, search_.until, first, last);
    if (dialog.exec() != QDialog::Accepted)
        return;
    TrackSearch search = search_;
    search.since = dialog.ChosenSince();
    search.until = dialog.ChosenUntil();
    SetSearch(search);
}

void TrackSearchController::AskPlace()
{
    // A prefecture's name is taken once the offline map has been read (it is read when the map
    // first shows; never here, on the window's thread).
    PlaceDialog dialog(window_, radius_, OfflineMapStore::Get());
    if (dialog.exec() != QDialog::Accepted)
        return;
    if (dialog.ChosenPrefecture()) {
        SearchPrefecture(dialog.ChosenPrefecture()->code, dialog.ChosenPrefecture()->name);
        return;
    }
    if (dialog.Chosen())
        SearchNear(*dialog.Chosen());
}

void TrackSearchController::SearchPrefecture(int code, const QString& name)
{
    TrackSearch search = search_;
    // One place at a time: the prefecture replaces a place or a box searched before.
    search.prefecture = code;
    search.prefectureName = name;
    search.near.reset();
    search.within.reset();
    SetSearch(search);
}

void TrackSearchController::SearchNear(const catalogue::NearPlace& near)
{
    TrackSearch search = search_;
    search.near = near;
    search.within.reset();
    search.prefecture.reset();
    SetSearch(search);
    // The user asked for the place: the map goes there, at the scale it has.
    if (view_->Scene().HasPositions()) {
        const map::DevicePoint at = view_->Scene().ToDevice(near.place);
        view_->PanBy(view_->width() / 2.0 - at.x, view_->height() / 2.0 - at.y);
    }
}

}  // namespace zelm::ui
