// The map window's editing: the tools that pick points and measure, the edits of the 編集 menu,
// and saving edited tracks back to their files.
#include <QActionGroup>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QFileDialog>
#include <QLineEdit>
#include <QInputDialog>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QUndoStack>

#include <algorithm>

#include "catalogue/content_key.h"
#include "track/file_save.h"
#include "track/kept_originals.h"
#include "track/file_name.h"
#include "track/trc_writer.h"
#include "ui/edit/track_editor.h"
#include "ui/map/track_map_view.h"
#include "ui/map/track_search_controller.h"
#include "ui/map/track_map_window.h"
#include "ui/panels/cleanup_panel.h"
#include "ui/panels/track_list_panel.h"
#include "catalogue/datum_memory.h"
#include "ui/tracks/track_store.h"

namespace zelm::ui {

void TrackMapWindow::BuildEditMenu(QMenu* edit)
{
    edit->addSeparator();
    // Delete on the map deletes the picked points; in the list it removes tracks (the list's own).
    QAction* deletePoints = edit->addAction(QStringLiteral("選んだ点を削除(&X)"));
    deletePoints->setShortcut(QKeySequence::Delete);
    deletePoints->setShortcutContext(Qt::WidgetShortcut);
    view_->addAction(deletePoints);
    connect(deletePoints, &QAction::triggered, this,
            [this] { ShowOutcome(QStringLiteral("点の削除"), editor_->DeletePicked().text, false); });
    QAction* trim = edit->addAction(QStringLiteral("選んだ点だけ残す(&T)"));
    connect(trim, &QAction::triggered, this, [this] {
        const TrackEditor::Outcome outcome = editor_->TrimToPicked();
        ShowOutcome(QStringLiteral("選んだ点だけ残す"), outcome.text, outcome.failed);
    });
    QAction* split = edit->addAction(QStringLiteral("選んだ点で分割(&S)"));
    connect(split, &QAction::triggered, this, [this] {
        const TrackEditor::Outcome outcome = editor_->SplitAtPicked();
        ShowOutcome(QStringLiteral("分割"), outcome.text, outcome.failed);
    });
    QAction* gaps = edit->addAction(QStringLiteral("間隔で分割(&G)..."));
    connect(gaps, &QAction::triggered, this, [this] {
        bool ok = false;
        const double metres = QInputDialog::getDouble(this, QStringLiteral("間隔で分割"),
                                                      QStringLiteral("この距離 (m) より離れた点の間で分割します:"), 1000,
                                                      1, 1e7, 0, &ok);
        if (!ok)
            return;
        const TrackEditor::Outcome outcome = editor_->SplitAtGaps(EditTargets(), metres);
        ShowOutcome(QStringLiteral("間隔で分割"), outcome.text, outcome.failed);
    });
    QAction* join = edit->addAction(QStringLiteral("結合(&J)"));
    connect(join, &QAction::triggered, this, [this] {
        // In the list's order, as the user sees them.
        std::vector<std::uint64_t> ordered;
        const std::vector<std::uint64_t> picked = panel_->SelectedIds();
        for (const std::uint64_t id : panel_->ListedIds()) {
            if (std::binary_search(picked.begin(), picked.end(), id))
                ordered.push_back(id);
        }
        const TrackEditor::Outcome outcome = editor_->Join(ordered);
        ShowOutcome(QStringLiteral("結合"), outcome.text, outcome.failed);
    });
    QAction* reverse = edit->addAction(QStringLiteral("逆順(&R)"));
    connect(reverse, &QAction::triggered, this, [this] {
        const TrackEditor::Outcome outcome = editor_->Reverse(EditTargets());
        ShowOutcome(QStringLiteral("逆順"), outcome.text, outcome.failed);
    });
    QAction* cleanup = edit->addAction(QStringLiteral("不要な点を除く(&U)..."));
    connect(cleanup, &QAction::triggered, this, [this] {
        cleanup_->show();
        cleanup_->raise();
    });
    connect(cleanup_, &CleanupPanel::Applied, this,
            [this](const QString& text, bool failed) { ShowOutcome(QStringLiteral("不要な点を除く"), text, failed); });
    QAction* rename = edit->addAction(QStringLiteral("名前を変更(&N)..."));
    connect(rename, &QAction::triggered, this, [this] {
        const std::vector<std::uint64_t> ids = EditTargets();
        const TrackRow* row = ids.size() == 1 ? store_->Find(ids.front()) : nullptr;
        if (row == nullptr || !row->track->Listed())
            return ShowOutcome(QStringLiteral("名前を変更"), QStringLiteral("名前を変える軌跡を一つ選んでください"), true);
        bool ok = false;
        const QString name = QInputDialog::getText(this, QStringLiteral("名前を変更"),
                                                   QStringLiteral("データ名称（Shift-JIS で 20 バイトまで）:"),
                                                   QLineEdit::Normal, QString::fromStdString(row->track->name), &ok);
        if (!ok)
            return;
        const TrackEditor::Outcome outcome = editor_->Rename(ids.front(), name);
        ShowOutcome(QStringLiteral("名前を変更"), outcome.text, outcome.failed);
    });
}

void TrackMapWindow::BuildToolMenu()
{
    QMenu* tools = menuBar()->addMenu(QStringLiteral("ツール(&T)"));
    toolGroup_ = new QActionGroup(this);
    // None is checked while the 検索 menu's tool is on: one tool at a time, whichever menu chose it.
    toolGroup_->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
    const char* first = MapTools().front().info.name;
    for (const MapToolEntry& tool : MapTools()) {
        if (tool.info.menuText == nullptr)
            continue;  // chosen from a menu of its own
        QAction* action = tools->addAction(QString::fromUtf8(tool.info.menuText));
        action->setCheckable(true);
        action->setChecked(tool.info.name == first);
        if (tool.info.key != 0)
            action->setShortcut(QKeySequence(Qt::CTRL | tool.info.key));
        action->setData(QString::fromUtf8(tool.info.name));
        toolGroup_->addAction(action);
        connect(action, &QAction::triggered, this, [this, name = tool.info.name] { ChooseTool(name); });
    }
    connect(search_->ToolAction(), &QAction::toggled, this, [this, first](bool on) {
        for (QAction* action : toolGroup_->actions())
            action->setChecked(!on && action->data().toString() == QString::fromUtf8(first));
    });
}

void TrackMapWindow::ChooseTool(std::string_view name)
{
    const MapToolInfo& tool = MapToolInfoOf(name);
    if (tool.menuText != nullptr && search_->ToolAction()->isChecked()) {
        // Unchecked quietly: its own handler would put the browsing tool back.
        const QSignalBlocker quiet(search_->ToolAction());
        search_->ToolAction()->setChecked(false);
    }
    view_->SetTool(tool.name);
    if (toolGroup_ != nullptr) {
        for (QAction* action : toolGroup_->actions())
            action->setChecked(action->data().toString() == QString::fromUtf8(tool.name));
    }
    // The search's chip says what its tool does.
    if (tool.showsPick && (editor_->Picked() || tool.hint == nullptr))
        toolStatus_->setText(editor_->PickText());
    else
        toolStatus_->setText(tool.hint != nullptr ? QString::fromUtf8(tool.hint) : QString());
    view_->setFocus();
}

std::vector<std::uint64_t> TrackMapWindow::EditTargets() const
{
    std::vector<std::uint64_t> ids = panel_->SelectedIds();
    if (ids.empty() && editor_->Picked())
        ids.push_back(editor_->Picked()->id);
    return ids;
}

void TrackMapWindow::ShowOutcome(const QString& title, const QString& text, bool failed)
{
    if (failed)
        ShowFailure(title, text);
    else
        statusBar()->showMessage(text, 8000);
}

bool TrackMapWindow::HasUnsavedEdits() const
{
    for (const TrackRow& row : store_->Rows()) {
        if (row.Edited())
            return true;
    }
    return false;
}

void TrackMapWindow::UpdateEditedMark() { setWindowModified(HasUnsavedEdits()); }

// What a save of one track ended in, for the GUI thread.
struct SaveDone {
    std::uint64_t id = 0;
    std::shared_ptr<const track::Track> from;   // the row's track when the save was asked for
    std::shared_ptr<const track::Track> track;  // the track that was written (or was to be)
    QString shown;                              // its file as the user knows it
    QString error;                              // it failed: why
    track::SaveConflict conflict = track::SaveConflict::None;  // nothing written: the file is not what was read
    QString kept;                               // the original kept by this save
    QString notes;                              // owner or mode that could not be kept
    std::optional<track::FileIdentity> written;  // the file as the save left it
    std::string contentKey;                     // the new content's key
};

namespace {

// Writes a track to its file, or to `path`, on the store's threads: only over the bytes it was read
// from (`disk`), or a new file, or (`replace`) whatever is there.
SaveDone SaveOne(std::uint64_t id, std::shared_ptr<const track::Track> from, std::shared_ptr<const track::Track> track,
                 const std::optional<track::FileIdentity>& disk, bool replace, track::KeptOriginals* kept)
{
    const std::string& path = track->path;
    SaveDone done;
    done.id = id;
    done.from = std::move(from);
    done.track = track;
    done.shown = QString::fromStdString(track::PrintableFileName(path));
    const Result<std::string> bytes = track::TrcBytes(*track);
    if (!bytes) {
        done.error = QString::fromStdString(bytes.Failure().message);
        return done;
    }
    track::SaveRequest request;
    request.kept = kept;
    if (replace) {
        request.expects = track::SaveExpects::Any;
    } else if (disk) {
        request.expects = track::SaveExpects::Read;
        request.readFrom = *disk;
    } else {
        request.expects = track::SaveExpects::New;
    }
    const Result<track::SaveOutcome> saved = track::SaveTrackFile(path, *bytes, request);
    if (!saved) {
        done.error = QString::fromStdString(saved.Failure().message);
        return done;
    }
    done.conflict = saved->conflict;
    if (saved->conflict != track::SaveConflict::None)
        return done;
    done.written = saved->written;
    if (saved->keptOriginal)
        done.kept = QString::fromStdString(track::PrintableFileName(saved->originalPath));
    if (saved->ownerChanged)
        done.notes = saved->setIdCleared
                         ? QStringLiteral("%1 の所有者を保てず、setuid/setgid を外しました").arg(done.shown)
                         : QStringLiteral("%1 の所有者を保てませんでした").arg(done.shown);
    done.contentKey = catalogue::ContentKeyOfFile(saved->writtenPath);
    return done;
}

// Why a file was not written over, in the window's words.
QString ConflictReason(track::SaveConflict conflict)
{
    switch (conflict) {
    case track::SaveConflict::Changed: return QStringLiteral("読み込んだ後に、ほかのプログラムがファイルを変えました。");
    case track::SaveConflict::Vanished: return QStringLiteral("ファイルがなくなっています。");
    case track::SaveConflict::NotAFile: return QStringLiteral("ファイルがあった場所に、ファイルでないものがあります。");
    case track::SaveConflict::Exists: return QStringLiteral("同じ名前のファイルがあります。");
    case track::SaveConflict::HardLinks:
        return QStringLiteral("このファイルにはほかの名前（ハードリンク）があり、保存するとそちらは古いままになります。");
    case track::SaveConflict::None: break;
    }
    return {};
}

}  // namespace

void TrackMapWindow::SaveEdited(std::vector<std::uint64_t> ids) { SaveTracks(std::move(ids), {}); }

void TrackMapWindow::SaveTracks(std::vector<std::uint64_t> ids, std::vector<std::uint64_t> replace)
{
    if (ids.empty()) {
        for (const TrackRow& row : store_->Rows())
            ids.push_back(row.id);
    }
    struct Job {
        std::uint64_t id;
        std::shared_ptr<const track::Track> track;
        std::optional<track::FileIdentity> disk;
        bool replace;
    };
    std::vector<Job> jobs;
    for (const std::uint64_t id : ids) {
        const TrackRow* row = store_->Find(id);
        if (row != nullptr && row->Edited() && row->track->Listed())
            jobs.push_back({id, row->track, row->disk, std::find(replace.begin(), replace.end(), id) != replace.end()});
    }
    if (jobs.empty()) {
        statusBar()->showMessage(QStringLiteral("保存する変更はありません"), 5000);
        emit SaveFinished(QStringLiteral("保存する変更はありません"), false);
        return;
    }
    ++saving_;
    statusBar()->showMessage(QStringLiteral("保存中..."));
    // Written on the store's threads: a save waits on the disk (and flushes it).
    store_->Pool()->start([this, jobs = std::move(jobs), kept = kept_] {
        std::vector<SaveDone> done;
        for (const Job& job : jobs)
            done.push_back(SaveOne(job.id, job.track, job.track, job.disk, job.replace, kept.get()));
        QMetaObject::invokeMethod(
            this, [this, done = std::move(done)] { SavesLanded(done, false); }, Qt::QueuedConnection);
    });
}

void TrackMapWindow::SavesLanded(const std::vector<SaveDone>& done, bool savedAs)
{
    --saving_;
    QStringList errors, kept, notes;
    std::vector<const SaveDone*> conflicts;
    int saved = 0;
    for (const SaveDone& d : done) {
        if (!d.error.isEmpty()) {
            errors << QStringLiteral("%1: %2").arg(d.shown, d.error);
            continue;
        }
        if (d.conflict != track::SaveConflict::None) {
            conflicts.push_back(&d);
            continue;
        }
        ++saved;
        if (!d.kept.isEmpty())
            kept << d.kept;
        if (!d.notes.isEmpty())
            notes << d.notes;
        const TrackRow* row = store_->Find(d.id);
        // Saved under another name while it was edited further: the row still stands for its own file.
        if (row == nullptr || (savedAs && row->track != d.from))
            continue;
        const bool rememberDatum = row->datum != geo::Datum::Wgs84 || datums_->Find(row->contentKey).has_value();
        // Edits made while it was written stay unsaved; the file is what the save left either way.
        store_->MarkWritten(d.id, *d.written, d.kept);
        if (row->track == d.from)
            store_->MarkSaved(d.id, savedAs ? d.track : nullptr);
        // The datum chosen for the track follows it to its new content.
        store_->SetContentKey(d.id, d.contentKey);
        if (rememberDatum)
            RememberDatums({d.id});
    }
    QString text = savedAs && saved == 1 ? QStringLiteral("%1 に保存しました").arg(done.front().shown)
                                         : QStringLiteral("%1 本を保存しました").arg(saved);
    if (!kept.isEmpty())
        text += QStringLiteral("（元のファイルを %1 として残しました）").arg(kept.join(QStringLiteral("、")));
    if (!notes.isEmpty())
        text += QStringLiteral("（%1）").arg(notes.join(QStringLiteral("、")));
    if (!errors.isEmpty()) {
        text = QStringLiteral("保存できませんでした: %1").arg(errors.join(QLatin1Char('\n')));
        ShowFailure(savedAs ? QStringLiteral("名前を付けて保存") : QStringLiteral("保存"), text);
    } else if (conflicts.empty()) {
        statusBar()->showMessage(text, 10000);
    }
    // Never written over silently: the user says what becomes of each.
    std::vector<std::uint64_t> replace;
    for (const SaveDone* d : conflicts) {
        const QString why = ConflictReason(d->conflict);
        switch (conflictChooser_(d->shown, why)) {
        case SaveConflictChoice::Overwrite:
            replace.push_back(d->id);
            break;
        case SaveConflictChoice::SaveAs:
            if (const QString path = saveAsChooser_(); !path.isEmpty())
                SaveTrackAs(d->id, path);
            break;
        case SaveConflictChoice::Cancel:
            break;
        }
    }
    if (!conflicts.empty()) {
        QStringList names;
        for (const SaveDone* d : conflicts)
            names << d->shown;
        const QString left = QStringLiteral("%1 は保存しませんでした: %2").arg(names.join(QStringLiteral("、")),
                                                                          ConflictReason(conflicts.front()->conflict));
        text = saved > 0 ? text + QStringLiteral("。") + left : left;
        statusBar()->showMessage(text, 15000);
    }
    if (!replace.empty()) {
        // The save goes on over what the files hold now; it tells when it ends, and a question
        // (closing the program) waits for that.
        SaveTracks(replace, replace);
        return;
    }
    emit SaveFinished(text, !errors.isEmpty() || !conflicts.empty());
}

void TrackMapWindow::SaveTrackAs(std::uint64_t id, const QString& path)
{
    const TrackRow* row = store_->Find(id);
    if (row == nullptr || !row->track->Listed())
        return ShowOutcome(QStringLiteral("名前を付けて保存"), QStringLiteral("保存する軌跡を一つ選んでください"), true);
    if (row->Summary()) {
        // Listed from the catalogue: its records are not in memory yet, and a copy must hold them all.
        store_->EnsureLoaded({id});
        return ShowOutcome(QStringLiteral("名前を付けて保存"),
                           QStringLiteral("軌跡ファイルを読み込んでいます。読み終えてから、もう一度どうぞ"), true);
    }
    const QString suffix = QFileInfo(path).suffix().toLower();
    const ExportFormat format = ExportFormatOfSuffix(suffix);
    ++saving_;
    std::shared_ptr<const track::Track> track = row->track;
    const geo::Datum datum = row->datum;
    if (format) {
        store_->Pool()->start([this, path, format, track, datum] {
            const QString error = ExportTracks({ExportItem{track, datum}}, format, path);
            QMetaObject::invokeMethod(
                this,
                [this, path, error] {
                    --saving_;
                    if (!error.isEmpty()) {
                        const QString text = QStringLiteral("%1 に保存できませんでした: %2").arg(path, error);
                        ShowFailure(QStringLiteral("名前を付けて保存"), text);
                        emit SaveFinished(text, true);
                        return;
                    }
                    const QString text = QStringLiteral("%1 に保存しました").arg(path);
                    statusBar()->showMessage(text, 10000);
                    emit SaveFinished(text, false);
                },
                Qt::QueuedConnection);
        });
        return;
    }
    // The row now stands for the new file: later saves go there. The dialog asked before a file
    // there is replaced, and that file's original is kept all the same.
    auto moved = std::make_shared<track::Track>(*track);
    moved->path = QFile::encodeName(path).toStdString();
    store_->Pool()->start([this, id, track, moved, kept = kept_] {
        std::vector<SaveDone> done{SaveOne(id, track, moved, std::nullopt, true, kept.get())};
        QMetaObject::invokeMethod(
            this, [this, done = std::move(done)] { SavesLanded(done, true); }, Qt::QueuedConnection);
    });
}

bool TrackMapWindow::ConfirmDiscardEdits()
{
    if (!HasUnsavedEdits())
        return true;
    if (qEnvironmentVariableIsSet("ZELM_NO_MESSAGE_BOXES"))
        return false;
    QMessageBox box(QMessageBox::Warning, QString::fromUtf8(kTitle),
                    QStringLiteral("保存していない変更があります。閉じると失われます。"), QMessageBox::NoButton, this);
    QPushButton* save = box.addButton(QStringLiteral("保存して閉じる"), QMessageBox::AcceptRole);
    QPushButton* discard = box.addButton(QStringLiteral("保存せずに閉じる"), QMessageBox::DestructiveRole);
    box.addButton(QStringLiteral("キャンセル"), QMessageBox::RejectRole);
    box.exec();
    if (box.clickedButton() == discard)
        return true;
    if (box.clickedButton() != save)
        return false;
    // Saved here and now: the program is about to end.
    bool failed = false;
    QEventLoop wait;
    connect(this, &TrackMapWindow::SaveFinished, &wait, [&](const QString&, bool f) {
        failed = f;
        wait.quit();
    });
    SaveEdited();
    if (saving_ > 0)
        wait.exec();
    return !failed;
}

}  // namespace zelm::ui
