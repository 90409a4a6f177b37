/*
 * Measures, in device pixels, how close map positions come to a place on the map. FindNearestPoint
 * checks each listed track's positions, projecting each one through the caller's toDevice and
 * keeping the nearest record within `within`. LineDistance measures polylines the same way, but
 * against each leg between consecutive positions. Both compare squared distances, take one square
 * root at the end, and return nothing when no candidate lies within the limit.
 */
#include "ui/map/track_points.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "track/point_entry.h"

namespace zelm::ui {

std::optional<NearPoint> FindNearestPoint(const std::vector<PointSearchTrack>& tracks,
                                          const std::function<map::DevicePoint(const geo::Position&)>& toDevice,
                                          map::DevicePoint at, double within)
{
    std::optional<NearPoint> best;
    // Starting at within² makes the radius the cap, and comparing squares avoids a square root per
    // point: within 10 gives 100.
    double bestSquared = within * within;
    for (std::size_t t = 0; t < tracks.size(); ++t) {
        const std::vector<geo::Position>* places = tracks[t].places;
        if (places == nullptr)
            continue;
        if (const auto& box = tracks[t].bounds) {
            // Corners in any order: the map's y grows southwards.
            const map::DevicePoint a = toDevice(box->min), b = toDevice(box->max);
            // The box is widened by `within` on every side, so a point just outside the box but
            // within reach is still searched.
            const double left = std::min(a.x, b.x) - within, right = std::max(a.x, b.x) + within;
            const double top = std::min(a.y, b.y) - within, bottom = std::max(a.y, b.y) + within;
            if (at.x < left || at.x > right || at.y < top || at.y > bottom)
                continue;
        }
        const auto held = static_cast<std::uint32_t>(places->size());
        for (std::uint32_t i = 0; i < held; ++i) {
            const geo::Position& place = (*places)[i];
            // A NaN latitude marks a record that is no place.
            if (!std::isfinite(place.latitude))
                continue;
            const map::DevicePoint p = toDevice(place);
            const double dx = p.x - at.x, dy = p.y - at.y;
            const double squared = dx * dx + dy * dy;
            // Strict less keeps the earlier track and record on a tie. The second clause lets a
            // first point at exactly `within` count, which strict less against within² would
            // reject.
            if (squared < bestSquared || (!best && squared <= bestSquared)) {
                bestSquared = squared;
                best = NearPoint{t, i, 0};
            }
        }
    }
    if (best)
        best->pixels = std::sqrt(bestSquared);
    return best;
}

std::optional<double> LineDistance(const std::vector<std::vector<geo::Position>>& segments,
                                   const std::function<map::DevicePoint(const geo::Position&)>& toDevice,
                                   map::DevicePoint at, double within)
{
    double bestSquared = within * within;
    bool found = false;
    const auto consider = [&](double squared) {
        if (squared <= bestSquared) {
            bestSquared = squared;
            found = true;
        }
    };
    for (const std::vector<geo::Position>& run : segments) {
        // Reset for each run so that no leg joins the end of one run to the start of the next.
        std::optional<map::DevicePoint> previous;
        for (const geo::Position& place : run) {
            const map::DevicePoint p = toDevice(place);
            if (!previous) {
                // The first point of a run is measured on its own, so a one-point run still
                // counts.
                consider((p.x - at.x) * (p.x - at.x) + (p.y - at.y) * (p.y - at.y));
            } else {
                // The nearest point of the leg from the previous point to this one.
                const double dx = p.x - previous->x, dy = p.y - previous->y;
                const double length = dx * dx + dy * dy;
                // A zero-length leg (a repeated point) takes t = 0 instead of dividing by zero.
                // For a leg from (0,0) to (10,0) and a place at (4,3), t = 40/100 = 0.4, the
                // nearest point is (4,0) and the squared distance is 9.
                double t = length > 0 ? ((at.x - previous->x) * dx + (at.y - previous->y) * dy) / length : 0;
                // Clamping keeps the nearest point on the leg: a place at (15,0) gives t = 1.5,
                // clamped to 1, so the nearest point is (10,0).
                t = std::clamp(t, 0.0, 1.0);
                const double nx = previous->x + t * dx - at.x, ny = previous->y + t * dy - at.y;
                consider(nx * nx + ny * ny);
            }
            previous = p;
        }
    }
    if (!found)
        return std::nullopt;
    return std::sqrt(bestSquared);
}

}  // namespace zelm::ui
