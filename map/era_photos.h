// Photos of the logs' own years: which of the aerial-photo layers (map sources with "years") to
// show for a track recorded in a given year. Standard C++, no Qt.
//
// A layer whose years hold the year is taken, the narrowest such (a yearly mosaic before one of a
// span; of two alike, the later). Where none does (no mosaic was made 1991-2003), the nearest in
// years is taken, the earlier of two as near (the ground as it was before the track, not after).
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>

namespace zelm::map {

// The years a layer was photographed, inclusive; `to` 0: from `from` on.
struct EraYears {
    int from = 0;
    int to = 0;

    bool Holds(int year) const { return year >= from && (to == 0 || year <= to); }
    // How many years the layer's span lies from `year` (0 when it holds it).
    int Distance(int year) const;
};

// The years with no mosaic: a year in them gets the nearest layer, and is told why.
inline constexpr EraYears kNoPhotoYears{1991, 2003};

struct EraPick {
    std::size_t index = 0;  // into the layers given
    bool holds = false;     // the layer's years hold the year (else it is the nearest)
};

// The layer for `year` among `layers` (nullopt when there are none).
std::optional<EraPick> PickEra(std::span<const EraYears> layers, int year);

// "1987-1990", "2004-" or "2007": the years as shown.
std::string EraText(const EraYears& years);

}  // namespace zelm::map
