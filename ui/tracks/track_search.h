// The map window's search: which of the store's tracks pass near a place or through a box, and
// were recorded in a range of dates, decided on each track's positions after its datum with the
// catalogue's own exact tests (the line between consecutive points counts).
#pragma once

#include <QString>

#include <optional>
#include <string>
#include <vector>

#include "catalogue/search_geometry.h"
#include "map/prefecture_index.h"
#include "ui/tracks/track_store.h"

namespace zelm::ui {

struct TrackSearch {
    std::optional<catalogue::NearPlace> near;
    std::optional<catalogue::LatLonBox> within;
    std::optional<int> since;  // YYYYMMDD, inclusive
    std::optional<int> until;  // YYYYMMDD, inclusive
    // A prefecture the track passes through (its JIS X 0401 code), as the offline map's outlines
    // draw it, and its name for the chip.
    std::optional<int> prefecture;
    QString prefectureName;

    bool Any() const { return near || within || since || until || prefecture; }
    bool Spatial() const { return near || within || prefecture; }
};

// Whether the row's track matches (a row not read as a track never does). A row without places
// (a summary row, or a row whose geometry is being worked out) matches dates only, never a place.
bool Matches(const TrackRow& row, const TrackSearch& search);

// Whether consecutive places (NaN latitude: no place, which breaks the line) pass through the
// prefecture `code` of `index`: a point in it or a line crossing it.
bool PassesThrough(const map::PrefectureIndex& index, const std::vector<geo::Position>& places, int code);

// Which of these summary rows (TrackRow::Summary) match, asked of the catalogue at
// `cataloguePath` that made them: its R*Tree finds candidate pieces and their own points decide,
// after each row's datum, as Matches does for whole rows. Nothing when the catalogue cannot answer
// (the caller leaves the rows out). Any thread.
std::optional<std::vector<bool>> MatchSummaries(const std::string& cataloguePath, const std::vector<const TrackRow*>& rows,
                                                const TrackSearch& search);

// The search in a few words, for the chip that shows it: "38.26010, 140.88240 から 100 m 以内".
QString SearchText(const TrackSearch& search);

}  // namespace zelm::ui
