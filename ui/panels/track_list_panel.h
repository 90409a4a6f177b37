// The track list as a panel of the map window: a filter, the store's rows and their totals, in a
// dock that can be closed, floated and put back (the window remembers where).
#pragma once

#include <QDockWidget>
#include <QTimer>

#include <cstdint>
#include <vector>

class QLabel;
class QLineEdit;
class QSortFilterProxyModel;
class QTableView;

namespace zelm::ui {

class TrackListModel;

class TrackListPanel : public QDockWidget {
    Q_OBJECT
public:
    TrackListPanel(TrackListModel* model, QWidget* parent = nullptr);

    QTableView* List() const { return list_; }
    QLineEdit* Filter() const { return filter_; }
    QLabel* Totals() const { return totals_; }
    QSortFilterProxyModel* Proxy() const;

    // The ids of the selected rows, sorted.
    std::vector<std::uint64_t> SelectedIds() const;
    // The ids of the rows the filter lets through, in the list's order.
    std::vector<std::uint64_t> ListedIds() const;
    // Whether the text typed above the list leaves the row of this id out: the map draws what
    // the list lists.
    bool FilteredOut(std::uint64_t id) const;
    // Selects the row of this id (nothing: clears the selection) and brings it into view.
    void SelectId(std::uint64_t id);
    // Selects exactly the rows of these ids that the list shows, and brings the first into view.
    void SelectIds(const std::vector<std::uint64_t>& ids);
    // Sets the totals line: of the selection, or of every row listed.
    void UpdateTotals();
    // Sorts, totals and tells the order now if rows changed since it was last done.
    void RefreshNow();
    // Widens the columns to what the rows in sight hold (done once, when the first rows come).
    void SizeColumns();

signals:
    // The selection changed.
    void SelectionChanged();
    // Delete was pressed in the list, or 一覧から削除 chosen from the rows' menu.
    void DeleteRequested();
    // A row was double-clicked, or 選んだ軌跡を表示 chosen from the rows' menu.
    void FitRequested();
    // 測地系 chosen from the rows' menu for the rows selected: Tokyo (true) or as recorded.
    void TokyoDatumRequested(const std::vector<std::uint64_t>& ids, bool tokyo);
    // The list's order or filter changed (the legend follows it).
    void OrderChanged();
    // The text typed above the list changed which rows it lets through.
    void FilterChanged();

protected:
    void Refresh();
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    TrackListModel* model_;
    class SearchFilterProxy* proxy_;
    bool sized_ = false;  // the columns were sized to the first rows
    QTableView* list_;
    QLineEdit* filter_;
    QLabel* totals_;
    QTimer refresh_;  // the totals and the order told once per change of rows, not per row
    bool resort_ = false;   // rows came or changed since the list was last sorted
    bool sorting_ = false;  // the list is being sorted by refresh_
};

}  // namespace zelm::ui
