/*
 * Pairs a sortable, filterable list of tracks with a TrackMapView, and reads track files in the
 * background for both. OpenPaths queues lists of paths. StartNextLoad takes one list, expands its
 * folders on a worker thread with TrackFilesUnder, then reads every file concurrently with
 * LoadFileForMap. Results arrive in any order; TakeReadFiles, driven by the flush_ timer, adds
 * them in the order found and in batches. mapIds_ holds, for each track index of the view, the
 * list model's row id, and selection, removal, clicks and hover inspection all translate through
 * it. The chosen base map, datum and window size are kept in QSettings.
 */
#include "ui/track_map_window.h"

#include <QAction>
#include <QActionGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFormLayout>
#include <QGuiApplication>
#include <QHeaderView>
#include <QImage>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPainter>
#include <QProgressBar>
#include <QSaveFile>
#include <QScreen>
#include <QSettings>
#include <QShortcut>
#include <QSortFilterProxyModel>
#include <QSplitter>
#include <QStatusBar>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <utility>

#include "geo/track_shape.h"
#include "map/map_track.h"
#include "track/file_name.h"
#include "ui/main/tform1.h"
#include "ui/track_list_model.h"
#include "ui/track_map_view.h"
#include "ui/track_points.h"

namespace zelm::ui {
namespace {

// A function-local static, made on first use, so SetRunChoices can fill it before a window is
// built and BuildMapMenus reads it during construction.
MapRunChoices& RunChoices()
{
    static MapRunChoices choices;
    return choices;
}

// ~/.config/zelm/zelm.conf ($XDG_CONFIG_HOME/zelm/zelm.conf).
QSettings Settings() { return QSettings(QStringLiteral("zelm"), QStringLiteral("zelm")); }

// Settings keys: the chosen map source id, the datum ("tokyo" or "wgs84") and the window size.
constexpr char kMapKey[] = "map/source";
constexpr char kDatumKey[] = "map/datum";
constexpr char kSizeKey[] = "map/size";

// How near the pointer must come to a point, in pixels, for it to be shown or clicked.
constexpr double kNearPixels = 10;

// How long files read wait to be taken into the list and the map together, in milliseconds.
constexpr int kBatchMs = 250;

// Whether the file at path starts with a track file's signature.
bool HasTrackSignature(const std::filesystem::path& path)
{
    // A file shorter than eight bytes, or one that cannot be opened, fails the read and counts as
    // no track file. The string_view is given its length, so the buffer needs no terminator.
    std::ifstream in(path, std::ios::binary);
    char signature[8];
    return in.read(signature, sizeof signature) && std::string_view(signature, sizeof signature) == "TRAC1.00";
}

// Metres to kilometres with three decimals: 12345 gives "12.345".
QString Km(double metres) { return QString::number(metres / 1000, 'f', 3); }

}  // namespace

// Only windows whose BuildMapMenus runs after this call, that is, ones built later, see the new
// choices.
void TrackMapWindow::SetRunChoices(const MapRunChoices& choices) { RunChoices() = choices; }

// Runs on the thread pool through QtConcurrent::mapped and touches nothing but its argument. A
// track that is not Listed still returns its Track, so it gets a list row, but no mapTrack, so it
// gets no place on the map. Unlike AddTrack this passes true, and AddLoaded then takes the length
// from the stats when they say it was measured.
LoadedFile LoadFileForMap(const std::string& path)
{
    LoadedFile loaded;
    auto track = std::make_shared<track::Track>(track::ReadTrack(path));
    if (track->Listed())
        loaded.mapTrack = map::MakeMapTrack(*track, nullptr, true);
    loaded.track = std::move(track);
    return loaded;
}

// A path that is not a directory, including a missing one (is_directory then reports false), is
// passed through unchecked and in the given order. A directory is walked recursively, skipping
// folders it may not enter, and contributes only regular files with the signature, sorted so the
// order is the same on every run. For example, {"a.trc", "dir"} gives a.trc followed by the sorted
// track files found under dir.
std::vector<std::string> TrackFilesUnder(const std::vector<std::string>& paths)
{
    namespace fs = std::filesystem;
    std::vector<std::string> files;
    for (const std::string& given : paths) {
        std::error_code error;
        if (!fs::is_directory(fs::path(given), error)) {
            files.push_back(given);
            continue;
        }
        std::vector<std::string> found;
        fs::recursive_directory_iterator it(fs::path(given), fs::directory_options::skip_permission_denied, error);
        // increment(error) rather than ++, so an entry that fails ends this directory's walk with
        // what was already found instead of throwing.
        for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
            // A per-entry error only makes is_regular_file report false; that entry is skipped and
            // the walk goes on.
            std::error_code e;
            if (it->is_regular_file(e) && HasTrackSignature(it->path()))
                found.push_back(it->path().native());
        }
        std::sort(found.begin(), found.end());
        files.insert(files.end(), found.begin(), found.end());
    }
    return files;
}

TrackMapWindow::TrackMapWindow(QWidget* parent)
    : QMainWindow(nullptr, Qt::Window),
      view_(new TrackMapView(this)),
      model_(new TrackListModel(this)),
      proxy_(new QSortFilterProxyModel(this)),
      list_(new QTableView(this)),
      filter_(new QLineEdit(this)),
      totals_(new QLabel(this)),
      splitter_(new QSplitter(Qt::Horizontal, this)),
      progress_(new QProgressBar(this)),
      cancel_(new QToolButton(this)),
      flush_(new QTimer(this))
{
    // Not Qt's child of the main window: a child window would be kept above it by the window
    // manager. The parent still decides how long the map lives.
    if (parent != nullptr)
        connect(parent, &QObject::destroyed, this, [this] { delete this; });
    setWindowTitle(QString::fromUtf8(kTitle));
    // Closing the map only hides it; the main window alone decides when the program ends.
    setAttribute(Qt::WA_QuitOnClose, false);
    setAcceptDrops(true);

    // Sorting uses the model's own sort role rather than the displayed text, and the filter
    // matches case-insensitively against every column.
    proxy_->setSourceModel(model_);
    proxy_->setSortRole(TrackListModel::kSortRole);
    proxy_->setFilterCaseSensitivity(Qt::CaseInsensitive);
    proxy_->setFilterKeyColumn(-1);  // any column
    proxy_->setSortLocaleAware(true);

    list_->setModel(proxy_);
    list_->setSortingEnabled(true);
    // Rows start sorted by time, oldest first.
    list_->sortByColumn(TrackListModel::Time, Qt::AscendingOrder);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->verticalHeader()->hide();
    // Row height follows the font, with 6 pixels of room.
    list_->verticalHeader()->setDefaultSectionSize(list_->fontMetrics().height() + 6);
    list_->horizontalHeader()->setStretchLastSection(true);
    list_->setWordWrap(false);
    list_->setAlternatingRowColors(true);
    list_->setColumnWidth(TrackListModel::Shown, 52);
    list_->setColumnWidth(TrackListModel::Name, 150);
    list_->setColumnWidth(TrackListModel::Time, 150);
    list_->setColumnWidth(TrackListModel::Points, 110);
    list_->setColumnWidth(TrackListModel::Length, 70);
    list_->setColumnWidth(TrackListModel::File, 160);

    filter_->setPlaceholderText(QStringLiteral("絞り込み（名称・日時・ファイル）"));
    filter_->setClearButtonEnabled(true);
    totals_->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* side = new QWidget(this);
    auto* sideLayout = new QVBoxLayout(side);
    sideLayout->setContentsMargins(4, 4, 0, 4);
    sideLayout->addWidget(filter_);
    sideLayout->addWidget(list_, 1);
    sideLayout->addWidget(totals_);
    splitter_->addWidget(side);
    splitter_->addWidget(view_);
    splitter_->setStretchFactor(0, 0);
    splitter_->setStretchFactor(1, 1);
    splitter_->setCollapsible(1, false);
    // The list starts 560 pixels wide; resizeEvent later narrows it when the window is small.
    splitter_->setSizes({560, view_->sizeHint().width()});
    setCentralWidget(splitter_);

    progress_->setMaximumWidth(200);
    progress_->setTextVisible(true);
    progress_->setFormat(QStringLiteral("%v / %m"));
    cancel_->setText(QStringLiteral("中止"));
    statusBar()->addPermanentWidget(progress_);
    statusBar()->addPermanentWidget(cancel_);
    progress_->hide();
    cancel_->hide();

    BuildMenus();

    // The filter text is matched as a plain substring, not as a pattern.
    connect(filter_, &QLineEdit::textChanged, proxy_, &QSortFilterProxyModel::setFilterFixedString);
    // A new selection changes how the tracks are drawn on the map and which rows the totals count.
    connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { ApplySelection(); });
    // The totals follow the rows the filter lets through, so adding or removing rows, filtering
    // and sorting all refresh them.
    connect(proxy_, &QAbstractItemModel::rowsInserted, this, [this] { UpdateTotals(); });
    connect(proxy_, &QAbstractItemModel::rowsRemoved, this, [this] { UpdateTotals(); });
    connect(proxy_, &QAbstractItemModel::layoutChanged, this, [this] { UpdateTotals(); });
    connect(list_, &QAbstractItemView::doubleClicked, this, [this] { FitSelected(); });
    // Toggling a row's check box hides or shows its track through ApplySelection.
    connect(model_, &TrackListModel::ShownChanged, this, [this](std::uint64_t, bool) { ApplySelection(); });
    // Lets eventFilter catch the Delete key in the list.
    list_->installEventFilter(this);
    connect(cancel_, &QToolButton::clicked, this, [this] { CancelLoading(); });

    // Without mouse tracking the view would emit PointerMoved only while a button is held.
    view_->setMouseTracking(true);
    connect(view_, &TrackMapView::Clicked, this, [this](QPointF at) { SelectTrackAt(at); });
    // Hovering near a point shows its details in the status bar; away from every point, the bar is
    // cleared.
    connect(view_, &TrackMapView::PointerMoved, this, [this](QPointF at) {
        const QString text = InspectAt(at);
        if (text.isEmpty())
            statusBar()->clearMessage();
        else
            statusBar()->showMessage(text);
    });
    connect(view_, &TrackMapView::PointerLeft, this, [this] {
        view_->SetMarker(std::nullopt);
        statusBar()->clearMessage();
    });

    // Once the folders are searched: after a cancel the reading is skipped, and StartNextLoad,
    // with the queue that CancelLoading emptied, ends loading. Otherwise the progress bar counts
    // files, the batch state is reset, and every file is read concurrently.
    connect(&scan_, &QFutureWatcher<std::vector<std::string>>::finished, this, [this] {
        if (cancelled_ || scan_.isCanceled()) {
            StartNextLoad();
            return;
        }
        const std::vector<std::string> files = scan_.result();
        progress_->setRange(0, static_cast<int>(files.size()));
        progress_->setValue(0);
        loaded_ = 0;
        ready_.clear();
        reads_.setFuture(QtConcurrent::mapped(files, LoadFileForMap));
    });
    // Files read are taken in batches: a row and a track each, and one drawing of the map per
    // batch rather than per file, which with hundreds of files would draw them all hundreds of
    // times.
    flush_->setSingleShot(true);
    flush_->setInterval(kBatchMs);
    connect(flush_, &QTimer::timeout, this, [this] { TakeReadFiles(false); });
    // index is the file's position in the found list; ready_ is an ordered set, so TakeReadFiles
    // can find the next file in order. The timer is started only when idle, not restarted, so a
    // batch is taken at most kBatchMs after its first result.
    connect(&reads_, &QFutureWatcher<LoadedFile>::resultReadyAt, this, [this](int index) {
        ready_.insert(index);
        progress_->setValue(loaded_ + static_cast<int>(ready_.size()));
        if (!flush_->isActive())
            flush_->start();
    });
    // When every read has ended or been cancelled, all remaining results are taken, the count is
    // shown for five seconds, and the next queued list is started.
    connect(&reads_, &QFutureWatcher<LoadedFile>::finished, this, [this] {
        flush_->stop();
        TakeReadFiles(true);
        statusBar()->showMessage(QStringLiteral("%1 ファイルを読み込みました%2")
                                     .arg(loaded_)
                                     .arg(cancelled_ ? QStringLiteral("（中止）") : QString()),
                                 5000);
        StartNextLoad();
    });

    // The default chooser. Names are turned into the local file-name encoding for std::string
    // paths; a cancelled dialog gives no paths, and OpenPaths then does nothing.
    filesChooser_ = [this] {
        std::vector<std::string> paths;
        const QStringList chosen = QFileDialog::getOpenFileNames(
            this, QStringLiteral("軌跡ファイルを開く"), QString(),
            QStringLiteral("軌跡ファイル (*.trc *.TRC);;すべてのファイル (*)"), nullptr,
            QFileDialog::DontUseNativeDialog);
        for (const QString& path : chosen)
            paths.push_back(QFile::encodeName(path).toStdString());
        return paths;
    };
    // A cancelled dialog gives an empty string, turned here into an empty list so OpenPaths
    // returns at once.
    folderChooser_ = [this] {
        const QString folder = QFileDialog::getExistingDirectory(this, QStringLiteral("フォルダを開く"), QString(),
                                                                 QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
        return folder.isEmpty() ? std::vector<std::string>{} : std::vector<std::string>{QFile::encodeName(folder).toStdString()};
    };

    exportChooser_ = [this] { return AskExport(); };

    UpdateTotals();
    // At least 1200 by 600, but never more than 90% of the primary screen's free area in either
    // direction.
    QSize size = splitter_->sizeHint().expandedTo(QSize(1200, 600));
    if (const QScreen* screen = QGuiApplication::primaryScreen())  // never larger than the screen
        size = size.boundedTo(screen->availableGeometry().size() * 0.9);
    resize(size);
    // The base map's menus, and the choices and size remembered from last time.
    BuildMapMenus();
}

// Problems found among the map sources are only logged. Each source gets a checkable entry in an
// exclusive group; the entry's data is the source id that ChooseMap compares when setting the
// checks.
void TrackMapWindow::BuildMapMenus()
{
    QMenuBar* bar = menuBar();
    sources_ = tiles::FindMapSources();
    for (const tiles::SourceProblem& problem : sources_.problems)
        qWarning("zelm: %s: %s", qPrintable(problem.file), qPrintable(problem.message));

    QMenu* maps = bar->addMenu(QStringLiteral("地図(&B)"));
    mapGroup_ = new QActionGroup(this);
    for (const tiles::MapSource& source : sources_.sources) {
        QAction* action = maps->addAction(source.id == QLatin1String(tiles::kNoneSourceId) ? QStringLiteral("なし")
                                                                                          : source.name);
        action->setCheckable(true);
        action->setData(source.id);
        action->setToolTip(source.file);
        mapGroup_->addAction(action);
        connect(action, &QAction::triggered, this, [this, id = source.id] { ChooseMap(id); });
    }

    QMenu* datum = bar->addMenu(QStringLiteral("測地系(&D)"));
    datumGroup_ = new QActionGroup(this);
    QAction* wgs84 = datum->addAction(QStringLiteral("記録のまま (WGS84)"));
    QAction* tokyo = datum->addAction(QStringLiteral("日本測地系 → WGS84"));
    for (QAction* a : {wgs84, tokyo}) {
        a->setCheckable(true);
        datumGroup_->addAction(a);
    }
    // The data says whether the action means the Tokyo datum; ChooseDatum checks the action whose
    // data matches the datum in force.
    wgs84->setData(false);
    tokyo->setData(true);
    connect(wgs84, &QAction::triggered, this, [this] { ChooseDatum(false); });
    connect(tokyo, &QAction::triggered, this, [this] { ChooseDatum(true); });

    QMenu* picture = bar->addMenu(QStringLiteral("画像(&P)"));
    connect(picture->addAction(QStringLiteral("画像として保存…")), &QAction::triggered, this,
            &TrackMapWindow::SaveChosenPicture);

    // Remembered choices first, then this run's from the command line, which are not remembered.
    const QSettings settings = Settings();
    // A choice given on the command line overrides the remembered one and, being chosen with
    // remember false, is never saved.
    const MapRunChoices& run = RunChoices();
    const QString mapId = run.map.value_or(settings.value(kMapKey, QString::fromLatin1(tiles::kDefaultSourceId)).toString());
    // Falls back from the chosen source to the default, then to none; a warning is given only when
    // the failing id came from the command line.
    if (!ChooseMap(mapId, false)) {
        if (run.map)
            qWarning("zelm: no map source '%s'", qPrintable(mapId));
        if (!ChooseMap(QString::fromLatin1(tiles::kDefaultSourceId), false))
            ChooseMap(QString::fromLatin1(tiles::kNoneSourceId), false);
    }
    // Without a command-line choice, Tokyo is used only when the setting is exactly "tokyo"; a
    // missing setting means WGS84.
    ChooseDatum(run.tokyoDatum.value_or(settings.value(kDatumKey).toString() == QLatin1String("tokyo")), false);
    // A saved size is used only when valid and non-empty, and at most 16384 pixels each way.
    const QSize size = settings.value(kSizeKey).toSize();
    if (size.isValid() && !size.isEmpty())
        resize(size.boundedTo(QSize(16384, 16384)));
}

// An unknown id returns false and leaves the view and the checked entry as they were. The choice
// is written to the settings only when remember is set.
bool TrackMapWindow::ChooseMap(const QString& id, bool remember)
{
    const tiles::MapSource* source = sources_.Find(id);
    if (source == nullptr)
        return false;
    view_->SetMapSource(*source);
    for (QAction* a : mapGroup_->actions())
        a->setChecked(a->data().toString() == id);
    if (remember)
        Settings().setValue(kMapKey, id);
    return true;
}

// Whether or not the change worked, the checks follow the datum the view actually has afterwards,
// so a failure leaves the menu showing the datum still in use. Only a successful change is
// remembered.
bool TrackMapWindow::ChooseDatum(bool tokyo, bool remember)
{
    QString error;
    const bool done = view_->SetDatum(tokyo ? geo::Datum::Tokyo : geo::Datum::Wgs84, &error);
    if (!done)
        qWarning("zelm: %s", qPrintable(error));
    const bool nowTokyo = view_->Datum() == geo::Datum::Tokyo;
    for (QAction* a : datumGroup_->actions())
        a->setChecked(a->data().toBool() == nowTokyo);
    if (done && remember)
        Settings().setValue(kDatumKey, tokyo ? QStringLiteral("tokyo") : QStringLiteral("wgs84"));
    return done;
}

// A name ending in .svg, in any case, asks for SVG; anything else gets the other format. QSaveFile
// writes to a temporary file and replaces the target only on commit, so empty bytes or a failed
// write leave an existing file untouched.
bool TrackMapWindow::SavePicture(const QString& path)
{
    const QByteArray bytes =
        view_->Picture(path.endsWith(QLatin1String(".svg"), Qt::CaseInsensitive), QString::fromUtf8(kTitle));
    QSaveFile file(path);
    return !bytes.isEmpty() && file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
}

// An empty path means the dialog was cancelled.
void TrackMapWindow::SaveChosenPicture()
{
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("画像として保存"), QString(),
                                                      QStringLiteral("PNG 画像 (*.png);;SVG 画像 (*.svg)"), nullptr,
                                                      QFileDialog::DontUseNativeDialog);
    if (path.isEmpty())
        return;
    if (!SavePicture(path))
        qWarning("zelm: cannot write %s", qPrintable(path));
}

// The size is saved only while the window is visible, so resizes during construction are not
// remembered.
void TrackMapWindow::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    if (isVisible())
        Settings().setValue(kSizeKey, size());
    // Once the splitter has its new width: a narrow window gives the map most of it, never the
    // list (which a drag can still widen).
    QTimer::singleShot(0, this, [this] {
        // Runs after the pending layout, when the splitter's sizes are final. For a total of 1000
        // the list may have 400: a list of 560 becomes 400 with the map at 600, while a list of
        // 300 is left alone.
        const QList<int> sizes = splitter_->sizes();
        const int total = sizes.value(0) + sizes.value(1);
        const int most = total * 2 / 5;
        if (sizes.value(0) > most && sizes.value(1) > 0)
            splitter_->setSizes({most, total - most});
    });
}

// cancelled_ and the empty queue keep the finished handlers from starting another load. Both waits
// block until the worker tasks end, so none is still running when the members they use are
// destroyed.
TrackMapWindow::~TrackMapWindow()
{
    // Reads still running finish into nothing: their results are dropped with the watcher.
    cancelled_ = true;
    waiting_.clear();
    scan_.cancel();
    reads_.cancel();
    scan_.waitForFinished();
    reads_.waitForFinished();
}

// The open and export actions call through the chooser members, so SetFilesChooser,
// SetFolderChooser and SetExportChooser can replace the dialogs.
void TrackMapWindow::BuildMenus()
{
    QMenu* file = menuBar()->addMenu(QStringLiteral("ファイル(&F)"));
    QAction* openFiles = file->addAction(QStringLiteral("ファイルを開く(&O)..."));
    openFiles->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    connect(openFiles, &QAction::triggered, this, [this] { OpenPaths(filesChooser_()); });
    QAction* openFolder = file->addAction(QStringLiteral("フォルダを開く(&D)..."));
    openFolder->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O));
    connect(openFolder, &QAction::triggered, this, [this] { OpenPaths(folderChooser_()); });

    file->addSeparator();
    QAction* exportTracks = file->addAction(QStringLiteral("書き出し(&E)..."));
    exportTracks->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    // A cancelled export dialog gives no choice and no message; otherwise Export's result is shown
    // for ten seconds.
    connect(exportTracks, &QAction::triggered, this, [this] {
        if (const std::optional<ExportChoice> choice = exportChooser_())
            statusBar()->showMessage(Export(*choice), 10000);
    });

    QMenu* show = menuBar()->addMenu(QStringLiteral("表示(&V)"));
    QAction* listShown = show->addAction(QStringLiteral("軌跡一覧(&L)"));
    listShown->setCheckable(true);
    listShown->setChecked(true);
    listShown->setShortcut(QKeySequence(Qt::Key_F9));
    // Hides or shows the whole side panel: filter, list and totals.
    connect(listShown, &QAction::toggled, this, [this](bool on) { splitter_->widget(0)->setVisible(on); });
    QAction* fit = show->addAction(QStringLiteral("全体を表示(&A)"));
    connect(fit, &QAction::triggered, view_, &TrackMapView::FitAll);
    QAction* fitPicked = show->addAction(QStringLiteral("選んだ軌跡を表示(&S)"));
    connect(fitPicked, &QAction::triggered, this, [this] { FitSelected(); });
}

void TrackMapWindow::SetExportChooser(ExportChooser chooser) { exportChooser_ = std::move(chooser); }

// With a selection, the selected rows are taken in the list's current row order, including hidden
// ones, but only rows with a track on the map. Without one, every row the filter lets through that
// is on the map and shown. A selection of rows that are all off the map gives nothing; it does not
// fall back to the shown ones.
std::vector<const track::Track*> TrackMapWindow::TracksToExport() const
{
    std::vector<const track::Track*> tracks;
    QModelIndexList selected = list_->selectionModel()->selectedRows();
    std::sort(selected.begin(), selected.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    if (!selected.isEmpty()) {
        for (const QModelIndex& index : selected) {
            const TrackRow* row = model_->Find(index.data(TrackListModel::kIdRole).toULongLong());
            if (row != nullptr && row->onMap)
                tracks.push_back(row->track.get());
        }
        return tracks;
    }
    for (int r = 0; r < proxy_->rowCount(); ++r) {
        const TrackRow* row = model_->Find(proxy_->index(r, 0).data(TrackListModel::kIdRole).toULongLong());
        if (row != nullptr && row->onMap && row->shown)
            tracks.push_back(row->track.get());
    }
    return tracks;
}

// With perTrack, path is a folder and each track gets its own file; the written count and any
// errors are joined into one line of text. Otherwise all tracks go into the single file at path,
// and an error, if any, is returned as it is.
QString TrackMapWindow::Export(const ExportChoice& choice)
{
    const std::vector<const track::Track*> tracks = TracksToExport();
    if (tracks.empty())
        return QStringLiteral("書き出す軌跡がありません");
    if (!choice.perTrack) {
        const QString error = ExportTracks(tracks, choice.format, choice.path);
        return error.isEmpty() ? QStringLiteral("%1 本を %2 に書き出しました").arg(tracks.size()).arg(choice.path) : error;
    }
    QStringList errors;
    const QStringList written = ExportTracksToFolder(tracks, choice.format, choice.path, errors);
    QString text = QStringLiteral("%1 ファイルを %2 に書き出しました").arg(written.size()).arg(choice.path);
    if (!errors.isEmpty())
        text += QStringLiteral("　") + errors.join(QStringLiteral("　"));
    return text;
}

// The count shown is that of TracksToExport, so it matches what Export will write. The path is
// asked for after the format, and cancelling either dialog returns no choice.
std::optional<TrackMapWindow::ExportChoice> TrackMapWindow::AskExport()
{
    QDialog dialog(this);
    dialog.setWindowTitle(QStringLiteral("書き出し"));
    auto* form = new QFormLayout(&dialog);
    auto* format = new QComboBox(&dialog);
    for (const ExportFormat f : {ExportFormat::Gpx, ExportFormat::Kml, ExportFormat::GeoJson, ExportFormat::Csv})
        format->addItem(ExportFormatName(f), static_cast<int>(f));
    auto* perTrack = new QCheckBox(QStringLiteral("軌跡ごとに別のファイル"), &dialog);
    const int count = static_cast<int>(TracksToExport().size());
    form->addRow(new QLabel(list_->selectionModel()->hasSelection()
                                ? QStringLiteral("選んだ %1 本を書き出します").arg(count)
                                : QStringLiteral("表示している %1 本を書き出します").arg(count)));
    form->addRow(QStringLiteral("形式"), format);
    form->addRow(perTrack);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    form->addRow(buttons);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    ExportChoice choice;
    // The combo box's data is the format's enum value, stored as an int when the items were added.
    choice.format = static_cast<ExportFormat>(format->currentData().toInt());
    choice.perTrack = perTrack->isChecked();
    choice.path = choice.perTrack
                      ? QFileDialog::getExistingDirectory(this, QStringLiteral("書き出し先のフォルダ"), QString(),
                                                          QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog)
                      : QFileDialog::getSaveFileName(this, QStringLiteral("書き出し"),
                                                     QStringLiteral("tracks.") + ExportSuffix(choice.format),
                                                     ExportFilter(choice.format), nullptr,
                                                     QFileDialog::DontUseNativeDialog);
    if (choice.path.isEmpty())
        return std::nullopt;
    return choice;
}

void TrackMapWindow::SetFilesChooser(PathsChooser chooser) { filesChooser_ = std::move(chooser); }
void TrackMapWindow::SetFolderChooser(PathsChooser chooser) { folderChooser_ = std::move(chooser); }

// Adds a track read by the main window. The Track is copied, so the window owns its own one.
void TrackMapWindow::AddTrack(const track::Track& track)
{
    LoadedFile loaded;
    loaded.track = std::make_shared<track::Track>(track);
    // The map shows the file as stored; a shift from the Tokyo datum is zelm-list's option. The
    // length is measured when the map is first shown, so that loading never waits for PROJ.
    if (track.Listed())
        loaded.mapTrack = map::MakeMapTrack(track, nullptr, false);
    // Kept before the move, since loaded no longer holds the track afterwards.
    const bool listed = track.Listed();
    AddLoaded(std::move(loaded), false);
    // mainIds_ counts only listed tracks added here, in order, so MarkListedPoint's mainIndex
    // indexes them. It relies on Add having put the new row last in Rows().
    if (listed)
        mainIds_.push_back(model_->Rows().back().id);
    // A hidden window measures later, in showEvent.
    if (isVisible())
        MeasurePending();
}

// Adds one row, and a map track when there is one. A length is given to the row only when the
// caller allows it and the stats were measured; otherwise MeasurePending fills it in later. The
// map track takes the colour the model gave the row. mapIds_ grows exactly when the view gains a
// track, which keeps the two parallel, so the new track's index is size() - 1.
void TrackMapWindow::AddLoaded(LoadedFile loaded, bool measured)
{
    std::optional<double> metres;
    std::uint32_t leftOut = 0, noFix = 0;
    if (loaded.mapTrack) {
        const geo::TrackStats& stats = loaded.mapTrack->stats;
        if (measured && stats.measured)
            metres = stats.lengthMetres;
        leftOut = stats.leftOut;
        noFix = stats.noFix;
    }
    const std::uint64_t id = model_->Add(MakeTrackRow(loaded.track, metres, leftOut, noFix));
    if (loaded.mapTrack) {
        loaded.mapTrack->colour = model_->Find(id)->colour;
        view_->AddTrack(std::move(*loaded.mapTrack));
        mapIds_.push_back(id);
        view_->SetTrackLook(mapIds_.size() - 1, model_->Find(id)->colour, false, false);
    }
}

// Example: with loaded_ at 3 and ready_ holding {3, 4, 6}, files 3 and 4 are taken, loaded_
// becomes 5, and 6 waits for 5. With all set, 6 is taken as well despite the gap.
void TrackMapWindow::TakeReadFiles(bool all)
{
    // In the order the files were found, whichever thread was quicker, so that the list and the
    // colours come out the same every time: only the run of files read from the next one on,
    // until the last batch takes whatever was read (all of it, unless cancelled).
    while (!ready_.empty() && (all || *ready_.begin() == loaded_)) {
        AddLoaded(reads_.resultAt(*ready_.begin()), true);
        ready_.erase(ready_.begin());
        ++loaded_;
    }
    // The bar counts every file read, taken into the list or not.
    progress_->setValue(loaded_ + static_cast<int>(ready_.size()));  // read, taken or not
}

// Only rows still without a length, whose track the view has now measured, are given one; index i
// of the view's tracks belongs to mapIds_[i].
void TrackMapWindow::MeasurePending()
{
    // Measured once, by the map, whose legend shows the same lengths.
    view_->MeasureTracks();
    const auto& tracks = view_->Scene().Tracks();
    for (std::size_t i = 0; i < mapIds_.size() && i < tracks.size(); ++i) {
        const TrackRow* row = model_->Find(mapIds_[i]);
        if (row == nullptr || row->lengthKm || !tracks[i].stats.measured)
            continue;
        model_->SetLength(mapIds_[i], tracks[i].stats.lengthMetres / 1000);
    }
    UpdateTotals();
}

// Measured before the window first appears, so the list shows lengths at once.
void TrackMapWindow::showEvent(QShowEvent* event)
{
    MeasurePending();
    QMainWindow::showEvent(event);
}

// Lists queue while a load runs; each one is started by StartNextLoad when the previous one
// finishes.
void TrackMapWindow::OpenPaths(std::vector<std::string> paths)
{
    if (paths.empty())
        return;
    waiting_.push_back(std::move(paths));
    if (!busy_)
        StartNextLoad();
}

bool TrackMapWindow::Loading() const { return busy_; }

// Only marks and cancels; the finished handlers do the rest. A cancelled scan starts no reads, and
// cancelled reads still hand over what was already read.
void TrackMapWindow::CancelLoading()
{
    cancelled_ = true;
    waiting_.clear();
    scan_.cancel();
    reads_.cancel();
}

// With nothing queued, the bar and button are hidden and LoadingFinished is emitted. Otherwise the
// oldest list is taken off the queue and searched on the thread pool, with the paths moved into
// the task.
void TrackMapWindow::StartNextLoad()
{
    if (waiting_.empty()) {
        progress_->hide();
        cancel_->hide();
        cancelled_ = false;
        busy_ = false;
        emit LoadingFinished();
        return;
    }
    std::vector<std::string> paths = std::move(waiting_.front());
    waiting_.erase(waiting_.begin());
    busy_ = true;
    cancelled_ = false;
    // A range of 0 to 0 shows a busy bar with no count.
    progress_->setRange(0, 0);  // busy until the folders are searched
    progress_->show();
    cancel_->show();
    statusBar()->showMessage(QStringLiteral("読み込み中..."));
    scan_.setFuture(QtConcurrent::run([paths = std::move(paths)] { return TrackFilesUnder(paths); }));
}

// A linear search; rows whose track is not on the map give no index.
std::optional<std::size_t> TrackMapWindow::MapIndexOf(std::uint64_t id) const
{
    const auto it = std::find(mapIds_.begin(), mapIds_.end(), id);
    if (it == mapIds_.end())
        return std::nullopt;
    return static_cast<std::size_t>(it - mapIds_.begin());
}

// Sorted so that callers can use binary_search.
std::vector<std::uint64_t> TrackMapWindow::SelectedIds() const
{
    std::vector<std::uint64_t> ids;
    for (const QModelIndex& index : list_->selectionModel()->selectedRows())
        ids.push_back(index.data(TrackListModel::kIdRole).toULongLong());
    std::sort(ids.begin(), ids.end());
    return ids;
}

// Only tracks whose picked state or visibility differs from the row are updated: hidden equal to
// shown means they disagree. Each mapIds_ entry must still have a row in the model, since row is
// not checked.
void TrackMapWindow::ApplySelection()
{
    const std::vector<std::uint64_t> selected = SelectedIds();
    for (std::size_t i = 0; i < mapIds_.size(); ++i) {
        const TrackRow* row = model_->Find(mapIds_[i]);
        const bool picked = std::binary_search(selected.begin(), selected.end(), mapIds_[i]);
        const auto& now = view_->Scene().Tracks()[i];
        if (now.picked != picked || now.hidden == row->shown)
            view_->SetTrackLook(i, row->colour, !row->shown, picked);
    }
    picked_ = selected;
    UpdateTotals();
}

// The totals are of the selection, or, with none, of every row the filter lets through.
void TrackMapWindow::UpdateTotals()
{
    std::vector<std::uint64_t> ids = SelectedIds();
    const bool all = ids.empty();
    if (all) {
        for (int r = 0; r < proxy_->rowCount(); ++r)
            ids.push_back(proxy_->index(r, 0).data(TrackListModel::kIdRole).toULongLong());
    }
    const TrackTotals totals = model_->Totals(ids);
    totals_->setText((all ? QStringLiteral("一覧: ") : QStringLiteral("選択: ")) + totals.Text());
}

// indices come out ascending and kept keeps the survivors in order, so after the view removes its
// tracks, mapIds_ stays parallel to them. The cached distances of the removed tracks are dropped,
// and the marker is cleared in case it lay on one of them.
void TrackMapWindow::RemoveSelected()
{
    const std::vector<std::uint64_t> ids = SelectedIds();  // sorted
    std::vector<std::size_t> indices;
    std::vector<std::uint64_t> kept;
    for (std::size_t i = 0; i < mapIds_.size(); ++i) {
        if (std::binary_search(ids.begin(), ids.end(), mapIds_[i]))
            indices.push_back(i);
        else
            kept.push_back(mapIds_[i]);
    }
    view_->RemoveTracks(indices);
    mapIds_ = std::move(kept);
    for (const std::uint64_t id : ids)
        along_.erase(id);
    model_->Remove(ids);
    view_->SetMarker(std::nullopt);
    ApplySelection();
}

// Does nothing when no selected row has a track on the map.
void TrackMapWindow::FitSelected()
{
    std::vector<std::size_t> indices;
    for (const std::uint64_t id : SelectedIds()) {
        if (const std::optional<std::size_t> index = MapIndexOf(id))
            indices.push_back(*index);
    }
    if (!indices.empty())
        view_->FitTracks(indices);
}

// Hidden tracks are passed without a Track, so they cannot be found; the bounds come from the
// view's stats. A click near no point clears the selection. A track whose row the filter hides is
// not selected.
void TrackMapWindow::SelectTrackAt(QPointF at)
{
    std::vector<PointSearchTrack> search;
    const auto& tracks = view_->Scene().Tracks();
    for (std::size_t i = 0; i < mapIds_.size(); ++i) {
        const TrackRow* row = model_->Find(mapIds_[i]);
        search.push_back({row->shown ? row->track.get() : nullptr, tracks[i].stats.bounds});
    }
    const auto& scene = view_->Scene();
    const std::optional<NearPoint> near = FindNearestPoint(
        search, [&](const geo::Position& p) { return scene.ToDevice(p); }, {at.x(), at.y()}, kNearPixels);
    if (!near) {
        list_->clearSelection();
        return;
    }
    const std::uint64_t id = mapIds_[near->track];
    for (int r = 0; r < proxy_->rowCount(); ++r) {
        const QModelIndex index = proxy_->index(r, 0);
        if (index.data(TrackListModel::kIdRole).toULongLong() == id) {
            list_->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            list_->scrollTo(index);
            return;
        }
    }
}

// The same search as SelectTrackAt, but it marks the point found and describes it. The distances
// along a track are worked out on the first hover over it and kept in along_ until the track is
// removed.
QString TrackMapWindow::InspectAt(QPointF at)
{
    std::vector<PointSearchTrack> search;
    const auto& scene = view_->Scene();
    for (std::size_t i = 0; i < mapIds_.size(); ++i) {
        const TrackRow* row = model_->Find(mapIds_[i]);
        search.push_back({row->shown ? row->track.get() : nullptr, scene.Tracks()[i].stats.bounds});
    }
    const std::optional<NearPoint> near = FindNearestPoint(
        search, [&](const geo::Position& p) { return scene.ToDevice(p); }, {at.x(), at.y()}, kNearPixels);
    if (!near) {
        view_->SetMarker(std::nullopt);
        return {};
    }
    const std::uint64_t id = mapIds_[near->track];
    const TrackRow* row = model_->Find(id);
    const track::Track& track = *row->track;
    const track::TrackPoint& point = track.records[near->record];
    const geo::Position position = geo::PositionOf(point);
    view_->SetMarker(position);
    auto along = along_.find(id);
    if (along == along_.end())
        along = along_.emplace(id, DistancesAlong(track)).first;
    // The point number is shown counting from one: record 0 reads "1 / n".
    QString text = QStringLiteral("%1　点 %2 / %3　%4　(%5, %6)")
                       .arg(row->name)
                       .arg(near->record + 1)
                       .arg(track.PointCount())
                       .arg(QString::fromStdString(ListingPosition(point)))
                       .arg(position.latitude, 0, 'f', 6)
                       .arg(position.longitude, 0, 'f', 6);
    // The distance from the start is shown only when the record has an entry in the distances.
    if (near->record < along->second.size())
        text += QStringLiteral("　始点から %1 km").arg(Km(along->second[near->record]));
    return text;
}

// mainIndex counts the main window's listed tracks. Any index outside mainIds_, a record past the
// track's end, or a record that is not a Place clears the marker instead.
void TrackMapWindow::MarkListedPoint(int mainIndex, std::uint32_t record)
{
    if (mainIndex < 0 || static_cast<std::size_t>(mainIndex) >= mainIds_.size()) {
        view_->SetMarker(std::nullopt);
        return;
    }
    const TrackRow* row = model_->Find(mainIds_[static_cast<std::size_t>(mainIndex)]);
    if (row == nullptr || record >= row->track->records.size() ||
        row->track->Kind(record) != track::PointKind::Place) {
        view_->SetMarker(std::nullopt);
        return;
    }
    view_->SetMarker(geo::PositionOf(row->track->records[record]));
}

void TrackMapWindow::ShowAndRaise()
{
    // Restores a minimised window before showing and raising it.
    if (isMinimized())
        setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

bool TrackMapWindow::eventFilter(QObject* watched, QEvent* event)
{
    // Delete in the list removes the selected rows and their tracks.
    if (watched == list_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Only a bare Delete is taken; other keys, and Delete with modifiers, reach the list.
        if (key->key() == Qt::Key_Delete && key->modifiers() == Qt::NoModifier) {
            RemoveSelected();
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void TrackMapWindow::dragEnterEvent(QDragEnterEvent* event)
{
    // A drag is accepted only when DroppedFiles finds paths in it, so dropping anything else shows
    // no copy cursor.
    if (!TForm1::DroppedFiles(event->mimeData()).empty()) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void TrackMapWindow::dropEvent(QDropEvent* event)
{
    std::vector<std::string> paths = TForm1::DroppedFiles(event->mimeData());
    if (paths.empty())
        return event->ignore();
    event->setDropAction(Qt::CopyAction);
    event->accept();
    // The dropped paths join the queue like an open from the File menu.
    OpenPaths(std::move(paths));
}

}  // namespace zelm::ui
