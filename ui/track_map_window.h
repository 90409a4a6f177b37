// The track map window (軌跡図): the track list beside the map of every track loaded.
#pragma once

#include <QFutureWatcher>
#include <QMainWindow>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <set>
#include <unordered_map>
#include <vector>

#include "tiles/map_source.h"

#include "map/map_track.h"
#include "track/track.h"
#include "ui/track_export.h"

class QLabel;
class QLineEdit;
class QProgressBar;
class QSortFilterProxyModel;
class QSplitter;
class QTableView;
class QTimer;
class QToolButton;

namespace zelm::ui {

class TrackListModel;
class TrackMapView;

// Choices of the command line that hold for this run only (`zelm --map=ID --datum=...`): they
// win over the remembered ones and are not remembered themselves.
struct MapRunChoices {
    std::optional<QString> map;      // a source's id
    std::optional<bool> tokyoDatum;  // true: the tracks are in the Tokyo datum
};

// A file read off the GUI thread: the track and, when it was read as one, what the map draws.
struct LoadedFile {
    std::shared_ptr<const track::Track> track;
    std::optional<map::MapTrack> mapTrack;  // measured
};

// Reads one file for the map window (any thread).
LoadedFile LoadFileForMap(const std::string& path);

// The track files under the given paths, in order: a folder gives every file under it, at any
// depth, whose first 8 bytes are a track file's signature, in the order of their names; a file
// is taken as it is (whatever it holds, so that a failure is reported).
std::vector<std::string> TrackFilesUnder(const std::vector<std::string>& paths);

// A separate top-level window showing the tracks' paths. It never keeps the program running and
// never stays on top of the main window: closing it only hides it, and the tracks stay.
class TrackMapWindow : public QMainWindow {
    Q_OBJECT
public:
    // The window's title.
    static constexpr const char* kTitle = "軌跡図";

    // Asks the user for paths (files or a folder); none when cancelled.
    using PathsChooser = std::function<std::vector<std::string>()>;

    // An empty map window, not shown yet; parent only owns it (it is still a window of its own).
    explicit TrackMapWindow(QWidget* parent = nullptr);
    ~TrackMapWindow() override;

    // Adds a track read by the main window as the newest: a listed one to the map and the list,
    // one that could not be read to the list with its reason. Its length is measured when the
    // window is first shown, so that loading never waits for PROJ.
    void AddTrack(const track::Track& track);

    // Loads files and every track file under folders, in parallel off the GUI thread; rows appear
    // as files are read. Paths given while a load runs are loaded after it.
    void OpenPaths(std::vector<std::string> paths);

    // Whether a load is running or waiting.
    bool Loading() const;

    // Stops the running load; what was read stays.
    void CancelLoading();

    // Marks record `record` (0-based) of the track of the main window's `mainIndex`-th listed
    // track on the map; a negative index clears the mark.
    void MarkListedPoint(int mainIndex, std::uint32_t record);

    // Shows the window, or brings it to the front when it is already shown.
    void ShowAndRaise();

    // Replaces the dialogs that choose files and a folder, so that tests can answer them.
    void SetFilesChooser(PathsChooser chooser);
    void SetFolderChooser(PathsChooser chooser);

    // What the export dialog asks: the format, one file per track or one for all, and where.
    struct ExportChoice {
        ExportFormat format = ExportFormat::Gpx;
        bool perTrack = false;
        QString path;  // the file, or the folder for one file per track
    };
    using ExportChooser = std::function<std::optional<ExportChoice>()>;

    // Replaces the export dialogs, so that tests can answer them.
    void SetExportChooser(ExportChooser chooser);

    // Writes the selected tracks, or every shown one when none is selected, as chosen; returns
    // what the status bar says of it.
    QString Export(const ExportChoice& choice);

    // The tracks an export writes now: the selected ones in the list's order, or every shown one.
    std::vector<const track::Track*> TracksToExport() const;

    // The parts, for tests.
    TrackMapView* View() const { return view_; }
    TrackListModel* Model() const { return model_; }
    QSortFilterProxyModel* Proxy() const { return proxy_; }
    QTableView* List() const { return list_; }
    QLineEdit* Filter() const { return filter_; }
    QLabel* Totals() const { return totals_; }
    QSplitter* Splitter() const { return splitter_; }

    // The text the pointer's point shows in the status bar at `at` on the map; empty when no
    // point is near. Also marks that point.
    QString InspectAt(QPointF at);

    // Sets the command line's choices for every map window made after this call.
    static void SetRunChoices(const MapRunChoices& choices);

    // The base-map sources offered in the 地図 menu, "none" first.
    const tiles::SourceList& Sources() const { return sources_; }

    // Chooses a base map by id (as the 地図 menu does); false when there is no such source.
    bool ChooseMap(const QString& id, bool remember = true);

    // Chooses the tracks' datum (as the 測地系 menu does); false when PROJ cannot convert.
    bool ChooseDatum(bool tokyo, bool remember = true);

    // Saves the picture as it shows now: PNG, or SVG when `path` ends in .svg. False when it
    // could not be written.
    bool SavePicture(const QString& path);

signals:
    // A load has ended (finished or cancelled) and none is waiting.
    void LoadingFinished();

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

    void resizeEvent(QResizeEvent* event) override;

private:
    // The 地図, 測地系 and picture menus of the window, and the choices remembered from last time.
    void BuildMapMenus();
    void SaveChosenPicture();

    void BuildMenus();
    void AddLoaded(LoadedFile loaded, bool measured);
    void StartNextLoad();
    void TakeReadFiles(bool all);
    void ApplySelection();
    void UpdateTotals();
    void RemoveSelected();
    void FitSelected();
    void SelectTrackAt(QPointF at);
    void MeasurePending();
    std::vector<std::uint64_t> SelectedIds() const;
    std::optional<std::size_t> MapIndexOf(std::uint64_t id) const;

    TrackMapView* view_;
    TrackListModel* model_;
    QSortFilterProxyModel* proxy_;
    QTableView* list_;
    QLineEdit* filter_;
    QLabel* totals_;
    QSplitter* splitter_;
    QProgressBar* progress_;
    QToolButton* cancel_;
    QTimer* flush_;  // takes the files read so far into the list and the map

    std::optional<ExportChoice> AskExport();

    PathsChooser filesChooser_, folderChooser_;
    ExportChooser exportChooser_;
    std::vector<std::uint64_t> mapIds_;     // the row id of each track on the map, in map order
    std::vector<std::uint64_t> mainIds_;    // the row id of each track the main window listed
    std::vector<std::uint64_t> picked_;     // the ids picked out on the map now
    std::unordered_map<std::uint64_t, std::vector<double>> along_;  // metres along, by row id

    // Loading: paths waiting, the folder scan, then the reads.
    std::vector<std::vector<std::string>> waiting_;
    QFutureWatcher<std::vector<std::string>> scan_;
    QFutureWatcher<LoadedFile> reads_;
    std::set<int> ready_;  // results read and not yet taken
    int loaded_ = 0;
    bool cancelled_ = false;
    bool busy_ = false;  // from the start of a load until none is waiting

    // The base map's sources and the menus that choose them and the datum.
    tiles::SourceList sources_;
    class QActionGroup* mapGroup_ = nullptr;
    class QActionGroup* datumGroup_ = nullptr;
};

}  // namespace zelm::ui
