// The map window's search: which of the store's tracks pass near a place or through a box, and
// were recorded in a range of dates, decided on each track's positions after its datum with the
// catalogue's own exact tests (the line between consecutive points counts).
#pragma once

#include <QString>

#include <optional>

#include "catalogue/search_geometry.h"
#include "ui/tracks/track_store.h"

namespace zelm::ui {

struct TrackSearch {
    std::optional<catalogue::NearPlace> near;
    std::optional<catalogue::LatLonBox> within;
    std::optional<int> since;  // YYYYMMDD, inclusive
    std::optional<int> until;  // YYYYMMDD, inclusive

    bool Any() const { return near || within || since || until; }
    bool Spatial() const { return near || within; }
};

// Whether the row's track matches (a row not read as a track never does). A row without places
// (a summary row, or a row whose geometry is being worked out) matches dates only, never a place.
bool Matches(const TrackRow& row, const TrackSearch& search);

// The search in a few words, for the chip that shows it: "38.26010, 140.88240 から 100 m 以内".
QString SearchText(const TrackSearch& search);

}  // namespace zelm::ui
