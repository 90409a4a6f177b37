/*
 * Finds what the pointer lands on in two passes. The first looks for the nearest drawn record
 * among the shown tracks' loaded positions. Failing that, the second looks for the nearest
 * simplified line of a track listed without its records. Both passes read the tracks through the
 * same parallel vectors, built in scene order, so one index names a track's search entry, its id
 * and its scene entry.
 */
#include "ui/map/track_hits.h"

#include <algorithm>
#include <vector>

#include "ui/map/track_points.h"
#include "ui/tracks/track_store.h"

namespace zelm::ui {

std::optional<TrackHit> FindTrackHit(const TrackStore& store, const map::MapScene& scene, QPointF at,
                                     std::optional<std::uint64_t> only)
{
    // What the map draws: each shown track's positions after its datum.
    std::vector<PointSearchTrack> search;
    // `ids` and `drawn` stay parallel to `search`, one entry per kept track, so the index
    // FindNearestPoint returns maps back to the track.
    std::vector<std::uint64_t> ids;
    std::vector<const map::MapTrack*> drawn;
    for (const map::MapTrack& track : scene.Tracks()) {
        const TrackRow* row = store.Find(track.id);
        if (row == nullptr || (only && *only != track.id))
            continue;
        // A hidden track still gets an entry, with no places, so the indices stay aligned while
        // its points can never be found.
        search.push_back({track.hidden ? nullptr : row->geometry.places.get(), track.stats.bounds});
        ids.push_back(track.id);
        drawn.push_back(&track);
    }
    const auto toDevice = [&](const geo::Position& p) { return scene.ToDevice(p); };
    const std::optional<NearPoint> near = FindNearestPoint(search, toDevice, {at.x(), at.y()}, kNearPixels);
    // A point hit always wins over any line.
    if (near)
        return TrackHit{ids[near->track], near->record};
    // Tracks drawn without their records (listed from the catalogue): the nearest line drawn, so
    // that pointing at it asks for its records.
    std::optional<TrackHit> line;
    // Starts at kNearPixels and shrinks to each line's distance as it is found, so every later
    // line must be closer and the last one kept is the nearest.
    double nearest = kNearPixels;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        // Find cannot return null here, because the first loop already dropped ids without a row.
        if (search[i].places != nullptr || !store.Find(ids[i])->Summary())
            continue;
        const map::MapTrack* track = drawn[i];
        if (track->hidden)
            continue;
        // Cheap rejection before measuring segments: the track's box on screen, widened by
        // `nearest`. With a box spanning x 100..200 and nearest 10, a pointer at x 215 is skipped.
        if (const auto& box = track->stats.bounds) {
            const map::DevicePoint a = scene.ToDevice(box->min), b = scene.ToDevice(box->max);
            if (at.x() < std::min(a.x, b.x) - nearest || at.x() > std::max(a.x, b.x) + nearest ||
                at.y() < std::min(a.y, b.y) - nearest || at.y() > std::max(a.y, b.y) + nearest)
                continue;
        }
        if (const std::optional<double> pixels = LineDistance(track->segments, toDevice, {at.x(), at.y()}, nearest)) {
            nearest = *pixels;
            line = TrackHit{ids[i], 0, false};
        }
    }
    return line;
}

}  // namespace zelm::ui
