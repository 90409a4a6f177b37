// The ZELM main window: the chosen file's path, the listings, and the load, copy and exit commands.
#pragma once

#include <QFuture>
#include <QMainWindow>
#include <QString>
#include <QThreadPool>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "track/track.h"
#include "ui/main/listing_view.h"
#include "ui_tform1.h"

class QDropEvent;
class QFileDialog;
class QMimeData;
template <typename T>
class QFutureWatcher;

namespace zelm::ui {

class MenuShortcuts;
class TrackMapWindow;

// The main window. Its parts keep the names of the window definition (tform1.ui).
class TForm1 : public QMainWindow, private Ui::TForm1 {
    Q_OBJECT
public:
    // Asks the user for a track file; returns its path, or nothing when cancelled.
    using FileChooser = std::function<std::optional<QString>()>;

    // The widest point entry in columns: "[65535]" and two angles.
    static constexpr int kPointEntryColumns = 45;

    // The view font's pixel size as defined; the view uses the largest size up to it at which
    // a point entry stays on one line.
    static constexpr int kDefinedViewPixelSize = 19;

    // Builds the window from its definition; nothing is loaded.
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // Replaces the open dialog, so that tests can answer it.
    void SetFileChooser(FileChooser chooser);

    // Loads the file at path as if it had been chosen in the open dialog.
    void LoadTrackFile(const QString& path);

    // Loads the file whose name is the bytes nativePath, unchanged, as if chosen in the dialog.
    // The file is read and listed on the window's own threads; its outcome reaches the label,
    // the view and the map once the event loop runs, in the order the loads were asked for, and
    // ListingLoaded tells of it.
    void LoadNativeTrackFile(const std::string& nativePath);

    // Whether a load asked for has not yet reached the view and the label.
    bool Loading() const { return !loads_.empty(); }

    // Loads the files in order once the event loop runs, as if each was chosen in the dialog.
    void LoadTrackFilesLater(std::vector<std::string> nativePaths);

    // Opens what the command line names: files load into the listing in order once the event
    // loop runs, as if each was chosen in the dialog; folders open the map window with every
    // track file under them, loaded in the background without listings.
    void OpenArgumentsLater(std::vector<std::string> nativePaths);

    // The local files a drag carries, as native paths in order; none for text or remote URLs.
    static std::vector<std::string> DroppedFiles(const QMimeData* data);

    // What the label adds after the path of a file that ends before its last point.
    static QString TruncationNote(std::uint32_t missing);

    // The width in pixels a line of the view has beside its vertical scroll bar.
    int ViewLineWidth() const;

    using Ui::TForm1::Label1;
    using Ui::TForm1::Label2;
    using Ui::TForm1::RichEdit1;
    using Ui::TForm1::MainMenu1;
    using Ui::TForm1::KF1;
    using Ui::TForm1::KR1;
    using Ui::TForm1::N1;
    using Ui::TForm1::Exit1;
    using Ui::TForm1::Edit1;
    using Ui::TForm1::KC1;
    using Ui::TForm1::View1;
    using Ui::TForm1::KM1;
    using Ui::TForm1::KD1;

    // The open dialog behind KR1Click, built on the first call.
    QFileDialog* OpenDialog();

    QFileDialog* OpenDialog1 = nullptr;  // null until OpenDialog() is first called
    MenuShortcuts* Shortcuts;  // routes the menu's shortcut keys
    // The track map behind KM1Click, a window of its own holding every track loaded since start;
    // made on first use, with the tracks loaded until then (start-up and loading do not wait for
    // it, nor hold its geometry while it is not wanted).
    TrackMapWindow* MapWindow();

public slots:
    // Load: choose a track file and append its listing to the view.
    void KR1Click();
    // Copy: the view's selection to the clipboard as plain text.
    void KC1Click();
    // Exit: close the window, which ends the program.
    void Exit1Click();
    // Map: show the track map window, or bring it to the front.
    void KM1Click();
    // Folder: choose a folder and open its track files in the track map window.
    void KD1Click();

signals:
    // A load's outcome is in the label, its listing (when listed) in the view, its track with
    // the map window.
    void ListingLoaded(bool listed);
    // The last of the loads asked for is in.
    void LoadsFinished();

protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::optional<QString> ShowOpenDialog();
    // Widens the size and date columns of the dialog's detail view to what the locale writes.
    static void FitDialogColumns(QFileDialog& dialog);
    void ApplyFonts();
    void ApplyViewPalette();
    void FixSize();
    void SetLabel(const QString& text);
    // What a worker made of one file.
    struct Loaded;
    using LoadResult = std::shared_ptr<Loaded>;
    static LoadResult Load(const std::string& nativePath);
    // Takes the next load, if it is done, into the label, the view and the map.
    void TakeLoad();
    // Takes the next load on the next turn of the event loop, if it is done.
    void QueueTake();
    void MarkCaretPoint();
    bool HandleDrag(QEvent* event);

    FileChooser chooser_;
    int listed_ = 0;  // how many files were listed: the index the next listing's track has
    // Loads in the order they were asked for; each is taken once it and those before it are done.
    std::deque<QFutureWatcher<LoadResult>*> loads_;
    bool takeQueued_ = false;
    TrackMapWindow* map_ = nullptr;
    // Tracks loaded before the map window was made, shared with their listings.
    std::vector<std::shared_ptr<const track::Track>> forMap_;
    // Files are read and listed here, never on the pool Qt's painting uses. Declared last, so
    // that it waits for its work before anything that work's results reach is gone.
    QThreadPool pool_;
};

}  // namespace zelm::ui
