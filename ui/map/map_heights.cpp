/*
 * Brings elevation into the map window. It owns a TrackHeights, an elevation profile dock at the
 * bottom and a track info dock tabbed with parts.tabWith, and it builds the 標高 menu of sources.
 * The constructor starts with no sources and chooses none; ShowSources later fills the menu and
 * applies the source remembered in the settings. Choose keeps TrackHeights, the menu's check
 * marks, the list's height columns and the profile in step. HeightAt, ToWrite and MarkProfile give
 * other code one point's height, a track's heights to save, and a mark on the profile.
 */
#include "ui/map/map_heights.h"

#include <QAction>
#include <QActionGroup>
#include <QFileInfo>
#include <QMainWindow>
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
#include "ui/panels/elevation_profile_panel.h"
#include "ui/panels/track_info_panel.h"
#include "ui/panels/track_list_panel.h"
#include "ui/tracks/point_text.h"
#include "ui/tracks/track_heights.h"
#include "ui/tracks/track_list_model.h"
#include "ui/tracks/track_store.h"

namespace zelm::ui {
namespace {

// The elevation source chosen, remembered; none (empty) until the user chooses one.
constexpr char kElevationKey[] = "map/elevation";

}  // namespace

MapHeights::MapHeights(const Parts& parts)
    : QObject(parts.window), window_(parts.window), store_(parts.store), list_(parts.list), view_(parts.view),
      showPointInfo_(parts.showPointInfo)
{
    // Its sources come with the maps' (ShowElevationSources): none until then.
    heights_ = new TrackHeights(store_, {}, this);
    // The list model reads heights from this TrackHeights for its height columns.
    parts.model->SetHeights(heights_);
    profile_ = new ElevationProfilePanel(store_, heights_, window_);
    window_->addDockWidget(Qt::BottomDockWidgetArea, profile_);
    BuildInfoPanel(parts);

    // The question is asked when more tiles are needed than Bound allows; the tiles are fetched
    // only on Yes.
    heights_->SetAsk([this](int tiles) {
        return QMessageBox::question(
                   window_, QStringLiteral("標高タイル"),
                   QStringLiteral("軌跡の標高を求めるには、標高タイルを %1 枚取り寄せます（%2 枚を超えます）。"
                                  "取り寄せますか？")
                       .arg(tiles)
                       .arg(heights_->Bound())) == QMessageBox::Yes;
    });
    connect(heights_, &TrackHeights::StatusChanged, this, [this](const QString& status) {
        // An empty status is ignored, while anything else stays in the status bar for 15 s.
        if (!status.isEmpty())
            window_->statusBar()->showMessage(QStringLiteral("⚠ ") + status, 15000);
    });

    // The profile shows the first picked track; the pointer over it marks the map.
    connect(list_, &TrackListPanel::SelectionChanged, this, [this] {
        const std::vector<std::uint64_t> ids = list_->SelectedIds();
        // The id 0 stands for no track when nothing is selected.
        profile_->Profile()->SetTrack(ids.empty() ? 0 : ids.front());
    });
    connect(profile_->Profile(), &ElevationProfile::Hovered, this,
            [this](std::uint64_t id, std::optional<std::uint32_t> record) {
                const TrackRow* row = store_->Find(id);
                // The marker and point info are cleared when the track is gone, no record is
                // hovered, or the record has no place.
                if (row == nullptr || !record || !row->geometry.IsPlace(*record)) {
                    view_->SetMarker(std::nullopt);
                    showPointInfo_({});
                    return;
                }
                view_->SetMarker((*row->geometry.places)[*record]);
                showPointInfo_(DescribePoint(*row, *record, store_->DistancesAlong(id), HeightAt(id, *record)));
            });

    QMenu* menu = window_->menuBar()->addMenu(QStringLiteral("標高(&H)"));
    menu->setToolTipsVisible(true);
    group_ = new QActionGroup(this);
    // なし carries empty data, which matches the empty id that Choose uses for no source.
    QAction* none = menu->addAction(QStringLiteral("なし"));
    none->setCheckable(true);
    none->setData(QString());
    group_->addAction(none);
    menu_ = menu;
    // end_ marks where ShowSources inserts the sources: after なし and before the separator and the
    // profile toggle.
    end_ = menu->addSeparator();
    connect(group_, &QActionGroup::triggered, this, [this](QAction* a) {
        Choose(a->data().toString());
        // Chosen by the user: the profile comes into view (closed again with F10).
        profile_->setVisible(!heights_->Chosen().isEmpty());
        // Saves what TrackHeights accepted, which is empty if Choose fell back to none.
        MapSettings().setValue(kElevationKey, heights_->Chosen());
    });
    QAction* shown = profile_->toggleViewAction();
    shown->setText(QStringLiteral("標高断面(&P)"));
    shown->setShortcut(QKeySequence(Qt::Key_F10));
    menu->addAction(shown);

    Choose({});
}

void MapHeights::BuildInfoPanel(const Parts& parts)
{
    // The first selected track's figures, and the points picked; hidden until asked for (F7).
    info_ = new TrackInfoPanel(store_, heights_, window_);
    window_->addDockWidget(Qt::RightDockWidgetArea, info_);
    window_->tabifyDockWidget(parts.tabWith, info_);
    info_->hide();
    // A hidden panel is not refreshed; it catches up when it is shown, through visibilityChanged
    // below.
    const auto refresh = [this] {
        if (info_->isVisible())
            info_->Refresh();
    };
    connect(list_, &TrackListPanel::SelectionChanged, this, [this] {
        const std::vector<std::uint64_t> ids = list_->SelectedIds();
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
    connect(parts.editor, &TrackEditor::PickChanged, info_, &TrackInfoPanel::ShowPick);
    QAction* shown = info_->toggleViewAction();
    shown->setText(QStringLiteral("軌跡の情報(&I)"));
    shown->setShortcut(QKeySequence(Qt::Key_F7));
    // The action goes in before the view menu's third action; value(2) is null when there are
    // fewer than three, and insertAction then appends.
    parts.viewMenu->insertAction(parts.viewMenu->actions().value(2), shown);
}

void MapHeights::ShowSources(tiles::SourceList sources)
{
    // The menu is built from what TrackHeights holds after SetSources, not from the list as passed
    // in.
    heights_->SetSources(std::move(sources));
    QList<QAction*> added;
    for (const tiles::MapSource& source : heights_->Sources().sources) {
        QAction* a = added.emplace_back(new QAction(source.name, menu_));
        a->setCheckable(true);
        a->setData(source.id);
        a->setToolTip(QStringLiteral("%1 (%2)").arg(source.id, source.file));
        group_->addAction(a);
    }
    // A broken file is listed, greyed out, with its reason, as in the maps menu.
    for (const tiles::SourceProblem& problem : heights_->Sources().problems) {
        // Broken files are added to the menu but not to the group, so they can never be checked or
        // chosen.
        QAction* a = added.emplace_back(
            new QAction(QFileInfo(problem.file).completeBaseName() + QStringLiteral(" (使えません)"), menu_));
        a->setEnabled(false);
        a->setToolTip(problem.file + QStringLiteral(": ") + problem.message);
    }
    menu_->insertActions(end_, added);
    const bool wasShown = !profile_->isHidden();
    // A remembered source that is no longer offered falls back to none inside Choose.
    Choose(Remembered());
    // Without heights the profile would only take room from the map, whatever was remembered;
    // with them it is as the remembered layout left it (RestoreLayout).
    profile_->setVisible(wasShown && !heights_->Chosen().isEmpty());
}

QString MapHeights::Remembered()
{
    return MapSettings().value(kElevationKey).toString();
}

void MapHeights::Choose(const QString& id)
{
    // Any id that TrackHeights refuses, such as one no longer among the sources, leaves no source
    // chosen.
    if (!heights_->Choose(id))
        heights_->Choose({});
    for (QAction* a : group_->actions())
        a->setChecked(a->data().toString() == heights_->Chosen());
    // The columns of heights only while there are heights to show.
    const bool on = !heights_->Chosen().isEmpty();
    list_->List()->setColumnHidden(TrackListModel::Ascent, !on);
    list_->List()->setColumnHidden(TrackListModel::Highest, !on);
    profile_->Profile()->update();
}

void MapHeights::MarkProfile(std::uint64_t id, std::uint32_t record)
{
    ElevationProfile* profile = profile_->Profile();
    // Marks the record only when id is the track the profile shows, and clears the mark otherwise,
    // including for id 0.
    profile->Mark(id != 0 && id == profile->Track() ? std::optional(record) : std::nullopt);
}

std::optional<double> MapHeights::HeightAt(std::uint64_t id, std::uint32_t record) const
{
    const std::vector<double>* heights = heights_->HeightsOf(id);
    // No height when the track has none, the record lies past the end, or the stored value is NaN.
    if (heights == nullptr || record >= heights->size() || std::isnan((*heights)[record]))
        return std::nullopt;
    return (*heights)[record];
}

std::shared_ptr<const std::vector<double>> MapHeights::ToWrite(std::uint64_t id) const
{
    // With no source chosen there is nothing to write, whatever heights are stored.
    if (heights_->Chosen().isEmpty())
        return nullptr;
    const std::vector<double>* known = heights_->HeightsOf(id);
    // The known heights are copied into a new shared vector, so the caller's copy does not change
    // with TrackHeights.
    return known != nullptr ? std::make_shared<const std::vector<double>>(*known) : nullptr;
}

}  // namespace zelm::ui
