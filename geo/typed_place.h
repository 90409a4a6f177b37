// Places as people type them and as the listing writes them: decimal degrees ("38.2601,140.8824"),
// degrees, minutes and seconds with the hemispheres ("N 38, 15, 36.5 E 140, 52, 56.2", as a
// listing line has it; 38°15'36.5"N 140°52'56.2"E; 北緯38度15分36.5秒 東経140度52分56.2秒).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "geo/position.h"

namespace zelm::geo {

// A place typed, and the radius typed with it ("LAT,LON,M" in decimal degrees only).
struct TypedPlace {
    Position place;
    std::optional<double> metres;
};

// Reads a typed place (ASCII digits; a caller normalises full-width ones first). The error says
// what is wrong, in Japanese, for the field it came from.
Result<TypedPlace> ParseTypedPlace(std::string_view text);

// A position as a listing line writes one: "N  38, 15, 36.5     E 140, 52, 56.2" (seconds to a
// tenth; S and W for the other hemispheres).
std::string ListingText(const Position& position);

}  // namespace zelm::geo
