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

#include "track/file_save.h"
#include "track/file_name.h"
#include "track/trc_writer.h"
#include "ui/edit/track_editor.h"
#include "ui/map/track_map_view.h"
#include "ui/map/track_search_controller.h"
#include "ui/map/track_map_window.h"
#include "ui/panels/cleanup_panel.h"
#include "ui/panels/track_list_panel.h"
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
    const struct {
        MapToolKind kind;
        const char* text;
        Qt::Key key;
    } kTools[] = {
        {MapToolKind::Browse, "移動(&M)", Qt::Key_1},
        {MapToolKind::Points, "点を選ぶ(&P)", Qt::Key_2},
        {MapToolKind::Ruler, "距離を測る(&R)", Qt::Key_3},
    };
    for (const auto& tool : kTools) {
        QAction* action = tools->addAction(QString::fromUtf8(tool.text));
        action->setCheckable(true);
        action->setChecked(tool.kind == MapToolKind::Browse);
        action->setShortcut(QKeySequence(Qt::CTRL | tool.key));
        action->setData(static_cast<int>(tool.kind));
        toolGroup_->addAction(action);
        connect(action, &QAction::triggered, this, [this, kind = tool.kind] { ChooseTool(kind); });
    }
    connect(search_->ToolAction(), &QAction::toggled, this, [this](bool on) {
        for (QAction* action : toolGroup_->actions())
            action->setChecked(!on && action->data().toInt() == static_cast<int>(MapToolKind::Browse));
    });
}

void TrackMapWindow::ChooseTool(MapToolKind kind)
{
    if (kind != MapToolKind::Search && search_->ToolAction()->isChecked()) {
        // Unchecked quietly: its own handler would put the browsing tool back.
        const QSignalBlocker quiet(search_->ToolAction());
        search_->ToolAction()->setChecked(false);
    }
    view_->SetTool(kind);
    if (toolGroup_ != nullptr) {
        for (QAction* action : toolGroup_->actions())
            action->setChecked(action->data().toInt() == static_cast<int>(kind));
    }
    switch (kind) {
    case MapToolKind::Browse: toolStatus_->setText(editor_->PickText()); break;
    case MapToolKind::Points:
        toolStatus_->setText(editor_->Picked() ? editor_->PickText()
                                               : QStringLiteral("点を選ぶ: クリックで一点、Shift+クリックやドラッグで範囲"));
        break;
    case MapToolKind::Ruler: toolStatus_->setText(QStringLiteral("距離を測る: 地図上の点をクリックしてください")); break;
    case MapToolKind::Search: toolStatus_->clear(); break;  // the search's chip says what it does
    }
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

void TrackMapWindow::SaveEdited(std::vector<std::uint64_t> ids)
{
    if (ids.empty()) {
        for (const TrackRow& row : store_->Rows())
            ids.push_back(row.id);
    }
    struct Job {
        std::uint64_t id;
        std::shared_ptr<const track::Track> track;
    };
    std::vector<Job> jobs;
    for (const std::uint64_t id : ids) {
        const TrackRow* row = store_->Find(id);
        if (row != nullptr && row->Edited() && row->track->Listed())
            jobs.push_back({id, row->track});
    }
    if (jobs.empty()) {
        statusBar()->showMessage(QStringLiteral("保存する変更はありません"), 5000);
        emit SaveFinished(QStringLiteral("保存する変更はありません"), false);
        return;
    }
    ++saving_;
    statusBar()->showMessage(QStringLiteral("保存中..."));
    // Written on the store's threads: a save waits on the disk (and flushes it).
    store_->Pool()->start([this, jobs = std::move(jobs)] {
        struct Done {
            std::uint64_t id;
            std::shared_ptr<const track::Track> track;
            QString error;
            QString kept;  // the original kept by this save
        };
        std::vector<Done> done;
        for (const Job& job : jobs) {
            Done d{job.id, job.track, {}, {}};
            const std::string shown = track::PrintableFileName(job.track->path);
            Result<std::string> bytes = track::TrcBytes(*job.track);
            if (!bytes) {
                d.error = QStringLiteral("%1: %2").arg(QString::fromStdString(shown), QString::fromStdString(bytes.Failure().message));
            } else {
                const Result<track::SaveOutcome> saved = track::SaveTrackFile(job.track->path, *bytes);
                if (!saved)
                    d.error = QStringLiteral("%1: %2").arg(QString::fromStdString(shown), QString::fromStdString(saved.Failure().message));
                else if (saved->keptOriginal)
                    d.kept = QString::fromStdString(track::PrintableFileName(saved->originalPath));
            }
            done.push_back(std::move(d));
        }
        QMetaObject::invokeMethod(
            this,
            [this, done = std::move(done)] {
                --saving_;
                QStringList errors, kept;
                int saved = 0;
                for (const Done& d : done) {
                    if (!d.error.isEmpty()) {
                        errors << d.error;
                        continue;
                    }
                    ++saved;
                    if (!d.kept.isEmpty())
                        kept << d.kept;
                    // Edits made while it was written stay unsaved.
                    const TrackRow* row = store_->Find(d.id);
                    if (row != nullptr && row->track == d.track)
                        store_->MarkSaved(d.id, d.track);
                }
                QString text = QStringLiteral("%1 本を保存しました").arg(saved);
                if (!kept.isEmpty())
                    text += QStringLiteral("（元のファイルを %1 として残しました）").arg(kept.join(QStringLiteral("、")));
                if (!errors.isEmpty()) {
                    text = QStringLiteral("保存できませんでした: %1").arg(errors.join(QLatin1Char('\n')));
                    ShowFailure(QStringLiteral("保存"), text);
                } else {
                    statusBar()->showMessage(text, 10000);
                }
                emit SaveFinished(text, !errors.isEmpty());
            },
            Qt::QueuedConnection);
    });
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
    std::optional<ExportFormat> format;
    for (const ExportFormat f : {ExportFormat::Gpx, ExportFormat::Kml, ExportFormat::GeoJson, ExportFormat::Csv}) {
        if (suffix == ExportSuffix(f))
            format = f;
    }
    ++saving_;
    std::shared_ptr<const track::Track> track = row->track;
    const geo::Datum datum = row->datum;
    store_->Pool()->start([this, id, path, format, track, datum] {
        QString error, kept;
        std::shared_ptr<const track::Track> saved;
        if (format) {
            error = ExportTracks({ExportItem{track, datum}}, *format, path);
        } else {
            // The row now stands for the new file: later saves go there.
            auto moved = std::make_shared<track::Track>(*track);
            moved->path = QFile::encodeName(path).toStdString();
            const Result<std::string> bytes = track::TrcBytes(*moved);
            if (!bytes) {
                error = QString::fromStdString(bytes.Failure().message);
            } else if (const Result<track::SaveOutcome> done = track::SaveTrackFile(moved->path, *bytes); !done) {
                error = QString::fromStdString(done.Failure().message);
            } else {
                if (done->keptOriginal)
                    kept = QString::fromStdString(track::PrintableFileName(done->originalPath));
                saved = std::move(moved);
            }
        }
        QMetaObject::invokeMethod(
            this,
            [this, id, path, track, saved, error, kept] {
                --saving_;
                if (!error.isEmpty()) {
                    const QString text = QStringLiteral("%1 に保存できませんでした: %2").arg(path, error);
                    ShowFailure(QStringLiteral("名前を付けて保存"), text);
                    emit SaveFinished(text, true);
                    return;
                }
                const TrackRow* now = store_->Find(id);
                if (saved && now != nullptr && now->track == track)
                    store_->MarkSaved(id, saved);
                QString text = QStringLiteral("%1 に保存しました").arg(path);
                if (!kept.isEmpty())
                    text += QStringLiteral("（元のファイルを %1 として残しました）").arg(kept);
                statusBar()->showMessage(text, 10000);
                emit SaveFinished(text, false);
            },
            Qt::QueuedConnection);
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
