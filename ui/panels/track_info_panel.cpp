/*
 * Fills the track info dock. Refresh rebuilds rich text of label and value lines for track id_
 * from TrackStore, and adds height figures from TrackHeights when a source is chosen. ShowPick
 * sets a separate plain text label below it. Both labels sit in a scroll area without horizontal
 * scrolling, so long values wrap. Nothing refreshes by itself: ShowTrack does it for a new id, and
 * callers call Refresh when data changes.
 */
#include "ui/panels/track_info_panel.h"

#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include <cmath>
#include <optional>

#include "geo/elevation.h"
#include "geo/typed_place.h"
#include "ui/tracks/point_text.h"
#include "ui/tracks/track_heights.h"
#include "ui/tracks/track_store.h"

namespace zelm::ui {
namespace {

QString Row(const QString& label, const QString& value)
{
    // A line each, wrapped to the panel's width (a long path or a corner breaks where it must).
    return QStringLiteral("<b>%1</b>　%2<br>").arg(label, value.toHtmlEscaped());
}

}  // namespace

TrackInfoPanel::TrackInfoPanel(TrackStore* store, TrackHeights* heights, QWidget* parent)
    : QDockWidget(QStringLiteral("軌跡の情報"), parent),
      store_(store),
      heights_(heights),
      figures_(new QLabel(this)),
      pick_(new QLabel(this))
{
    setObjectName(QStringLiteral("trackInfoPanel"));
    for (QLabel* label : {figures_, pick_}) {
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        // As wide as the panel, whatever its longest word (a path): wrapped there, not cut.
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }
    figures_->setTextFormat(Qt::RichText);
    // Plain text, so the editor's pick text shows literally without escaping.
    pick_->setTextFormat(Qt::PlainText);
    auto* body = new QWidget(this);
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(6, 4, 6, 4);
    layout->addWidget(figures_);
    layout->addWidget(pick_);
    layout->addStretch(1);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);  // wrapped, never cut
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(body);
    // Wide enough for a corner in the listing's notation on one line; the rest wraps.
    scroll->setMinimumWidth(fontMetrics().horizontalAdvance(QStringLiteral("北東端　N 35, 41, 48.8     E 139, 48")) + 16);
    setWidget(scroll);
    // Shows the no-track prompt from the start, since id_ is 0.
    Refresh();
}

void TrackInfoPanel::ShowTrack(std::uint64_t id)
{
    id_ = id;
    Refresh();
}

void TrackInfoPanel::ShowPick(const QString& text)
{
    // Empty text clears the label rather than leaving the prefix alone.
    pick_->setText(text.isEmpty() ? QString() : QStringLiteral("選んだ点: ") + text);
}

void TrackInfoPanel::Refresh()
{
    // Id 0 is never looked up, and a track no longer in the store shows the prompt. The pick label
    // is left as it was.
    const TrackRow* row = id_ != 0 ? store_->Find(id_) : nullptr;
    if (row == nullptr) {
        figures_->setText(QStringLiteral("一覧で軌跡を選ぶと、その数値をここに示します"));
        return;
    }
    QString rows;
    rows += Row(QStringLiteral("名称"), row->name);
    rows += Row(QStringLiteral("ファイル"), row->file);
    if (row->time)
        rows += Row(QStringLiteral("日時"), RecordedTimeText(*row->time));
    QString points = QString::number(row->points);
    if (row->leftOut > 0)
        points += QStringLiteral("（うち %1 点は地図に描けません）").arg(row->leftOut);
    rows += Row(QStringLiteral("点数"), points);
    if (row->lengthKm)
        rows += Row(QStringLiteral("長さ"), QStringLiteral("%1 km").arg(*row->lengthKm, 0, 'f', 3));
    rows += Row(QStringLiteral("測地系"), row->datum == geo::Datum::Tokyo ? QStringLiteral("日本測地系 → WGS84")
                                                                        : QStringLiteral("WGS84（記録のまま）"));
    // The corners appear only when the track has map geometry with bounds.
    if (row->geometry.map && row->geometry.map->stats.bounds) {
        const geo::BoundingBox& box = *row->geometry.map->stats.bounds;
        rows += Row(QStringLiteral("南西端"), QString::fromStdString(geo::ListingText(box.min)).simplified());
        rows += Row(QStringLiteral("北東端"), QString::fromStdString(geo::ListingText(box.max)).simplified());
    }
    if (heights_ != nullptr && !heights_->Chosen().isEmpty()) {
        const std::optional<geo::HeightSummary> summary = heights_->SummaryOf(id_);
        const std::vector<double>* known = heights_->HeightsOf(id_);
        // Three states: a summary, null heights meaning not fetched yet, and heights fetched with
        // no summary meaning no data there.
        if (summary) {
            rows += Row(QStringLiteral("登り / 下り"),
                        QStringLiteral("%1 m / %2 m").arg(summary->ascent, 0, 'f', 0).arg(summary->descent, 0, 'f', 0));
            rows += Row(QStringLiteral("最低 / 最高"),
                        QStringLiteral("%1 m / %2 m").arg(summary->lowest, 0, 'f', 1).arg(summary->highest, 0, 'f', 1));
        } else if (known == nullptr) {
            rows += Row(QStringLiteral("標高"), QStringLiteral("取得中…"));
        } else {
            rows += Row(QStringLiteral("標高"), QStringLiteral("この軌跡の場所にはデータがありません"));
        }
        if (known != nullptr) {
            const std::vector<double>& along = store_->DistancesAlong(id_);
            // The slope shows as a percent, for example 0.123 as 12.3 %, followed by the minimum
            // run length it is measured over.
            if (const std::optional<double> steepest = geo::SteepestSlope(along, *known))
                rows += Row(QStringLiteral("最大勾配"),
                            QStringLiteral("%1 %（%2 m 以上の区間で）").arg(*steepest * 100, 0, 'f', 1).arg(geo::kSlopeRunMetres, 0, 'f', 0));
        }
    }
    figures_->setText(rows);
}

}  // namespace zelm::ui
