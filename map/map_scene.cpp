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

void MapScene::AddTrack(MapTrack track)
{
    Include(track);
    tracks_.push_back(std::move(track));
    Fit();
}

void MapScene::SetTracks(std::vector<MapTrack> tracks)
{
    bounds_.reset();
    projection_ = MapProjection();
    for (const MapTrack& track : tracks)
        Include(track);
    tracks_ = std::move(tracks);
    if (view_.IsFitted())
        Fit();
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
