/*
 * Backs the track list beside the map: a table model over a vector of TrackRow. Add appends each
 * row with a growing id and a colour from TrackColourAt, so the rows stay ordered by id and RowOf
 * can binary-search them. MakeTrackRow builds a row from a read track, with ProblemText giving its
 * problem column. data() serves display text, a per-column sort key under kSortRole, the check
 * state, icons and the swatch. setData only toggles the Shown check box and emits ShownChanged.
 * Totals sums rows chosen by id for the line under the list, and TrackTotals::Text formats the
 * result.
 */
#include "ui/track_list_model.h"

#include <QApplication>
#include <QBrush>
#include <QStyle>
#include <QLocale>
#include <QPixmap>

#include <algorithm>
#include <cmath>
#include <tuple>
#include <utility>

#include "track/failure_text.h"
#include "track/file_name.h"

namespace zelm::ui {
namespace {

// The golden angle in degrees: 360 * (1 - 1 / phi).
constexpr double kGoldenAngle = 137.50776405;

// Compares field by field, from year down to second; Totals uses it to find the earliest and
// latest times.
bool Earlier(const track::RecordedTime& a, const track::RecordedTime& b)
{
    return std::tie(a.year, a.month, a.day, a.hour, a.minute, a.second) <
           std::tie(b.year, b.month, b.day, b.hour, b.minute, b.second);
}

// A recorded time as a number that sorts as the time does (no time zone is involved).
qint64 TimeKey(const track::RecordedTime& t)
{
    // Each field takes two decimal digits, so 1998-05-03 10:20:30 becomes 19980503102030, and
    // numeric order is time order.
    return ((((static_cast<qint64>(t.year) * 100 + t.month) * 100 + t.day) * 100 + t.hour) * 100 + t.minute) * 100 +
           t.second;
}

QString DateText(const track::RecordedTime& t)
{
    // Zero-pads each field, so year 2001, month 7, day 1 reads "2001-07-01".
    return QStringLiteral("%1-%2-%3")
        .arg(t.year, 4, 10, QLatin1Char('0'))
        .arg(t.month, 2, 10, QLatin1Char('0'))
        .arg(t.day, 2, 10, QLatin1Char('0'));
}

}  // namespace

QString RecordedTimeText(const track::RecordedTime& t)
{
    return DateText(t) + QStringLiteral(" %1:%2:%3")
                             .arg(t.hour, 2, 10, QLatin1Char('0'))
                             .arg(t.minute, 2, 10, QLatin1Char('0'))
                             .arg(t.second, 2, 10, QLatin1Char('0'));
}

std::uint32_t TrackColourAt(std::uint64_t n)
{
    // With a 137.5° step, n = 0, 1, 2, 3 give hues 0, 137.5, 275.0 and 52.5; the second and fourth
    // fall in 40–170 and get value 0.62, the others 0.82.
    const double hue = std::fmod(static_cast<double>(n) * kGoldenAngle, 360.0);
    // Yellows and greens look lighter at one value, so they are darkened a little.
    const double value = (hue > 40 && hue < 170) ? 0.62 : 0.82;
    const QColor colour = QColor::fromHsvF(static_cast<float>(hue / 360.0), 0.85f, static_cast<float>(value));
    // Drops the alpha byte of the QRgb, leaving 0xRRGGBB.
    return colour.rgb() & 0xFFFFFFu;
}

QString ProblemText(const track::Track& track, std::uint32_t leftOut, std::uint32_t noFix)
{
    // A file not read as a track gets only its failure text, with none of the point counts.
    if (!track.Listed())
        return QString::fromStdString(track::DetailedFailureText(track));
    QStringList parts;
    if (track.Truncated())
        parts << QStringLiteral("途中で終わっています: %1 点が欠けています").arg(track.MissingRecords());
    if (noFix > 0)
        parts << QStringLiteral("測位前の点 (0, 0) %1 点を除きました").arg(noFix);
    // Points left out for another reason are leftOut minus no-fix and missing records, floored at
    // zero by the min. With leftOut 10, noFix 3 and 4 missing, 3 are reported; if noFix plus
    // missing is 15, none are.
    const std::uint32_t other = leftOut - std::min(leftOut, noFix + track.MissingRecords());
    if (other > 0)
        parts << QStringLiteral("地球上にない点 %1 点を除きました").arg(other);
    // Reported only when every counted point was left out, and never for a track of zero points.
    if (track.Listed() && leftOut >= track.PointCount() && track.PointCount() > 0)
        parts << QStringLiteral("有効な位置がありません");
    // An empty list joins to an empty text, which the rows read as nothing wrong.
    return parts.join(QStringLiteral("、"));
}

TrackRow MakeTrackRow(std::shared_ptr<const track::Track> track, std::optional<double> lengthMetres,
                      std::uint32_t leftOut, std::uint32_t noFix)
{
    // A row that is not listed keeps zero points, no length, no time and onMap false, so its
    // number columns come out blank.
    TrackRow row;
    row.file = QString::fromStdString(track::PrintableFileName(track->path));
    row.problem = ProblemText(*track, leftOut, noFix);
    if (track->Listed()) {
        row.name = QString::fromStdString(track->name);
        row.time = track->time;
        row.points = track->PointCount();
        row.leftOut = leftOut;
        row.noFix = noFix;
        if (lengthMetres)
            row.lengthKm = *lengthMetres / 1000;
        row.onMap = true;
    } else {
        // Named as a track without a data name would be, so that it sorts and reads among them.
        row.name = QString::fromStdString(track::TrackName({}, track->path));
    }
    // The pointer is moved last because the lines above read through it.
    row.track = std::move(track);
    return row;
}

QString TrackTotals::Text() const
{
    // The C locale keeps the decimal point a '.' whatever the system locale; km is shown with
    // three decimals.
    const QLocale c = QLocale::c();
    QString text = QStringLiteral("%1 本　%2 点　%3 km")
                       .arg(tracks)
                       .arg(c.toString(static_cast<qulonglong>(points)))
                       .arg(c.toString(km, 'f', 3));
    // The date range appears only when some row had a time; a range within one day, 1998-05-03 to
    // 1998-05-03, is shown as the single date.
    if (first && last) {
        const QString from = DateText(*first), to = DateText(*last);
        text += QStringLiteral("　") + (from == to ? from : from + QStringLiteral(" 〜 ") + to);
    }
    if (failures > 0)
        text += QStringLiteral("　読めないファイル %1 件").arg(failures);
    return text;
}

TrackListModel::TrackListModel(QObject* parent) : QAbstractTableModel(parent) {}

std::uint64_t TrackListModel::Add(TrackRow row)
{
    // Ids start at 1 and are never reused after Remove. The colour index is id − 1, so the first
    // row gets TrackColourAt(0), and a row keeps its colour when others are removed.
    row.id = nextId_++;
    row.colour = TrackColourAt(row.id - 1);
    // Appending at the end keeps rows_ sorted by id, which RowOf depends on.
    const int at = static_cast<int>(rows_.size());
    beginInsertRows({}, at, at);
    rows_.push_back(std::move(row));
    endInsertRows();
    return rows_.back().id;
}

void TrackListModel::Remove(const std::vector<std::uint64_t>& ids)
{
    // Each id is looked up again after the erase before it, since indices shift. Every removal is
    // notified on its own because the rows need not be adjacent. A repeated id finds no row the
    // second time and is skipped.
    for (const std::uint64_t id : ids) {
        const int row = RowOf(id);
        if (row < 0)
            continue;
        beginRemoveRows({}, row, row);
        rows_.erase(rows_.begin() + row);
        endRemoveRows();
    }
}

int TrackListModel::RowOf(std::uint64_t id) const
{
    // Ids grow with the row, so the rows are sorted by id.
    const auto it = std::lower_bound(rows_.begin(), rows_.end(), id,
                                     [](const TrackRow& r, std::uint64_t i) { return r.id < i; });
    // Gives −1 when no row has this id.
    return it != rows_.end() && it->id == id ? static_cast<int>(it - rows_.begin()) : -1;
}

void TrackListModel::SetLength(std::uint64_t id, double km)
{
    const int row = RowOf(id);
    if (row < 0)
        return;
    rows_[static_cast<std::size_t>(row)].lengthKm = km;
    // Only the Length cell is notified as changed.
    emit dataChanged(index(row, Length), index(row, Length));
}

const TrackRow* TrackListModel::Find(std::uint64_t id) const
{
    const int row = RowOf(id);
    return row < 0 ? nullptr : &rows_[static_cast<std::size_t>(row)];
}

// Unknown ids are skipped. Rows not on the map count only as failures, and a row with no measured
// length adds 0 km.
TrackTotals TrackListModel::Totals(const std::vector<std::uint64_t>& ids) const
{
    TrackTotals totals;
    for (const std::uint64_t id : ids) {
        const TrackRow* row = Find(id);
        if (row == nullptr)
            continue;
        if (!row->onMap) {
            ++totals.failures;
            continue;
        }
        ++totals.tracks;
        totals.points += row->points;
        totals.km += row->lengthKm.value_or(0);
        if (row->time) {
            if (!totals.first || Earlier(*row->time, *totals.first))
                totals.first = row->time;
            if (!totals.last || Earlier(*totals.last, *row->time))
                totals.last = row->time;
        }
    }
    return totals;
}

int TrackListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int TrackListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount; }

QVariant TrackListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= static_cast<int>(rows_.size()))
        return {};
    const TrackRow& row = rows_[static_cast<std::size_t>(index.row())];
    // The id is answered for any column, before the column matters.
    if (role == kIdRole)
        return QVariant::fromValue<qulonglong>(row.id);
    const auto column = static_cast<Column>(index.column());
    switch (role) {
    case Qt::DisplayRole:
        switch (column) {
        case Name: return row.name;  // a failure's is its file's base name
        case Time: return row.time ? RecordedTimeText(*row.time) : QString();
        case Points:
            if (!row.onMap)
                return QString();
            // 120 points with 5 left out reads "120 (5 除外)".
            return row.leftOut > 0 ? QStringLiteral("%1 (%2 除外)").arg(row.points).arg(row.leftOut)
                                   : QString::number(row.points);
        case Length: return row.lengthKm ? QString::number(*row.lengthKm, 'f', 3) : QString();
        case File: return row.file;
        case Problem: return row.problem;
        default: return {};
        }
    case kSortRole:
        switch (column) {
        // Shown rows sort as 2, hidden rows as 1 and files not on the map as 0, so failures gather
        // at one end.
        case Shown: return row.onMap ? (row.shown ? 2 : 1) : 0;
        case Name: return row.name;
        // −1 stands for a missing value, so such rows sort before every real value in ascending
        // order.
        case Time: return row.time ? TimeKey(*row.time) : qint64{-1};
        case Points: return row.onMap ? static_cast<qint64>(row.points) : qint64{-1};
        case Length: return row.lengthKm.value_or(-1.0);
        case File: return row.file;
        case Problem: return row.problem;
        default: return {};
        }
    case Qt::CheckStateRole:
        if (column == Shown && row.onMap)
            return row.shown ? Qt::Checked : Qt::Unchecked;
        return {};
    case Qt::DecorationRole:
        // What is wrong shows beside the name, whichever columns are in view; its text is the tip.
        if (column == Name && !row.problem.isEmpty())
            return QApplication::style()->standardIcon(row.onMap ? QStyle::SP_MessageBoxWarning
                                                                 : QStyle::SP_MessageBoxCritical);
        if (column == Shown && row.onMap) {
            // A 14-pixel square filled with the row's map colour, drawn beside the check box.
            QPixmap swatch(14, 14);
            swatch.fill(QColor::fromRgb(static_cast<QRgb>(row.colour)));
            return swatch;
        }
        return {};
    case Qt::ForegroundRole:
        // Rows of files not on the map are drawn in red.
        if (!row.onMap)
            return QBrush(QColor(0xc0, 0x1c, 0x28));
        return {};
    case Qt::ToolTipRole:
        if (column == Problem || column == Name)
            return row.problem.isEmpty() ? QVariant() : QVariant(row.problem);
        if (column == File)
            return row.file;
        return {};
    case Qt::TextAlignmentRole:
        if (column == Points || column == Length)
            return QVariant(Qt::AlignRight | Qt::AlignVCenter);
        return {};
    default: return {};
    }
}

QVariant TrackListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Vertical headers and roles other than display text are left to the base class.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case Shown: return QStringLiteral("表示");
    case Name: return QStringLiteral("名称");
    case Time: return QStringLiteral("日時");
    case Points: return QStringLiteral("点数");
    case Length: return QStringLiteral("距離 (km)");
    case File: return QStringLiteral("ファイル");
    case Problem: return QStringLiteral("状態");
    default: return {};
    }
}

Qt::ItemFlags TrackListModel::flags(const QModelIndex& index) const
{
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    // Only rows on the map are checkable, matching setData, which refuses the others.
    if (index.isValid() && index.column() == Shown && At(index.row()).onMap)
        f |= Qt::ItemIsUserCheckable;
    return f;
}

bool TrackListModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid() || index.column() != Shown || role != Qt::CheckStateRole)
        return false;
    TrackRow& row = rows_.at(static_cast<std::size_t>(index.row()));
    if (!row.onMap)
        return false;
    const bool shown = value.value<Qt::CheckState>() == Qt::Checked;
    // An unchanged state returns true without signals, so repeated clicks do not redraw the map.
    if (shown == row.shown)
        return true;
    row.shown = shown;
    // kSortRole is included because the Shown column's sort key depends on the check state.
    emit dataChanged(index, index, {Qt::CheckStateRole, kSortRole});
    emit ShownChanged(row.id, shown);
    return true;
}

}  // namespace zelm::ui
