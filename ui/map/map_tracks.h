// The map in step with the store and the list: the view's scene gets each row's geometry (shared,
// not copied) under its id as rows come, change and go; a track is drawn unless unchecked,
// searched out or filtered out of the list; the legend lists the tracks drawn in the list's order,
// those picked first, and names the datum when any was converted.
#pragma once

#include <QObject>

#include <cstdint>
#include <vector>

#include "map/map_track.h"

namespace zelm::ui {

class TrackListPanel;
class TrackMapView;
class TrackStore;
struct TrackRow;

class MapTracks : public QObject {
    Q_OBJECT
public:
    MapTracks(TrackStore* store, TrackMapView* view, TrackListPanel* list, QObject* parent);

    // Whether a row's track is left off the map: unchecked, searched out or filtered out.
    bool Hidden(const TrackRow& row) const;
    // The tracks the legend lists, in its order.
    std::vector<std::uint64_t> LegendTracks() const;
    // Tells the view the legend and the datum's note anew.
    void UpdateLegend();

private:
    std::vector<map::MapTrack> MapTracksOf(const std::vector<std::uint64_t>& ids) const;

    TrackStore* store_;
    TrackMapView* view_;
    TrackListPanel* list_;
};

}  // namespace zelm::ui
