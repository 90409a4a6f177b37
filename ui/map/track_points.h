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

// One track to search, by what the map draws of it: each record's position after the track's
// datum (NaN where the record is no place). nullptr (a hidden track) is passed over; `bounds`
// (the positions' box) lets a track far from the place be passed over without looking at its
// points.
struct PointSearchTrack {
    const std::vector<geo::Position>* places = nullptr;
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

// How near a drawn line (runs of positions) passes to `at`, in pixels, when no farther than
// `within`: for a track drawn before its records are read (a summary row's simplified line).
std::optional<double> LineDistance(const std::vector<std::vector<geo::Position>>& segments,
                                   const std::function<map::DevicePoint(const geo::Position&)>& toDevice,
                                   map::DevicePoint at, double within);

}  // namespace zelm::ui
