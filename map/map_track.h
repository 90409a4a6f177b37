// One track as the map draws it: its name, its runs of positions and what is known of it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "geo/datum.h"
#include "geo/position.h"
#include "geo/track_shape.h"
#include "map/map_projection.h"

namespace zelm::map {

// A track reduced to what a picture of it needs.
struct MapTrack {
    std::uint64_t id = 0;  // the key a scene knows the track by (0: the scene numbers it)
    std::string name;                                 // UTF-8 data name, or the file's base name
    std::vector<std::vector<geo::Position>> segments;  // runs of WGS84 positions, none empty
    // The segments on the plane (MapProjection::ToWorld), worked out with them by MapTrackBuilder
    // on the thread that read the track and shared by every copy of the track and every scene
    // that shows it; null: the scene works them out. Whoever changes `segments` resets it.
    std::shared_ptr<const std::vector<std::vector<WorldPoint>>> world;
    geo::TrackStats stats;                            // points, left-out points, length, bounds
    bool measure = false;  // whether the length is still to be measured (MapScene::MeasureTracks)

    // How a window with a track list shows it (the SVG picture leaves these as they are).
    std::optional<std::uint32_t> colour;  // 0xRRGGBB drawn at full strength; none: by load order
    bool hidden = false;                  // left out of the picture, marks and all
    bool picked = false;                  // selected: drawn wider, the others fainter

    // Whether the track has at least one position to draw.
    bool HasPositions() const { return !segments.empty(); }
};

// The track as the map draws it: its positions converted from the datum `shift` converts from
// (nullptr: as stored, WGS84), measured now unless `measureNow` is off (then MapScene::MeasureTracks() measures it later,
// and PROJ is not loaded now). Records that are not places are left out and
// break the line. Only for a listed track.
MapTrack MakeMapTrack(const track::Track& track, const geo::DatumShift* shift, bool measureNow = true);

}  // namespace zelm::map
