// Collecting a MapTrack from points placed one by one.
#pragma once

#include <string>

#include "map/map_track.h"

namespace zelm::map {

// Gathers the positions of one track into segments as a reader places them.
class MapTrackBuilder {
public:
    // Starts a track shown under name.
    explicit MapTrackBuilder(std::string name);

    // Takes one placed record; points that are not on the Earth are left out.
    void Add(const geo::PlacedPoint& placed);

    // Ends the track with its statistics and its segments on the plane, and hands it over; the
    // builder is then empty.
    MapTrack Finish(const geo::TrackStats& stats);

private:
    MapTrack track_;
    std::shared_ptr<std::vector<std::vector<WorldPoint>>> world_;
};

}  // namespace zelm::map
