/*
 * Shows the TrackStore's rows as a ten-column table, reading every value from the store, or from
 * TrackHeights for the Ascent and Highest columns, each time a view asks. The constructor relays
 * the store's append, remove and reset signals as Qt's paired begin/end row calls, using
 * resetting_ so that a reset is not also closed as an insert or removal. Changes to tracks or
 * heights arrive as id lists, and RowsChanged turns each list into a single dataChanged. Totals
 * sums a set of rows for the line under the list, and setData sends the Shown check box to the
 * store.
 */
#include "ui/tracks/track_list_model.h"

#include "ui/tracks/track_heights.h"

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

// Compares field by field, year first, as std::tie's tuples compare lexicographically; two equal
// times are not earlier.
bool Earlier(const track::RecordedTime& a, const track::RecordedTime& b)
{
    return std::tie(a.year, a.month, a.day, a.hour, a.minute, a.second) <
           std::tie(b.year, b.month, b.day, b.hour, b.minute, b.second);
}

// A recorded time as a number that sorts as the time does (no time zone is involved).
qint64 TimeKey(const track::RecordedTime& t)
{
    // Packs each field into two decimal digits, so 1998-05-03 10:20:30 becomes 19980503102030.
    // That needs 14 digits, beyond a 32-bit int, hence qint64.
    return ((((static_cast<qint64>(t.year) * 100 + t.month) * 100 + t.day) * 100 + t.hour) * 100 + t.minute) * 100 +
           t.second;
}

// Zero-padded to four, two and two digits, so year 998 month 5 day 3 gives "0998-05-03".
QString DateText(const track::RecordedTime& t)
{
    return QStringLiteral("%1-%2-%3")
        .arg(t.year, 4, 10, QLatin1Char('0'))
        .arg(t.month, 2, 10, QLatin1Char('0'))
        .arg(t.day, 2, 10, QLatin1Char('0'));
}

}  // namespace

QString TrackTotals::Text() const
{
    // The C locale keeps the decimal point '.' whatever the user's locale is.
    const QLocale c = QLocale::c();
    QString text = QStringLiteral("%1 本　%2 点　%3 km")
                       .arg(tracks)
                       .arg(c.toString(static_cast<qulonglong>(points)))
                       .arg(c.toString(km, 'f', 3));
    // The range is added only when some counted row had a recorded time; a range that falls on one
    // day shows that date once.
    if (first && last) {
        const QString from = DateText(*first), to = DateText(*last);
        text += QStringLiteral("　") + (from == to ? from : from + QStringLiteral(" 〜 ") + to);
    }
    if (failures > 0)
        text += QStringLiteral("　読めないファイル %1 件").arg(failures);
    return text;
}

QString DatumName(geo::Datum datum)
{
    // Any datum other than Tokyo is named WGS84.
    return datum == geo::Datum::Tokyo ? QStringLiteral("日本測地系") : QStringLiteral("WGS84");
}

TrackListModel::TrackListModel(TrackStore* store, QObject* parent) : QAbstractTableModel(parent), store_(store)
{
    // The store announces the span of new rows before adding them, which is when Qt needs
    // beginInsertRows.
    connect(store_, &TrackStore::AboutToAppend, this, [this](int first, int last) { beginInsertRows({}, first, last); });
    // After a reset (an undo puts rows back that way) the rows are in already.
    connect(store_, &TrackStore::Appended, this, [this] {
        if (!resetting_)
            endInsertRows();
        // Clearing here as well as in RowsRemoved means whichever of the two follows a reset
        // returns the model to plain inserts and removals.
        resetting_ = false;
    });
    connect(store_, &TrackStore::AboutToRemove, this, [this](int first, int last) { beginRemoveRows({}, first, last); });
    connect(store_, &TrackStore::RowsRemoved, this, [this] {
        // A reset ends its own way; a row removed alone ends here.
        if (!resetting_)
            endRemoveRows();
        resetting_ = false;
    });
    connect(store_, &TrackStore::AboutToReset, this, [this] {
        // Set before beginResetModel so that an Appended or RowsRemoved arriving before the reset
        // ends closes no insert or removal that was never begun.
        resetting_ = true;
        beginResetModel();
    });
    connect(store_, &TrackStore::Reset, this, [this] { endResetModel(); });
    // Told on the next turn of the event loop: a pick follows the list's selection, which changes
    // while a sorting proxy is still busy with a change of its own (a filter that hides a selected
    // row); a dataChanged from within that would leave the proxy's rows corrupt.
    connect(store_, &TrackStore::LookChanged, this, [this](const std::vector<std::uint64_t>& ids) {
        QMetaObject::invokeMethod(
            this, [this, ids] { RowsChanged(ids, {Qt::CheckStateRole, kSortRole}); }, Qt::QueuedConnection);
    });
    connect(store_, &TrackStore::DatumChanged, this,
            [this](const std::vector<std::uint64_t>& ids) { RowsChanged(ids, {}); });
    connect(store_, &TrackStore::GeometryChanged, this,
            [this](const std::vector<std::uint64_t>& ids) { RowsChanged(ids, {}); });
    connect(store_, &TrackStore::LengthChanged, this, [this](std::uint64_t id) { RowsChanged({id}, {}); });
    connect(store_, &TrackStore::TracksEdited, this, [this](const std::vector<std::uint64_t>& ids) { RowsChanged(ids, {}); });
}

// Breaks every connection from the previous heights to this model, so a replaced source no longer
// triggers refreshes or repeats them.
void TrackListModel::SetHeights(const TrackHeights* heights)
{
    if (heights_ != nullptr)
        disconnect(heights_, nullptr, this, nullptr);
    heights_ = heights;
    if (heights_ != nullptr)
        connect(heights_, &TrackHeights::HeightsChanged, this,
                [this](const std::vector<std::uint64_t>& ids) { RowsChanged(ids, {Qt::DisplayRole, kSortRole}); });
}

// Rows between the first and last changed ones are reported too: ids at rows 7 and 3 mark rows 3
// to 7 in every column. Ids no longer in the store are skipped, and a list with none left emits
// nothing. An empty roles list tells views that every role may have changed.
void TrackListModel::RowsChanged(const std::vector<std::uint64_t>& ids, const QList<int>& roles)
{
    // One signal for the span of rows, not one per row: the proxy sorts again once.
    int first = -1, last = -1;
    for (const std::uint64_t id : ids) {
        if (const std::optional<std::size_t> i = store_->IndexOf(id)) {
            const int r = static_cast<int>(*i);
            first = first < 0 ? r : std::min(first, r);
            last = std::max(last, r);
        }
    }
    if (first >= 0)
        emit dataChanged(index(first, 0), index(last, ColumnCount - 1), roles);
}

// Ids not in the store are ignored. Rows not on the map only count as failures, and a row without
// a length adds 0 km.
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
    return parent.isValid() ? 0 : static_cast<int>(store_->Count());
}

int TrackListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount; }

QVariant TrackListModel::data(const QModelIndex& index, int role) const
{
    // An index left from before a removal may point past the last row; it gets an empty value
    // instead of an out-of-range At.
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const TrackRow& row = At(index.row());
    // The id is answered before the column is read, so any column of a row gives it.
    if (role == kIdRole)
        return QVariant::fromValue<qulonglong>(row.id);
    const auto column = static_cast<Column>(index.column());
    switch (role) {
    case Qt::DisplayRole:
        switch (column) {
        // A failure's is its file's base name; an edited track not saved yet is marked.
        case Name: return row.Edited() ? row.name + QLatin1Char('*') : row.name;
        case Time: return row.time ? RecordedTimeText(*row.time) : QString();
        case Points:
            if (!row.onMap)
                return QString();
            return row.leftOut > 0 ? QStringLiteral("%1 (%2 除外)").arg(row.points).arg(row.leftOut)
                                   : QString::number(row.points);
        case Length: return row.lengthKm ? QString::number(*row.lengthKm, 'f', 3) : QString();
        case Ascent:
        case Highest: {
            // Without a heights source, or before a track's heights are known, both cells stay
            // empty.
            const auto summary = heights_ ? heights_->SummaryOf(row.id) : std::nullopt;
            if (!summary)
                return QString();
            return QString::number(column == Ascent ? summary->ascent : summary->highest, 'f', 0);
        }
        case Datum:
            if (!row.onMap)
                return QString();
            // While a conversion is under way, the datum asked for with an ellipsis.
            return DatumName(row.datum) + (row.geometry.datum != row.datum ? QStringLiteral("…") : QString());
        case File: return row.file;
        case Problem: return row.problem;
        default: return {};
        }
    case kSortRole:
        switch (column) {
        // Sorted as shown (2), hidden (1), then rows not loaded (0).
        case Shown: return row.onMap ? (row.shown ? 2 : 1) : 0;
        case Name: return row.name;
        // Values that are missing sort as -1, which is below every real time, point count and
        // length.
        case Time: return row.time ? TimeKey(*row.time) : qint64{-1};
        case Points: return row.onMap ? static_cast<qint64>(row.points) : qint64{-1};
        case Length: return row.lengthKm.value_or(-1.0);
        case Ascent:
        case Highest: {
            const auto summary = heights_ ? heights_->SummaryOf(row.id) : std::nullopt;
            // Missing heights sort at -1e9 rather than -1, because a highest point can lie below
            // -1 m.
            return summary ? (column == Ascent ? summary->ascent : summary->highest) : -1e9;
        }
        // The enum's integer value decides the order; rows not loaded get -1.
        case Datum: return row.onMap ? static_cast<int>(row.datum) : -1;
        case File: return row.file;
        case Problem: return row.problem;
        default: return {};
        }
    case Qt::CheckStateRole:
        // Only loaded rows have a check box, matching flags and setData.
        if (column == Shown && row.onMap)
            return row.shown ? Qt::Checked : Qt::Unchecked;
        return {};
    case Qt::DecorationRole:
        // What is wrong shows beside the name, whichever columns are in view; its text is the tip.
        if (column == Name && !row.problem.isEmpty())
            return QApplication::style()->standardIcon(row.onMap ? QStyle::SP_MessageBoxWarning
                                                                 : QStyle::SP_MessageBoxCritical);
        if (column == Shown && row.onMap) {
            QPixmap swatch(14, 14);
            // The row's colour is taken as a QRgb, and a 14×14 pixmap filled with it is drawn
            // beside the check box.
            swatch.fill(QColor::fromRgb(static_cast<QRgb>(row.colour)));
            return swatch;
        }
        return {};
    case Qt::ForegroundRole:
        // Every cell of a row that could not be loaded is drawn in red.
        if (!row.onMap)
            return QBrush(QColor(0xc0, 0x1c, 0x28));
        return {};
    case Qt::ToolTipRole:
        if (column == Problem || column == Name)
            return row.problem.isEmpty() ? QVariant() : QVariant(row.problem);
        if (column == File) {
            // The whole path, which the column elides in the middle, and where its original went.
            if (!row.original.isEmpty())
                return QStringLiteral("%1\n元のファイル: %2").arg(row.file, row.original);
            return row.file;
        }
        return {};
    case Qt::TextAlignmentRole:
        // The numeric columns are right-aligned, so their digits line up.
        if (column == Points || column == Length || column == Ascent || column == Highest)
            return QVariant(Qt::AlignRight | Qt::AlignVCenter);
        return {};
    default: return {};
    }
}

QVariant TrackListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Vertical headers and roles other than display fall through to the base class.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case Shown: return QStringLiteral("表示");
    case Name: return QStringLiteral("名称");
    case Time: return QStringLiteral("日時");
    case Points: return QStringLiteral("点数");
    case Length: return QStringLiteral("距離 (km)");
    case Ascent: return QStringLiteral("登り (m)");
    case Highest: return QStringLiteral("最高点 (m)");
    case Datum: return QStringLiteral("測地系");
    case File: return QStringLiteral("ファイル");
    case Problem: return QStringLiteral("状態");
    default: return {};
    }
}

Qt::ItemFlags TrackListModel::flags(const QModelIndex& index) const
{
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    // A file that could not be loaded cannot be shown, so it has no check box.
    if (index.isValid() && index.column() == Shown && At(index.row()).onMap)
        f |= Qt::ItemIsUserCheckable;
    return f;
}

bool TrackListModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid() || index.column() != Shown || role != Qt::CheckStateRole)
        return false;
    const TrackRow& row = At(index.row());
    if (!row.onMap)
        return false;
    // Only the store is changed; this method emits no dataChanged itself.
    store_->SetShown(row.id, value.value<Qt::CheckState>() == Qt::Checked);
    return true;
}

}  // namespace zelm::ui
