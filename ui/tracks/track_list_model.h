// The track list beside the map: the store's rows, one per file given to the map window, loaded
// or not.
#pragma once

#include <QAbstractTableModel>
#include <QColor>
#include <QDateTime>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "track/track.h"
#include "ui/tracks/track_store.h"

namespace zelm::ui {

class TrackHeights;

// Totals of a set of rows, for the line under the list.
struct TrackTotals {
    int tracks = 0;          // rows on the map
    int failures = 0;        // rows that could not be loaded
    std::uint64_t points = 0;
    double km = 0;
    std::optional<track::RecordedTime> first, last;  // the earliest and latest recorded times

    // "3 本　1,234 点　12.345 km　1998-05-03 〜 2001-07-01" (and "、読めないファイル 2 件").
    QString Text() const;
};

// The store's rows as a table, with a check box, a colour swatch and a sort key in every column.
// It holds nothing of its own: every value is read from the store when asked.
class TrackListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // The columns, in order.
    // The file last: its path is the longest, and the state of a track stays in view before it.
    // Ascent and Highest come from the heights (SetHeights), empty while there are none.
    enum Column { Shown, Name, Time, Points, Length, Ascent, Highest, Datum, Problem, File, ColumnCount };

    // The role that gives every column's value for sorting (numbers and times as such).
    static constexpr int kSortRole = Qt::UserRole + 1;
    // The role that gives a row's id.
    static constexpr int kIdRole = Qt::UserRole + 2;

    explicit TrackListModel(TrackStore* store, QObject* parent = nullptr);

    TrackStore* Store() const { return store_; }

    // Where the Ascent and Highest columns are read from (not owned; null: none).
    void SetHeights(const TrackHeights* heights);

    // The row with this id, or nullptr.
    const TrackRow* Find(std::uint64_t id) const { return store_->Find(id); }
    // The row at index `row`.
    const TrackRow& At(int row) const { return store_->At(static_cast<std::size_t>(row)); }
    // Every row, in the order added.
    const std::vector<TrackRow>& Rows() const { return store_->Rows(); }

    // Totals of the rows of these ids.
    TrackTotals Totals(const std::vector<std::uint64_t>& ids) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;

private:
    void RowsChanged(const std::vector<std::uint64_t>& ids, const QList<int>& roles);

    TrackStore* store_;
    const TrackHeights* heights_ = nullptr;
    bool resetting_ = false;  // between the store's AboutToReset and the end of its change
};

// "WGS84" or "日本測地系": a datum as the list and the legend name it.
QString DatumName(geo::Datum datum);

// "1998-05-03 10:20:30": a recorded time as the logger wrote it.
QString RecordedTimeText(const track::RecordedTime& time);

}  // namespace zelm::ui
