#include "map/map_scene.h"

#include <algorithm>
#include <utility>

namespace zelm::map {

MapScene::MapScene(double width, double height) : view_(width, height)
{
    metresPerUnit_ = projection_.MetresPerUnit();
    view_.Fit(Extent());
}

void MapScene::AddTrack(MapTrack track)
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
    tracks_.push_back(std::move(track));
    if (bounds_)
        projection_ = MapProjection(*bounds_);
    metresPerUnit_ = projection_.MetresPerUnit();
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

void MapScene::ZoomAbout(DevicePoint anchor, double factor) { view_.ZoomAbout(anchor, factor, metresPerUnit_); }

}  // namespace zelm::map
