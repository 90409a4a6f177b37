/*
 * Builds and runs the 地図 menu. The constructor shows only a disabled placeholder over a list
 * holding just the none source. Find reads the map and elevation folders on Qt's thread pool. Show
 * then rebuilds the menu: one checkable action per source, disabled rows for unusable files, and
 * the era-photo entry. Choose is the one path that switches the view's base map, moves the check
 * mark and, when asked, writes map/source; Show, AskOnline and ChooseEra all go through it. ready_
 * turns true only once Show has put a map on the view.
 */
#include "ui/map/map_sources_menu.h"

#include <QActionGroup>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QSettings>
#include <QtConcurrent>

#include <algorithm>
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
    // Until Show runs, Choose can find no id but the none source's.
    sources_.sources = {tiles::NoneSource()};
    menu_->setToolTipsVisible(true);
    // menu_->clear() in Show removes this placeholder.
    menu_->addAction(QStringLiteral("地図を探しています…"))->setEnabled(false);
}

QString MapSourcesMenu::RememberedMap()
{
    // Falls back to the default id when the key was never written. Show tests contains() on its
    // own to tell a first start from a remembered default.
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
    // runMap is moved into the slot because Find returns long before the worker finishes.
    connect(watcher, &QFutureWatcher<Sources>::finished, this, [this, watcher, runMap = std::move(runMap)] {
        // result() is read only after finished, so it does not block the GUI thread; deleteLater
        // is used because the watcher is still emitting.
        Sources found = watcher->result();
        watcher->deleteLater();
        // Show runs before Found is emitted, so a slot on Found already sees a chosen map.
        Show(std::move(found.first), runMap);
        emit Found(std::move(found.second));
    });
    watcher->setFuture(QtConcurrent::run([] { return Sources{tiles::FindMapSources(), tiles::FindElevationSources()}; }));
}

void MapSourcesMenu::Show(tiles::SourceList maps, const std::optional<QString>& runMap)
{
    sources_ = std::move(maps);
    // A second Show starts from an empty menu rather than adding to the old entries.
    menu_->clear();
    for (const tiles::MapSource& source : sources_.sources) {
        QAction* action =
            menu_->addAction(source.id == QLatin1String(tiles::kNoneSourceId) ? QStringLiteral("なし") : source.name);
        action->setCheckable(true);
        // The id in the action's data is what Choose compares to set the single check mark.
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
        // These rows are never added to group_, so Choose's check loop does not touch them.
        action->setData(QStringLiteral("problem"));
    }
    // The era entry is enabled only when some source carries years, which ChooseEra needs.
    const bool anyEra = std::any_of(sources_.sources.begin(), sources_.sources.end(),
                                    [](const tiles::MapSource& s) { return s.years.has_value(); });
    menu_->addSeparator();
    QAction* era = menu_->addAction(QStringLiteral("記録した頃の写真(&E)"));
    era->setEnabled(anyEra);
    era->setToolTip(QStringLiteral("選んだ軌跡の記録された年の空中写真 (なければいちばん近い年のもの)"));
    connect(era, &QAction::triggered, this, [this] {
        // With no eraYear_ set, the entry behaves as if no dated track were selected.
        const std::optional<int> year = eraYear_ ? eraYear_() : std::nullopt;
        if (!year)
            emit Said(QStringLiteral("日付のある軌跡を選んでください"));
        else
            ChooseEra(*year);
    });
    menu_->setToolTipsVisible(true);

    // The first start: nothing remembered and no map given for the run. The offline map is shown
    // and the user asked once before any server is contacted.
    if (!runMap && !MapSettings().contains(kMapKey) && sources_.Find(QString::fromLatin1(tiles::kOfflineSourceId))) {
        // Not remembered, so contains() stays false until the question is answered; quitting
        // before then asks again on the next start.
        Choose(QString::fromLatin1(tiles::kOfflineSourceId), false);
        // Ready while the question waits, with the offline map shown meanwhile.
        ready_ = true;
        AskOnline();
        return;
    }

    // Remembered choices first, then this run's from the command line, which are not remembered.
    const QString mapId = runMap.value_or(RememberedMap());
    // The fallbacks are not remembered either: a remembered id missing this run stays remembered
    // for later runs. Example: runMap "x" unknown → message, then default, then none.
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
    // On an unknown id nothing changes: not the view, the checks, or the settings.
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

void MapSourcesMenu::AskOnline()
{
    // The question sits over the menu bar's window, or has no parent when the menu has none.
    QWidget* parent = menu_->parentWidget() ? menu_->parentWidget()->window() : nullptr;
    auto* box = new QMessageBox(QMessageBox::Question, QStringLiteral("オンラインの地図"),
                                QStringLiteral("地図のタイルをインターネットのサーバ (国土地理院など) から読み込みますか？\n\n"
                                               "「いいえ」ならオフライン地図 (Natural Earth) だけを表示します。"
                                               "あとで「地図」メニューからいつでも変えられます。"),
                                QMessageBox::Yes | QMessageBox::No, parent);
    box->setDefaultButton(QMessageBox::Yes);
    // The box deletes itself once closed. question_ is cleared in finished, so Question() never
    // returns a deleted box.
    box->setAttribute(Qt::WA_DeleteOnClose);
    question_ = box;
    connect(box, &QMessageBox::finished, this, [this, box](int) {
        question_ = nullptr;
        // The answer is remembered: the question is asked once.
        if (box->clickedButton() == box->button(QMessageBox::Yes)) {
            // When the default source is absent, the offline id is still remembered, matching the
            // map already shown.
            if (!Choose(QString::fromLatin1(tiles::kDefaultSourceId), true))
                MapSettings().setValue(kMapKey, QString::fromLatin1(tiles::kOfflineSourceId));
        } else {
            Choose(QString::fromLatin1(tiles::kOfflineSourceId), true);
        }
    });
    // open() returns at once, so Show finishes while the question waits.
    box->open();
}

bool MapSourcesMenu::ChooseEra(int year)
{
    bool holds = false;
    // holds comes back true when the source's years cover `year`; otherwise the source is the
    // nearest one.
    const tiles::MapSource* source = tiles::PickEraSource(sources_, year, &holds);
    if (source == nullptr)
        return false;
    const map::EraYears& y = *source->years;
    // to == 0 is open-ended: from 1990 gives "1990年以降", 1985–1985 gives "1985年", and 1974–1978
    // gives "1974～1978年".
    const QString years = y.to == 0    ? QStringLiteral("%1年以降").arg(y.from)
                          : y.to == y.from ? QStringLiteral("%1年").arg(y.from)
                                           : QStringLiteral("%1～%2年").arg(y.from).arg(y.to);
    QString text = QStringLiteral("%1年の軌跡に %2 撮影の空中写真").arg(year).arg(years);
    if (!holds)
        text += map::kNoPhotoYears.Holds(year) ? QStringLiteral(" (1991～2003年の写真はありません。いちばん近い年のもの)")
                                               : QStringLiteral(" (いちばん近い年のもの)");
    // Not remembered: the next run goes back to the chosen base map.
    Choose(source->id, false);
    emit Said(text);
    return true;
}

}  // namespace zelm::ui
