// The track list's sorting and filtering proxy: the text typed above the list, and the map
// window's search, which leaves out the rows it does not match.
#pragma once

#include <QSortFilterProxyModel>

#include <cstdint>
#include <optional>
#include <unordered_set>

namespace zelm::ui {

class TrackListModel;

class SearchFilterProxy : public QSortFilterProxyModel {
    Q_OBJECT
public:
    SearchFilterProxy(TrackListModel* model, QObject* parent = nullptr);

    // Filters the rows again after the search changed (the proxy's filter is not dynamic).
    void Refilter();
    // Whether the text typed above the list lets the model's row through (the search aside).
    bool TextAccepts(int sourceRow) const { return QSortFilterProxyModel::filterAcceptsRow(sourceRow, {}); }

    // Keeps only the rows of these track ids (a prefecture clicked on the map of prefectures
    // visited); nullopt: every row again.
    void SetOnlyIds(std::optional<std::unordered_set<std::uint64_t>> ids);
    bool OnlyIds() const { return only_.has_value(); }

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    TrackListModel* model_;
    std::optional<std::unordered_set<std::uint64_t>> only_;
};

}  // namespace zelm::ui
