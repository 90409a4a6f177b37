#include "ui/panels/search_filter_proxy.h"
#include "ui/panels/track_list_panel.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSortFilterProxyModel>
#include <QTimer>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>

#include "ui/tracks/track_list_model.h"

namespace zelm::ui {

TrackListPanel::TrackListPanel(TrackListModel* model, QWidget* parent)
    : QDockWidget(QStringLiteral("軌跡一覧"), parent),
      model_(model),
      proxy_(new SearchFilterProxy(model, this)),
      list_(new QTableView(this)),
      filter_(new QLineEdit(this)),
      totals_(new QLabel(this))
{
    setObjectName(QStringLiteral("trackList"));  // for the window's remembered layout
    setFeatures(QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable);

    proxy_->setSourceModel(model_);
    proxy_->setSortRole(TrackListModel::kSortRole);
    proxy_->setFilterCaseSensitivity(Qt::CaseInsensitive);
    proxy_->setFilterKeyColumn(-1);  // any column
    proxy_->setSortLocaleAware(true);
    // Sorted again once per change of rows rather than as each row lands: a batch of a thousand
    // rows sorted into place one by one would tell the view a thousand insertions.
    proxy_->setDynamicSortFilter(false);

    list_->setModel(proxy_);
    list_->setSortingEnabled(true);
    list_->sortByColumn(TrackListModel::Time, Qt::AscendingOrder);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->verticalHeader()->hide();
    // Every row as high as the font: the view need not ask each row its height.
    list_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    list_->verticalHeader()->setDefaultSectionSize(list_->fontMetrics().height() + 6);
    list_->horizontalHeader()->setStretchLastSection(true);
    list_->setWordWrap(false);
    // A long path keeps its start and its file name; the whole path is the tooltip.
    list_->setTextElideMode(Qt::ElideMiddle);
    list_->setAlternatingRowColors(true);
    const int em = list_->fontMetrics().horizontalAdvance(QLatin1Char('M'));
    list_->setColumnWidth(TrackListModel::Shown, 4 * em);
    list_->setColumnWidth(TrackListModel::Name, 11 * em);
    list_->setColumnWidth(TrackListModel::Time, 14 * em);  // "2026-10-03 09:15:42" whole
    list_->setColumnWidth(TrackListModel::Points, 7 * em);
    list_->setColumnWidth(TrackListModel::Length, 6 * em);
    list_->setColumnWidth(TrackListModel::Datum, 7 * em);
    list_->setColumnWidth(TrackListModel::Problem, 12 * em);
    list_->installEventFilter(this);
    // The first rows size the columns to what they hold (names, dates, counts whole), once:
    // after that the columns are the user's.
    connect(proxy_, &QAbstractItemModel::rowsInserted, this, [this] {
        if (!sized_) {
            sized_ = true;
            QTimer::singleShot(0, this, &TrackListPanel::SizeColumns);
        }
    });

    filter_->setPlaceholderText(QStringLiteral("絞り込み（名称・日時・ファイル）"));
    filter_->setClearButtonEnabled(true);
    totals_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    totals_->setWordWrap(true);

    auto* body = new QWidget(this);
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(filter_);
    layout->addWidget(list_, 1);
    layout->addWidget(totals_);
    setWidget(body);

    connect(filter_, &QLineEdit::textChanged, this, [this](const QString& text) {
        proxy_->setFilterFixedString(text);
        emit FilterChanged();
    });
    connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        UpdateTotals();
        emit SelectionChanged();
    });
    // A sorted list takes a batch of rows as many insertions, one per place they land: the totals
    // and the legend are worked out once the batch is in, not once per insertion.
    refresh_.setSingleShot(true);
    refresh_.setInterval(0);
    connect(&refresh_, &QTimer::timeout, this, &TrackListPanel::Refresh);
    const auto changed = [this] {
        resort_ = true;
        refresh_.start();
    };
    for (const auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
        connect(proxy_, signal, this, changed);
    connect(proxy_, &QAbstractItemModel::modelReset, this, changed);
    // A value changed (a length measured, a datum converted): it may sort elsewhere now.
    connect(model_, &QAbstractItemModel::dataChanged, this, changed);
    connect(proxy_, &QAbstractItemModel::layoutChanged, this, [this] {
        if (!sorting_)
            refresh_.start();
    });
    connect(list_, &QAbstractItemView::doubleClicked, this, [this] { emit FitRequested(); });
    // The selected rows' menu.
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(list_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        const std::vector<std::uint64_t> ids = SelectedIds();
        if (ids.empty())
            return;
        QMenu menu(this);
        QAction* wgs84 = menu.addAction(QStringLiteral("測地系: 記録のまま (WGS84)"));
        QAction* tokyo = menu.addAction(QStringLiteral("測地系: 日本測地系 → WGS84"));
        menu.addSeparator();
        QAction* fit = menu.addAction(QStringLiteral("選んだ軌跡を表示"));
        QAction* remove = menu.addAction(QStringLiteral("一覧から削除"));
        QAction* chosen = menu.exec(list_->viewport()->mapToGlobal(at));
        if (chosen == wgs84 || chosen == tokyo)
            emit TokyoDatumRequested(ids, chosen == tokyo);
        else if (chosen == fit)
            emit FitRequested();
        else if (chosen == remove)
            emit DeleteRequested();
    });
    UpdateTotals();
}

void TrackListPanel::Refresh()
{
    refresh_.stop();
    if (resort_ && proxy_->sortColumn() >= 0) {
        sorting_ = true;
        proxy_->sort(proxy_->sortColumn(), proxy_->sortOrder());
        sorting_ = false;
    }
    resort_ = false;
    UpdateTotals();
    emit OrderChanged();
}

void TrackListPanel::RefreshNow()
{
    if (refresh_.isActive())
        Refresh();
}

std::vector<std::uint64_t> TrackListPanel::SelectedIds() const
{
    std::vector<std::uint64_t> ids;
    for (const QModelIndex& index : list_->selectionModel()->selectedRows())
        ids.push_back(index.data(TrackListModel::kIdRole).toULongLong());
    std::sort(ids.begin(), ids.end());
    return ids;
}

std::vector<std::uint64_t> TrackListPanel::ListedIds() const
{
    std::vector<std::uint64_t> ids;
    const int rows = proxy_->rowCount();
    ids.reserve(static_cast<std::size_t>(rows));
    for (int r = 0; r < rows; ++r)
        ids.push_back(model_->At(proxy_->mapToSource(proxy_->index(r, 0)).row()).id);
    return ids;
}

QSortFilterProxyModel* TrackListPanel::Proxy() const { return proxy_; }

void TrackListPanel::SizeColumns()
{
    const int em = list_->fontMetrics().horizontalAdvance(QLatin1Char('M'));
    for (const int column : {TrackListModel::Name, TrackListModel::Time, TrackListModel::Points, TrackListModel::Length,
                             TrackListModel::Datum, TrackListModel::Problem}) {
        if (list_->isColumnHidden(column))
            continue;
        // What the rows in sight and the heading need, within reason (a long failure's reason
        // stays elided, whole in its tooltip).
        const QAbstractItemView* view = list_;  // the hint is public there
        const int wanted = std::max(view->sizeHintForColumn(column), list_->horizontalHeader()->sectionSizeHint(column));
        list_->setColumnWidth(column, std::max(list_->columnWidth(column), std::min(wanted, 24 * em)));
    }
}

bool TrackListPanel::FilteredOut(std::uint64_t id) const
{
    if (filter_->text().isEmpty())
        return false;
    const std::optional<std::size_t> row = model_->Store()->IndexOf(id);
    return row && !proxy_->TextAccepts(static_cast<int>(*row));
}

void TrackListPanel::SelectId(std::uint64_t id)
{
    if (const std::optional<std::size_t> row = model_->Store()->IndexOf(id)) {
        const QModelIndex index = proxy_->mapFromSource(model_->index(static_cast<int>(*row), 0));
        if (index.isValid()) {
            list_->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            list_->scrollTo(index);
            return;
        }
    }
    list_->clearSelection();
}

void TrackListPanel::SelectIds(const std::vector<std::uint64_t>& ids)
{
    // The list's rows of these ids, in runs: a folder's thousands of rows are a few ranges.
    std::vector<int> rows;
    rows.reserve(ids.size());
    for (const std::uint64_t id : ids) {
        const std::optional<std::size_t> row = model_->Store()->IndexOf(id);
        if (!row)
            continue;
        const QModelIndex index = proxy_->mapFromSource(model_->index(static_cast<int>(*row), 0));
        if (index.isValid())
            rows.push_back(index.row());
    }
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    QItemSelection selection;
    const int lastColumn = proxy_->columnCount() - 1;
    for (std::size_t i = 0; i < rows.size();) {
        std::size_t j = i + 1;
        while (j < rows.size() && rows[j] == rows[j - 1] + 1)
            ++j;
        selection.select(proxy_->index(rows[i], 0), proxy_->index(rows[j - 1], lastColumn));
        i = j;
    }
    list_->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    if (!rows.empty())
        list_->scrollTo(proxy_->index(rows.front(), 0));
}

void TrackListPanel::UpdateTotals()
{
    std::vector<std::uint64_t> ids = SelectedIds();
    const bool all = ids.empty();
    if (all)
        ids = ListedIds();
    const TrackTotals totals = model_->Totals(ids);
    totals_->setText((all ? QStringLiteral("一覧: ") : QStringLiteral("選択: ")) + totals.Text());
}

bool TrackListPanel::eventFilter(QObject* watched, QEvent* event)
{
    // Delete in the list removes the selected rows and their tracks.
    if (watched == list_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Delete && key->modifiers() == Qt::NoModifier) {
            emit DeleteRequested();
            return true;
        }
    }
    return QDockWidget::eventFilter(watched, event);
}

}  // namespace zelm::ui
