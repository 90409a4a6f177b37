// Feeding one track, as it is read, to a writer.
#pragma once

#include "geo/datum.h"
#include "geo/track_shape.h"
#include "track/track_stream.h"
#include "formats/track_writer.h"

namespace zelm::formats {

// Writes a listed track: BeginTrack, every record placed on the Earth (in the datum `shift`
// converts from; nullptr for WGS84), EndTrack. A record the file holds only in part is left out
// like a missing one. Returns the track's statistics.
geo::TrackStats WriteTrack(track::TrackStream& track, const TrackInfo& info, const geo::DatumShift* shift,
                           TrackWriter& writer);

}  // namespace zelm::formats
