// The 測地系 menu and what it sets, apart: the datum of the tracks selected now (remembered for
// their files' content) and the datum tracks loaded from now on are taken in (a setting of its own,
// map/newTrackDatum). Neither ever changes the other.
#pragma once

#include <QObject>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "geo/datum.h"

class QAction;
class QActionGroup;
class QLabel;
class QMenu;
class QMenuBar;

namespace zelm::catalogue {
class DatumMemory;
}

namespace zelm::ui {

class TrackLoader;
class TrackStore;

class TrackDatums : public QObject {
    Q_OBJECT
public:
    // The menu on `bar`; `selected` gives the tracks selected in the list; `note` is the status
    // bar's word while new tracks are taken in the Tokyo datum. The datum of new tracks starts as
    // `runTokyo` says (this run's, not remembered), else as remembered.
    TrackDatums(QMenuBar* bar, TrackStore* store, TrackLoader* loader, std::shared_ptr<catalogue::DatumMemory> memory,
                std::function<std::vector<std::uint64_t>()> selected, QLabel* note, std::optional<bool> runTokyo,
                QObject* parent);

    QMenu* Menu() const { return menu_; }

    // Sets the datum of the tracks selected; how many there were.
    std::size_t SetSelected(geo::Datum datum);
    // Sets these tracks' datum and remembers it for their content.
    void Set(const std::vector<std::uint64_t>& ids, geo::Datum datum);
    // The datum tracks loaded from now on are taken in; remembered for later runs when `remember`.
    void SetForNewTracks(geo::Datum datum, bool remember = true);
    // Remembers these tracks' datums for their content (written on the store's threads).
    void Remember(const std::vector<std::uint64_t>& ids);

signals:
    // For the status bar.
    void Said(const QString& text);

private:
    void ShowForNewTracks();

    TrackStore* store_;
    TrackLoader* loader_;
    std::shared_ptr<catalogue::DatumMemory> memory_;
    std::function<std::vector<std::uint64_t>()> selected_;
    QLabel* note_;
    QMenu* menu_;
    QMenu* newMenu_;
    QActionGroup* newGroup_;
    QAction* selectedWgs84_;
    QAction* selectedTokyo_;
};

}  // namespace zelm::ui
