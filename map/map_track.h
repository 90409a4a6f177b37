// One track as the map draws it: its name, its runs of positions and what is known of it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "geo/datum.h"
#include "geo/position.h"
#include "geo/track_shape.h"

namespace zelm::map {

// A track reduced to what a picture of it needs.
struct MapTrack {
    std::string name;                                 // UTF-8 data name, or the file's base name
    std::vector<std::vector<geo::Position>> segments;  // runs of WGS84 positions, none empty
    geo::TrackStats stats;                            // points, left-out points, length, bounds

    // Whether the track has at least one position to draw.
    bool HasPositions() const { return !segments.empty(); }
};

// The name a track is shown under, as the text formats name it: the data name decoded from CP932
// without trailing spaces (ASCII or ideographic) and line ends, or else the base name of path
// without its ".trc". File names are bytes: the caller makes them valid UTF-8 where it needs to.
std::string MapTrackName(const std::string& cp932DataName, const std::string& path);

// Reads the track at path: positions converted from the datum `shift` converts from (nullptr:
// as stored, WGS84). Nothing for a file that cannot be opened or read or is not a track file.
std::optional<MapTrack> ReadMapTrack(const std::string& path, const geo::DatumShift* shift);

}  // namespace zelm::map
