#include "map/map_scene.h"

#include <algorithm>
#include <utility>

namespace zelm::map {

MapScene::MapScene(double width, double height) : view_(width, height) { view_.Fit(Extent()); }

double MapScene::MetresPerUnit() const
{
    return MapProjection::MetresPerUnitAt(MapProjection::ToPosition(view_.Centre()).latitude);
}

void MapScene::MeasureTracks()
{
    for (MapTrack& track : tracks_) {
        if (track.stats.measured || !track.HasPositions() || !track.measure)
            continue;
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
            if (bounds_)
                bounds_->Extend(p);
            else
                bounds_ = geo::BoundingBox{p, p};
        }
    }
    if (bounds_)
        projection_ = MapProjection(*bounds_);
}

std::shared_ptr<const MapScene::WorldLines> MapScene::ToWorld(const MapTrack& track)
{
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

void MapScene::AddTrack(MapTrack track)
{
    Include(track);
    world_.push_back(ToWorld(track));
    tracks_.push_back(std::move(track));
    Fit();
}

void MapScene::SetTracks(std::vector<MapTrack> tracks)
{
    bounds_.reset();
    projection_ = MapProjection();
    picked_ = 0;
    world_.clear();
    for (const MapTrack& track : tracks) {
        Include(track);
        world_.push_back(ToWorld(track));
        picked_ += track.picked ? 1 : 0;
    }
    tracks_ = std::move(tracks);
    if (view_.IsFitted())
        Fit();
}

void MapScene::SetTrackLook(std::size_t index, std::optional<std::uint32_t> colour, bool hidden, bool picked)
{
    MapTrack& track = tracks_.at(index);
    picked_ = picked_ - (track.picked ? 1 : 0) + (picked ? 1 : 0);
    track.colour = colour;
    track.hidden = hidden;
    track.picked = picked;
}

void MapScene::RemoveTracks(std::vector<std::size_t> indices)
{
    // From the last, so that each index still names its track; the bounds once for all.
    std::sort(indices.begin(), indices.end());
    indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
    for (auto it = indices.rbegin(); it != indices.rend(); ++it) {
        if (*it >= tracks_.size())
            continue;
        if (tracks_[*it].picked)
            --picked_;
        tracks_.erase(tracks_.begin() + static_cast<std::ptrdiff_t>(*it));
        world_.erase(world_.begin() + static_cast<std::ptrdiff_t>(*it));
    }
    Rebound();
    Fit();
}

void MapScene::Rebound()
{
    bounds_.reset();
    projection_ = MapProjection();
    for (const MapTrack& track : tracks_)
        Include(track);
}

void MapScene::FitTracks(const std::vector<std::size_t>& indices)
{
    std::optional<WorldBox> box;
    for (const std::size_t i : indices) {
        if (i >= tracks_.size())
            continue;
        for (const auto& segment : tracks_[i].segments) {
            for (const geo::Position& p : segment) {
                const WorldPoint w = projection_.ToWorld(p);
                if (!box)
                    box = WorldBox{w, w};
                box->min.x = std::min(box->min.x, w.x);
                box->min.y = std::min(box->min.y, w.y);
                box->max.x = std::max(box->max.x, w.x);
                box->max.y = std::max(box->max.y, w.y);
            }
        }
    }
    view_.Fit(box ? *box : Extent(), insets_);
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
    if (view_.IsFitted())
        Fit();
}

void MapScene::ZoomAbout(DevicePoint anchor, double factor) { view_.ZoomAbout(anchor, factor, MetresPerUnit()); }

}  // namespace zelm::map
