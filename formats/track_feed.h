// Feeding one track, as it is read, to a writer.
#pragma once

#include "geo/datum.h"
#include "geo/track_shape.h"
#include "track/track.h"
#include "formats/track_writer.h"

namespace zelm::formats {

// Writes the listed track info.track: BeginTrack, every record it holds placed on the Earth (in
// the datum `shift` converts from; nullptr for WGS84), EndTrack. Records that are not places (off
// the Earth, no fix, held in part or missing) are left out. Returns the track's statistics.
geo::TrackStats WriteTrack(const TrackInfo& info, const geo::DatumShift* shift, TrackWriter& writer);

}  // namespace zelm::formats
