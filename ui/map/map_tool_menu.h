// The map window's ツール menu: one checkable item per mouse tool that has a menu text (MapTools()),
// in step with the 検索 menu's tool, and the status bar's hint of the tool chosen.
#pragma once

#include <QObject>

#include <string_view>

class QAction;
class QActionGroup;
class QLabel;
class QMainWindow;

namespace zelm::ui {

class TrackEditor;
class TrackMapView;

class MapToolMenu : public QObject {
    Q_OBJECT
public:
    // `searchTool` is the 検索 menu's own tool item; `hint` the status bar's label for the tool.
    MapToolMenu(QMainWindow* window, TrackMapView* view, TrackEditor* editor, QAction* searchTool, QLabel* hint);

    // Makes a mouse tool the active one, as the menu does.
    void Choose(std::string_view name);

private:
    TrackMapView* view_;
    TrackEditor* editor_;
    QAction* searchTool_;
    QLabel* hint_;
    QActionGroup* group_ = nullptr;
};

}  // namespace zelm::ui
