/*
 * Keeps the tracks in load order with three things held in step by index: tracks_, world_ (each
 * track's points already on the plane, shared) and index_ (id to index), plus picked_, the count
 * of picked tracks. Adding tracks widens bounds_ and recentres projection_ as they come, while
 * replacing or removing them rebuilds both through Rebound. Every fit goes through FittedBox,
 * which uses the tracks in fittedIds_ or else the whole Extent. DrawingCopy shares world_ and cuts
 * each track down to its end positions for another thread, and MeasureTracks measures each track
 * at most once.
 */
#include "map/map_scene.h"

#include <algorithm>
#include <utility>

namespace zelm::map {

// No track yet, so Extent() is all zero and the view is fitted to an empty box.
MapScene::MapScene(double width, double height) : view_(width, height) { view_.Fit(Extent()); }

std::shared_ptr<const MapScene> MapScene::DrawingCopy() const
{
    auto copy = std::make_shared<MapScene>(*this, Light{});
    return copy;
}

// world_ is a vector of shared pointers, so the copy shares every track's plane points, and only
// tracks_ is rebuilt below.
MapScene::MapScene(const MapScene& from, Light)
    : index_(from.index_),
      nextId_(from.nextId_),
      world_(from.world_),
      picked_(from.picked_),
      bounds_(from.bounds_),
      projection_(from.projection_),
      view_(from.view_),
      insets_(from.insets_),
      fittedIds_(from.fittedIds_)
{
    // Every point of every track, copied each time the tracks change, held the GUI thread over
    // 100 ms with 10,000 long tracks: the picture needs only the ends (its marks) of the positions.
    tracks_.reserve(from.tracks_.size());
    for (const MapTrack& track : from.tracks_) {
        MapTrack light;
        light.id = track.id;
        light.name = track.name;
        light.stats = track.stats;
        light.measure = track.measure;
        light.colour = track.colour;
        light.hidden = track.hidden;
        light.picked = track.picked;
        // Keeps the first position and, if there is any other, the last, each as a segment of one
        // point. A track of one segment of one point keeps one such segment, and a track of two
        // single-point segments keeps two, so the marks still land on the right positions.
        if (track.HasPositions()) {
            light.segments.push_back({track.segments.front().front()});
            if (track.segments.size() > 1 || track.segments.front().size() > 1)
                light.segments.push_back({track.segments.back().back()});
        }
        tracks_.push_back(std::move(light));
    }
}

double MapScene::MetresPerUnit() const
{
    // Taken at the view's centre rather than the projection's, so the scale follows the user's
    // pans.
    return MapProjection::MetresPerUnitAt(MapProjection::ToPosition(view_.Centre()).latitude);
}

void MapScene::MeasureTracks()
{
    for (MapTrack& track : tracks_) {
        if (track.stats.measured || !track.HasPositions() || !track.measure)
            continue;
        // Cleared before measuring, so a track whose length comes back empty is not tried again on
        // every call.
        track.measure = false;  // once: without PROJ it stays unmeasured
        if (const std::optional<double> metres = geo::GeodesicLength(track.segments)) {
            track.stats.lengthMetres = *metres;
            track.stats.measured = true;
        }
    }
}

void MapScene::Include(const MapTrack& track)
{
    // The bounds come from the positions kept, not the reader's statistics, so that the two can
    // never disagree about what is drawn.
    for (const auto& segment : track.segments) {
        for (const geo::Position& p : segment) {
            // The first position opens a box of zero size, and later ones widen it.
            if (bounds_)
                bounds_->Extend(p);
            else
                bounds_ = geo::BoundingBox{p, p};
        }
    }
    // The projection is recentred each time the bounds grow.
    if (bounds_)
        projection_ = MapProjection(*bounds_);
}

std::shared_ptr<const MapScene::WorldLines> MapScene::ToWorld(const MapTrack& track)
{
    // Shared when the track came projected (MapTrackBuilder) and still matches its segments.
    if (track.world && track.world->size() == track.segments.size() &&
        std::equal(track.world->begin(), track.world->end(), track.segments.begin(),
                   [](const std::vector<WorldPoint>& w, const std::vector<geo::Position>& s) { return w.size() == s.size(); }))
        return track.world;
    auto lines = std::make_shared<WorldLines>();
    lines->reserve(track.segments.size());
    for (const auto& segment : track.segments) {
        std::vector<WorldPoint>& line = lines->emplace_back();
        line.reserve(segment.size());
        for (const geo::Position& p : segment)
            line.push_back(MapProjection::ToWorld(p));
    }
    return lines;
}

std::uint64_t MapScene::AddTrack(MapTrack track)
{
    std::vector<MapTrack> one;
    one.push_back(std::move(track));
    AddTracks(std::move(one));
    // The id may have been changed by AddTracks, so it is read back from the stored track.
    return tracks_.back().id;
}

void MapScene::AddTracks(std::vector<MapTrack> tracks)
{
    // Worked out before the loop, because Include sets bounds_ for the first track.
    const bool first = !bounds_;
    for (MapTrack& track : tracks) {
        // Id 0 or an id already in use gets nextId_. nextId_ stays above every id seen: ids 5 then
        // 0 keep 5, set nextId_ to 6, then give the second track 6 and move nextId_ to 7.
        if (track.id == 0 || index_.count(track.id) != 0)
            track.id = nextId_;
        nextId_ = std::max(nextId_, track.id + 1);
        Include(track);
        world_.push_back(ToWorld(track));
        picked_ += track.picked ? 1 : 0;
        // Set before push_back, so size() is the index the track is about to take.
        index_[track.id] = tracks_.size();
        tracks_.push_back(std::move(track));
    }
    // The first tracks are shown whole; after that the view moves only when the user moves it
    // or asks for a fit, and a view still showing its fit shows the same tracks, now widened.
    if (first)
        Fit();
    else if (view_.IsFitted())
        view_.Fit(FittedBox(), insets_);
}

void MapScene::ReplaceTracks(std::vector<MapTrack> tracks)
{
    bool any = false;
    for (MapTrack& track : tracks) {
        const auto it = index_.find(track.id);
        if (it == index_.end())
            continue;
        MapTrack& now = tracks_[it->second];
        // The old look is carried over, which also leaves picked_ correct without recounting.
        track.colour = now.colour;
        track.hidden = now.hidden;
        track.picked = now.picked;
        world_[it->second] = ToWorld(track);
        now = std::move(track);
        any = true;
    }
    // Positions may have moved, so the bounds are rebuilt, but the view is not refitted.
    if (any)
        Rebound();
}

std::optional<std::size_t> MapScene::IndexOf(std::uint64_t id) const
{
    const auto it = index_.find(id);
    if (it == index_.end())
        return std::nullopt;
    return it->second;
}

void MapScene::SetTrackLook(std::uint64_t id, std::optional<std::uint32_t> colour, bool hidden, bool picked)
{
    const auto it = index_.find(id);
    if (it == index_.end())
        return;
    MapTrack& track = tracks_[it->second];
    // Applies only the change in picked state to the count.
    picked_ = picked_ - (track.picked ? 1 : 0) + (picked ? 1 : 0);
    track.colour = colour;
    track.hidden = hidden;
    track.picked = picked;
}

void MapScene::Reindex()
{
    index_.clear();
    for (std::size_t i = 0; i < tracks_.size(); ++i)
        index_[tracks_[i].id] = i;
}

void MapScene::RemoveTracks(const std::vector<std::uint64_t>& ids)
{
    std::vector<std::size_t> indices;
    for (const std::uint64_t id : ids) {
        if (const auto it = index_.find(id); it != index_.end())
            indices.push_back(it->second);
    }
    if (indices.empty())
        return;
    // Kept in order, in one pass: erasing one by one would move the rest once per track.
    std::sort(indices.begin(), indices.end());
    indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
    // Compacts in place: removing indices 1 and 3 from five tracks keeps 0, moves 2 to 1 and 4 to
    // 2, and ends at size 3.
    std::size_t out = 0, next = 0;
    for (std::size_t i = 0; i < tracks_.size(); ++i) {
        if (next < indices.size() && indices[next] == i) {
            ++next;
            picked_ -= tracks_[i].picked ? 1 : 0;
            continue;
        }
        if (out != i) {
            tracks_[out] = std::move(tracks_[i]);
            world_[out] = std::move(world_[i]);
        }
        ++out;
    }
    tracks_.resize(out);
    world_.resize(out);
    // Indices moved, so every id is mapped again.
    Reindex();
    Rebound();
    if (!bounds_)
        Fit();
}

void MapScene::Rebound()
{
    // From each track's own bounds: a change of one track needs no walk over every point.
    bounds_.reset();
    // Reset to the default centre, so a scene left empty projects about 0 N 0 E.
    projection_ = MapProjection();
    for (const MapTrack& track : tracks_) {
        const std::optional<geo::BoundingBox>& box = track.stats.bounds;
        if (!track.HasPositions())
            continue;
        // Include widens bounds_ from the positions themselves; the projection is set again below
        // in any case.
        if (!box) {  // made by hand, without statistics
            Include(track);
            continue;
        }
        if (bounds_) {
            bounds_->Extend(box->min);
            bounds_->Extend(box->max);
        } else {
            bounds_ = *box;
        }
    }
    if (bounds_)
        projection_ = MapProjection(*bounds_);
}

void MapScene::FitTracks(const std::vector<std::uint64_t>& ids)
{
    fittedIds_ = ids;
    view_.Fit(FittedBox(), insets_);
}

WorldBox MapScene::FittedBox() const
{
    std::optional<WorldBox> box;
    for (const std::uint64_t id : fittedIds_) {
        const auto it = index_.find(id);
        // Ids no longer in the scene are skipped.
        if (it == index_.end())
            continue;
        for (const auto& line : *world_[it->second]) {
            for (const WorldPoint& w : line) {
                if (!box)
                    box = WorldBox{w, w};
                box->min.x = std::min(box->min.x, w.x);
                box->min.y = std::min(box->min.y, w.y);
                box->max.x = std::max(box->max.x, w.x);
                box->max.y = std::max(box->max.y, w.y);
            }
        }
    }
    // Falls back to every track when fittedIds_ is empty or none of its tracks has a point.
    return box ? *box : Extent();
}

WorldBox MapScene::Extent() const
{
    if (!bounds_)
        return {};
    return {projection_.ToWorld(bounds_->min), projection_.ToWorld(bounds_->max)};
}

void MapScene::SetInsets(const Insets& insets)
{
    insets_ = insets;
    // Refits only while the view still shows a fit, so a view the user has moved keeps its place.
    if (view_.IsFitted())
        view_.Fit(FittedBox(), insets_);
}

// Passes the ground scale so the zoom limit is measured in metres.
void MapScene::ZoomAbout(DevicePoint anchor, double factor) { view_.ZoomAbout(anchor, factor, MetresPerUnit()); }

}  // namespace zelm::map
