// Which part of the projected plane a picture of a given size shows, and how the user moves it.
#pragma once

#include "map/map_projection.h"

namespace zelm::map {

// A point of the picture, in pixels from its top-left corner (y down).
struct DevicePoint {
    double x = 0;
    double y = 0;
};

// The plane's extent that a fit has to show.
struct WorldBox {
    WorldPoint min;  // west-south corner
    WorldPoint max;  // east-north corner
};

// Bands along the picture's edges that a fit keeps the tracks out of (a legend's), in pixels.
struct Insets {
    double left = 0, top = 0, right = 0, bottom = 0;
};

// The view onto the plane: one scale for both axes (the map is never stretched) and the plane
// point at the picture's centre.
class MapView {
public:
    // Blank space kept around the tracks by a fit, in pixels on each side.
    static constexpr double kMargin = 32;

    // A view of a picture of width x height pixels, showing the plane's origin at 1 pixel a unit.
    MapView(double width = 1, double height = 1);

    // The picture's size in pixels.
    double Width() const { return width_; }
    double Height() const { return height_; }

    // Pixels per plane unit.
    double Scale() const { return scale_; }

    // The plane point at the picture's centre.
    WorldPoint Centre() const { return centre_; }

    // Whether the view still shows the last fit (no zoom or pan since).
    bool IsFitted() const { return fitted_; }

    // Shows box whole, centred in what insets leave of the picture, with kMargin around it (less
    // when the picture is too small; insets are given up before the tracks are).
    void Fit(const WorldBox& box, const Insets& insets = {});

    // Changes the picture's size: a fitted view fits box again, a moved one keeps its scale and
    // centre so that the map never stretches.
    void Resize(double width, double height, const WorldBox& box, const Insets& insets = {});

    // Multiplies the scale by factor, keeping the plane point under `anchor` where it is; the
    // scale stays within 1/64 of the fit and 10 pixels a metre at metresPerUnit.
    void ZoomAbout(DevicePoint anchor, double factor, double metresPerUnit);

    // Moves the picture by dx, dy pixels (the map follows the pointer).
    void PanBy(double dx, double dy);

    // A view of width x height pixels showing `centre` at `scale` pixels per plane unit (a page's
    // frame at a chosen scale), as fitted.
    static MapView Showing(double width, double height, WorldPoint centre, double scale);

    // A view of the same scale and centre on a picture `factor` times as wide and high: what
    // lies around this one, for drawing ahead of a pan.
    MapView Enlarged(double factor) const;

    // Where w lands in the picture.
    DevicePoint ToDevice(const WorldPoint& w) const
    {
        return {width_ / 2 + (w.x - centre_.x) * scale_, height_ / 2 - (w.y - centre_.y) * scale_};
    }

    // The plane point at d.
    WorldPoint ToWorld(const DevicePoint& d) const
    {
        return {centre_.x + (d.x - width_ / 2) / scale_, centre_.y - (d.y - height_ / 2) / scale_};
    }

private:
    double width_;
    double height_;
    double scale_ = 1;
    double fitScale_ = 1;
    WorldPoint centre_;
    bool fitted_ = false;
};

}  // namespace zelm::map
