// The 地図 menu: the base maps found in the maps folders (found on a worker, never on the GUI
// thread), the one the view shows checked, the choice remembered (map/source).
#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

#include "tiles/map_source.h"

class QActionGroup;
class QMenu;
class QMenuBar;
class QWidget;

namespace zelm::ui {

class TrackMapView;

class MapSourcesMenu : public QObject {
    Q_OBJECT
public:
    // The menu on `bar`, choosing the base map of `view`; "none" until the folders are read.
    MapSourcesMenu(QMenuBar* bar, TrackMapView* view, QObject* parent);

    // Reads the maps and elevation folders on a worker; Found tells when they are in. The map
    // chosen is `runMap` when given (this run's, not remembered), else the one remembered.
    void Find(std::optional<QString> runMap);

    const tiles::SourceList& Sources() const { return sources_; }
    // The id of the base map shown (empty before the folders are read).
    const QString& Chosen() const { return chosen_; }
    // The id of the base map the user chose last (remembered between runs), or the default.
    static QString RememberedMap();
    bool Ready() const { return ready_; }

    // Shows the base map of that id; remembered for later runs when `remember`. False when there
    // is none of that id.
    bool Choose(const QString& id, bool remember = true);

    // Where 記録した頃の写真 finds the year of the track it is for (the selected one).
    void SetEraYear(std::function<std::optional<int>()> year) { eraYear_ = std::move(year); }
    // Shows the aerial photos of `year`, or the nearest there are, and says which (not
    // remembered: the photos follow the track). False when no source has years.
    bool ChooseEra(int year);

    // The question of the first start (no map remembered, none given for the run): the offline
    // map is shown until it is answered. Open while it waits, for tests.
    QWidget* Question() const { return question_; }

signals:
    // The folders are read: the maps are in the menu, and here are the elevation sources.
    void Found(zelm::tiles::SourceList heights);
    // For the status bar.
    void Said(const QString& text);

private:
    void Show(tiles::SourceList maps, const std::optional<QString>& runMap);
    void AskOnline();

    TrackMapView* view_;
    QMenu* menu_;
    QActionGroup* group_;
    tiles::SourceList sources_;
    QString chosen_;
    bool ready_ = false;
    std::function<std::optional<int>()> eraYear_;
    QWidget* question_ = nullptr;
};

}  // namespace zelm::ui
