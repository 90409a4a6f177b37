// zelm-list's search: folders as inputs and the filters that pick tracks by place and date.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "catalogue/catalogue.h"

namespace zelm::cli {

struct ListOptions;

// --near=LAT,LON[,METRES] (default 100 m).
bool ParseNear(std::string_view value, ListOptions& options);
// --within=SOUTH,WEST,NORTH,EAST.
bool ParseWithin(std::string_view value, ListOptions& options);
// --since=YYYY-MM-DD, --until=YYYY-MM-DD.
bool ParseSince(std::string_view value, ListOptions& options);
bool ParseUntil(std::string_view value, ListOptions& options);

}  // namespace zelm::cli
