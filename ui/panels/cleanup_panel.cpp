#include "ui/panels/cleanup_panel.h"

#include <QAbstractTableModel>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QScrollArea>
#include <QVBoxLayout>

#include <cmath>
#include <iterator>
#include <span>
#include <unordered_map>

#include "geo/track_shape.h"
#include "ui/tracks/track_store.h"

namespace zelm::ui {

namespace {

// How the view shows a figure of a rule: the words after it and the range it takes.
struct FigureLabel {
    const char* suffix = nullptr;
    double least = 0;
    double most = 0;
};

// How the view names a rule: its box, its column, and its figures (in the rule's order).
struct RuleLabel {
    edit::Rule rule;
    const char* box;
    const char* column;
    std::array<FigureLabel, edit::kMostFigures> figures{};
};

// One row per rule of edit::Rules(), in their order.
constexpr RuleLabel kLabels[] = {
    {edit::Rule::NoFix, "測位のない点 (0, 0)", "測位なし"},
    {edit::Rule::OffEarth, "範囲外の点", "範囲外"},
    {edit::Rule::Repeats, "重複した点", "重複"},
    {edit::Rule::Spikes, "飛び（前後の点から）", "飛び", {{{" m 超", 1, 1e6}}}},
    {edit::Rule::Still, "静止（半径）", "静止", {{{" m 以内", 1, 1e5}, {" 点以上", 3, 65535}}}},
};
constexpr bool InRulesOrder()
{
    for (std::size_t i = 0; i < std::size(kLabels); ++i)
        if (kLabels[i].rule != static_cast<edit::Rule>(i))
            return false;
    return std::size(kLabels) == edit::kRuleCount;
}
static_assert(InRulesOrder(), "a label row for each rule, in their order");

const RuleLabel& LabelOf(std::size_t rule) { return kLabels[rule]; }

// The length of what a track keeps once `dropped` (sorted) goes, measured as DistancesAlong
// measures a track: within runs of places, a record that is no place breaking the line. A leg the
// track had is taken from `along` (metres along it to each record); only the legs the drop makes
// new are measured. None when one cannot be measured (PROJ missing).
std::optional<double> KeptLength(const std::vector<geo::Position>& places, const std::vector<double>& along,
                                 const edit::Indices& dropped)
{
    double total = 0;
    std::optional<std::size_t> last;  // the last place kept since a record kept that is no place
    auto drop = dropped.begin();
    for (std::size_t i = 0; i < places.size(); ++i) {
        if (drop != dropped.end() && *drop == i) {
            ++drop;
            continue;
        }
        if (!std::isfinite(places[i].latitude)) {
            last.reset();
            continue;
        }
        if (last && *last + 1 == i) {
            total += along[i] - along[*last];
        } else if (last) {
            const std::optional<double> leg = geo::GeodesicLength({{places[*last], places[i]}});
            if (!leg)
                return std::nullopt;
            total += *leg;
        }
        last = i;
    }
    return total;
}

// A length in km, to the metre.
QString Km(const std::optional<double>& metres)
{
    return metres ? QString::number(*metres / 1000, 'f', 3) : QStringLiteral("?");
}

// What the rules found in a track, on one line.
QString Statistics(const QString& name, const CleanupPanel::Findings& f)
{
    QStringList rules;
    for (const edit::RuleInfo& info : edit::Rules()) {
        const std::size_t r = edit::DropRules::Index(info.rule);
        const QString label = QString::fromUtf8(LabelOf(r).column);
        rules << (info.countsRuns && f.counts.found[r] > 0
                      ? QStringLiteral("%1 %2 か所 %3 点").arg(label).arg(f.counts.found[r]).arg(f.counts.dropped[r])
                      : QStringLiteral("%1 %2").arg(label).arg(f.counts.dropped[r]));
    }
    QString line = QStringLiteral("%1: %2 点 → %3 点（%4）").arg(name).arg(f.points).arg(f.points - f.counts.total).arg(rules.join(QStringLiteral("、")));
    if (f.metresBefore)
        line += QStringLiteral("、長さ %1 km → %2 km").arg(Km(f.metresBefore), Km(f.metresAfter));
    return line;
}

}  // namespace

// One row per track examined, in the store's order: its name, its points and length before →
// after, a column per rule, the total.
class CleanupModel : public QAbstractTableModel {
public:
    static constexpr int kName = 0;
    static constexpr int kPoints = 1;  // points before → after
    static constexpr int kLength = 2;  // length before → after
    static constexpr int kFirstRule = 3;
    static constexpr int kTotal = kFirstRule + static_cast<int>(edit::kRuleCount);

    struct Row {
        std::uint64_t id = 0;
        QString name;
        std::shared_ptr<const track::Track> examined;
        CleanupPanel::Findings found;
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
    int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : kTotal + 1; }
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || index.row() >= static_cast<int>(rows_.size()))
            return {};
        const Row& row = rows_[static_cast<std::size_t>(index.row())];
        if (role == Qt::TextAlignmentRole && index.column() != kName)
            return int(Qt::AlignRight | Qt::AlignVCenter);
        if (role == Qt::ToolTipRole)
            return Statistics(row.name, row.found);
        if (role != Qt::DisplayRole)
            return {};
        const edit::DropCounts& counts = row.found.counts;
        const auto count = [](std::uint32_t n) { return n == 0 ? QString() : QString::number(n); };
        if (index.column() == kName)
            return row.name;
        if (index.column() == kTotal)
            return count(counts.total);
        if (index.column() == kPoints)
            return QStringLiteral("%1 → %2").arg(row.found.points).arg(row.found.points - counts.total);
        if (index.column() == kLength)
            return row.found.metresBefore ? QStringLiteral("%1 → %2").arg(Km(row.found.metresBefore), Km(row.found.metresAfter))
                                          : QString();
        const auto rule = static_cast<std::size_t>(index.column() - kFirstRule);
        if (rule >= edit::kRuleCount)
            return {};
        // A rule that finds runs says how many, and the points they drop.
        if (edit::Rules()[rule].countsRuns)
            return counts.found[rule] == 0 ? QString()
                                           : QStringLiteral("%1 (%2 点)").arg(counts.found[rule]).arg(counts.dropped[rule]);
        return count(counts.found[rule]);
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
            return QAbstractTableModel::headerData(section, orientation, role);
        if (section == kName)
            return QStringLiteral("名称");
        if (section == kTotal)
            return QStringLiteral("除く点");
        if (section == kPoints)
            return QStringLiteral("点数");
        if (section == kLength)
            return QStringLiteral("長さ km");
        if (section >= kFirstRule && section < kTotal)
            return QString::fromUtf8(LabelOf(static_cast<std::size_t>(section - kFirstRule)).column);
        return {};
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
      summary_(new QLabel(this)),
      apply_(new QPushButton(QStringLiteral("選んだ軌跡に適用"), this))
{
    setObjectName(QStringLiteral("cleanupPanel"));
    auto* body = new QWidget(this);
    auto* layout = new QVBoxLayout(body);
    // The rules without figures share the first line; each rule with figures has a line of its own.
    auto* rules = new QGridLayout;
    int plain = 0, line = 1;
    for (const edit::RuleInfo& info : edit::Rules()) {
        const std::size_t r = edit::DropRules::Index(info.rule);
        const RuleLabel& label = LabelOf(r);
        auto* box = new QCheckBox(QString::fromUtf8(label.box), this);
        boxes_[r] = box;
        connect(box, &QCheckBox::toggled, this, &CleanupPanel::Schedule);
        if (info.figures.empty()) {
            rules->addWidget(box, 0, plain++);
            continue;
        }
        rules->addWidget(box, line, 0);
        for (std::size_t k = 0; k < info.figures.size(); ++k) {
            auto* figure = new QDoubleSpinBox(this);
            figure->setRange(label.figures[k].least, label.figures[k].most);
            figure->setDecimals(0);
            figure->setSuffix(QString::fromUtf8(label.figures[k].suffix));
            figures_[r][k] = figure;
            connect(figure, &QDoubleSpinBox::valueChanged, this, &CleanupPanel::Schedule);
            rules->addWidget(figure, line, 1 + static_cast<int>(k));
        }
        ++line;
    }
    layout->addLayout(rules);
    table_->setModel(model_);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->verticalHeader()->hide();
    // Every column as wide as its figures, the name's too: a narrow panel scrolls sideways rather
    // than cutting a name or a figure. The statistics come first, the rules' figures after them.
    table_->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    layout->addWidget(table_, 1);
    summary_->setWordWrap(true);
    layout->addWidget(summary_);
    layout->addWidget(apply_);
    // Scrolled when the window is small: the panel never makes the window taller than the screen
    // or takes the map's half.
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(body);
    setWidget(scroll);
    SetRules(edit::DropRules::All());

    soon_.setSingleShot(true);
    soon_.setInterval(200);
    connect(&soon_, &QTimer::timeout, this, &CleanupPanel::Examine);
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

edit::DropRules CleanupPanel::Rules() const
{
    edit::DropRules rules;
    for (const edit::RuleInfo& info : edit::Rules()) {
        const std::size_t r = edit::DropRules::Index(info.rule);
        rules.Set(info.rule, boxes_[r]->isChecked());
        for (std::size_t k = 0; k < info.figures.size(); ++k)
            rules.SetFigure(info.rule, k, figures_[r][k]->value());
    }
    return rules;
}

void CleanupPanel::SetRules(const edit::DropRules& rules)
{
    for (const edit::RuleInfo& info : edit::Rules()) {
        const std::size_t r = edit::DropRules::Index(info.rule);
        boxes_[r]->setChecked(rules.On(info.rule));
        for (std::size_t k = 0; k < info.figures.size(); ++k)
            figures_[r][k]->setValue(rules.Figure(info.rule, k));
    }
    Schedule();
}

const CleanupPanel::Findings* CleanupPanel::FindingsOf(std::uint64_t id) const
{
    const CleanupModel::Row* row = model_->Find(id);
    return row == nullptr ? nullptr : &row->found;
}

QString CleanupPanel::StatisticsLine(std::uint64_t id) const
{
    const CleanupModel::Row* row = model_->Find(id);
    return row == nullptr ? QString() : Statistics(row->name, row->found);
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
        std::shared_ptr<const std::vector<double>> along;
    };
    std::vector<Job> jobs;
    // Rows listed from the archive's catalogue are examined once their files are read, as picking
    // them does: the view never reads a whole archive of its own accord.
    int unread = 0;
    for (const TrackRow& row : store_->Rows()) {
        if (row.onMap && row.Summary())
            ++unread;
        else if (row.onMap)
            jobs.push_back({row.id, row.name, row.track, row.geometry.places, row.geometry.along});
    }
    unread_ = unread;
    const std::uint64_t generation = ++generation_;
    ++examining_;
    store_->Pool()->start([this, generation, jobs = std::move(jobs), rules = Rules()] {
        std::vector<CleanupModel::Row> rows;
        rows.reserve(jobs.size());
        for (const Job& job : jobs) {
            CleanupModel::Row row{job.id, job.name, job.track, {}};
            const std::span<const geo::Position> places =
                job.places ? std::span<const geo::Position>(*job.places) : std::span<const geo::Position>();
            row.found.dropped = edit::FindDropped(*job.track, places, rules, &row.found.counts);
            row.found.points = edit::WholeRecords(*job.track);
            // The lengths as the list measures them, before and of what is kept (a track not
            // measured yet is measured here, off the window's thread).
            if (job.places && !job.places->empty()) {
                std::vector<double> measured;
                const std::vector<double>* along = job.along.get();
                if (along == nullptr || along->size() != job.places->size()) {
                    measured = DistancesAlong(*job.places);
                    along = &measured;
                }
                if (!along->empty()) {
                    row.found.metresBefore = along->back();
                    row.found.metresAfter = KeptLength(*job.places, *along, row.found.dropped);
                    if (!row.found.metresAfter)
                        row.found.metresBefore.reset();
                }
            }
            rows.push_back(std::move(row));
        }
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
        points += found->found.counts.total;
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
