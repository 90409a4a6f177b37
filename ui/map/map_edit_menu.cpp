/*
 * Builds the 編集 menu and connects each of its actions to the undo stack, the track editor, the
 * cleanup panel or a callback passed in Parts. Every edit goes through TrackEditor and reports its
 * Outcome text and failure flag through parts_.showOutcome. Most edits act on Targets(): the
 * list's selected ids, or the picked point's track when nothing is selected. Join instead takes
 * the selection in the list's display order. Rename and SplitEvery ask the user first, so they
 * have methods of their own.
 */
#include "ui/map/map_edit_menu.h"

#include <QAction>
#include <QInputDialog>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QUndoStack>

#include <algorithm>
#include <optional>

#include "edit/point_rules.h"
#include "edit/track_edits.h"
#include "ui/edit/split_every_dialog.h"
#include "ui/edit/track_editor.h"
#include "ui/map/map_settings.h"
#include "ui/map/track_map_view.h"
#include "ui/panels/cleanup_panel.h"
#include "ui/panels/track_list_panel.h"
#include "ui/tracks/track_store.h"

namespace zelm::ui {

// Parts is copied, so the menu keeps its own copy of the pointers and callbacks; the window is the
// QObject parent.
MapEditMenu::MapEditMenu(const Parts& parts) : QObject(parts.window), parts_(parts)
{
    QMenu* edit = parts_.window->menuBar()->addMenu(QStringLiteral("編集(&E)"));
    // QUndoStack's undo and redo actions enable, disable and retitle themselves as the stack
    // changes.
    QAction* undo = parts_.undo->createUndoAction(this, QStringLiteral("元に戻す"));
    undo->setShortcut(QKeySequence::Undo);
    edit->addAction(undo);
    QAction* redo = parts_.undo->createRedoAction(this, QStringLiteral("やり直す"));
    redo->setShortcut(QKeySequence::Redo);
    edit->addAction(redo);
    edit->addSeparator();
    QAction* remove = edit->addAction(QStringLiteral("一覧から削除(&D)"));
    connect(remove, &QAction::triggered, this, [this] { parts_.removeSelected(); });
    edit->addSeparator();
    TrackEditor* editor = parts_.editor;
    // Delete on the map deletes the picked points; in the list it removes tracks (the list's own).
    QAction* deletePoints = edit->addAction(QStringLiteral("選んだ点を削除(&X)"));
    // With WidgetShortcut set and the action added to the view, the Delete key reaches this action
    // only while the map has focus, leaving Delete in the list to the list itself.
    deletePoints->setShortcut(QKeySequence::Delete);
    deletePoints->setShortcutContext(Qt::WidgetShortcut);
    parts_.view->addAction(deletePoints);
    connect(deletePoints, &QAction::triggered, this,
            [this, editor] { Outcome(QStringLiteral("点の削除"), editor->DeletePicked().text, false); });
    QAction* trim = edit->addAction(QStringLiteral("選んだ点だけ残す(&T)"));
    connect(trim, &QAction::triggered, this, [this, editor] {
        const TrackEditor::Outcome outcome = editor->TrimToPicked();
        Outcome(QStringLiteral("選んだ点だけ残す"), outcome.text, outcome.failed);
    });
    QAction* split = edit->addAction(QStringLiteral("選んだ点で分割(&S)"));
    connect(split, &QAction::triggered, this, [this, editor] {
        const TrackEditor::Outcome outcome = editor->SplitAtPicked();
        Outcome(QStringLiteral("分割"), outcome.text, outcome.failed);
    });
    QAction* gaps = edit->addAction(QStringLiteral("間隔で分割(&G)..."));
    connect(gaps, &QAction::triggered, this, [this, editor] {
        bool ok = false;
        // Starts at 1000 m and accepts 1 to 1e7 m, with 0 decimals, so only whole metres can be
        // entered.
        const double metres = QInputDialog::getDouble(parts_.window, QStringLiteral("間隔で分割"),
                                                      QStringLiteral("この距離 (m) より離れた点の間で分割します:"), 1000,
                                                      1, 1e7, 0, &ok);
        if (!ok)
            return;
        const TrackEditor::Outcome outcome = editor->SplitAtGaps(Targets(), metres);
        Outcome(QStringLiteral("間隔で分割"), outcome.text, outcome.failed);
    });
    QAction* every = edit->addAction(QStringLiteral("N 点ごとに分割(&E)..."));
    connect(every, &QAction::triggered, this, &MapEditMenu::SplitEvery);
    QAction* join = edit->addAction(QStringLiteral("結合(&J)"));
    connect(join, &QAction::triggered, this, [this, editor] {
        // In the list's order, as the user sees them.
        std::vector<std::uint64_t> ordered;
        const std::vector<std::uint64_t> picked = parts_.list->SelectedIds();
        // binary_search relies on SelectedIds coming back sorted. For example, listed [9, 3, 7]
        // with [3, 9] selected gives ordered [9, 3].
        for (const std::uint64_t id : parts_.list->ListedIds()) {
            if (std::binary_search(picked.begin(), picked.end(), id))
                ordered.push_back(id);
        }
        const TrackEditor::Outcome outcome = editor->Join(ordered);
        Outcome(QStringLiteral("結合"), outcome.text, outcome.failed);
    });
    QAction* reverse = edit->addAction(QStringLiteral("逆順(&R)"));
    connect(reverse, &QAction::triggered, this, [this, editor] {
        const TrackEditor::Outcome outcome = editor->Reverse(Targets());
        Outcome(QStringLiteral("逆順"), outcome.text, outcome.failed);
    });
    QAction* cleanup = edit->addAction(QStringLiteral("不要な点を除く(&U)..."));
    connect(cleanup, &QAction::triggered, this, [this] {
        // The panel is shown without blocking; its result comes back later through Applied.
        parts_.cleanup->show();
        parts_.cleanup->raise();
    });
    connect(parts_.cleanup, &CleanupPanel::Applied, this,
            [this](const QString& text, bool failed) { Outcome(QStringLiteral("不要な点を除く"), text, failed); });
    QAction* rename = edit->addAction(QStringLiteral("名前を変更(&N)..."));
    connect(rename, &QAction::triggered, this, &MapEditMenu::Rename);
}

void MapEditMenu::Rename()
{
    const std::vector<std::uint64_t> ids = Targets();
    // A rename needs exactly one target, and Find gives null when that id is no longer in the
    // store.
    const TrackRow* row = ids.size() == 1 ? parts_.store->Find(ids.front()) : nullptr;
    if (row == nullptr || !row->track->Listed())
        return Outcome(QStringLiteral("名前を変更"), QStringLiteral("名前を変える軌跡を一つ選んでください"), true);
    // A name refused is asked for again, as typed, with the reason above it.
    const std::uint64_t id = ids.front();
    // typed starts as the current name; after a refusal it holds what the user typed, so the next
    // prompt offers that text again.
    QString typed = QString::fromStdString(row->track->name), reason;
    for (;;) {
        bool ok = false;
        const QString label = QStringLiteral("データ名称（Shift-JIS で 20 バイトまで）:");
        // The reason for a refusal goes on a line above the label.
        typed = QInputDialog::getText(parts_.window, QStringLiteral("名前を変更"), reason.isEmpty() ? label : reason + u'\n' + label,
                                      QLineEdit::Normal, typed, &ok);
        // Cancelling the prompt ends the rename with no message.
        if (!ok)
            return;
        const TrackEditor::Outcome outcome = parts_.editor->Rename(id, typed);
        // A success is reported, and so is a failure once the track has left the store, since
        // there would be nothing left to rename; any other failure asks again with its text as the
        // reason.
        if (!outcome.failed || parts_.store->Find(id) == nullptr)
            return Outcome(QStringLiteral("名前を変更"), outcome.text, outcome.failed);
        reason = outcome.text;
    }
}

void MapEditMenu::SplitEvery()
{
    const std::vector<std::uint64_t> ids = Targets();
    // When some targets are still being read, StillReading's text is reported as a failure and
    // nothing is asked.
    if (const std::optional<TrackEditor::Outcome> reading = parts_.editor->StillReading(ids))
        return Outcome(QStringLiteral("N 点ごとに分割"), reading->text, true);
    std::uint32_t most = 0;
    // most is the largest WholeRecords among the targets that are still listed; missing or
    // unlisted ids add nothing.
    for (const std::uint64_t id : ids)
        if (const TrackRow* row = parts_.store->Find(id); row != nullptr && row->track->Listed())
            most = std::max(most, edit::WholeRecords(*row->track));
    // Zero when no target is listed or every listed one has no whole records.
    if (most == 0)
        return Outcome(QStringLiteral("N 点ごとに分割"), QStringLiteral("分割する軌跡を一覧で選んでください"), true);
    // The last number chosen, or half the longest track.
    const std::uint32_t last = MapSettings().value(QStringLiteral("map/splitEvery"), 0).toUInt();
    SplitEveryDialog dialog(parts_.window, most,
                            last >= edit::kFewestSplitPoints && last < most ? last : std::max<std::uint32_t>(most / 2, 2));
    if (dialog.exec() != QDialog::Accepted || !dialog.Chosen())
        return;
    // The number is remembered before the split runs, whatever its outcome.
    MapSettings().setValue(QStringLiteral("map/splitEvery"), *dialog.Chosen());
    const TrackEditor::Outcome outcome = parts_.editor->SplitEvery(ids, *dialog.Chosen());
    Outcome(QStringLiteral("N 点ごとに分割"), outcome.text, outcome.failed);
}

std::vector<std::uint64_t> MapEditMenu::Targets() const
{
    // Empty when nothing is selected and no point is picked.
    std::vector<std::uint64_t> ids = parts_.list->SelectedIds();
    if (ids.empty() && parts_.editor->Picked())
        ids.push_back(parts_.editor->Picked()->id);
    return ids;
}

}  // namespace zelm::ui
