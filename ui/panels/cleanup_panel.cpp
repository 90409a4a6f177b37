#include "ui/panels/cleanup_panel.h"

#include <QAbstractTableModel>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>
#include <QVBoxLayout>

#include <unordered_map>

#include "ui/tracks/track_store.h"

namespace zelm::ui {

// One row per track examined, in the store's order.
class CleanupModel : public QAbstractTableModel {
public:
    enum Column { Name, NoFix, OffEarth, Repeats, Spikes, Still, Total, ColumnCount };

    struct Row {
        std::uint64_t id = 0;
        QString name;
        std::shared_ptr<const track::Track> examined;
        CleanupFindings found;
    };

    using QAbstractTableModel::QAbstractTableModel;

    void SetRows(std::vector<Row> rows)
    {
        beginResetModel();
        rows_ = std::move(rows);
        index_.clear();
        for (std::size_t i = 0; i < rows_.size(); ++i)
            index_[rows_[i].id] = i;
        endResetModel();
    }
    const Row* Find(std::uint64_t id) const
    {
        const auto it = index_.find(id);
        return it == index_.end() ? nullptr : &rows_[it->second];
    }
    const std::vector<Row>& Rows() const { return rows_; }

    int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : static_cast<int>(rows_.size()); }
    int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : ColumnCount; }
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || index.row() >= static_cast<int>(rows_.size()))
            return {};
        const Row& row = rows_[static_cast<std::size_t>(index.row())];
        if (role == Qt::TextAlignmentRole && index.column() != Name)
            return int(Qt::AlignRight | Qt::AlignVCenter);
        if (role != Qt::DisplayRole)
            return {};
        const CleanupFindings& f = row.found;
        const auto count = [](std::uint32_t n) { return n == 0 ? QString() : QString::number(n); };
        switch (index.column()) {
        case Name: return row.name;
        case NoFix: return count(f.noFix);
        case OffEarth: return count(f.offEarth);
        case Repeats: return count(f.repeats);
        case Spikes: return count(f.spikes);
        case Still: return f.stillRuns == 0 ? QString() : QStringLiteral("%1 (%2 点)").arg(f.stillRuns).arg(f.stillPoints);
        case Total: return count(f.Total());
        default: return {};
        }
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
            return QAbstractTableModel::headerData(section, orientation, role);
        switch (section) {
        case Name: return QStringLiteral("名称");
        case NoFix: return QStringLiteral("測位なし");
        case OffEarth: return QStringLiteral("範囲外");
        case Repeats: return QStringLiteral("重複");
        case Spikes: return QStringLiteral("飛び");
        case Still: return QStringLiteral("静止");
        case Total: return QStringLiteral("除く点");
        default: return {};
        }
    }

private:
    std::vector<Row> rows_;
    std::unordered_map<std::uint64_t, std::size_t> index_;
};

CleanupPanel::CleanupPanel(TrackStore* store, TrackEditor* editor, QWidget* parent)
    : QDockWidget(QStringLiteral("整理"), parent),
      store_(store),
      editor_(editor),
      model_(new CleanupModel(this)),
      table_(new QTableView(this)),
      noFix_(new QCheckBox(QStringLiteral("測位のない点 (0, 0)"), this)),
      offEarth_(new QCheckBox(QStringLiteral("範囲外の点"), this)),
      repeats_(new QCheckBox(QStringLiteral("重複した点"), this)),
      spikes_(new QCheckBox(QStringLiteral("飛び（前後の点から）"), this)),
      still_(new QCheckBox(QStringLiteral("静止（半径）"), this)),
      spikeMetres_(new QDoubleSpinBox(this)),
      stillRadius_(new QDoubleSpinBox(this)),
      stillPoints_(new QSpinBox(this)),
      summary_(new QLabel(this)),
      apply_(new QPushButton(QStringLiteral("選んだ軌跡に適用"), this))
{
    setObjectName(QStringLiteral("cleanupPanel"));
    auto* body = new QWidget(this);
    auto* layout = new QVBoxLayout(body);
    auto* rules = new QGridLayout;
    spikeMetres_->setRange(1, 1e6);
    spikeMetres_->setDecimals(0);
    spikeMetres_->setSuffix(QStringLiteral(" m 超"));
    stillRadius_->setRange(1, 1e5);
    stillRadius_->setDecimals(0);
    stillRadius_->setSuffix(QStringLiteral(" m 以内"));
    stillPoints_->setRange(3, 65535);
    stillPoints_->setSuffix(QStringLiteral(" 点以上"));
    rules->addWidget(noFix_, 0, 0);
    rules->addWidget(offEarth_, 0, 1);
    rules->addWidget(repeats_, 0, 2);
    rules->addWidget(spikes_, 1, 0);
    rules->addWidget(spikeMetres_, 1, 1);
    rules->addWidget(still_, 2, 0);
    rules->addWidget(stillRadius_, 2, 1);
    rules->addWidget(stillPoints_, 2, 2);
    layout->addLayout(rules);
    table_->setModel(model_);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->verticalHeader()->hide();
    // The name takes what the counts leave: every figure stays whole in a narrow panel.
    table_->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    table_->horizontalHeader()->setSectionResizeMode(CleanupModel::Name, QHeaderView::Stretch);
    layout->addWidget(table_, 1);
    summary_->setWordWrap(true);
    layout->addWidget(summary_);
    layout->addWidget(apply_);
    setWidget(body);
    SetRules(CleanupRules{});

    soon_.setSingleShot(true);
    soon_.setInterval(200);
    connect(&soon_, &QTimer::timeout, this, &CleanupPanel::Examine);
    for (QCheckBox* box : {noFix_, offEarth_, repeats_, spikes_, still_})
        connect(box, &QCheckBox::toggled, this, &CleanupPanel::Schedule);
    connect(spikeMetres_, &QDoubleSpinBox::valueChanged, this, &CleanupPanel::Schedule);
    connect(stillRadius_, &QDoubleSpinBox::valueChanged, this, &CleanupPanel::Schedule);
    connect(stillPoints_, &QSpinBox::valueChanged, this, &CleanupPanel::Schedule);
    connect(apply_, &QPushButton::clicked, this, [this] {
        const TrackEditor::Outcome outcome = ApplyToPicked();
        emit Applied(outcome.text, outcome.failed);
    });
    // Rows and their places change: the findings follow. The pick changes what is previewed.
    connect(store_, &TrackStore::Appended, this, &CleanupPanel::Schedule);
    connect(store_, &TrackStore::RowsRemoved, this, &CleanupPanel::Schedule);
    connect(store_, &TrackStore::Reset, this, &CleanupPanel::Schedule);
    connect(store_, &TrackStore::GeometryChanged, this, &CleanupPanel::Schedule);
    connect(store_, &TrackStore::LookChanged, this, &CleanupPanel::UpdatePreview);
    // Told through the editor's own connection: as the window goes, whichever of the two goes
    // first takes it along.
    connect(this, &QDockWidget::visibilityChanged, editor_, [this](bool visible) {
        if (visible)
            Schedule();
        else
            editor_->SetPreview({});
    });
}

CleanupPanel::~CleanupPanel() = default;

CleanupRules CleanupPanel::Rules() const
{
    CleanupRules rules;
    rules.noFix = noFix_->isChecked();
    rules.offEarth = offEarth_->isChecked();
    rules.repeats = repeats_->isChecked();
    rules.spikes = spikes_->isChecked();
    rules.still = still_->isChecked();
    rules.spikeMetres = spikeMetres_->value();
    rules.stillRadius = stillRadius_->value();
    rules.stillMinPoints = stillPoints_->value();
    return rules;
}

void CleanupPanel::SetRules(const CleanupRules& rules)
{
    noFix_->setChecked(rules.noFix);
    offEarth_->setChecked(rules.offEarth);
    repeats_->setChecked(rules.repeats);
    spikes_->setChecked(rules.spikes);
    still_->setChecked(rules.still);
    spikeMetres_->setValue(rules.spikeMetres);
    stillRadius_->setValue(rules.stillRadius);
    stillPoints_->setValue(rules.stillMinPoints);
    Schedule();
}

const CleanupFindings* CleanupPanel::FindingsOf(std::uint64_t id) const
{
    const CleanupModel::Row* row = model_->Find(id);
    return row == nullptr ? nullptr : &row->found;
}

void CleanupPanel::Schedule()
{
    // Nothing is worked out for a closed panel; opening it asks again.
    if (isHidden())
        return;
    soon_.start();
}

void CleanupPanel::Examine()
{
    // A snapshot of what to examine: tracks and places are shared, never copied, and never change
    // once made (an edit makes new ones).
    struct Job {
        std::uint64_t id;
        QString name;
        std::shared_ptr<const track::Track> track;
        std::shared_ptr<const std::vector<geo::Position>> places;
    };
    std::vector<Job> jobs;
    // Rows listed from the archive's catalogue are examined once their files are read, as picking
    // them does: the view never reads a whole archive of its own accord.
    int unread = 0;
    for (const TrackRow& row : store_->Rows()) {
        if (row.onMap && row.Summary())
            ++unread;
        else if (row.onMap)
            jobs.push_back({row.id, row.name, row.track, row.geometry.places});
    }
    unread_ = unread;
    const std::uint64_t generation = ++generation_;
    ++examining_;
    store_->Pool()->start([this, generation, jobs = std::move(jobs), rules = Rules()] {
        std::vector<CleanupModel::Row> rows;
        rows.reserve(jobs.size());
        for (const Job& job : jobs)
            rows.push_back({job.id, job.name, job.track, FindCleanup(*job.track, job.places.get(), rules)});
        QMetaObject::invokeMethod(
            this,
            [this, generation, rows = std::move(rows)]() mutable {
                --examining_;
                // Only the newest answer is shown: rows or rules changed since an older one was asked.
                if (generation != generation_)
                    return;
                model_->SetRows(std::move(rows));
                UpdatePreview();
                emit Examined();
            },
            Qt::QueuedConnection);
    });
}

void CleanupPanel::UpdatePreview()
{
    std::vector<geo::Position> doomed;
    std::uint32_t points = 0;
    int tracks = 0;
    for (const TrackRow& row : store_->Rows()) {
        if (!row.picked)
            continue;
        const CleanupModel::Row* found = model_->Find(row.id);
        if (found == nullptr || found->examined != row.track || !row.geometry.places)
            continue;
        ++tracks;
        points += found->found.Total();
        for (const std::uint32_t i : found->found.dropped) {
            if (row.geometry.IsPlace(i))
                doomed.push_back((*row.geometry.places)[i]);
        }
    }
    if (isVisible())
        editor_->SetPreview(std::move(doomed));
    QString text = tracks == 0 ? QStringLiteral("一覧で軌跡を選ぶと、除く点を地図に × で示します")
                               : QStringLiteral("選んだ %1 本から %2 点を除きます（地図に × で表示）").arg(tracks).arg(points);
    if (unread_ > 0)
        text += QStringLiteral("\n未読の %1 本は、選ぶと読み込んで調べます").arg(unread_);
    summary_->setText(text);
    apply_->setEnabled(points > 0);
}

TrackEditor::Outcome CleanupPanel::ApplyToPicked()
{
    std::vector<TrackEditor::Found> found;
    for (const TrackRow& row : store_->Rows()) {
        if (!row.picked)
            continue;
        if (const CleanupModel::Row* f = model_->Find(row.id))
            found.push_back({row.id, f->examined, f->found.dropped});
    }
    if (found.empty())
        return {QStringLiteral("一覧で軌跡を選んでください"), true};
    return editor_->ApplyCleanup(std::move(found));
}

}  // namespace zelm::ui
