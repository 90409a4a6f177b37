/*
 * Puts a load's progress, a cancel button and a link to skipped files into the window's status
 * bar, and sums up each load when it ends. The constructor creates the three permanent widgets
 * hidden and wires the loader's signals. Progress shows the bar. AlreadyListed keeps a count,
 * which Finished writes into its summary and then resets. Idle refreshes the list, hides the bar
 * and re-emits Idle. ShowSkipped reads the loader's skipped list afresh each time the link is
 * clicked.
 */
#include "ui/map/loading_status.h"

#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QProgressBar>
#include <QStatusBar>
#include <QToolButton>

#include "ui/panels/track_list_panel.h"
#include "ui/tracks/track_loader.h"

namespace zelm::ui {

// The widgets are children of the window, and so is this object, so all of them live as long as
// the window.
LoadingStatus::LoadingStatus(QMainWindow* window, TrackLoader* loader, TrackListPanel* list)
    : QObject(window), window_(window), loader_(loader), progress_(new QProgressBar(window)),
      cancel_(new QToolButton(window)), skippedLink_(new QLabel(window))
{
    progress_->setMaximumWidth(200);
    progress_->setTextVisible(true);
    // Value over maximum, e.g. "3 / 10".
    progress_->setFormat(QStringLiteral("%v / %m"));
    cancel_->setText(QStringLiteral("中止"));
    skippedLink_->setTextFormat(Qt::RichText);
    QStatusBar* bar = window->statusBar();
    bar->addPermanentWidget(skippedLink_);
    bar->addPermanentWidget(progress_);
    bar->addPermanentWidget(cancel_);
    // All three stay hidden until a Progress while loading, or a Finished that counts skipped
    // files, shows them.
    progress_->hide();
    cancel_->hide();
    skippedLink_->hide();
    connect(skippedLink_, &QLabel::linkActivated, this, [this] { ShowSkipped(); });
    // Cancel goes straight to the loader; its result comes back through Finished with cancelled
    // set.
    connect(cancel_, &QToolButton::clicked, loader_, &TrackLoader::Cancel);

    connect(loader_, &TrackLoader::Progress, this, [this](int done, int total) {
        // A Progress that arrives while the loader says it is not loading is dropped, so it cannot
        // show the bar again once loading has stopped.
        if (!loader_->Loading())
            return;
        progress_->setRange(0, total);
        progress_->setValue(done);
        progress_->show();
        cancel_->show();
        // A range of 0..0 makes QProgressBar show a busy bar rather than a fraction, so the
        // message says that reading is under way.
        if (total == 0)
            window_->statusBar()->showMessage(QStringLiteral("読み込み中..."));
    });
    // One file is one row: a file opened again selects the row it is (a folder opened again
    // only says how many of its files were listed already).
    connect(loader_, &TrackLoader::AlreadyListed, this,
            [this, list](const std::vector<std::uint64_t>& named, int count) {
                // Overwritten, not added to: the count for the summary is the last one reported
                // before Finished.
                alreadyListed_ = count;
                if (!named.empty())
                    list->SelectIds(named);
            });
    // The signal's third argument is not used here.
    connect(loader_, &TrackLoader::Finished, this, [this](int loaded, bool cancelled, int) { Finished(loaded, cancelled); });
    connect(loader_, &TrackLoader::Idle, this, [this, list] {
        // The list is refreshed before Idle is emitted, so whatever listens to Idle finds the new
        // rows already listed.
        list->RefreshNow();
        progress_->hide();
        cancel_->hide();
        emit Idle();
    });
}

void LoadingStatus::Finished(int loaded, bool cancelled)
{
    // For example, 12 files with cancelled set give "12 ファイルを読み込みました（中止）".
    QString text = QStringLiteral("%1 ファイルを読み込みました%2").arg(loaded).arg(cancelled ? QStringLiteral("（中止）") : QString());
    if (alreadyListed_ > 0)
        text += QStringLiteral("　%1 本はすでに一覧にあります").arg(alreadyListed_);
    // Reset so the next load's summary starts from zero.
    alreadyListed_ = 0;
    // The catalogue is a cache: what befell it is said, never in the way.
    if (!cancelled && loader_->CatalogueUnused())
        text += QStringLiteral("　軌跡の目録が使えないため、すべてのファイルを読みました");
    else if (!cancelled && !loader_->CatalogueNotes().empty())
        text += QStringLiteral("　軌跡の目録を作り直しました");
    // The timeout is in milliseconds: 5 s for a plain summary, or 15 s when the catalogue has
    // notes or went unused.
    window_->statusBar()->showMessage(text, loader_->CatalogueNotes().empty() && !loader_->CatalogueUnused() ? 5000 : 15000);
    const int skipped = static_cast<int>(loader_->Skipped().size());
    skippedLink_->setVisible(skipped > 0);
    // Set even while hidden; the count is the loader's Skipped list as it stands now.
    skippedLink_->setText(QStringLiteral("<a href=\"skipped\">読み飛ばしたファイル %1 件</a>").arg(skipped));
    skippedLink_->setToolTip(QStringLiteral("軌跡ファイルの署名がない .trc ファイル（クリックで一覧）"));
}

void LoadingStatus::ShowSkipped()
{
    auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("読み飛ばしたファイル"),
                                QStringLiteral("名前は .trc ですが、軌跡ファイルの署名がないため読み込まなかったファイル: %1 件")
                                    .arg(loader_->Skipped().size()),
                                QMessageBox::Ok, window_);
    // Skipped is joined one path per line for the expandable details.
    box->setDetailedText(loader_->Skipped().join(QLatin1Char('\n')));
    // open() does not block, and WA_DeleteOnClose frees the box once it is closed, so each click
    // makes a new box.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

}  // namespace zelm::ui
