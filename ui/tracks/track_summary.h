// Rows made from the archive's catalogue instead of the track file: a folder seen before is
// listed and drawn at once, and a file is read only when its whole track is needed.
#pragma once

#include <memory>

#include "catalogue/catalogue.h"
#include "geo/datum.h"
#include "ui/tracks/track_store.h"

namespace zelm::ui {

// The geometry of a summary row for `datum`: its map line is the catalogue's simplified line
// (positions as recorded, shifted here), its counts, length and bounds the catalogue's. It has
// no places and no distances along: what searches records (hover, click, the ruler) finds
// nothing until the track is read whole (any thread).
TrackGeometry MakeSummaryGeometry(const catalogue::CatalogueTrack& summary, geo::Datum datum);

// A row for a track the catalogue holds: its track is a stub (listed, with the name, time and
// counts of its header, and no records), its `summary` is set, and its geometry is made as
// above (any thread). TrackStore::EnsureLoaded reads the file and makes it a whole row.
TrackRow MakeSummaryRow(std::shared_ptr<const catalogue::CatalogueTrack> summary, geo::Datum datum);

}  // namespace zelm::ui
