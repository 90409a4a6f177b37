#include "map/map_view.h"

#include <algorithm>

namespace zelm::map {
namespace {

// How far out a zoom may go from the fit, and how far in: past ten pixels a metre the picture
// shows nothing the track's 3.9 m resolution holds.
constexpr double kMaxZoomOut = 64;
constexpr double kMaxPixelsPerMetre = 10;

// The plane extent a single point or a straight north-south or east-west track is given, so
// that a fit has a finite scale: a hundred plane metres (less on the ground away from the equator).
constexpr double kMinExtent = 100;

}  // namespace

MapView::MapView(double width, double height) : width_(std::max(width, 1.0)), height_(std::max(height, 1.0)) {}

void MapView::Fit(const WorldBox& box, const Insets& insets)
{
    const double w = std::max(box.max.x - box.min.x, kMinExtent);
    const double h = std::max(box.max.y - box.min.y, kMinExtent);
    // The margin shrinks with a small picture, so a thumbnail still shows the track.
    const double margin = std::min(kMargin, std::min(width_, height_) / 8);
    Insets in = insets;
    // Insets that would leave the tracks less than half the picture are not kept.
    if (in.left + in.right > width_ / 2)
        in.left = in.right = 0;
    if (in.top + in.bottom > height_ / 2)
        in.top = in.bottom = 0;
    const double usableW = std::max(width_ - 2 * margin - in.left - in.right, 1.0);
    const double usableH = std::max(height_ - 2 * margin - in.top - in.bottom, 1.0);
    scale_ = std::min(usableW / w, usableH / h);
    fitScale_ = scale_;
    // The box's middle goes to the middle of the usable area.
    const double dx = (in.left - in.right) / 2, dy = (in.top - in.bottom) / 2;
    centre_ = {(box.min.x + box.max.x) / 2 - dx / scale_, (box.min.y + box.max.y) / 2 + dy / scale_};
    fitted_ = true;
}

void MapView::Resize(double width, double height, const WorldBox& box, const Insets& insets)
{
    width_ = std::max(width, 1.0);
    height_ = std::max(height, 1.0);
    if (fitted_)
        Fit(box, insets);
}

void MapView::ZoomAbout(DevicePoint anchor, double factor, double metresPerUnit)
{
    const WorldPoint under = ToWorld(anchor);
    double maxScale = kMaxPixelsPerMetre * metresPerUnit;
    const double minScale = fitScale_ / kMaxZoomOut;
    maxScale = std::max(maxScale, minScale);
    scale_ = std::clamp(scale_ * factor, minScale, maxScale);
    // Put `under` back beneath the anchor.
    centre_ = {under.x - (anchor.x - width_ / 2) / scale_, under.y + (anchor.y - height_ / 2) / scale_};
    fitted_ = false;
}

MapView MapView::Showing(double width, double height, WorldPoint centre, double scale)
{
    MapView view(width, height);
    view.centre_ = centre;
    view.scale_ = scale;
    view.fitScale_ = scale;
    view.fitted_ = true;
    return view;
}

MapView MapView::Enlarged(double factor) const
{
    MapView larger = *this;
    larger.width_ = width_ * factor;
    larger.height_ = height_ * factor;
    return larger;
}

void MapView::PanBy(double dx, double dy)
{
    centre_.x -= dx / scale_;
    centre_.y += dy / scale_;
    fitted_ = false;
}

}  // namespace zelm::map
