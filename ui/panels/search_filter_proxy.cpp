#include "ui/panels/search_filter_proxy.h"

#include "ui/tracks/track_list_model.h"

namespace zelm::ui {

SearchFilterProxy::SearchFilterProxy(TrackListModel* model, QObject* parent) : QSortFilterProxyModel(parent), model_(model)
{
}

void SearchFilterProxy::Refilter() { invalidateFilter(); }

bool SearchFilterProxy::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const
{
    if (sourceRow >= 0 && sourceRow < model_->rowCount() && model_->At(sourceRow).searchedOut)
        return false;
    return QSortFilterProxyModel::filterAcceptsRow(sourceRow, sourceParent);
}

}  // namespace zelm::ui
