// What the mouse does on the map: one class per tool, one tool active at a time. The view keeps
// what every tool shares (the wheel's zoom, Home and a double click to fit everything) and hands
// the rest of the mouse to the active tool, which may draw an overlay of its own above the map.
#pragma once

#include <QCursor>
#include <QPointF>

#include <memory>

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
    // Whether a drag is under way (the base map is drawn without smoothing meanwhile).
    virtual bool Dragging() const { return false; }
    // Draws the tool's overlay, above everything else (nothing by default).
    virtual void Paint(const TrackMapView& view, QPainter& painter) const;
};

// The tools there are.
enum class MapToolKind {
    Browse,  // drag to move the map; hover to inspect a point; click to pick a track
    Search,  // click a place, or drag a box, to search the tracks (see search_tool.h)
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
