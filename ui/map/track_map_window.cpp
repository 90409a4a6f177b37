#include "ui/map/track_map_window.h"

#include "ui/map/visited_prefectures.h"

#include <QAction>
#include <QApplication>
#include <QActionGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProxyStyle>
#include <QPushButton>
#include <QMimeData>
#include <QProgressBar>
#include <QScreen>
#include <QSettings>
#include <QSortFilterProxyModel>
#include <QStatusBar>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QUndoCommand>
#include <QUndoStack>
#include <QtConcurrent>

#include <algorithm>
#include <unistd.h>
#include <utility>

#include "geo/typed_place.h"
#include "ui/about_box.h"
#include "ui/map/offline_map_layer.h"
#include "map/map_projection.h"
#include "catalogue/catalogue.h"
#include "catalogue/content_key.h"
#include "tiles/elevation_source.h"
#include "tiles/tile_loader.h"
#include "tiles/web_base_maps.h"
#include "track/file_name.h"
#include "track/file_save.h"
#include "ui/map/map_printing.h"
#include "ui/map/map_settings.h"
#include "ui/edit/track_editor.h"
#include "ui/panels/cleanup_panel.h"
#include "ui/map/map_dialogs.h"
#include "ui/map/map_edit_menu.h"
#include "track/kept_originals.h"
#include "ui/map/loading_status.h"
#include "ui/map/map_heights.h"
#include "ui/map/map_tool_menu.h"
#include "ui/map/map_tracks.h"
#include "ui/map/pointer_status.h"
#include "ui/map/track_hits.h"
#include "ui/map/map_sources_menu.h"
#include "ui/map/track_datums.h"
#include "ui/map/track_map_view.h"
#include "ui/map/track_saver.h"
#include "ui/map/track_search_controller.h"
#include "ui/map/track_points.h"
#include "ui/panels/elevation_profile_panel.h"
#include "ui/panels/search_filter_proxy.h"
#include "ui/panels/track_list_panel.h"
#include "ui/tracks/track_heights.h"
#include "catalogue/datum_memory.h"
#include "ui/tracks/track_file_dialog.h"
#include "ui/tracks/track_list_model.h"
#include "ui/tracks/point_text.h"
#include "ui/tracks/track_loader.h"
#include "ui/tracks/track_store.h"

namespace zelm::ui {
namespace {

// The menu bar's style with less space between the headings.
class CompactMenuBarStyle : public QProxyStyle {
public:
    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override
    {
        if (metric == PM_MenuBarItemSpacing)
            return 1;
        if (metric == PM_MenuBarHMargin)
            return 0;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
};

MapRunChoices& RunChoices()
{
    static MapRunChoices choices;
    return choices;
}


constexpr char kSizeKey[] = "map/size";
constexpr char kStateKey[] = "map/state";
constexpr char kLegendKey[] = "map/legend";
constexpr char kArrowsKey[] = "map/arrows";

// Removing tracks, as one step of the window's undo.
class RemoveTracksCommand : public QUndoCommand {
public:
    RemoveTracksCommand(TrackStore* store, std::vector<std::uint64_t> ids)
        : QUndoCommand(QStringLiteral("%1 本の削除").arg(ids.size())), store_(store), ids_(std::move(ids))
    {
    }
    void redo() override { removed_ = store_->Remove(ids_); }
    void undo() override { store_->Restore(std::move(removed_)); }

private:
    TrackStore* store_;
    std::vector<std::uint64_t> ids_;
    TrackStore::Removed removed_;
};

}  // namespace

void TrackMapWindow::SetRunChoices(const MapRunChoices& choices) { RunChoices() = choices; }

namespace {
TrackSearch& RunSearch()
{
    static TrackSearch search;
    return search;
}
}  // namespace

void TrackMapWindow::SetRunSearch(const TrackSearch& search) { RunSearch() = search; }

TrackMapWindow::TrackMapWindow(QWidget* parent)
    : QMainWindow(nullptr, Qt::Window),
      store_(new TrackStore(this)),
      datums_(std::make_shared<catalogue::DatumMemory>(catalogue::DatumMemory::DefaultPath())),
      loader_(new TrackLoader(store_, datums_, this)),
      model_(new TrackListModel(store_, this)),
      panel_(new TrackListPanel(model_, this)),
      view_(new TrackMapView(this)),
      tileStatus_(new QLabel(this)),
      undo_(new QUndoStack(this)),
      editor_(new TrackEditor(
          store_, undo_,
          [this](QPointF at, std::optional<std::uint64_t> only) -> std::optional<PointHit> {
              const std::optional<TrackHit> hit = FindTrackHit(*store_, view_->Scene(), at, only);
              if (!hit)
                  return std::nullopt;
              if (!hit->whole) {
                  // No point of it to pick until its records are read (hovering reads them too).
                  store_->EnsureLoaded({hit->id});
                  return std::nullopt;
              }
              return PointHit{hit->id, hit->record};
          },
          this)),
      toolStatus_(new QLabel(this)),
      cleanup_(new CleanupPanel(store_, editor_, this))
{
    // Not Qt's child of the main window: a child window would be kept above it by the window
    // manager. The parent still decides how long the map lives.
    if (parent != nullptr)
        connect(parent, &QObject::destroyed, this, [this] { delete this; });
    // "[*]" shows as "*" while a track has edits not saved.
    setWindowTitle(QString::fromUtf8(kTitle) + QStringLiteral("[*]"));
    setObjectName(QStringLiteral("trackMap"));
    // Closing the map only hides it; the main window alone decides when the program ends.
    setAttribute(Qt::WA_QuitOnClose, false);
    setAcceptDrops(true);
    // The remembered datums are a small file; read once, before any track is loaded.
    datums_->Load();

    setCentralWidget(view_);
    addDockWidget(Qt::LeftDockWidgetArea, panel_);
    // The clean-up view waits, closed, until asked for (編集 → 不要な点を除く, 表示 → 整理).
    addDockWidget(Qt::RightDockWidgetArea, cleanup_);
    cleanup_->hide();

    tileStatus_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // What the picked points or the active tool come to; hidden while a passing message shows.
    statusBar()->addWidget(toolStatus_, 1);
    view_->SetPointPicker(editor_);
    connect(editor_, &TrackEditor::MarksChanged, view_, &TrackMapView::SetHighlights);
    connect(editor_, &TrackEditor::PickChanged, this, [this](const QString& text) {
        if (!text.isEmpty())
            statusBar()->clearMessage();
        toolStatus_->setText(text);
    });
    connect(view_, &TrackMapView::ToolStatus, this, [this](const QString& text) {
        if (!text.isEmpty())
            statusBar()->clearMessage();
        toolStatus_->setText(text);
    });
    newDatumNote_ = new QLabel(this);
    newDatumNote_->setObjectName(QStringLiteral("newTrackDatum"));
    newDatumNote_->hide();
    statusBar()->addPermanentWidget(newDatumNote_);
    statusBar()->addPermanentWidget(tileStatus_);
    tileStatus_->hide();
    // Loading: progress, and what was passed over.
    connect(new LoadingStatus(this, loader_, panel_), &LoadingStatus::Idle, this, &TrackMapWindow::LoadingFinished);
    connect(loader_, &TrackLoader::DatumChosenEarly, this, [this](std::uint64_t id) { RememberDatums({id}); });

    // The map draws what the store holds and the list lists.
    tracks_ = new MapTracks(store_, view_, panel_, this);
    ConnectStore();


    // The list: its selection picks tracks out on the map; Delete removes them.
    connect(panel_, &TrackListPanel::SelectionChanged, this, [this] { store_->SetPicked(panel_->SelectedIds()); });
    connect(panel_, &TrackListPanel::DeleteRequested, this, [this] { RemoveSelected(); });
    connect(panel_, &TrackListPanel::FitRequested, this, [this] { FitSelected(); });
    connect(panel_, &TrackListPanel::TokyoDatumRequested, this, [this](const std::vector<std::uint64_t>& ids, bool tokyo) {
        SetTrackDatum(ids, tokyo ? geo::Datum::Tokyo : geo::Datum::Wgs84);
    });

    // The map: hover inspects, a click picks; the base map's failures are said.
    view_->setMouseTracking(true);
    connect(view_, &TrackMapView::Clicked, this, [this](QPointF at) { SelectTrackAt(at); });
    // The point under the pointer, beside the tool's text; the pointer's position at the right end.
    pointer_ = new PointerStatus(this, store_, view_);
    connect(view_->Loader(), &tiles::TileLoader::statusChanged, this, [this](const QString& status) {
        tileStatus_->setText(status.isEmpty() ? QString() : QStringLiteral("⚠ ") + status);
        tileStatus_->setToolTip(status);
        tileStatus_->setVisible(!status.isEmpty());
        view_->SetTileProblem(status);
    });

    dialogs_ = std::make_unique<MapDialogs>(this);
    filesChooser_ = [this] { return dialogs_->ChooseFiles(); };
    folderChooser_ = [this] { return dialogs_->ChooseFolder(); };
    pictureChooser_ = [this] { return dialogs_->ChoosePicture(); };
    exportChooser_ = [this] {
        return dialogs_->AskExport(static_cast<int>(TracksToExport().size()),
                                   panel_->List()->selectionModel()->hasSelection());
    };
    saveAsChooser_ = [this] { return dialogs_->ChooseSaveAs(); };
    saver_ = new TrackSaver(store_, datums_, std::make_shared<track::KeptOriginals>(track::KeptOriginals::DefaultPath()), this);
    saver_->SetConflictChooser([this](const QString& file, const QString& why) { return dialogs_->AskConflict(file, why); });
    saver_->SetSaveAsChooser([this] { return saveAsChooser_(); });
    saver_->SetHeightsFinder([this](std::uint64_t id) { return HeightsToWrite(id); });
    connect(saver_, &TrackSaver::Said, this, [this](const QString& text, int ms) { statusBar()->showMessage(text, ms); });
    connect(saver_, &TrackSaver::Failed, this, &TrackMapWindow::ShowFailure);
    connect(saver_, &TrackSaver::DatumsToRemember, this, &TrackMapWindow::RememberDatums);
    connect(saver_, &TrackSaver::Finished, this, &TrackMapWindow::SaveFinished);
    connect(saver_, &TrackSaver::Exported, this, &TrackMapWindow::ExportFinished);

    BuildFileMenu();
    BuildMapMenus();
    BuildViewMenu();
    tools_ = new MapToolMenu(this, view_, editor_, search_->ToolAction(), toolStatus_);
    heights_ = new MapHeights({this, store_, model_, panel_, view_, editor_, cleanup_, viewMenu_,
                               [this](const QString& text) { pointer_->ShowPointInfo(text); }});
    pointer_->SetHeights(heights_);
    // Every heading in sight 512 logical pixels wide (1024 at twice the scale): the headings sit
    // closer than the style's own spacing.
    auto* compact = new CompactMenuBarStyle;
    compact->setParent(menuBar());
    menuBar()->setStyle(compact);
    RestoreLayout();
    maps_->Find(RunChoices().map);
    tracks_->UpdateLegend();
}

TrackMapWindow::~TrackMapWindow()
{
    // Panels hidden as the window's children go must not reach back into the window.
    disconnect(editor_, nullptr, this, nullptr);
    disconnect(cleanup_, nullptr, nullptr, nullptr);
    disconnect(view_, nullptr, this, nullptr);
}

QSortFilterProxyModel* TrackMapWindow::Proxy() const { return panel_->Proxy(); }
bool TrackMapWindow::Hidden(const TrackRow& row) const { return tracks_->Hidden(row); }
std::vector<std::uint64_t> TrackMapWindow::LegendTracks() const { return tracks_->LegendTracks(); }
QString TrackMapWindow::InspectAt(QPointF at) { return pointer_->InspectAt(at); }
QString TrackMapWindow::PlaceText(QPointF at) const { return pointer_->PlaceText(at); }
QLabel* TrackMapWindow::PointerPlace() const { return pointer_->Place(); }
QLabel* TrackMapWindow::PointInfo() const { return pointer_->PointInfo(); }
void TrackMapWindow::ShowPointInfo(const QString& text) { pointer_->ShowPointInfo(text); }
void TrackMapWindow::ChooseTool(std::string_view name) { tools_->Choose(name); }
TrackHeights* TrackMapWindow::Heights() const { return heights_->Heights(); }
ElevationProfilePanel* TrackMapWindow::Profile() const { return heights_->Profile(); }
TrackInfoPanel* TrackMapWindow::Info() const { return heights_->Info(); }
QTableView* TrackMapWindow::List() const { return panel_->List(); }
QLineEdit* TrackMapWindow::Filter() const { return panel_->Filter(); }
QLabel* TrackMapWindow::Totals() const { return panel_->Totals(); }


void TrackMapWindow::ConnectStore()
{
    connect(store_, &TrackStore::GeometryChanged, this, [this] {
        panel_->UpdateTotals();
        // The track under the pointer was being read: what it says now.
        pointer_->Reinspect();
    });
    connect(store_, &TrackStore::RowsRemoved, this, [this] { view_->SetMarker(std::nullopt); });
    connect(store_, &TrackStore::LookChanged, this, [this] { panel_->UpdateTotals(); });
    connect(store_, &TrackStore::LengthChanged, this, [this] { panel_->UpdateTotals(); });
    // The title carries "*" while any track has edits not saved.
    connect(store_, &TrackStore::TracksEdited, this, [this] {
        UpdateEditedMark();
        panel_->UpdateTotals();
    });
    connect(store_, &TrackStore::RowsRemoved, this, [this] { UpdateEditedMark(); });
    connect(store_, &TrackStore::Appended, this, [this] { UpdateEditedMark(); });
    connect(store_, &TrackStore::ConversionFailed, this, [this](const QString& message) {
        ShowFailure(QStringLiteral("測地系"), QStringLiteral("日本測地系から変換できません: %1").arg(message));
    });
}




void TrackMapWindow::BuildFileMenu()
{
    QMenu* file = menuBar()->addMenu(QStringLiteral("ファイル(&F)"));
    QAction* openFiles = file->addAction(QStringLiteral("ファイルを開く(&O)..."));
    openFiles->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    connect(openFiles, &QAction::triggered, this, [this] { OpenPaths(filesChooser_()); });
    QAction* openFolder = file->addAction(QStringLiteral("フォルダを開く(&D)..."));
    openFolder->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O));
    connect(openFolder, &QAction::triggered, this, [this] { ChooseAndOpenFolder(); });

    file->addSeparator();
    QAction* save = file->addAction(QStringLiteral("保存(&S)"));
    save->setShortcut(QKeySequence::Save);
    connect(save, &QAction::triggered, this, [this] { SaveEdited(); });
    QAction* saveAs = file->addAction(QStringLiteral("名前を付けて保存(&A)..."));
    saveAs->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S));
    connect(saveAs, &QAction::triggered, this, [this] {
        const std::vector<std::uint64_t> ids = editMenu_->Targets();
        if (ids.size() != 1)
            return ShowOutcome(QStringLiteral("名前を付けて保存"), QStringLiteral("保存する軌跡を一つ選んでください"), true);
        const QString path = saveAsChooser_();
        if (!path.isEmpty())
            SaveTrackAs(ids.front(), path);
    });
    QAction* openOriginal = file->addAction(QStringLiteral("元のファイルを開く(&R)"));
    openOriginal->setStatusTip(QStringLiteral("保存したときに残した、選んだ軌跡の元のファイルを開きます"));
    connect(openOriginal, &QAction::triggered, this, [this] { OpenOriginals(editMenu_->Targets()); });
    QAction* exportTracks = file->addAction(QStringLiteral("書き出し(&E)..."));
    exportTracks->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));
    connect(exportTracks, &QAction::triggered, this, [this] {
        if (const std::optional<ExportChoice> choice = exportChooser_())
            ExportInBackground(*choice);
    });
    QAction* webPage = file->addAction(QStringLiteral("Web ページとして書き出し(&W)..."));
    webPage->setStatusTip(QStringLiteral("軌跡を地図とともに一つの HTML ファイルにします。ブラウザーで開けます"));
    connect(webPage, &QAction::triggered, this, [this] {
        if (const std::optional<ExportChoice> choice =
                dialogs_->AskExport(static_cast<int>(TracksToExport().size()),
                                    !panel_->List()->selectionModel()->selectedRows().isEmpty(), ExportFormatNamed("html")))
            ExportInBackground(*choice);
    });
    QAction* picture = file->addAction(QStringLiteral("画像として保存(&P)..."));
    connect(picture, &QAction::triggered, this, &TrackMapWindow::SaveChosenPicture);
    // Maps on paper (ui/map/map_printing.h).
    printing_ = new MapPrinting(this, *view_);
    connect(printing_, &MapPrinting::Finished, this, [this](const QString& outcome) {
        if (!outcome.isEmpty())
            statusBar()->showMessage(outcome, 10000);
    });
    QAction* print = file->addAction(QStringLiteral("印刷(&I)..."));
    print->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_P));
    connect(print, &QAction::triggered, printing_, &MapPrinting::Print);
    QAction* pdf = file->addAction(QStringLiteral("PDF として書き出し(&F)..."));
    connect(pdf, &QAction::triggered, printing_, &MapPrinting::ExportPdf);
    file->addSeparator();
    QAction* closeMap = file->addAction(QStringLiteral("閉じる(&C)"));
    closeMap->setShortcut(QKeySequence::Close);
    connect(closeMap, &QAction::triggered, this, &QWidget::close);
    // The program ends with its main window; every window is asked, so edits not saved are.
    QAction* quit = file->addAction(QStringLiteral("終了(&Q)"));
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    connect(quit, &QAction::triggered, qApp, &QApplication::closeAllWindows, Qt::QueuedConnection);

    editMenu_ = new MapEditMenu({this, store_, editor_, panel_, view_, cleanup_, undo_, [this] { RemoveSelected(); },
                                 [this](const QString& title, const QString& text, bool failed) {
                                     ShowOutcome(title, text, failed);
                                 }});
}

void TrackMapWindow::BuildMapMenus()
{
    QMenuBar* bar = menuBar();
    // Only "none" until the folders are read: the view starts without a base map.
    maps_ = new MapSourcesMenu(bar, view_, this);
    connect(maps_, &MapSourcesMenu::Said, this, [this](const QString& text) { statusBar()->showMessage(text, 10000); });
    // 記録した頃の写真: the year of the first selected track with a date.
    maps_->SetEraYear([this]() -> std::optional<int> {
        for (const auto id : panel_->SelectedIds())
            if (const TrackRow* row = store_->Find(id); row && row->time)
                return row->time->year;
        return std::nullopt;
    });
    connect(maps_, &MapSourcesMenu::Found, this, [this](tiles::SourceList heights) {
        heights_->ShowSources(std::move(heights));
        emit SourcesFound();
    });

    // The 測地系 menu sets two things apart: the datum of the tracks selected now, and the datum
    // tracks loaded from now on are taken in. Neither ever changes the other.
    datumChoices_ = new TrackDatums(bar, store_, loader_, datums_, [this] { return panel_->SelectedIds(); }, newDatumNote_,
                                   RunChoices().tokyoDatum, this);
    connect(datumChoices_, &TrackDatums::Said, this, [this](const QString& text) { statusBar()->showMessage(text, 10000); });

    search_ = new TrackSearchController(this, store_, view_, static_cast<SearchFilterProxy*>(panel_->Proxy()));
    // Folders seen before are listed and drawn from the archive's catalogue, and a file is read
    // whole only when its track is needed; searches of those rows ask the same catalogue.
    UseCatalogue(catalogue::Catalogue::DefaultPath());
    if (RunSearch().Any())
        search_->SetSearch(RunSearch());
}

void TrackMapWindow::BuildViewMenu()
{
    QMenu* show = menuBar()->addMenu(QStringLiteral("表示(&V)"));
    viewMenu_ = show;
    QAction* listShown = panel_->toggleViewAction();
    listShown->setText(QStringLiteral("軌跡一覧(&L)"));
    listShown->setShortcut(QKeySequence(Qt::Key_F9));
    show->addAction(listShown);
    QAction* cleanupShown = cleanup_->toggleViewAction();
    cleanupShown->setText(QStringLiteral("整理(&C)"));
    cleanupShown->setShortcut(QKeySequence(Qt::Key_F8));
    show->addAction(cleanupShown);
    // The prefectures the tracks passed through, coloured by how many; a click filters the list.
    visited_ = new VisitedPrefectures(view_, static_cast<SearchFilterProxy*>(panel_->Proxy()), this);
    visited_->AddTo(show);
    connect(visited_, &VisitedPrefectures::Said, this, [this](const QString& text) { statusBar()->showMessage(text, 10000); });
    connect(view_, &TrackMapView::Clicked, visited_, &VisitedPrefectures::ClickAt);
    QAction* legend = show->addAction(QStringLiteral("凡例(&G)"));
    legend->setCheckable(true);
    legend->setChecked(MapSettings().value(kLegendKey, true).toBool());
    view_->SetLegendShown(legend->isChecked());
    connect(legend, &QAction::toggled, this, [this](bool on) {
        view_->SetLegendShown(on);
        MapSettings().setValue(kLegendKey, on);
    });
    // Off at first: over an archive of overlapping tracks arrows only crowd the overview, and
    // pictures saved before look as they did; a user following one walk turns them on.
    QAction* arrows = show->addAction(QStringLiteral("進行方向(&D)"));
    arrows->setCheckable(true);
    arrows->setChecked(MapSettings().value(kArrowsKey, false).toBool());
    view_->SetArrowsShown(arrows->isChecked());
    connect(arrows, &QAction::toggled, this, [this](bool on) {
        view_->SetArrowsShown(on);
        MapSettings().setValue(kArrowsKey, on);
    });
    show->addSeparator();
    QAction* fit = show->addAction(QStringLiteral("全体を表示(&A)"));
    connect(fit, &QAction::triggered, view_, &TrackMapView::FitAll);
    QAction* fitPicked = show->addAction(QStringLiteral("選んだ軌跡を表示(&S)"));
    connect(fitPicked, &QAction::triggered, this, [this] { FitSelected(); });
    show->addSeparator();
    show->addAction(QStringLiteral("ZELM について(&Z)..."), this, [this] { ShowAbout(this); });
}

void TrackMapWindow::RestoreLayout()
{
    // Never larger than the screen's available area, whatever was remembered or the scale factor.
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QSize available = screen != nullptr ? screen->availableGeometry().size() : QSize(1280, 800);
    const QSettings settings = MapSettings();
    QSize size = settings.value(kSizeKey).toSize();
    if (!size.isValid() || size.isEmpty())
        size = QSize(1200, 700);
    resize(size.boundedTo(available * 0.95));
    restoreState(settings.value(kStateKey).toByteArray());
    // Without heights the profile would only take room from the map, whatever was remembered.
    // The heights are chosen once the sources are found (ShowElevationSources), which hides the
    // profile again should the remembered source be gone.
    if (heights_ != nullptr && MapHeights::Remembered().isEmpty())
        heights_->Profile()->hide();
    // The list never takes more than half the window: the map keeps the rest.
    resizeDocks({panel_}, {std::min(width() * 2 / 5, 560)}, Qt::Horizontal);
}

bool TrackMapWindow::ChooseMap(const QString& id, bool remember) { return maps_->Choose(id, remember); }
const tiles::SourceList& TrackMapWindow::Sources() const { return maps_->Sources(); }
bool TrackMapWindow::SourcesReady() const { return maps_->Ready(); }

geo::Datum TrackMapWindow::DefaultDatum() const { return loader_->DefaultDatum(); }

std::size_t TrackMapWindow::SetSelectedDatum(geo::Datum datum) { return datumChoices_->SetSelected(datum); }

void TrackMapWindow::SetNewTrackDatum(geo::Datum datum, bool remember) { datumChoices_->SetForNewTracks(datum, remember); }

void TrackMapWindow::SetTrackDatum(const std::vector<std::uint64_t>& ids, geo::Datum datum) { datumChoices_->Set(ids, datum); }

void TrackMapWindow::RememberDatums(const std::vector<std::uint64_t>& ids) { datumChoices_->Remember(ids); }

QMenu* TrackMapWindow::DatumMenu() const { return datumChoices_->Menu(); }

std::optional<QString> TrackMapWindow::SavePicture(const QString& path)
{
    const QByteArray bytes =
        view_->Picture(path.endsWith(QLatin1String(".svg"), Qt::CaseInsensitive), QString::fromUtf8(kTitle));
    if (bytes.isEmpty())
        return QStringLiteral("画像を描けませんでした");
    if (Result<void> written = track::ReplaceFile(QFile::encodeName(path).toStdString(),
                                                  std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
        !written)
        return ReasonAbout(path, written.Failure().message);  // the caller names the file
    return std::nullopt;
}

void TrackMapWindow::SetPictureChooser(PictureChooser chooser) { pictureChooser_ = std::move(chooser); }

void TrackMapWindow::SaveChosenPicture()
{
    QString path = pictureChooser_();
    if (path.isEmpty())
        return;
    if (QFileInfo(path).suffix().isEmpty())
        path = WithSuffix(path, QStringLiteral("png"));
    if (const std::optional<QString> error = SavePicture(path))
        ShowFailure(QStringLiteral("画像として保存"), QStringLiteral("%1 に保存できません: %2").arg(path, *error));
    else
        statusBar()->showMessage(QStringLiteral("%1 に保存しました").arg(path), 5000);
}

void TrackMapWindow::ShowFailure(const QString& title, const QString& text)
{
    statusBar()->showMessage(text, 15000);
    // A message box tells what failed where the user looks; under a test with no one to answer
    // it, the status bar alone.
    if (isVisible() && qEnvironmentVariableIsEmpty("ZELM_NO_MESSAGE_BOXES")) {
        auto* box = new QMessageBox(QMessageBox::Warning, title, text, QMessageBox::Ok, this);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
    }
}


void TrackMapWindow::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    if (isVisible())
        MapSettings().setValue(kSizeKey, size());
    // A docked list never takes more than half of a narrowed window: the map keeps the rest.
    if (!panel_->isFloating() && panel_->isVisible() && panel_->width() > width() / 2)
        resizeDocks({panel_}, {width() * 2 / 5}, Qt::Horizontal);
}

void TrackMapWindow::closeEvent(QCloseEvent* event)
{
    MapSettings().setValue(kStateKey, saveState());
    QMainWindow::closeEvent(event);
}

void TrackMapWindow::UseCatalogue(const std::string& path)
{
    loader_->SetCatalogue(path);
    search_->SetCatalogue(path);
}

void TrackMapWindow::SetExportChooser(ExportChooser chooser) { exportChooser_ = std::move(chooser); }

std::vector<ExportItem> TrackMapWindow::TracksToExport() const
{
    std::vector<ExportItem> tracks;
    std::vector<std::uint64_t> ids;
    QModelIndexList selected = panel_->List()->selectionModel()->selectedRows();
    std::sort(selected.begin(), selected.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    const bool picked = !selected.isEmpty();
    if (picked) {
        for (const QModelIndex& index : selected)
            ids.push_back(index.data(TrackListModel::kIdRole).toULongLong());
    } else {
        ids = panel_->ListedIds();
    }
    for (const std::uint64_t id : ids) {
        const TrackRow* row = store_->Find(id);
        if (row != nullptr && row->onMap && (picked || row->shown))
            tracks.push_back({row->track, row->datum, row->Summary(), HeightsToWrite(id)});
    }
    return tracks;
}

std::shared_ptr<const std::vector<double>> TrackMapWindow::HeightsToWrite(std::uint64_t id) const
{
    return heights_->ToWrite(id);
}

// A web page offers the tile servers of the 地図 menu, the map shown first.
ExportBaseMaps TrackMapWindow::BaseMapsFor(const ExportChoice& choice) const
{
    if (choice.format == nullptr || choice.format->name != "html")
        return nullptr;
    auto maps = std::make_shared<formats::WebBaseMaps>(tiles::WebBaseMapsOf(maps_->Sources(), maps_->Chosen(), nullptr));
    // The offline map's land under them, as zelm-list's page has it (once the map is read).
    if (const std::shared_ptr<const map::OfflineMap> offline = OfflineMapStore::Get())
        maps->outline = map::PageOutline(*offline);
    return maps;
}

QString TrackMapWindow::Export(const ExportChoice& choice)
{
    return saver_->Export(TracksToExport(), choice, BaseMapsFor(choice));
}

void TrackMapWindow::ExportInBackground(const ExportChoice& choice)
{
    saver_->ExportInBackground(TracksToExport(), choice, BaseMapsFor(choice));
}

void TrackMapWindow::SetFilesChooser(PathsChooser chooser) { filesChooser_ = std::move(chooser); }
void TrackMapWindow::SetFolderChooser(PathsChooser chooser) { folderChooser_ = std::move(chooser); }

void TrackMapWindow::AddTrack(const track::Track& track)
{
    // A file listed again is the row it is, selected.
    if (const auto [id, already] = loader_->AddListed(track); already)
        panel_->SelectId(id);
}

void TrackMapWindow::OpenOriginals(const std::vector<std::uint64_t>& ids)
{
    saver_->FindOriginals(ids, [this](std::vector<std::string> paths) { OpenPaths(std::move(paths)); });
}

void TrackMapWindow::showEvent(QShowEvent* event) { QMainWindow::showEvent(event); }

void TrackMapWindow::OpenPaths(std::vector<std::string> paths) { loader_->Open(std::move(paths)); }

bool TrackMapWindow::Loading() const { return loader_->Loading(); }

void TrackMapWindow::CancelLoading() { loader_->Cancel(); }

void TrackMapWindow::RemoveSelected()
{
    const std::vector<std::uint64_t> ids = panel_->SelectedIds();
    if (ids.empty())
        return;
    undo_->push(new RemoveTracksCommand(store_, ids));
    statusBar()->showMessage(QStringLiteral("%1 本を一覧から削除しました（Ctrl+Z で元に戻せます）").arg(ids.size()), 5000);
}

void TrackMapWindow::FitSelected()
{
    const std::vector<std::uint64_t> ids = panel_->SelectedIds();
    if (!ids.empty())
        view_->FitTracks(ids);
}

void TrackMapWindow::SelectTrackAt(QPointF at)
{
    const std::optional<TrackHit> hit = FindTrackHit(*store_, view_->Scene(), at);
    panel_->SelectId(hit ? hit->id : 0);
}

void TrackMapWindow::MarkListedPoint(int mainIndex, std::uint32_t record)
{
    const TrackRow* row = mainIndex < 0 ? nullptr : store_->FindListing(mainIndex);
    if (row == nullptr || !row->geometry.IsPlace(record)) {
        view_->SetMarker(std::nullopt);
        return;
    }
    // Where the map draws the point: after the track's datum.
    view_->SetMarker((*row->geometry.places)[record]);
}

void TrackMapWindow::ShowAndRaise()
{
    if (isMinimized())
        setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

void TrackMapWindow::dragEnterEvent(QDragEnterEvent* event)
{
    if (!DroppedPaths(event->mimeData()).empty()) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void TrackMapWindow::dropEvent(QDropEvent* event)
{
    std::vector<std::string> paths = DroppedPaths(event->mimeData());
    if (paths.empty())
        return event->ignore();
    event->setDropAction(Qt::CopyAction);
    event->accept();
    loader_->Open(std::move(paths));
}

void TrackMapWindow::ShowOutcome(const QString& title, const QString& text, bool failed)
{
    if (failed)
        ShowFailure(title, text);
    else
        statusBar()->showMessage(text, 8000);
}

bool TrackMapWindow::HasUnsavedEdits() const { return saver_->Unsaved(); }

bool TrackMapWindow::ConfirmDiscardEdits() { return saver_->ConfirmDiscard(this); }

void TrackMapWindow::UpdateEditedMark() { setWindowModified(HasUnsavedEdits()); }

void TrackMapWindow::SaveEdited(std::vector<std::uint64_t> ids) { saver_->Save(std::move(ids)); }

void TrackMapWindow::SaveTrackAs(std::uint64_t id, const QString& path) { saver_->SaveAs(id, path); }

void TrackMapWindow::SetConflictChooser(ConflictChooser chooser) { saver_->SetConflictChooser(std::move(chooser)); }

}  // namespace zelm::ui
