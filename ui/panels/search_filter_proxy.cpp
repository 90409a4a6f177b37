/*
 * Filters the track list's rows in order: first rows the model flags searchedOut, then ids outside
 * only_ when it is set, then the base class's text filter. Refilter and SetOnlyIds call
 * invalidateFilter so changes take effect.
 */
#include "ui/panels/search_filter_proxy.h"

#include "ui/tracks/track_list_model.h"

namespace zelm::ui {

SearchFilterProxy::SearchFilterProxy(TrackListModel* model, QObject* parent) : QSortFilterProxyModel(parent), model_(model)
{
}

void SearchFilterProxy::Refilter() { invalidateFilter(); }

void SearchFilterProxy::SetOnlyIds(std::optional<std::unordered_set<std::uint64_t>> ids)
{
    only_ = std::move(ids);
    invalidateFilter();
}

bool SearchFilterProxy::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const
{
    if (sourceRow >= 0 && sourceRow < model_->rowCount() && model_->At(sourceRow).searchedOut)
        return false;
    // A set with no ids hides every row.
    if (only_ && sourceRow >= 0 && sourceRow < model_->rowCount() && !only_->count(model_->At(sourceRow).id))
        return false;
    return QSortFilterProxyModel::filterAcceptsRow(sourceRow, sourceParent);
}

}  // namespace zelm::ui
