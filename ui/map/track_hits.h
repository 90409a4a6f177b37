// What a point on the map lands on: the nearest drawn point of a shown track, by what the map draws.
#pragma once

#include <QPointF>

#include <cstdint>
#include <optional>

#include "map/map_scene.h"

namespace zelm::ui {

class TrackStore;

// A track point found under the pointer. A track drawn from the catalogue's simplified line is found
// by its line before its records are read (`whole` false, `record` meaningless): finding it is the
// time to ask for them.
struct TrackHit {
    std::uint64_t id = 0;
    std::uint32_t record = 0;
    bool whole = true;
};

// How near, in pixels, the pointer must be to a point or line to land on it.
constexpr double kNearPixels = 10;

// The track point of the store's rows drawn in `scene` nearest to `at`, within kNearPixels; of the
// track `only` when given. Hidden tracks are never found.
std::optional<TrackHit> FindTrackHit(const TrackStore& store, const map::MapScene& scene, QPointF at,
                                     std::optional<std::uint64_t> only = std::nullopt);

}  // namespace zelm::ui
