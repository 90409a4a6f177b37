/*
 * Builds the 測地系 menu and keeps two separate choices: the datum set on the tracks now selected,
 * and the default the loader gives tracks loaded later. The selection's items are labelled and
 * enabled when the menu opens. Applying one sets the datum in the store and records it in
 * DatumMemory, which is saved on the store's thread pool; a failure is reported through Said. The
 * default for new tracks is read from settings at construction unless runTokyo overrides it. It is
 * shown by a checked action group, the submenu's title and a note label, and it is written back to
 * settings when chosen.
 */
#include "ui/map/track_datums.h"

#include <QAction>
#include <QActionGroup>
#include <QFutureWatcher>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QSettings>
#include <QtConcurrent>

#include <utility>

#include "catalogue/datum_memory.h"
#include "ui/map/map_settings.h"
#include "ui/tracks/track_loader.h"
#include "ui/tracks/track_store.h"

namespace zelm::ui {
namespace {

// The datum of tracks loaded from now on. Older versions kept "map/datum", which every choice of
// the 測地系 menu wrote, for one selected track as for all: it is read no more, and removed.
constexpr char kNewTrackDatumKey[] = "map/newTrackDatum";
// This key is only ever removed.
constexpr char kOldDatumKey[] = "map/datum";


}  // namespace

TrackDatums::TrackDatums(QMenuBar* bar, TrackStore* store, TrackLoader* loader,
                         std::shared_ptr<catalogue::DatumMemory> memory,
                         std::function<std::vector<std::uint64_t>()> selected, QLabel* note,
                         std::optional<bool> runTokyo, QObject* parent)
    : QObject(parent), store_(store), loader_(loader), memory_(std::move(memory)), selected_(std::move(selected)),
      note_(note), menu_(bar->addMenu(QStringLiteral("測地系(&D)")))
{
    menu_->setObjectName(QStringLiteral("datumMenu"));
    // The texts stay empty here; they are filled each time the menu is about to show.
    selectedWgs84_ = menu_->addAction(QString());
    selectedTokyo_ = menu_->addAction(QString());
    connect(selectedWgs84_, &QAction::triggered, this, [this] { SetSelected(geo::Datum::Wgs84); });
    connect(selectedTokyo_, &QAction::triggered, this, [this] { SetSelected(geo::Datum::Tokyo); });
    // What the selection is, told when the menu opens: the items name how many tracks they set.
    connect(menu_, &QMenu::aboutToShow, this, [this] {
        const std::size_t n = selected_().size();
        const QString which = n == 0 ? QStringLiteral("選んだ軌跡") : QStringLiteral("選んだ %1 本").arg(n);
        selectedWgs84_->setText(QStringLiteral("%1を記録のまま (WGS84) に(&W)").arg(which));
        selectedTokyo_->setText(QStringLiteral("%1を日本測地系 → WGS84 に(&T)").arg(which));
        for (QAction* a : {selectedWgs84_, selectedTokyo_}) {
            // With nothing selected, both items are disabled.
            a->setEnabled(n > 0);
            a->setToolTip(n > 0 ? QStringLiteral("一覧で選んだ軌跡だけ（これから読み込む軌跡は変わりません）")
                                : QStringLiteral("一覧で軌跡を選んでください"));
        }
    });
    menu_->addSeparator();
    newMenu_ = menu_->addMenu(QString());
    newMenu_->setObjectName(QStringLiteral("newTrackDatumMenu"));
    // The group makes the two new-track items exclusive.
    newGroup_ = new QActionGroup(this);
    QAction* wgs84 = newMenu_->addAction(QStringLiteral("記録のまま (WGS84)"));
    QAction* tokyo = newMenu_->addAction(QStringLiteral("日本測地系 → WGS84"));
    for (QAction* a : {wgs84, tokyo}) {
        a->setCheckable(true);
        a->setToolTip(QStringLiteral("これから読み込む軌跡のうち、測地系を決めていないもの（一覧にある軌跡は変わりません）"));
        newGroup_->addAction(a);
    }
    menu_->setToolTipsVisible(true);
    newMenu_->setToolTipsVisible(true);
    // The data marks which action means Tokyo; SetForNewTracks checks the action whose data
    // matches.
    wgs84->setData(false);
    tokyo->setData(true);
    connect(wgs84, &QAction::triggered, this, [this] { SetForNewTracks(geo::Datum::Wgs84); });
    connect(tokyo, &QAction::triggered, this, [this] { SetForNewTracks(geo::Datum::Tokyo); });

    QSettings settings = MapSettings();
    // The old key was written by choices meant for the tracks selected then: not a default.
    settings.remove(QLatin1String(kOldDatumKey));
    // runTokyo, when given, overrides the stored value. Any stored text other than "tokyo", or no
    // key at all, means WGS84.
    const bool tokyoDefault = runTokyo.value_or(settings.value(kNewTrackDatumKey).toString() == QLatin1String("tokyo"));
    // The value is not written back, so a runTokyo override does not replace the stored choice.
    SetForNewTracks(tokyoDefault ? geo::Datum::Tokyo : geo::Datum::Wgs84, false);
}

std::size_t TrackDatums::SetSelected(geo::Datum datum)
{
    const std::vector<std::uint64_t> ids = selected_();
    // Set is given the ids read once here, so the count returned matches the tracks that were set.
    Set(ids, datum);
    return ids.size();
}

void TrackDatums::Set(const std::vector<std::uint64_t>& ids, geo::Datum datum)
{
    store_->SetDatum(ids, datum);
    // Remember runs after the store is updated because it reads each row's datum back from the
    // store.
    Remember(ids);
}

void TrackDatums::SetForNewTracks(geo::Datum datum, bool remember)
{
    const bool tokyo = datum == geo::Datum::Tokyo;
    loader_->SetDefaultDatum(datum);
    for (QAction* a : newGroup_->actions())
        a->setChecked(a->data().toBool() == tokyo);
    if (remember)
        MapSettings().setValue(kNewTrackDatumKey, tokyo ? QStringLiteral("tokyo") : QStringLiteral("wgs84"));
    ShowForNewTracks();
}

void TrackDatums::ShowForNewTracks()
{
    const bool tokyo = loader_->DefaultDatum() == geo::Datum::Tokyo;
    const QString name = tokyo ? QStringLiteral("日本測地系 → WGS84") : QStringLiteral("記録のまま (WGS84)");
    newMenu_->setTitle(QStringLiteral("新しく読み込む軌跡: %1(&N)").arg(name));
    // Taking new tracks as Tokyo-datum logs moves each by some 400 m: never silently.
    note_->setText(QStringLiteral("新しく読み込む軌跡: 日本測地系"));
    note_->setToolTip(QStringLiteral("これから読み込む軌跡は日本測地系として WGS84 に変換します（測地系 → 新しく読み込む軌跡）"));
    // The note's text is fixed; only its visibility follows the default.
    note_->setVisible(tokyo);
}

void TrackDatums::Remember(const std::vector<std::uint64_t>& ids)
{
    bool changed = false;
    for (const std::uint64_t id : ids) {
        if (const TrackRow* row = store_->Find(id))
            changed = memory_->Remember(row->contentKey, row->datum) || changed;
    }
    // Nothing is saved when no track's recorded datum changed.
    if (!changed)
        return;
    // Written on the store's threads: a large archive's table is not the GUI thread's to write.
    std::shared_ptr<catalogue::DatumMemory> memory = memory_;
    auto* watcher = new QFutureWatcher<std::optional<QString>>(this);
    connect(watcher, &QFutureWatcher<std::optional<QString>>::finished, this, [this, watcher] {
        if (const std::optional<QString> error = watcher->result())
            emit Said(QStringLiteral("測地系を記録できません: %1").arg(*error));
        // The watcher is parented to this and is deleted once its result has been read.
        watcher->deleteLater();
    });
    watcher->setFuture(QtConcurrent::run(store_->Pool(), [memory]() -> std::optional<QString> {
        if (Result<void> saved = memory->Save(); !saved)
            return QString::fromStdString(saved.Failure().message);
        return std::nullopt;
    }));
}

}  // namespace zelm::ui
