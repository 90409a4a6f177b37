/*
 * Draws one track's heights against distance along it, rebuilding the series from TrackHeights and
 * TrackStore on each paint and pointer move. Data builds the Series: each record's km and height,
 * NaN where there is none, and the height range. Plot gives the drawing rectangle and ToWidget
 * maps a km/metres pair into it, while Stretches and Bands turn runs of NaN into hatched bands.
 * Message decides whether a profile is drawn at all; while it is non-empty the NoHeight queries
 * return nothing. The mark comes from Mark or from mouseMoveEvent, which also emits Hovered with
 * the nearest record.
 */
#include "ui/panels/elevation_profile_panel.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include "ui/tracks/track_heights.h"
#include "ui/tracks/track_store.h"

namespace zelm::ui {
namespace {

// A round step for an axis covering `span`, about `count` steps: 1, 2 or 5 times a power of ten.
double NiceStep(double span, int count)
{
    // For example, a span of 37 in 4 steps gives raw 9.25 and power 1; 9.25 exceeds 1, 2 and 5, so
    // the step is 10. A span of 130 gives raw 32.5 and power 10, so the step is 50.
    const double raw = span / std::max(count, 1);
    // The floor of 1e-9 keeps log10 away from zero or a negative span.
    const double power = std::pow(10.0, std::floor(std::log10(std::max(raw, 1e-9))));
    for (double m : {1.0, 2.0, 5.0})
        if (raw <= m * power)
            return m * power;
    // Past 5 times the power, the step rounds up to the next power of ten.
    return 10 * power;
}

}  // namespace

ElevationProfile::ElevationProfile(TrackStore* store, TrackHeights* heights, QWidget* parent)
    : QWidget(parent), store_(store), heights_(heights)
{
    setMouseTracking(true);
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);
    // Repaints only when the shown track is among those whose heights changed.
    connect(heights_, &TrackHeights::HeightsChanged, this, [this](const std::vector<std::uint64_t>& ids) {
        if (std::find(ids.begin(), ids.end(), id_) != ids.end())
            update();
    });
    connect(store_, &TrackStore::GeometryChanged, this, [this] { update(); });
    // A removed shown track resets the view to none, which also drops the mark.
    connect(store_, &TrackStore::RowsRemoved, this, [this](const std::vector<std::uint64_t>& ids) {
        if (std::find(ids.begin(), ids.end(), id_) != ids.end())
            SetTrack(0);
    });
}

void ElevationProfile::SetTrack(std::uint64_t id)
{
    // The same id returns early so the mark survives; a new track drops the mark, because record
    // numbers belong to the old track.
    if (id == id_)
        return;
    id_ = id;
    mark_.reset();
    update();
}

void ElevationProfile::Mark(std::optional<std::uint32_t> record)
{
    if (record == mark_)
        return;
    mark_ = record;
    update();
}

QString ElevationProfile::Message() const
{
    // Checked in order: no height source chosen, no track or the track is gone, heights not
    // fetched yet, and no height at all. Only an empty result lets paintEvent draw the profile.
    if (heights_->Chosen().isEmpty())
        return QStringLiteral("標高メニューで標高データを選ぶと、選んだ軌跡の断面を表示します");
    if (id_ == 0 || store_->Find(id_) == nullptr)
        return QStringLiteral("軌跡を選ぶと断面を表示します");
    if (heights_->HeightsOf(id_) == nullptr)
        return heights_->Status().isEmpty() ? QStringLiteral("標高を取り寄せています…") : heights_->Status();
    if (!Data().any)
        return QStringLiteral("この軌跡の場所には標高データがありません");
    return {};
}

ElevationProfile::Series ElevationProfile::Data() const
{
    Series s;
    const std::vector<double>* heights = heights_->HeightsOf(id_);
    // No heights yet gives an empty Series with any false.
    if (heights == nullptr)
        return s;
    const std::vector<double>& along = store_->DistancesAlong(id_);
    s.metres = *heights;
    s.km.resize(s.metres.size());
    for (std::size_t i = 0; i < s.metres.size(); ++i) {
        // Without PROJ there are no distances: the records' numbers stand in for them.
        s.km[i] = along.size() == s.metres.size() ? along[i] / 1000 : double(i);
        // Records without a height still get a distance, so the x axis spans every record.
        s.maxKm = std::max(s.maxKm, s.km[i]);
        if (std::isnan(s.metres[i]))
            continue;
        // The first real height seeds both low and high; later ones widen the range.
        s.low = s.any ? std::min(s.low, s.metres[i]) : s.metres[i];
        s.high = s.any ? std::max(s.high, s.metres[i]) : s.metres[i];
        s.any = true;
    }
    // A level walk still gets an axis of some metres.
    if (s.high - s.low < 10) {
        // For example, low 100 and high 104 become 97 to 107. With no heights at all, 0 and 0
        // become -5 to 5, so ToWidget never divides by a zero range.
        const double middle = (s.high + s.low) / 2;
        s.low = middle - 5;
        s.high = middle + 5;
    }
    return s;
}

QRectF ElevationProfile::Plot() const
{
    const QFontMetrics fm = fontMetrics();
    // The left margin fits the widest height label. The bottom leaves room for the km labels, and
    // the 10 pixel floors keep the plot from collapsing in a tiny widget.
    const double left = fm.horizontalAdvance(QStringLiteral("88888 m")) + 8;
    return QRectF(left, fm.height() / 2.0 + 4, std::max(10.0, width() - left - 12),
                  std::max(10.0, height() - 2.0 * fm.height() - 12));
}

QPointF ElevationProfile::ToWidget(const Series& s, double km, double metres) const
{
    const QRectF plot = Plot();
    // A maxKm of 0, as with a single record, puts every x at the left edge.
    const double x = s.maxKm > 0 ? plot.left() + km / s.maxKm * plot.width() : plot.left();
    // For example, with low 97 and high 107, a height of 102 lands halfway up the plot.
    const double y = plot.bottom() - (metres - s.low) / (s.high - s.low) * plot.height();
    return {x, y};
}

std::vector<std::pair<double, double>> ElevationProfile::Stretches(const Series& s)
{
    std::vector<std::pair<double, double>> stretches;
    // No heights at all yields no stretches; Message covers that case instead.
    if (!s.any)
        return stretches;
    const std::size_t n = s.metres.size();
    for (std::size_t i = 0; i < n;) {
        if (!std::isnan(s.metres[i])) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < n && std::isnan(s.metres[end]))
            ++end;
        // From the last height before to the first after: the gap the line leaves.
        stretches.emplace_back(s.km[i > 0 ? i - 1 : i], s.km[end < n ? end : n - 1]);
        i = end;
    }
    return stretches;
}

std::vector<std::pair<double, double>> ElevationProfile::NoHeightStretches() const
{
    // Empty whenever a message replaces the profile.
    return Message().isEmpty() ? Stretches(Data()) : std::vector<std::pair<double, double>>();
}

std::vector<QRectF> ElevationProfile::Bands(const Series& s) const
{
    std::vector<QRectF> bands;
    const QRectF plot = Plot();
    for (const auto& [from, to] : Stretches(s)) {
        // Only x matters here; the bands span the plot's full height.
        double left = ToWidget(s, from, s.low).x(), right = ToWidget(s, to, s.low).x();
        // A single point without a height still shows: at least 3 pixels wide.
        if (right - left < 3) {
            // For example, a lone point with left equal to right becomes a band 1.5 pixels to each
            // side of it.
            const double middle = (left + right) / 2;
            left = middle - 1.5;
            right = middle + 1.5;
        }
        // Clipped to the plot horizontally so a band never spills into the axis labels.
        bands.emplace_back(QPointF(std::max(left, plot.left()), plot.top()), QPointF(std::min(right, plot.right()), plot.bottom()));
    }
    return bands;
}

std::vector<QRectF> ElevationProfile::NoHeightBands() const
{
    return Message().isEmpty() ? Bands(Data()) : std::vector<QRectF>();
}

QRectF ElevationProfile::Key() const
{
    // In the plot's top right corner, below the line the mark's label takes: a swatch of the
    // hatch and the word.
    const QRectF plot = Plot();
    const QFontMetrics fm = fontMetrics();
    const double text = fm.horizontalAdvance(QStringLiteral("標高なし"));
    const double h = fm.height();
    // The width holds the text, a swatch one line high, and padding. It sits h+6 below the plot
    // top, clear of the mark label drawn at plot.top()+2.
    return QRectF(plot.right() - text - h - 14, plot.top() + h + 6, text + h + 10, h + 2);
}

std::optional<QRectF> ElevationProfile::NoHeightKey() const
{
    if (NoHeightStretches().empty())
        return std::nullopt;
    return Key();
}

QColor ElevationProfile::NoHeightColour() { return QColor(0x90, 0x90, 0x90); }

std::optional<QPointF> ElevationProfile::PointOf(std::uint32_t record) const
{
    const Series s = Data();
    // Nullopt for a record out of range or a record without a height.
    if (!s.any || record >= s.metres.size() || std::isnan(s.metres[record]))
        return std::nullopt;
    return ToWidget(s, s.km[record], s.metres[record]);
}

void ElevationProfile::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QString message = Message();
    if (!message.isEmpty()) {
        painter.setPen(palette().color(QPalette::PlaceholderText));
        painter.drawText(rect().adjusted(8, 8, -8, -8), Qt::AlignCenter | Qt::TextWordWrap, message);
        return;
    }
    const Series s = Data();
    const QRectF plot = Plot();
    const QColor text = palette().color(QPalette::Text);
    QColor grid = text;
    grid.setAlpha(40);

    // Heights every round step, distances along the bottom.
    painter.setPen(grid);
    // About four height steps, starting at the first multiple of the step at or above low. For
    // example, 97 to 107 gives a step of 5 and lines at 100 and 105.
    const double step = NiceStep(s.high - s.low, 4);
    for (double m = std::ceil(s.low / step) * step; m <= s.high; m += step) {
        const QPointF at = ToWidget(s, 0, m);
        painter.setPen(grid);
        painter.drawLine(QPointF(plot.left(), at.y()), QPointF(plot.right(), at.y()));
        painter.setPen(text);
        painter.drawText(QRectF(0, at.y() - 10, plot.left() - 6, 20), Qt::AlignRight | Qt::AlignVCenter,
                         QStringLiteral("%1 m").arg(m, 0, 'f', 0));
    }
    // The 0.001 floor avoids a zero span. The 1e-9 slack keeps the last tick at maxKm despite
    // rounding. Steps below 0.1 show two decimals and steps below 1 show one.
    const double kmStep = NiceStep(std::max(s.maxKm, 0.001), 6);
    for (double km = 0; km <= s.maxKm + 1e-9; km += kmStep) {
        const QPointF at = ToWidget(s, km, s.low);
        painter.setPen(grid);
        painter.drawLine(QPointF(at.x(), plot.top()), QPointF(at.x(), plot.bottom()));
        painter.setPen(text);
        painter.drawText(QRectF(at.x() - 40, plot.bottom() + 2, 80, fontMetrics().height()), Qt::AlignHCenter,
                         QStringLiteral("%1 km").arg(km, 0, 'f', kmStep < 1 ? (kmStep < 0.1 ? 2 : 1) : 0));
    }

    // Where there is no height: a hatched band across the plot, under the profile.
    QColor hatch = NoHeightColour();
    QColor shade = hatch;
    shade.setAlpha(45);
    // Bands are filled before the profile so the line stays on top of the hatching.
    const std::vector<QRectF> bands = Bands(s);
    for (const QRectF& band : bands) {
        painter.fillRect(band, shade);
        painter.fillRect(band, QBrush(hatch, Qt::BDiagPattern));
    }

    // The profile: a run of heights at a time, filled down to the axis; no height is a gap.
    const TrackRow* row = store_->Find(id_);
    const QColor colour = row != nullptr ? QColor::fromRgb(row->colour) : palette().color(QPalette::Highlight);
    QColor fill = colour;
    fill.setAlpha(60);
    // Each run of real heights becomes its own path, filled down to the low baseline. A NaN ends
    // the run and leaves a gap.
    for (std::size_t i = 0; i < s.metres.size();) {
        if (std::isnan(s.metres[i])) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < s.metres.size() && !std::isnan(s.metres[end]))
            ++end;
        QPainterPath line;
        line.moveTo(ToWidget(s, s.km[i], s.metres[i]));
        for (std::size_t k = i + 1; k < end; ++k)
            line.lineTo(ToWidget(s, s.km[k], s.metres[k]));
        QPainterPath area = line;
        area.lineTo(ToWidget(s, s.km[end - 1], s.low));
        area.lineTo(ToWidget(s, s.km[i], s.low));
        area.closeSubpath();
        painter.fillPath(area, fill);
        painter.setPen(QPen(colour, 2));
        // A run of one height has no segment to stroke, so it is drawn as a dot.
        if (end - i == 1)
            painter.drawEllipse(line.currentPosition(), 2, 2);
        else
            painter.drawPath(line);
        i = end;
    }
    painter.setPen(text);
    painter.setBrush(Qt::NoBrush);
    // The frame is drawn after the fills so it covers their edges.
    painter.drawRect(plot);

    // The key of the bands, on a panel of the background.
    if (!bands.empty()) {
        const QRectF key = Key();
        QColor panel = palette().color(QPalette::Base);
        panel.setAlpha(220);
        painter.fillRect(key, panel);
        const QRectF swatch(key.left() + 4, key.top() + 3, key.height() - 6, key.height() - 6);
        painter.fillRect(swatch, shade);
        painter.fillRect(swatch, QBrush(hatch, Qt::BDiagPattern));
        painter.setPen(hatch);
        painter.drawRect(swatch);
        painter.setPen(text);
        painter.drawText(QRectF(swatch.right() + 4, key.top(), key.right() - swatch.right() - 4, key.height()),
                         Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("標高なし"));
    }

    // The mark: the point under the pointer here or on the map.
    if (mark_ && *mark_ < s.metres.size()) {
        const std::uint32_t r = *mark_;
        const QPointF top = ToWidget(s, s.km[r], s.high);
        painter.setPen(QPen(text, 1, Qt::DashLine));
        painter.drawLine(QPointF(top.x(), plot.top()), QPointF(top.x(), plot.bottom()));
        QString label = QStringLiteral("%1 km").arg(s.km[r], 0, 'f', 2);
        if (!std::isnan(s.metres[r])) {
            const QPointF at = ToWidget(s, s.km[r], s.metres[r]);
            painter.setPen(QPen(Qt::white, 2));
            painter.setBrush(colour);
            painter.drawEllipse(at, 5, 5);
            label = QStringLiteral("%1 m　").arg(s.metres[r], 0, 'f', 1) + label;
        } else {
            label = QStringLiteral("標高なし　") + label;
        }
        painter.setPen(text);
        // The label goes right of the line in the plot's left half and left of it otherwise, in a
        // box 200 pixels wide.
        const bool right = top.x() < plot.center().x();
        painter.drawText(QRectF(right ? top.x() + 6 : top.x() - 206, plot.top() + 2, 200, fontMetrics().height()),
                         right ? Qt::AlignLeft : Qt::AlignRight, label);
    }
}

void ElevationProfile::mouseMoveEvent(QMouseEvent* event)
{
    const Series s = Data();
    const QRectF plot = Plot();
    // Outside the plot plus a 4 pixel margin, or with no heights, the mark clears and the map is
    // told there is no point.
    if (!s.any || s.km.empty() || !plot.adjusted(-4, -4, 4, 4).contains(event->position())) {
        Mark(std::nullopt);
        emit Hovered(id_, std::nullopt);
        return;
    }
    // The record nearest the pointer along the track.
    const double km = std::clamp((event->position().x() - plot.left()) / plot.width(), 0.0, 1.0) * s.maxKm;
    const auto it = std::lower_bound(s.km.begin(), s.km.end(), km);
    std::size_t i = static_cast<std::size_t>(it - s.km.begin());
    // lower_bound needs km ascending and finds the first record at or past the pointer; the one
    // before wins when it is closer or when none lies past. For example, km 0, 1.0, 2.5 with the
    // pointer at 1.6 gives 2.5 first, but 0.6 is less than 0.9, so record 1 wins. The chosen
    // record may lack a height; the label then says so.
    if (i >= s.km.size() || (i > 0 && km - s.km[i - 1] < s.km[i] - km))
        i = i > 0 ? i - 1 : 0;
    Mark(static_cast<std::uint32_t>(i));
    emit Hovered(id_, static_cast<std::uint32_t>(i));
}

void ElevationProfile::leaveEvent(QEvent*)
{
    // Leaving the widget clears the mark here and on the map.
    Mark(std::nullopt);
    emit Hovered(id_, std::nullopt);
}

ElevationProfilePanel::ElevationProfilePanel(TrackStore* store, TrackHeights* heights, QWidget* parent)
    : QDockWidget(QStringLiteral("標高断面"), parent), profile_(new ElevationProfile(store, heights, this))
{
    setObjectName(QStringLiteral("elevationProfilePanel"));
    setWidget(profile_);
}

}  // namespace zelm::ui
