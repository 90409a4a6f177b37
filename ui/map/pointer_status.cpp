#include "ui/map/pointer_status.h"

#include <QLabel>
#include <QMainWindow>
#include <QStatusBar>

#include "geo/typed_place.h"
#include "map/map_projection.h"
#include "ui/map/map_heights.h"
#include "ui/map/track_hits.h"
#include "ui/map/track_map_view.h"
#include "ui/tracks/point_text.h"
#include "ui/tracks/track_store.h"

namespace zelm::ui {

PointerStatus::PointerStatus(QMainWindow* window, TrackStore* store, TrackMapView* view)
    : QObject(window), window_(window), store_(store), view_(view), place_(new QLabel(window)),
      pointInfo_(new QLabel(window))
{
    pointInfo_->setObjectName(QStringLiteral("pointInfo"));
    window->statusBar()->addWidget(pointInfo_, 2);
    place_->setObjectName(QStringLiteral("pointerPlace"));
    place_->setToolTip(QStringLiteral("ポインタの位置（一覧の表記と度）"));
    window->statusBar()->addPermanentWidget(place_);
    // A passing message (what an action did) gives way to what the user does next, not to what
    // follows from the action itself (a pick emptied by the edit): it stays until then, or its time.
    connect(window->statusBar(), &QStatusBar::messageChanged, this, [this](const QString& text) {
        if (!text.isEmpty())
            sinceSaid_.start();
    });
    connect(view_, &TrackMapView::PointerMoved, this, [this](QPointF at) {
        place_->setText(PlaceText(at));
        ShowPointInfo(InspectAt(at));
    });
    connect(view_, &TrackMapView::PointerLeft, this, [this] {
        place_->clear();
        inspecting_.reset();
        view_->SetMarker(std::nullopt);
        ShowPointInfo({});
    });
}

void PointerStatus::Reinspect()
{
    if (inspecting_ && view_->underMouse()) {
        const QString text = InspectAt(*inspecting_);
        if (!text.isEmpty())
            ShowPointInfo(text);
    }
}

void PointerStatus::MarkProfile(std::uint64_t id, std::uint32_t record) const
{
    if (heights_ != nullptr)
        heights_->MarkProfile(id, record);
}

void PointerStatus::ShowPointInfo(const QString& text)
{
    pointInfo_->setText(text);
    // A point pointed at takes the place of a message that has been read (shown a while).
    if (!text.isEmpty() && !window_->statusBar()->currentMessage().isEmpty() && sinceSaid_.isValid() &&
        sinceSaid_.elapsed() > kMessageReadMs)
        window_->statusBar()->clearMessage();
}

QString PointerStatus::PlaceText(QPointF at) const
{
    if (!view_->Scene().HasPositions())
        return {};
    const geo::Position p = map::MapProjection::ToPosition(view_->Scene().View().ToWorld({at.x(), at.y()}));
    return QStringLiteral("%1　(%2, %3)")
        .arg(QString::fromStdString(geo::ListingText(p)).simplified())
        .arg(p.latitude, 0, 'f', 6)
        .arg(p.longitude, 0, 'f', 6);
}

QString PointerStatus::InspectAt(QPointF at)
{
    const std::optional<TrackHit> hit = FindTrackHit(*store_, view_->Scene(), at);
    if (!hit) {
        inspecting_.reset();
        view_->SetMarker(std::nullopt);
        MarkProfile(0, 0);
        return {};
    }
    const TrackRow* row = store_->Find(hit->id);
    if (!hit->whole) {
        // Its records are read now; once they are in, the pointer, if still here, inspects them.
        store_->EnsureLoaded({hit->id});
        inspecting_ = at;
        view_->SetMarker(std::nullopt);
        MarkProfile(0, 0);
        return QStringLiteral("%1　読み込み中…").arg(row->name);
    }
    inspecting_.reset();
    view_->SetMarker((*row->geometry.places)[hit->record]);
    MarkProfile(hit->id, hit->record);
    return DescribePoint(*row, hit->record, store_->DistancesAlong(hit->id), heights_ != nullptr ? heights_->HeightAt(hit->id, hit->record) : std::nullopt);
}

}  // namespace zelm::ui
