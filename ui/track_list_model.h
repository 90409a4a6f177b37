// The track list beside the map: one row per file given to the map window, loaded or not.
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

namespace zelm::ui {

// One file as the list shows it.
struct TrackRow {
    std::uint64_t id = 0;  // set by the model: unique for the model's life, in the order added
    std::shared_ptr<const track::Track> track;  // the file as read (a failure too)
    QString file;          // the path as shown (old Shift-JIS names decoded)
    QString name;          // the track's name; empty when the file could not be read as a track
    std::optional<track::RecordedTime> time;  // the header's local date and time
    std::uint32_t points = 0;   // records claimed by the header
    std::uint32_t leftOut = 0;  // of those, left out of the map and the length
    std::uint32_t noFix = 0;    // of those, no-fix records
    std::optional<double> lengthKm;  // geodesic length; none when not measured
    QString problem;       // why it is not on the map, or what is wrong with it; empty when fine
    bool onMap = false;    // whether its track is on the map (read as a track, whole or not)
    bool shown = true;     // the check box: drawn or hidden
    std::uint32_t colour = 0;  // 0xRRGGBB on the map and in the swatch
};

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

// The row of a track read (or not) from its file, with its length when measured.
TrackRow MakeTrackRow(std::shared_ptr<const track::Track> track, std::optional<double> lengthMetres,
                      std::uint32_t leftOut, std::uint32_t noFix);

// Why a file is not on the map or what is amiss with it, in the window's Japanese; empty when
// nothing is.
QString ProblemText(const track::Track& track, std::uint32_t leftOut, std::uint32_t noFix);

// The colour of the n-th track: hues a golden angle apart, so that neighbours in load order never
// look alike however many there are, at a strength that reads on white.
std::uint32_t TrackColourAt(std::uint64_t n);

// Rows of files, with a check box, a colour swatch and a sort key in every column.
class TrackListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // The columns, in order.
    enum Column { Shown, Name, Time, Points, Length, File, Problem, ColumnCount };

    // The role that gives every column's value for sorting (numbers and times as such).
    static constexpr int kSortRole = Qt::UserRole + 1;
    // The role that gives a row's id.
    static constexpr int kIdRole = Qt::UserRole + 2;

    explicit TrackListModel(QObject* parent = nullptr);

    // Appends a row; its id and colour are set here. Returns the id.
    std::uint64_t Add(TrackRow row);

    // Removes the rows of these ids (ids not present are ignored).
    void Remove(const std::vector<std::uint64_t>& ids);

    // Sets the length of the row with this id (measured after it was added).
    void SetLength(std::uint64_t id, double km);

    // The row with this id, or nullptr.
    const TrackRow* Find(std::uint64_t id) const;

    // The row at index `row`.
    const TrackRow& At(int row) const { return rows_.at(static_cast<std::size_t>(row)); }

    // Every row, in the order added.
    const std::vector<TrackRow>& Rows() const { return rows_; }

    // Totals of the rows of these ids.
    TrackTotals Totals(const std::vector<std::uint64_t>& ids) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;

signals:
    // A row's check box changed.
    void ShownChanged(std::uint64_t id, bool shown);

private:
    int RowOf(std::uint64_t id) const;

    std::vector<TrackRow> rows_;
    std::uint64_t nextId_ = 1;
};

// "1998-05-03 10:20:30": a recorded time as the logger wrote it.
QString RecordedTimeText(const track::RecordedTime& time);

}  // namespace zelm::ui
