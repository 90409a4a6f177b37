#include "ui/main/tform1.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QSplitter>
#include <QFontMetrics>
#include <QDateTime>
#include <QLocale>
#include <QTreeView>
#include <QHeaderView>
#include <QFontMetricsF>
#include <QFutureWatcher>
#include <QGuiApplication>
#include <QMimeData>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include <filesystem>
#include <system_error>

#include "track/failure_text.h"
#include "ui/menu_shortcuts.h"
#include "track/file_name.h"
#include "track/track.h"
#include "track/track_listing.h"
#include "ui/map/track_map_window.h"
#include "ui/tracks/track_loader.h"
#include "ui/zelm_application.h"

// Q_INIT_RESOURCE declares a global function, so it must be used outside any namespace.
static void InitResources()
{
    Q_INIT_RESOURCE(zelm);
}

namespace zelm::ui {

namespace {

// What a window manager's title bar and frame take above a window, at most, in logical pixels:
// kept free when a window is fitted to a small screen.
constexpr int kTitleBarRoom = 40;

// The widest point entry there can be, for measuring: five digits of index, three of degrees.
const QString kWidestPointEntry = QStringLiteral("[65535]   N 359, 59, 59.9     E 359, 59, 59.9");

}  // namespace

QString TForm1::TruncationNote(std::uint32_t missing)
{
    return QStringLiteral("（途中で終わっています: %1 点が欠けています）").arg(missing);
}

TForm1::TForm1(QWidget* parent) : QMainWindow(parent)
{
    // The icon lives in the window library's resources, which a static library must register.
    InitResources();
    setupUi(this);
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    ApplyFonts();
    ApplyViewPalette();

    RichEdit1->viewport()->setCursor(Qt::ArrowCursor);
    RichEdit1->setFocus();

    // Files may be dropped anywhere; the view is asked first, since it takes text drops itself.
    setAcceptDrops(true);
    RichEdit1->viewport()->installEventFilter(this);

    Shortcuts = new MenuShortcuts(this, MainMenu1);
    Shortcuts->ShowShortcuts();
    qApp->installEventFilter(Shortcuts);

    connect(KR1, &QAction::triggered, this, &TForm1::KR1Click);
    connect(KC1, &QAction::triggered, this, &TForm1::KC1Click);
    connect(Exit1, &QAction::triggered, this, &TForm1::Exit1Click);
    connect(KM1, &QAction::triggered, this, &TForm1::KM1Click);
    connect(KD1, &QAction::triggered, this, &TForm1::KD1Click);
    // Ctrl+Q quits, as everywhere on the desktop (Ctrl+E, the menu's own, too).
    auto* quit = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this);
    connect(quit, &QShortcut::activated, this, &TForm1::Exit1Click);
    connect(RichEdit1, &ListingView::cursorPositionChanged, this, &TForm1::MarkCaretPoint);
    // Two threads read and list while the window takes what is done; more only queue on the disk.
    pool_.setMaxThreadCount(std::clamp(QThread::idealThreadCount(), 1, 2));
    pool_.setObjectName(QStringLiteral("zelm-listing"));

    chooser_ = [this] { return ShowOpenDialog(); };
    FixSize();
}

TForm1::~TForm1()
{
    // Loads still running finish before the window they would report to is gone.
    pool_.waitForDone();
}

int TForm1::ViewLineWidth() const
{
    const int margins = 2 * ListingView::kMargin;
    return RichEdit1->width() - 2 * RichEdit1->frameWidth() - RichEdit1->verticalScrollBar()->sizeHint().width() -
           margins;
}

void TForm1::ApplyFonts()
{
    // The definition names the families; sizes are in pixels, which a .ui font cannot hold.
    QFont windowFont = font();
    windowFont.setPixelSize(12);
    setFont(windowFont);
    QFont viewFont = RichEdit1->font();
    viewFont.setStyleHint(QFont::TypeWriter);
    viewFont.setFixedPitch(true);
    // The defined size wraps every point entry in two in the faces that stand in for it here, so
    // the view takes the largest size up to it at which an entry keeps to one line.
    const int width = ViewLineWidth();
    const auto fits = [&](int size) {
        viewFont.setPixelSize(size);
        return QFontMetricsF(viewFont).horizontalAdvance(kWidestPointEntry) <= width;
    };
    // A face's advances grow about in proportion to its size, so the size the defined one's
    // advance gives is tried first and the search goes on from there: each size tried costs a
    // look-up of the face, which start-up waits for.
    int size = kDefinedViewPixelSize;
    if (!fits(size)) {
        viewFont.setPixelSize(size);
        const qreal advance = QFontMetricsF(viewFont).horizontalAdvance(kWidestPointEntry);
        size = std::clamp(static_cast<int>(size * width / advance), 1, kDefinedViewPixelSize - 1);
        while (size > 1 && !fits(size))
            --size;
        while (size + 1 < kDefinedViewPixelSize && fits(size + 1))
            ++size;
    }
    viewFont.setPixelSize(size);
    RichEdit1->setFont(viewFont);
}

void TForm1::ApplyViewPalette()
{
    // The listing is black as defined, so its ground stays white under a dark desktop palette;
    // everything else follows the palette.
    QPalette palette = RichEdit1->palette();
    palette.setColor(QPalette::Text, Qt::black);
    palette.setColor(QPalette::Base, Qt::white);
    RichEdit1->setPalette(palette);
}

void TForm1::FixSize()
{
    // The client area is fixed; the menu bar's height is whatever its font needs on top of it. On
    // a screen too small for it (a netbook at twice the scale) it takes what the screen has, less
    // room for the title bar, and the view scrolls.
    adjustSize();
    QSize fixed = sizeHint();
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        fixed = fixed.boundedTo(screen->availableGeometry().size() - QSize(0, kTitleBarRoom));
    setFixedSize(fixed);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
}

TrackMapWindow* TForm1::MapWindow()
{
    if (map_ != nullptr)
        return map_;
    map_ = new TrackMapWindow(this);
    // Every track loaded since start, in order, as if it had been there all along.
    for (const std::shared_ptr<const track::Track>& track : forMap_)
        map_->AddTrack(*track);
    forMap_.clear();
    forMap_.shrink_to_fit();
    MarkCaretPoint();
    return map_;
}

void TForm1::SetFileChooser(FileChooser chooser) { chooser_ = std::move(chooser); }

QFileDialog* TForm1::OpenDialog()
{
    if (OpenDialog1 != nullptr)
        return OpenDialog1;
    // Built on first use: it reads the file system and its icons, which start-up need not wait for.
    OpenDialog1 = new QFileDialog(this);
    OpenDialog1->setNameFilter(QStringLiteral("軌跡ファイル(*.trc)"));
    OpenDialog1->setFileMode(QFileDialog::AnyFile);  // a typed name need not exist
    OpenDialog1->setAcceptMode(QFileDialog::AcceptOpen);
    // Qt's own dialog behaves alike on every desktop and under a bare X server.
    OpenDialog1->setOption(QFileDialog::DontUseNativeDialog);
    FitDialogColumns(*OpenDialog1);
    return OpenDialog1;
}

void TForm1::FitDialogColumns(QFileDialog& dialog)
{
    auto* tree = dialog.findChild<QTreeView*>();
    if (tree == nullptr)
        return;
    // Wide enough for the longest size and date the locale writes: under C.UTF-8 a date reads
    // "12 Dec 2026 14:37:59", which the default width cuts to "12 Dec...:37:59".
    const QFontMetrics metrics(tree->font());
    const QLocale locale;
    const int pad = 3 * metrics.horizontalAdvance(u'M');
    const QString size = locale.formattedDataSize(1023 * 1024 * 1024 + 1000 * 1024 * 1024LL / 1000);
    const QString date = locale.toString(QDateTime(QDate(2026, 12, 28), QTime(23, 59, 59)), QLocale::ShortFormat);
    QHeaderView* header = tree->header();
    header->setMinimumSectionSize(metrics.horizontalAdvance(u'M') * 4);
    if (header->count() > 3) {
        header->resizeSection(1, metrics.horizontalAdvance(size) + pad);
        header->resizeSection(3, metrics.horizontalAdvance(date) + pad);
    }
    // The places on the left ("コンピュータ", home) whole, not "コン…".
    const int places = metrics.horizontalAdvance(QStringLiteral("コンピュータ")) + 2 * pad + 24;
    int columns = 0;
    for (int i = 0; i < header->count(); ++i)
        columns += header->sectionSize(i);
    if (auto* splitter = dialog.findChild<QSplitter*>())
        splitter->setSizes({places, columns + pad});
    dialog.resize(std::max(dialog.width(), places + columns + 4 * pad), std::max(dialog.height(), 420));
}

std::optional<QString> TForm1::ShowOpenDialog()
{
    QFileDialog* dialog = OpenDialog();
    const int result = dialog->exec();
    // The file name's completion list can outlive a dialog accepted while it was showing.
    while (QWidget* popup = QApplication::activePopupWidget())
        popup->close();
    if (result != QDialog::Accepted || dialog->selectedFiles().isEmpty())
        return std::nullopt;
    return dialog->selectedFiles().constFirst();
}

void TForm1::SetLabel(const QString& text)
{
    Label1->setText(text);
    Label1->adjustSize();
    // A long path runs past the window's edge; the tooltip holds all of it. Escaped, since a
    // tooltip takes anything that looks like markup as rich text.
    const bool cut = Label1->geometry().right() >= Label1->parentWidget()->width();
    Label1->setToolTip(cut ? QStringLiteral("<p style='white-space:pre'>%1</p>").arg(text.toHtmlEscaped())
                           : QString());
}

void TForm1::KR1Click()
{
    ZelmApplication::RunCommand([this] {
        const std::optional<QString> path = chooser_();
        if (path)
            LoadTrackFile(*path);
    });
}

void TForm1::LoadTrackFile(const QString& path) { LoadNativeTrackFile(QFile::encodeName(path).toStdString()); }

struct TForm1::Loaded {
    std::string path;
    std::shared_ptr<const track::Track> track;  // the listing and the map share it
    std::shared_ptr<LineSource> listing;  // when listed
    std::string failure;                  // what the label says when not listed
};

TForm1::LoadResult TForm1::Load(const std::string& nativePath)
{
    auto loaded = std::make_shared<Loaded>();
    loaded->path = nativePath;
    // Read once: the listing and the map take the same track. The listing's lines are made from
    // its records when shown, so that twenty of the largest files cost their records, not the
    // text of 1.3 million lines.
    loaded->track = std::make_shared<const track::Track>(track::ReadTrack(nativePath));
    if (loaded->track->Listed())
        loaded->listing = LineSource::FromTrack(loaded->track);
    else
        loaded->failure = track::FailureText(track::ListTrack(*loaded->track));
    return loaded;
}

void TForm1::LoadNativeTrackFile(const std::string& nativePath)
{
    auto* watcher = new QFutureWatcher<LoadResult>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, &TForm1::QueueTake);
    loads_.push_back(watcher);
    watcher->setFuture(QtConcurrent::run(&pool_, &TForm1::Load, nativePath));
}

void TForm1::QueueTake()
{
    // Loads that finish together are still taken one a turn of the event loop, each turn a
    // chance for input, painting and timers.
    if (takeQueued_ || loads_.empty() || !loads_.front()->isFinished())
        return;
    takeQueued_ = true;
    QTimer::singleShot(0, this, &TForm1::TakeLoad);
}

void TForm1::TakeLoad()
{
    takeQueued_ = false;
    if (loads_.empty() || !loads_.front()->isFinished())
        return;
    LoadResult loaded;
    bool listed = false;
    ZelmApplication::RunCommand([&] {
        // An exception thrown while reading comes out here, to be shown like any command's.
        loaded = loads_.front()->result();
        // A name's bytes may be anything but a slash and NUL: an old Shift-JIS name is shown
        // decoded, control characters and bytes of no character escaped, so that no name can
        // pass for another.
        const QString shownPath = QString::fromStdString(track::PrintableFileName(loaded->path));
        const track::Track& track = *loaded->track;
        if (!track.Listed()) {
            SetLabel(QString::fromStdString(loaded->failure));
            return;
        }
        // A file that ends early is listed (its missing bytes read as 0xFF), but never as if whole.
        SetLabel(track.Truncated() ? shownPath + TruncationNote(track.MissingRecords()) : shownPath);
        loaded->listing->SetTrack(listed_++);
        // The listing's first line comes to the top; the caret stays, selection and all.
        RichEdit1->ScrollToLine(RichEdit1->AppendListing(std::move(loaded->listing)));
        listed = true;
    });
    // The map window takes the track (failures too: a row with its reason in its list). Until
    // it is first wanted, the tracks wait for it here: a listing needs no map.
    if (loaded) {
        ZelmApplication::RunCommand([&] {
            if (map_ != nullptr)
                map_->AddTrack(*loaded->track);
            else
                forMap_.push_back(std::move(loaded->track));
        });
    }
    delete loads_.front();
    loads_.pop_front();
    emit ListingLoaded(listed);
    QueueTake();
    if (loads_.empty())
        emit LoadsFinished();
}

void TForm1::MarkCaretPoint()
{
    // A point entry knows its track and number from the line index, whatever is typed around it;
    // a line the user has changed is the user's and marks nothing.
    if (map_ == nullptr)
        return;  // marked once the map window is made
    const LineOrigin origin = RichEdit1->Text().Origin(RichEdit1->Caret().line);
    map_->MarkListedPoint(origin.point > 0 ? origin.track : -1, origin.point > 0 ? origin.point - 1 : 0);
}

void TForm1::LoadTrackFilesLater(std::vector<std::string> nativePaths)
{
    if (nativePaths.empty())
        return;
    QTimer::singleShot(0, this, [this, paths = std::move(nativePaths)] {
        ZelmApplication::RunCommand([&] {
            for (const std::string& path : paths)
                LoadNativeTrackFile(path);
        });
    });
}

void TForm1::OpenArgumentsLater(std::vector<std::string> nativePaths)
{
    std::vector<std::string> files, folders;
    for (std::string& path : nativePaths) {
        std::error_code error;
        (std::filesystem::is_directory(std::filesystem::path(path), error) ? folders : files).push_back(std::move(path));
    }
    LoadTrackFilesLater(std::move(files));
    if (folders.empty())
        return;
    QTimer::singleShot(0, this, [this, folders = std::move(folders)]() mutable {
        MapWindow()->ShowAndRaise();
        MapWindow()->OpenPaths(std::move(folders));
    });
}

std::vector<std::string> TForm1::DroppedFiles(const QMimeData* data) { return DroppedPaths(data); }

bool TForm1::HandleDrag(QEvent* event)
{
    // QDragEnterEvent and QDragMoveEvent are QDropEvents too.
    auto* drag = static_cast<QDropEvent*>(event);
    std::vector<std::string> files = DroppedFiles(drag->mimeData());
    if (files.empty()) {
        if (!drag->mimeData()->hasUrls())
            return false;
        // Remote URLs are not loaded, nor pasted into the view as text.
        drag->ignore();
        return true;
    }
    // Copy, never move: the file manager must not delete what it dropped here.
    drag->setDropAction(Qt::CopyAction);
    drag->accept();
    if (event->type() == QEvent::Drop)
        LoadTrackFilesLater(std::move(files));
    return true;
}

void TForm1::dragEnterEvent(QDragEnterEvent* event)
{
    if (!HandleDrag(event))
        event->ignore();
}

void TForm1::dragMoveEvent(QDragMoveEvent* event)
{
    if (!HandleDrag(event))
        event->ignore();
}

void TForm1::dropEvent(QDropEvent* event)
{
    if (!HandleDrag(event))
        event->ignore();
}

bool TForm1::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == RichEdit1->viewport()) {
        const auto type = event->type();
        if (type == QEvent::DragEnter || type == QEvent::DragMove || type == QEvent::Drop)
            return HandleDrag(event);
    }
    return QMainWindow::eventFilter(watched, event);
}

void TForm1::KC1Click()
{
    ZelmApplication::RunCommand([this] {
        if (RichEdit1->HasSelection())
            QGuiApplication::clipboard()->setText(RichEdit1->SelectedText());
    });
}

void TForm1::KD1Click()
{
    ZelmApplication::RunCommand([this] {
        TrackMapWindow* map = MapWindow();
        map->ShowAndRaise();
        map->ChooseAndOpenFolder();
    });
}

void TForm1::Exit1Click()
{
    ZelmApplication::RunCommand([this] { close(); });
}

void TForm1::KM1Click()
{
    ZelmApplication::RunCommand([this] { MapWindow()->ShowAndRaise(); });
}

void TForm1::closeEvent(QCloseEvent* event)
{
    // The map is a window of its own; it goes with the main window, which ends the program, but
    // not over edits the user has not saved or let go.
    if (map_ != nullptr && !map_->ConfirmDiscardEdits()) {
        event->ignore();
        return;
    }
    if (map_ != nullptr)
        map_->close();
    QMainWindow::closeEvent(event);
}

}  // namespace zelm::ui
