// The map window's heights: the 標高 menu choosing the elevation source, the heights of the
// store's tracks (TrackHeights), the list's ascent and highest point, and the profile panel of the
// picked track, linked to the map both ways.
#include <QAction>
#include <QActionGroup>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QSettings>
#include <QStatusBar>
#include <QTableView>

#include <cmath>

#include "ui/edit/track_editor.h"
#include "ui/map/map_settings.h"
#include "ui/map/track_map_view.h"
#include "ui/map/track_map_window.h"
#include "ui/tracks/point_text.h"
#include "ui/panels/cleanup_panel.h"
#include "ui/panels/elevation_profile_panel.h"
#include "ui/panels/track_info_panel.h"
#include "ui/panels/track_list_panel.h"
#include "ui/tracks/track_heights.h"
#include "ui/tracks/track_list_model.h"
#include "ui/tracks/track_store.h"

namespace zelm::ui {
namespace {

// The elevation source chosen, remembered; none (empty) until the user chooses one.
constexpr char kElevationKey[] = "map/elevation";

}  // namespace

void TrackMapWindow::BuildElevation()
{
    // Its sources come with the maps' (ShowElevationSources): none until then.
    heights_ = new TrackHeights(store_, {}, this);
    model_->SetHeights(heights_);
    profile_ = new ElevationProfilePanel(store_, heights_, this);
    addDockWidget(Qt::BottomDockWidgetArea, profile_);
    BuildInfoPanel();

    heights_->SetAsk([this](int tiles) {
        return QMessageBox::question(
                   this, QStringLiteral("標高タイル"),
                   QStringLiteral("軌跡の標高を求めるには、標高タイルを %1 枚取り寄せます（%2 枚を超えます）。"
                                  "取り寄せますか？")
                       .arg(tiles)
                       .arg(heights_->Bound())) == QMessageBox::Yes;
    });
    connect(heights_, &TrackHeights::StatusChanged, this, [this](const QString& status) {
        if (!status.isEmpty())
            statusBar()->showMessage(QStringLiteral("⚠ ") + status, 15000);
    });

    // The profile shows the first picked track; the pointer over it marks the map.
    connect(panel_, &TrackListPanel::SelectionChanged, this, [this] {
        const std::vector<std::uint64_t> ids = panel_->SelectedIds();
        profile_->Profile()->SetTrack(ids.empty() ? 0 : ids.front());
    });
    connect(profile_->Profile(), &ElevationProfile::Hovered, this,
            [this](std::uint64_t id, std::optional<std::uint32_t> record) {
                const TrackRow* row = store_->Find(id);
                if (row == nullptr || !record || !row->geometry.IsPlace(*record)) {
                    view_->SetMarker(std::nullopt);
                    ShowPointInfo({});
                    return;
                }
                view_->SetMarker((*row->geometry.places)[*record]);
                ShowPointInfo(DescribePoint(*row, *record, store_->DistancesAlong(id), HeightAt(id, *record)));
            });

    QMenu* menu = menuBar()->addMenu(QStringLiteral("標高(&H)"));
    menu->setToolTipsVisible(true);
    elevationGroup_ = new QActionGroup(this);
    QAction* none = menu->addAction(QStringLiteral("なし"));
    none->setCheckable(true);
    none->setData(QString());
    elevationGroup_->addAction(none);
    elevationMenu_ = menu;
    elevationEnd_ = menu->addSeparator();
    connect(elevationGroup_, &QActionGroup::triggered, this, [this](QAction* a) {
        ChooseElevation(a->data().toString());
        // Chosen by the user: the profile comes into view (closed again with F10).
        profile_->setVisible(!heights_->Chosen().isEmpty());
        MapSettings().setValue(kElevationKey, heights_->Chosen());
    });
    QAction* shown = profile_->toggleViewAction();
    shown->setText(QStringLiteral("標高断面(&P)"));
    shown->setShortcut(QKeySequence(Qt::Key_F10));
    menu->addAction(shown);

    ChooseElevation({});
}

void TrackMapWindow::BuildInfoPanel()
{
    // The first selected track's figures, and the points picked; hidden until asked for (F7).
    info_ = new TrackInfoPanel(store_, heights_, this);
    addDockWidget(Qt::RightDockWidgetArea, info_);
    tabifyDockWidget(cleanup_, info_);
    info_->hide();
    const auto refresh = [this] {
        if (info_->isVisible())
            info_->Refresh();
    };
    connect(panel_, &TrackListPanel::SelectionChanged, this, [this] {
        const std::vector<std::uint64_t> ids = panel_->SelectedIds();
        info_->ShowTrack(ids.empty() ? 0 : ids.front());
    });
    connect(heights_, &TrackHeights::HeightsChanged, info_, refresh);
    connect(store_, &TrackStore::GeometryChanged, info_, refresh);
    connect(store_, &TrackStore::TracksEdited, info_, refresh);
    connect(store_, &TrackStore::LengthChanged, info_, refresh);
    connect(info_, &QDockWidget::visibilityChanged, info_, [this](bool shown) {
        if (shown)
            info_->Refresh();
    });
    connect(editor_, &TrackEditor::PickChanged, info_, &TrackInfoPanel::ShowPick);
    QAction* shown = info_->toggleViewAction();
    shown->setText(QStringLiteral("軌跡の情報(&I)"));
    shown->setShortcut(QKeySequence(Qt::Key_F7));
    viewMenu_->insertAction(viewMenu_->actions().value(2), shown);
}

void TrackMapWindow::ShowElevationSources(tiles::SourceList sources)
{
    heights_->SetSources(std::move(sources));
    QList<QAction*> added;
    for (const tiles::MapSource& source : heights_->Sources().sources) {
        QAction* a = added.emplace_back(new QAction(source.name, elevationMenu_));
        a->setCheckable(true);
        a->setData(source.id);
        a->setToolTip(QStringLiteral("%1 (%2)").arg(source.id, source.file));
        elevationGroup_->addAction(a);
    }
    // A broken file is listed, greyed out, with its reason, as in the maps menu.
    for (const tiles::SourceProblem& problem : heights_->Sources().problems) {
        QAction* a = added.emplace_back(
            new QAction(QFileInfo(problem.file).completeBaseName() + QStringLiteral(" (使えません)"), elevationMenu_));
        a->setEnabled(false);
        a->setToolTip(problem.file + QStringLiteral(": ") + problem.message);
    }
    elevationMenu_->insertActions(elevationEnd_, added);
    const bool wasShown = !profile_->isHidden();
    ChooseElevation(RememberedElevation());
    // Without heights the profile would only take room from the map, whatever was remembered;
    // with them it is as the remembered layout left it (RestoreLayout).
    profile_->setVisible(wasShown && !heights_->Chosen().isEmpty());
}

QString TrackMapWindow::RememberedElevation()
{
    return MapSettings().value(kElevationKey).toString();
}

void TrackMapWindow::ChooseElevation(const QString& id)
{
    if (!heights_->Choose(id))
        heights_->Choose({});
    for (QAction* a : elevationGroup_->actions())
        a->setChecked(a->data().toString() == heights_->Chosen());
    // The columns of heights only while there are heights to show.
    const bool on = !heights_->Chosen().isEmpty();
    panel_->List()->setColumnHidden(TrackListModel::Ascent, !on);
    panel_->List()->setColumnHidden(TrackListModel::Highest, !on);
    profile_->Profile()->update();
}

void TrackMapWindow::MarkProfile(std::uint64_t id, std::uint32_t record)
{
    if (profile_ == nullptr)
        return;
    ElevationProfile* profile = profile_->Profile();
    profile->Mark(id != 0 && id == profile->Track() ? std::optional(record) : std::nullopt);
}

std::optional<double> TrackMapWindow::HeightAt(std::uint64_t id, std::uint32_t record) const
{
    const std::vector<double>* heights = heights_ != nullptr ? heights_->HeightsOf(id) : nullptr;
    if (heights == nullptr || record >= heights->size() || std::isnan((*heights)[record]))
        return std::nullopt;
    return (*heights)[record];
}

}  // namespace zelm::ui
