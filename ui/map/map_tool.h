// What the mouse does on the map: one class per tool, one tool active at a time. The view keeps
// what every tool shares (the wheel's zoom, Home and a double click to fit everything) and hands
// the rest of the mouse to the active tool, which may draw an overlay of its own above the map.
#pragma once

#include <QCursor>
#include <QPointF>

#include <memory>
#include <optional>
#include <vector>

#include "geo/position.h"

class QKeyEvent;
class QMouseEvent;
class QPainter;

namespace zelm::ui {

class TrackMapView;

// One mouse tool. Its handlers return whether they took the event.
class MapTool {
public:
    virtual ~MapTool() = default;

    // The tool's name for menus and tests.
    virtual const char* Name() const = 0;
    // The pointer's shape while the tool is idle over the map.
    virtual QCursor Cursor() const { return Qt::ArrowCursor; }

    virtual bool Press(TrackMapView& view, QMouseEvent& event) = 0;
    virtual bool Move(TrackMapView& view, QMouseEvent& event) = 0;
    virtual bool Release(TrackMapView& view, QMouseEvent& event) = 0;
    // The pointer left the map.
    virtual void Leave(TrackMapView& view) = 0;
    // A key pressed over the map; whether the tool took it (nothing by default).
    virtual bool Key(TrackMapView& view, QKeyEvent& event);
    // Whether a drag is under way (the base map is drawn without smoothing meanwhile).
    virtual bool Dragging() const { return false; }
    // Draws the tool's overlay, above everything else (nothing by default).
    virtual void Paint(const TrackMapView& view, QPainter& painter) const;
};

// The tools there are.
enum class MapToolKind {
    Browse,  // drag to move the map; hover to inspect a point; click to pick a track
    Points,  // click, Shift+click or drag along a track to pick a range of its points
    Ruler,   // click points to measure the geodesic line through them
    Search,  // click a place, or drag a box, to search the tracks (see search_tool.h)
};

// What picks points on behalf of the points tool: the window, which knows the tracks.
class PointPicker {
public:
    virtual ~PointPicker() = default;
    // A press at `at`: picks the point there (or, with `extend`, stretches the picked range to it)
    // and returns true; false when no point is near, after clearing the pick.
    virtual bool PickStart(QPointF at, bool extend) = 0;
    // The pointer, still pressed, moved to `at`: the range reaches the point there on the same track.
    virtual void PickExtend(QPointF at) = 0;
};

// Makes a tool: the one place where a new tool is added.
std::unique_ptr<MapTool> MakeMapTool(MapToolKind kind);

// Browsing: a drag moves the map; the pointer at rest over a track inspects its nearest point
// (the view's PointerMoved); a click that moved nothing picks the track there (Clicked), or opens
// the base map's terms when it lands on its credit.
class BrowseTool : public MapTool {
public:
    const char* Name() const override { return "browse"; }
    QCursor Cursor() const override { return Qt::OpenHandCursor; }
    bool Press(TrackMapView& view, QMouseEvent& event) override;
    bool Move(TrackMapView& view, QMouseEvent& event) override;
    bool Release(TrackMapView& view, QMouseEvent& event) override;
    void Leave(TrackMapView& view) override;
    bool Dragging() const override { return dragging_; }

private:
    QPointF dragFrom_;
    QPointF pressedAt_;
    bool dragging_ = false;
};

}  // namespace zelm::ui

namespace zelm::ui {

// Picking points: a press on a track picks its nearest point, Shift extends the picked range to
// the point pressed, and a drag from a point along the track picks what it passes. A drag that
// starts away from every track moves the map, as browsing does.
class PointsTool : public MapTool {
public:
    const char* Name() const override { return "points"; }
    QCursor Cursor() const override { return Qt::CrossCursor; }
    bool Press(TrackMapView& view, QMouseEvent& event) override;
    bool Move(TrackMapView& view, QMouseEvent& event) override;
    bool Release(TrackMapView& view, QMouseEvent& event) override;
    void Leave(TrackMapView& view) override;
    bool Dragging() const override { return panning_; }

private:
    QPointF dragFrom_;
    bool picking_ = false;
    bool panning_ = false;
};

// The ruler: each click adds a point of a line whose geodesic length is shown beside its end and
// in the status bar; the pointer draws the next leg. Esc ends the line (it stays until the next
// click starts another); Esc again clears it. A drag moves the map, so a long line can be laid.
class RulerTool : public MapTool {
public:
    const char* Name() const override { return "ruler"; }
    QCursor Cursor() const override { return Qt::CrossCursor; }
    bool Press(TrackMapView& view, QMouseEvent& event) override;
    bool Move(TrackMapView& view, QMouseEvent& event) override;
    bool Release(TrackMapView& view, QMouseEvent& event) override;
    void Leave(TrackMapView& view) override;
    bool Key(TrackMapView& view, QKeyEvent& event) override;
    bool Dragging() const override { return panning_; }
    void Paint(const TrackMapView& view, QPainter& painter) const override;

    // The line's points, and its WGS84 geodesic length in metres (with the leg to the pointer
    // while the line is being laid); nothing when PROJ cannot be loaded.
    const std::vector<geo::Position>& Points() const { return points_; }
    std::optional<double> Metres(bool withPointer) const;
    bool Laying() const { return laying_; }

private:
    void Tell(TrackMapView& view) const;

    std::vector<geo::Position> points_;
    std::optional<geo::Position> pointer_;  // where the next leg ends while laying
    bool laying_ = false;
    QPointF pressedAt_, dragFrom_;
    bool pressed_ = false;
    bool panning_ = false;
};

}  // namespace zelm::ui
