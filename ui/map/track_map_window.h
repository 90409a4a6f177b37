// The track map window (軌跡図): the map of every track loaded, with the track list as a panel.
// It puts the parts together — the store, the loader, the list panel, the view and its menus —
// and keeps none of their data itself.
#pragma once

#include <QElapsedTimer>
#include <QMainWindow>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "geo/datum.h"
#include "map/map_track.h"
#include "tiles/map_source.h"
#include "ui/map/map_dialogs.h"
#include "ui/map/map_tool.h"
#include "track/track.h"
#include "ui/tracks/track_search.h"
#include "ui/tracks/track_export.h"

class QLabel;
class QLineEdit;
class QProgressBar;
class QSortFilterProxyModel;
class QTableView;
class QToolButton;
class QUndoStack;

namespace zelm::catalogue {
class DatumMemory;
}

namespace zelm::ui {

class CleanupPanel;
class TrackEditor;
class ElevationProfilePanel;
class MapHeights;
class TrackHeights;
class TrackListModel;
class TrackListPanel;
class TrackLoader;
class TrackMapView;
class TrackSearchController;
class TrackStore;

// Choices of the command line that hold for this run only (`zelm --map=ID --datum=...`): they
// win over the remembered ones and are not remembered themselves.
struct MapRunChoices {
    std::optional<QString> map;      // a source's id
    std::optional<bool> tokyoDatum;  // true: tracks loaded are in the Tokyo datum
};

// A separate top-level window showing the tracks' paths. It never keeps the program running and
// never stays on top of the main window: closing it only hides it, and the tracks stay.
class TrackMapWindow : public QMainWindow {
    Q_OBJECT
public:
    // The window's title.
    static constexpr const char* kTitle = "軌跡図";

    // Asks the user for paths (files or a folder); none when cancelled.
    using PathsChooser = std::function<std::vector<std::string>()>;
    // Asks the user for a file to save a picture to; empty when cancelled.
    using PictureChooser = std::function<QString()>;

    // An empty map window, not shown yet; parent only owns it (it is still a window of its own).
    explicit TrackMapWindow(QWidget* parent = nullptr);
    ~TrackMapWindow() override;

    // Adds a track read by the main window as the newest: a listed one to the map and the list,
    // one that could not be read to the list with its reason. Its datum and length are worked
    // out on the store's threads.
    void AddTrack(const track::Track& track);

    // Loads files and every track file under folders off the GUI thread; rows appear as files
    // are read. Paths given while a load runs are loaded after it.
    void OpenPaths(std::vector<std::string> paths);
    // Asks for a folder (ファイル → フォルダを開く) and opens its track files.
    void ChooseAndOpenFolder() { OpenPaths(folderChooser_()); }
    // Whether a load is running or waiting.
    bool Loading() const;
    // Stops the running load; what was read stays.
    void CancelLoading();

    // Marks record `record` (0-based) of the main window's `mainIndex`-th listed track on the
    // map, where the map draws it; a negative index clears the mark.
    void MarkListedPoint(int mainIndex, std::uint32_t record);

    // Shows the window, or brings it to the front when it is already shown.
    void ShowAndRaise();

    // Replace the dialogs, so that tests can answer them.
    void SetFilesChooser(PathsChooser chooser);
    void SetFolderChooser(PathsChooser chooser);
    void SetPictureChooser(PictureChooser chooser);

    // What the export dialog asks (map_dialogs.h).
    using ExportChoice = ui::ExportChoice;
    using ExportChooser = std::function<std::optional<ExportChoice>()>;
    void SetExportChooser(ExportChooser chooser);

    // Writes the selected tracks, or every shown one when none is selected, as chosen, here and
    // now; returns what the status bar says of it.
    QString Export(const ExportChoice& choice);
    // The same on the store's threads, as the menu does: ExportFinished tells the outcome, and a
    // failure is shown in a message box.
    void ExportInBackground(const ExportChoice& choice);

    // The tracks an export writes now: the selected ones in the list's order, or every shown one.
    std::vector<ExportItem> TracksToExport() const;
    // The heights of a track to write with it: those of the height source chosen, if known.
    std::shared_ptr<const std::vector<double>> HeightsToWrite(std::uint64_t id) const;

    // The parts, for tests.
    TrackStore* Store() const { return store_; }
    TrackLoader* Loader() const { return loader_; }
    TrackMapView* View() const { return view_; }
    TrackListModel* Model() const { return model_; }
    TrackHeights* Heights() const;
    ElevationProfilePanel* Profile() const;
    class TrackInfoPanel* Info() const;
    TrackListPanel* ListPanel() const { return panel_; }
    QSortFilterProxyModel* Proxy() const;
    QTableView* List() const;
    QLineEdit* Filter() const;
    QLabel* Totals() const;
    // The search (検索 menu, the chip on the map).
    TrackSearchController* Search() const { return search_; }
    QLabel* TileStatus() const { return tileStatus_; }
    QUndoStack* Undo() const { return undo_; }
    class TrackSaver* Saver() const { return saver_; }
    TrackEditor* Editor() const { return editor_; }
    CleanupPanel* Cleanup() const { return cleanup_; }
    QLabel* ToolStatus() const { return toolStatus_; }
    // ファイル → 印刷… and PDF として書き出し….
    class MapPrinting* Printing() const { return printing_; }

    // Makes a mouse tool the active one, as the ツール menu does.
    void ChooseTool(std::string_view name);

    // Writes the edited tracks among these (every edited one when none is given) back to their
    // files as track files, on the store's threads; SaveFinished tells the outcome. The first save
    // over a file keeps the original beside it (NAME.orig.trc, or NAME.orig-2.trc and so on when
    // that name is taken). A file that is no longer what was read is not written: the user is asked.
    void SaveEdited(std::vector<std::uint64_t> ids = {});
    // Writes one track to `path`: a track file when it ends in .trc (the row then stands for that
    // file), else the export format of its suffix. On the store's threads; SaveFinished tells.
    void SaveTrackAs(std::uint64_t id, const QString& path);
    // What becomes of a track whose file another program changed (or removed) since it was read.
    using SaveConflictChoice = ui::SaveConflictChoice;
    using ConflictChooser = std::function<SaveConflictChoice(const QString& file, const QString& why)>;
    // Replaces the question asked then (上書き / 別名で保存 / 中止), so that tests can answer it.
    void SetConflictChooser(ConflictChooser chooser);
    // Replaces the 名前を付けて保存 dialog, so that tests can answer it; empty: cancelled.
    void SetSaveAsChooser(PictureChooser chooser) { saveAsChooser_ = std::move(chooser); }
    // Opens, as tracks of their own, the originals saves kept of these tracks' files (this run's
    // saves, or earlier ones the record of kept originals knows).
    void OpenOriginals(const std::vector<std::uint64_t>& ids);
    // Whether any track has edits not saved.
    bool HasUnsavedEdits() const;
    // Asks whether edits not saved may be lost (closing the program); true when there are none or
    // the user says so. Saving from the question saves first.
    bool ConfirmDiscardEdits();

    // The text the pointer's point shows in the status bar at `at` on the map; empty when no
    // point is near. Also marks that point.
    QString InspectAt(QPointF at);
    // The position under `at` on the map, in the listing's notation and in decimal degrees (the
    // status bar's right end); empty while the map has no place.
    QString PlaceText(QPointF at) const;
    // Whether a row's track is left off the map: unchecked, searched out or filtered out.
    bool Hidden(const TrackRow& row) const;
    QLabel* PointerPlace() const;
    // What the status bar says of the track point under the pointer (or the profile's).
    QLabel* PointInfo() const;
    void ShowPointInfo(const QString& text);
    // The archive's catalogue folders are listed through (Catalogue::DefaultPath() unless set;
    // empty: every file is read whole).
    void UseCatalogue(const std::string& path);

    // Sets the command line's choices for every map window made after this call.
    static void SetRunChoices(const MapRunChoices& choices);
    // The search the map windows of this run open with (zelm --near=...).
    static void SetRunSearch(const TrackSearch& search);

    // The base-map sources offered in the 地図 menu, "none" first. The maps and elevation folders
    // are read on a worker once the window is made (an MBTiles file a writer holds is waited for,
    // up to kMbTilesBusyMs, there); until SourcesFound only "none" is known and the menus say that
    // their sources are being looked for.
    const tiles::SourceList& Sources() const;
    bool SourcesReady() const;

    // Chooses a base map by id (as the 地図 menu does); false when there is no such source (or
    // the sources are not found yet).
    bool ChooseMap(const QString& id, bool remember = true);
    // The 地図 menu (its first-start question and 記録した頃の写真), for tests.
    class MapSourcesMenu* MapsMenu() const { return maps_; }
    // 表示 → 訪れた都道府県, for tests.
    class VisitedPrefectures* Visited() const { return visited_; }

    // Sets the datum of the tracks selected in the list, as the 測地系 menu's first items do, and
    // remembers it for their files' contents; nothing else, and never tracks loaded later. The
    // tracks are converted on the store's threads; the view stays where it is. Returns how many
    // tracks were set (none when none is selected).
    std::size_t SetSelectedDatum(geo::Datum datum);
    // Sets the datum of these tracks only, and remembers it for their files' contents.
    void SetTrackDatum(const std::vector<std::uint64_t>& ids, geo::Datum datum);
    // The datum of tracks loaded from now on whose content has none remembered: a setting of its
    // own (測地系 → 新しく読み込む軌跡), WGS84 unless chosen there or by `--datum` for the run. It
    // converts no track already listed. Remembered in zelm.conf unless `remember` is false.
    void SetNewTrackDatum(geo::Datum datum, bool remember = true);
    // The datum tracks loaded from now on take, unless their content has one remembered.
    geo::Datum DefaultDatum() const;
    // The 測地系 menu, for tests and pictures.
    class QMenu* DatumMenu() const;

    // Removes the selected tracks (Delete); Ctrl+Z brings them back.
    void RemoveSelected();

    // Saves the picture as it shows now: PNG, or SVG when `path` ends in .svg. The system's
    // reason when it could not be written.
    std::optional<QString> SavePicture(const QString& path);

    // The tracks the legend lists now, first first.
    std::vector<std::uint64_t> LegendTracks() const;

signals:
    // A load has ended (finished or cancelled) and none is waiting.
    void LoadingFinished();
    // An export run by ExportInBackground ended: what the status bar says, and whether it failed.
    void ExportFinished(const QString& text, bool failed);
    // A save run by SaveEdited ended: what the status bar says, and whether any file failed.
    void SaveFinished(const QString& text, bool failed);
    // The base-map and elevation sources have been found and are in their menus, the remembered
    // (or this run's) choices made.
    void SourcesFound();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // A web page's base maps when the choice writes one: the 地図 menu's tile servers.
    ExportBaseMaps BaseMapsFor(const ExportChoice& choice) const;
    void BuildFileMenu();
    void BuildMapMenus();
    void BuildViewMenu();
    void UpdateEditedMark();
    void ShowOutcome(const QString& title, const QString& text, bool failed);
    void RestoreLayout();
    void ConnectStore();
    void FitSelected();
    void SelectTrackAt(QPointF at);
    void SaveChosenPicture();
    void ShowFailure(const QString& title, const QString& text);
    void RememberDatums(const std::vector<std::uint64_t>& ids);
    // Where the pointer inspects a track whose records are being read.

    TrackStore* store_;
    std::shared_ptr<catalogue::DatumMemory> datums_;
    TrackLoader* loader_;
    TrackListModel* model_;
    TrackListPanel* panel_;
    TrackSearchController* search_ = nullptr;
    TrackMapView* view_;
    QLabel* tileStatus_;
    QUndoStack* undo_;
    TrackEditor* editor_;
    QLabel* toolStatus_;
    CleanupPanel* cleanup_;
    class MapEditMenu* editMenu_ = nullptr;  // 編集
    class MapToolMenu* tools_ = nullptr;     // ツール
    class QMenu* viewMenu_ = nullptr;
    class TrackSaver* saver_ = nullptr;  // saves, and where they stand
    class MapPrinting* printing_ = nullptr;

    PathsChooser filesChooser_, folderChooser_;
    PictureChooser pictureChooser_;
    PictureChooser saveAsChooser_;
    ExportChooser exportChooser_;
    std::unique_ptr<MapDialogs> dialogs_;  // the dialogs, and the folder they start in

    // The base map's sources and the menus that choose them and the datum.
    class MapSourcesMenu* maps_ = nullptr;  // the 地図 menu and the sources found
    class VisitedPrefectures* visited_ = nullptr;  // 表示 → 訪れた都道府県
    QLabel* newDatumNote_ = nullptr;  // in the status bar while tracks loaded are not taken as WGS84
    class TrackDatums* datumChoices_ = nullptr;  // the 測地系 menu and what it sets
    MapHeights* heights_ = nullptr;
    class MapTracks* tracks_ = nullptr;  // the map in step with the store and the list
    class PointerStatus* pointer_ = nullptr;  // the pointer's position and point in the status bar  // the 標高 menu, the profile and the information panel
};

}  // namespace zelm::ui
