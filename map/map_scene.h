// The tracks on the map and the view onto them: what a map window or picture shows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "map/map_projection.h"
#include "map/map_track.h"
#include "map/map_view.h"

namespace zelm::map {

// The tracks in load order, one projection around all of them, and the current view.
class MapScene {
public:
    // An empty scene for a picture of width x height pixels.
    MapScene(double width, double height);

    // Adds the newest track (see AddTracks). A track without an id gets the next free one.
    // Returns its id.
    std::uint64_t AddTrack(MapTrack track);

    // Adds tracks, newest last, in one go: the bounds and the fit are worked out once. The first
    // tracks of a scene are shown whole; later ones move the view only while it still shows its
    // last fit (then fitted again), never a view the user has moved. Tracks without an id get the
    // next free ones.
    void AddTracks(std::vector<MapTrack> tracks);

    // Puts each track in the place of the track of its id (the same track after another datum
    // shift, say), keeping how it is shown; ids not in the scene are ignored. The view stays
    // where it is, so that the shift can be seen in place.
    void ReplaceTracks(std::vector<MapTrack> tracks);

    // The tracks, oldest first.
    const std::vector<MapTrack>& Tracks() const { return tracks_; }

    // The index of the track of this id, if it is in the scene.
    std::optional<std::size_t> IndexOf(std::uint64_t id) const;

    // Track `index`'s segments on the plane, worked out once when the track came: a picture
    // needs only to scale and move them. Shared, so that a copy of the scene for another thread
    // costs little.
    const std::vector<std::vector<WorldPoint>>& WorldSegments(std::size_t index) const { return *world_.at(index); }
    // The same, shared: for what keeps something of a track for as long as it lives.
    std::shared_ptr<const std::vector<std::vector<WorldPoint>>> SharedWorldSegments(std::size_t index) const
    {
        return world_.at(index);
    }

    // Sets how a window shows the track of this id (see MapTrack::colour, hidden, picked).
    void SetTrackLook(std::uint64_t id, std::optional<std::uint32_t> colour, bool hidden, bool picked);

    // Whether any track is picked out.
    bool AnyPicked() const { return picked_ > 0; }

    // Removes the tracks of these ids; the projection is centred on the others. The view stays
    // where it is (it fits the rest only when none is left to show).
    void RemoveTracks(const std::vector<std::uint64_t>& ids);

    // Fits the view to the positions of the tracks of these ids (all of them when none has any).
    void FitTracks(const std::vector<std::uint64_t>& ids);

    // Whether any track has a position to draw.
    bool HasPositions() const { return bounds_.has_value(); }

    // The projection (Web Mercator) with its centre in the middle of every track's positions.
    const MapProjection& Projection() const { return projection_; }

    // The current view.
    const MapView& View() const { return view_; }

    // The plane extent of every position (all zero when there is none).
    WorldBox Extent() const;

    // A copy to draw from on another thread, made in a fraction of a full copy's time: what the
    // picture reads, with each track's positions cut to its first and last (its lines are drawn
    // from its points on the plane, which the copy shares). Not for measuring or fitting.
    std::shared_ptr<const MapScene> DrawingCopy() const;

    // Shows every track whole again.
    void Fit()
    {
        fittedIds_.clear();
        view_.Fit(Extent(), insets_);
    }

    // Keeps fits out of bands along the edges (a legend's); a fitted view fits again.
    void SetInsets(const Insets& insets);

    // Changes the picture's size (see MapView::Resize).
    void Resize(double width, double height) { view_.Resize(width, height, FittedBox(), insets_); }

    // Zooms by factor about anchor (see MapView::ZoomAbout).
    void ZoomAbout(DevicePoint anchor, double factor);

    // Moves the picture by dx, dy pixels.
    void PanBy(double dx, double dy) { view_.PanBy(dx, dy); }

    // Measures the tracks added unmeasured (see MakeMapTrack): PROJ is loaded only once a picture
    // of them is wanted, not when they are read.
    void MeasureTracks();

    // Metres on the ground per plane unit east-west at the view's centre: what the scale bar
    // shows and what the zoom's limit is measured in.
    double MetresPerUnit() const;

    // Where a position lands in the picture.
    DevicePoint ToDevice(const geo::Position& p) const { return view_.ToDevice(projection_.ToWorld(p)); }
    // The position at a point of the picture.
    geo::Position ToPosition(DevicePoint d) const { return MapProjection::ToPosition(view_.ToWorld(d)); }

    // The copy DrawingCopy makes (public only for make_shared).
    struct Light {};
    MapScene(const MapScene& from, Light);

private:
    // Widens the bounds by the track's positions and centres the projection on them.
    void Include(const MapTrack& track);

    // Works the bounds and the projection out again from every track (after some are removed).
    void Rebound();

    // The plane points of a track's segments.
    using WorldLines = std::vector<std::vector<WorldPoint>>;
    static std::shared_ptr<const WorldLines> ToWorld(const MapTrack& track);

    // Numbers the index of every track by its id again (after some are removed).
    void Reindex();

    std::vector<MapTrack> tracks_;
    std::unordered_map<std::uint64_t, std::size_t> index_;  // tracks_'s index by id
    std::uint64_t nextId_ = 1;  // the next id given to a track that came without one
    std::vector<std::shared_ptr<const WorldLines>> world_;  // tracks_[i]'s segments on the plane
    std::size_t picked_ = 0;  // how many tracks are picked out
    std::optional<geo::BoundingBox> bounds_;
    MapProjection projection_;
    MapView view_;
    Insets insets_;
    // The tracks the view was last fitted to (none: all of them). A fitted view that fits again
    // (new insets, a new size) fits these, so that a track read anew never throws the view off
    // the tracks the user asked to see.
    std::vector<std::uint64_t> fittedIds_;
    WorldBox FittedBox() const;
};

}  // namespace zelm::map
