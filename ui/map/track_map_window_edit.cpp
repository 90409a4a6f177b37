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
#include "ui/map/track_saver.h"
#include "ui/panels/cleanup_panel.h"
#include "ui/panels/track_list_panel.h"
#include "catalogue/datum_memory.h"
#include "ui/tracks/track_store.h"

namespace zelm::ui {

// Adds the point and track edits to the given 編集 menu after a separator. Every action asks the
// editor and passes its outcome to ShowOutcome, so a success goes to the status bar and a failure
// goes to ShowFailure.
void TrackMapWindow::BuildEditMenu(QMenu* edit)
{
    edit->addSeparator();
    // Delete on the map deletes the picked points; in the list it removes tracks (the list's own).
    QAction* deletePoints = edit->addAction(QStringLiteral("選んだ点を削除(&X)"));
    deletePoints->setShortcut(QKeySequence::Delete);
    // With a widget shortcut context, and the action added to the view, Delete deletes points only
    // while the map has focus. The list keeps Delete for removing tracks.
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
        // The default is 1000 m, the range is 1 to 1e7 and there are no decimals. ok stays false
        // when cancelled. With 1000, two points 1500 m apart end up in different tracks.
        const double metres = QInputDialog::getDouble(this, QStringLiteral("間隔で分割"),
                                                      QStringLiteral("この距離 (m) より離れた点の間で分割します:"), 1000,
                                                      1, 1e7, 0, &ok);
        if (!ok)
            return;
        // EditTargets gives the selected rows or, when none is selected, the picked point's track.
        const TrackEditor::Outcome outcome = editor_->SplitAtGaps(EditTargets(), metres);
        ShowOutcome(QStringLiteral("間隔で分割"), outcome.text, outcome.failed);
    });
    QAction* join = edit->addAction(QStringLiteral("結合(&J)"));
    connect(join, &QAction::triggered, this, [this] {
        // In the list's order, as the user sees them.
        std::vector<std::uint64_t> ordered;
        // binary_search needs SelectedIds sorted ascending. If the list shows 7, 3, 5 and 3 and 7
        // are selected, ordered is 7, 3, so the join follows the list and not the ids.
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
    // The cleanup panel applies its own edits. Only its outcome comes back here.
    connect(cleanup_, &CleanupPanel::Applied, this,
            [this](const QString& text, bool failed) { ShowOutcome(QStringLiteral("不要な点を除く"), text, failed); });
    QAction* rename = edit->addAction(QStringLiteral("名前を変更(&N)..."));
    connect(rename, &QAction::triggered, this, [this] {
        const std::vector<std::uint64_t> ids = EditTargets();
        // A row is looked up only when there is exactly one target. Zero or several targets, or an
        // unlisted track, give the failure message.
        const TrackRow* row = ids.size() == 1 ? store_->Find(ids.front()) : nullptr;
        if (row == nullptr || !row->track->Listed())
            return ShowOutcome(QStringLiteral("名前を変更"), QStringLiteral("名前を変える軌跡を一つ選んでください"), true);
        // A name refused is asked for again, as typed, with the reason above it.
        const std::uint64_t id = ids.front();
        QString typed = QString::fromStdString(row->track->name), reason;
        // Loops until a name is accepted or the dialog is cancelled. Each retry keeps the text as
        // typed and shows the refusal above the label.
        for (;;) {
            bool ok = false;
            const QString label = QStringLiteral("データ名称（Shift-JIS で 20 バイトまで）:");
            typed = QInputDialog::getText(this, QStringLiteral("名前を変更"), reason.isEmpty() ? label : reason + u'\n' + label,
                                          QLineEdit::Normal, typed, &ok);
            if (!ok)
                return;
            const TrackEditor::Outcome outcome = editor_->Rename(id, typed);
            // The loop also ends when the track is gone from the store, so that a removed track
            // does not keep asking.
            if (!outcome.failed || store_->Find(id) == nullptr)
                return ShowOutcome(QStringLiteral("名前を変更"), outcome.text, outcome.failed);
            reason = outcome.text;
        }
    });
}

void TrackMapWindow::BuildToolMenu()
{
    QMenu* tools = menuBar()->addMenu(QStringLiteral("ツール(&T)"));
    // ExclusiveOptional lets the group have no checked action, which happens while the search tool
    // is on.
    toolGroup_ = new QActionGroup(this);
    // None is checked while the 検索 menu's tool is on: one tool at a time, whichever menu chose it.
    toolGroup_->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
    // The table's first tool is the one checked at start and restored when the search tool turns
    // off. Names are compared as pointers, so only that same entry matches.
    const char* first = MapTools().front().info.name;
    for (const MapToolEntry& tool : MapTools()) {
        // Tools without menu text are left out of this menu.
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
    // When the search tool turns on, every action here is unchecked. When it turns off, the first
    // tool is checked again.
    connect(search_->ToolAction(), &QAction::toggled, this, [this, first](bool on) {
        for (QAction* action : toolGroup_->actions())
            action->setChecked(!on && action->data().toString() == QString::fromUtf8(first));
    });
}

void TrackMapWindow::ChooseTool(std::string_view name)
{
    const MapToolInfo& tool = MapToolInfoOf(name);
    // Only a tool from this menu turns the search tool off. The search tool itself has no menu
    // text, so choosing it leaves its action alone.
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
    // Focus goes to the map so that the widget-context Delete shortcut works straight after
    // choosing.
    view_->setFocus();
}

std::vector<std::uint64_t> TrackMapWindow::EditTargets() const
{
    // Selected rows win. The picked point's track is used only when the list has no selection, and
    // there may be no target at all.
    std::vector<std::uint64_t> ids = panel_->SelectedIds();
    if (ids.empty() && editor_->Picked())
        ids.push_back(editor_->Picked()->id);
    return ids;
}

void TrackMapWindow::ShowOutcome(const QString& title, const QString& text, bool failed)
{
    // Successes stay in the status bar for 8000 ms.
    if (failed)
        ShowFailure(title, text);
    else
        statusBar()->showMessage(text, 8000);
}

bool TrackMapWindow::HasUnsavedEdits() const
{
    // A linear scan over every row. True at the first edited row.
    for (const TrackRow& row : store_->Rows()) {
        if (row.Edited())
            return true;
    }
    return false;
}

// Sets Qt's modified flag, which the title marks only where it holds the [*] placeholder.
void TrackMapWindow::UpdateEditedMark() { setWindowModified(HasUnsavedEdits()); }

// The saver does the work. SaveFinished reports the outcome.
void TrackMapWindow::SaveEdited(std::vector<std::uint64_t> ids) { saver_->Save(std::move(ids)); }

void TrackMapWindow::SaveTrackAs(std::uint64_t id, const QString& path) { saver_->SaveAs(id, path); }

void TrackMapWindow::SetConflictChooser(ConflictChooser chooser) { saver_->SetConflictChooser(std::move(chooser)); }

bool TrackMapWindow::ConfirmDiscardEdits()
{
    if (!HasUnsavedEdits())
        return true;
    // With message boxes off, unsaved edits are never discarded silently. The close is refused
    // instead.
    if (qEnvironmentVariableIsSet("ZELM_NO_MESSAGE_BOXES"))
        return false;
    QMessageBox box(QMessageBox::Warning, QString::fromUtf8(kTitle),
                    QStringLiteral("保存していない変更があります。閉じると失われます。"), QMessageBox::NoButton, this);
    QPushButton* save = box.addButton(QStringLiteral("保存して閉じる"), QMessageBox::AcceptRole);
    QPushButton* discard = box.addButton(QStringLiteral("保存せずに閉じる"), QMessageBox::DestructiveRole);
    box.addButton(QStringLiteral("キャンセル"), QMessageBox::RejectRole);
    box.exec();
    // The cancel button and closing the box both leave clickedButton neither save nor discard, so
    // they refuse.
    if (box.clickedButton() == discard)
        return true;
    if (box.clickedButton() != save)
        return false;
    // Saved here and now: the program is about to end.
    bool failed = false;
    // The connection is made before SaveEdited so that a finish signalled at once is not missed.
    // Its receiver is the local loop, so the connection ends with it.
    QEventLoop wait;
    connect(this, &TrackMapWindow::SaveFinished, &wait, [&](const QString&, bool f) {
        failed = f;
        wait.quit();
    });
    SaveEdited();
    // The loop runs only while the saver is busy. A save already finished would leave exec waiting
    // with nothing to quit it.
    if (saver_->Busy())
        wait.exec();
    // Closing goes ahead only when every file was written.
    return !failed;
}

}  // namespace zelm::ui
