#include "ui/map/map_tool_menu.h"

#include <QAction>
#include <QActionGroup>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QSignalBlocker>

#include "ui/edit/track_editor.h"
#include "ui/map/map_tool.h"
#include "ui/map/track_map_view.h"

namespace zelm::ui {

MapToolMenu::MapToolMenu(QMainWindow* window, TrackMapView* view, TrackEditor* editor, QAction* searchTool, QLabel* hint)
    : QObject(window), view_(view), editor_(editor), searchTool_(searchTool), hint_(hint)
{
    QMenu* tools = window->menuBar()->addMenu(QStringLiteral("ツール(&T)"));
    group_ = new QActionGroup(this);
    // None is checked while the 検索 menu's tool is on: one tool at a time, whichever menu chose it.
    group_->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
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
        group_->addAction(action);
        connect(action, &QAction::triggered, this, [this, name = tool.info.name] { Choose(name); });
    }
    connect(searchTool_, &QAction::toggled, this, [this, first](bool on) {
        for (QAction* action : group_->actions())
            action->setChecked(!on && action->data().toString() == QString::fromUtf8(first));
    });
}

void MapToolMenu::Choose(std::string_view name)
{
    const MapToolInfo& tool = MapToolInfoOf(name);
    if (tool.menuText != nullptr && searchTool_->isChecked()) {
        // Unchecked quietly: its own handler would put the browsing tool back.
        const QSignalBlocker quiet(searchTool_);
        searchTool_->setChecked(false);
    }
    view_->SetTool(tool.name);
    if (group_ != nullptr) {
        for (QAction* action : group_->actions())
            action->setChecked(action->data().toString() == QString::fromUtf8(tool.name));
    }
    // The search's chip says what its tool does.
    if (tool.showsPick && (editor_->Picked() || tool.hint == nullptr))
        hint_->setText(editor_->PickText());
    else
        hint_->setText(tool.hint != nullptr ? QString::fromUtf8(tool.hint) : QString());
    view_->setFocus();
}

}  // namespace zelm::ui
