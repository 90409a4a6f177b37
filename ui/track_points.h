// Finding and describing the point of a track nearest to a place on the map.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "geo/position.h"
#include "geo/track_shape.h"
#include "map/map_view.h"
#include "track/track.h"

namespace zelm::ui {

// One track to search: nullptr tracks (hidden ones) are passed over; `bounds` (the positions'
// box) lets a track far from the place be passed over without looking at its points.
struct PointSearchTrack {
    const track::Track* track = nullptr;
    std::optional<geo::BoundingBox> bounds;
};

// A record found near a place.
struct NearPoint {
    std::size_t track = 0;     // index into the tracks searched
    std::uint32_t record = 0;  // 0-based record number in the file
    double pixels = 0;         // its distance from the place on the map
};

// The record that is a position, of all the tracks, whose place on the map (by `toDevice`) is
// nearest to `at` and no farther than `within` pixels; the earlier track and record on a tie.
std::optional<NearPoint> FindNearestPoint(const std::vector<PointSearchTrack>& tracks,
                                          const std::function<map::DevicePoint(const geo::Position&)>& toDevice,
                                          map::DevicePoint at, double within);

// Metres along the track from its first position to each record, summed within segments as the
// length is; a record that is not a position takes the figure of the last one before it. Empty
// when PROJ cannot be loaded.
std::vector<double> DistancesAlong(const track::Track& track);

// "N  35, 41, 22.5     E 139, 45, 30.0": a record's position as the listing writes it.
std::string ListingPosition(const track::TrackPoint& point);

}  // namespace zelm::ui
