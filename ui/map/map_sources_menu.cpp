#include "ui/map/map_sources_menu.h"

#include <QActionGroup>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QMenu>
#include <QMenuBar>
#include <QSettings>
#include <QtConcurrent>

#include <utility>

#include "tiles/elevation_source.h"
#include "ui/map/map_settings.h"
#include "ui/map/track_map_view.h"

namespace zelm::ui {
namespace {

constexpr char kMapKey[] = "map/source";


}  // namespace

MapSourcesMenu::MapSourcesMenu(QMenuBar* bar, TrackMapView* view, QObject* parent)
    : QObject(parent), view_(view), menu_(bar->addMenu(QStringLiteral("地図(&B)"))), group_(new QActionGroup(this))
{
    sources_.sources = {tiles::NoneSource()};
    menu_->setToolTipsVisible(true);
    menu_->addAction(QStringLiteral("地図を探しています…"))->setEnabled(false);
}

QString MapSourcesMenu::RememberedMap()
{
    return MapSettings().value(kMapKey, QString::fromLatin1(tiles::kDefaultSourceId)).toString();
}

void MapSourcesMenu::Find(std::optional<QString> runMap)
{
    // On Qt's pool, not the store's: a file held by a writer may keep its thread for seconds,
    // and reading tracks must not wait behind it.
    // A watcher this menu owns: a window closed before the sources are found is told nothing
    // (a continuation whose context is gone asserts in Qt 6.4).
    using Sources = std::pair<tiles::SourceList, tiles::SourceList>;
    auto* watcher = new QFutureWatcher<Sources>(this);
    connect(watcher, &QFutureWatcher<Sources>::finished, this, [this, watcher, runMap = std::move(runMap)] {
        Sources found = watcher->result();
        watcher->deleteLater();
        Show(std::move(found.first), runMap);
        emit Found(std::move(found.second));
    });
    watcher->setFuture(QtConcurrent::run([] { return Sources{tiles::FindMapSources(), tiles::FindElevationSources()}; }));
}

void MapSourcesMenu::Show(tiles::SourceList maps, const std::optional<QString>& runMap)
{
    sources_ = std::move(maps);
    menu_->clear();
    for (const tiles::MapSource& source : sources_.sources) {
        QAction* action =
            menu_->addAction(source.id == QLatin1String(tiles::kNoneSourceId) ? QStringLiteral("なし") : source.name);
        action->setCheckable(true);
        action->setData(source.id);
        action->setToolTip(source.file);
        group_->addAction(action);
        connect(action, &QAction::triggered, this, [this, id = source.id] { Choose(id); });
    }
    // A map file that cannot be used is listed, disabled, with its reason.
    if (!sources_.problems.empty())
        menu_->addSeparator();
    for (const tiles::SourceProblem& problem : sources_.problems) {
        QAction* action = menu_->addAction(
            QStringLiteral("%1 — 使えません: %2").arg(QFileInfo(problem.file).fileName(), problem.message));
        action->setEnabled(false);
        action->setToolTip(problem.file);
        action->setData(QStringLiteral("problem"));
    }
    menu_->setToolTipsVisible(true);

    // Remembered choices first, then this run's from the command line, which are not remembered.
    const QString mapId = runMap.value_or(RememberedMap());
    if (!Choose(mapId, false)) {
        if (runMap)
            emit Said(QStringLiteral("地図 '%1' はありません").arg(mapId));
        if (!Choose(QString::fromLatin1(tiles::kDefaultSourceId), false))
            Choose(QString::fromLatin1(tiles::kNoneSourceId), false);
    }
    ready_ = true;
}

bool MapSourcesMenu::Choose(const QString& id, bool remember)
{
    const tiles::MapSource* source = sources_.Find(id);
    if (source == nullptr)
        return false;
    view_->SetMapSource(*source);
    chosen_ = id;
    for (QAction* a : group_->actions())
        a->setChecked(a->data().toString() == id);
    if (remember)
        MapSettings().setValue(kMapKey, id);
    return true;
}

}  // namespace zelm::ui
