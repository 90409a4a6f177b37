// What the window says of a point of a track, in the status bar, wherever the point is pointed at
// (the map, the height profile) or picked.
#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace zelm::ui {

struct TrackRow;
}  // namespace zelm::ui

namespace zelm::track {
struct TrackPoint;
}

namespace zelm::ui {

// The point's position as the listing writes it ("N  35, 41, 32.5     E 139, 45, 40.0").
QString ListingPosition(const track::TrackPoint& point);

// Kilometres as every status text gives them: three decimals.
QString Km(double metres);

// A point described: the track's name, its number of the points, its position as the listing
// writes it and in WGS84 degrees (with the datum it was converted from), how far along the track
// it lies (`along`: metres along each record, as the store gives them; empty: not said) and its
// height (`height` in metres, when known).
QString DescribePoint(const TrackRow& row, std::uint32_t record, const std::vector<double>& along,
                      std::optional<double> height);

// A pick of points described: the track's name, the points picked, and for a range, its length
// along the track and the straight line between its ends.
QString DescribePick(const TrackRow& row, std::uint32_t first, std::uint32_t last, const std::vector<double>& along);

}  // namespace zelm::ui
