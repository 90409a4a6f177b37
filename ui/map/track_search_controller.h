// The map window's search: the 検索 menu (the search tool, its radius, a range of dates), the
// chip on the map that shows the search and takes it away, and the area searched drawn over the
// map. The search leaves the tracks it does not match out of the list and the map.
#pragma once

#include <QObject>
#include <QPointF>

#include <cstdint>
#include <vector>

#include "ui/tracks/track_search.h"

class QAction;
class QMainWindow;
class QMenu;
class QToolButton;
class QWidget;

namespace zelm::ui {

class MapLayer;
class SearchFilterProxy;
class TrackMapView;
class TrackStore;

class TrackSearchController : public QObject {
    Q_OBJECT
public:
    // Adds the 検索 menu to the window's menu bar and the chip to the view.
    TrackSearchController(QMainWindow* window, TrackStore* store, TrackMapView* view, SearchFilterProxy* proxy);

    // Sets the search (an empty one takes it away) and applies it to every row.
    void SetSearch(const TrackSearch& search);
    // The catalogue summary rows come from (TrackLoader::SetCatalogue): a place or a box is
    // looked up there for them. Empty: summary rows never match a place.
    void SetCatalogue(std::string path) { catalogue_ = std::move(path); }
    const TrackSearch& Search() const { return search_; }

    // The radius a click of the search tool searches within, in metres.
    void SetRadius(double metres);
    double Radius() const { return radius_; }

    // The chip showing the search; hidden when there is none. Clicked, it takes the search away.
    QToolButton* Chip() const { return chip_; }
    // The menu's action that turns the search tool on and off.
    QAction* ToolAction() const { return toolAction_; }

    // The search tool chose a place or a box (the view's AreaChosen).
    void Chosen(QPointF from, QPointF to);
    // Searches near a place typed (検索 → 場所を入力…) and moves the map there.
    void SearchNear(const catalogue::NearPlace& near);
    // Searches for the tracks that pass through a prefecture (its code and name), with whatever
    // else is set.
    void SearchPrefecture(int code, const QString& name);

    // Whether a search is being worked out (on the store's pool).
    bool Busy() const { return running_ > 0; }

signals:
    // The search's answer landed in the list and the map: how many tracks match, of how many.
    void SearchChanged(int matching, int tracks);
    // No search is being worked out any more.
    void SearchDone();

private:
    void Apply(const std::vector<std::uint64_t>& ids, bool all);
    void Land(const std::vector<std::uint64_t>& leftOut, const std::vector<std::uint64_t>& judged);
    void AskDates();
    void AskPlace();
    void UpdateChip();
    int matching_ = 0, tracks_ = 0;  // the last answer's counts, for the chip

    QMainWindow* window_;
    TrackStore* store_;
    std::string catalogue_;
    TrackMapView* view_;
    SearchFilterProxy* proxy_;
    QToolButton* chip_;
    MapLayer* overlay_;  // the area searched, drawn by the view
    QAction* toolAction_ = nullptr;
    TrackSearch search_;
    double radius_ = 100;
    std::uint64_t request_ = 0;  // the latest search asked for
    std::uint64_t lastWhole_ = 0;  // the latest search of every row asked for
    int running_ = 0;            // searches being worked out
};

}  // namespace zelm::ui
