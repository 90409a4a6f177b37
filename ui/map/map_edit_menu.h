// The map window's 編集 menu: undo and redo, removing tracks from the list, and the edits of the
// tracks and points picked (ui/edit's TrackEditor does them), each saying what it did.
#pragma once

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

class QMainWindow;
class QMenu;
class QUndoStack;

namespace zelm::ui {

class CleanupPanel;
class TrackEditor;
class TrackListPanel;
class TrackMapView;
class TrackStore;

class MapEditMenu : public QObject {
    Q_OBJECT
public:
    struct Parts {
        QMainWindow* window;
        TrackStore* store;
        TrackEditor* editor;
        TrackListPanel* list;
        TrackMapView* view;
        CleanupPanel* cleanup;
        QUndoStack* undo;
        std::function<void()> removeSelected;  // 一覧から削除
        // What an action did: a failure in a message box, else in the status bar.
        std::function<void(const QString& title, const QString& text, bool failed)> showOutcome;
    };
    // Adds the 編集 menu to the window's menu bar.
    explicit MapEditMenu(const Parts& parts);

    // The ids edits apply to: the tracks selected in the list, else the picked point's track.
    std::vector<std::uint64_t> Targets() const;

private:
    void Outcome(const QString& title, const QString& text, bool failed) const { parts_.showOutcome(title, text, failed); }
    void Rename();
    // N 点ごとに分割…: asks N, then cuts the targets.
    void SplitEvery();

    Parts parts_;
};

}  // namespace zelm::ui
