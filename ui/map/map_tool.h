// What the mouse does on the map: one class per tool, one tool active at a time. The view decides
// once what a gesture is (map_gestures.h) — a click, a drag, the pointer hovering — moves the map
// when a drag is not the tool's, and hands the tool the gestures with a context of what it acts on.
// A new tool is its class and one row in MapTools() (map_tool.cpp); the ツール menu, its shortcut
// and the status bar's hint come from the row.
#pragma once

#include <QCursor>
#include <QPointF>
#include <QString>

#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "geo/position.h"
#include "map/map_scene.h"
#include "ui/edit/edit_marks.h"

class QKeyEvent;
class QPainter;

namespace zelm::ui {

struct MapFrame;

// What a tool acts on, given by the view: the map's scene, whoever picks points, and what the view
// tells the window.
class MapToolContext {
public:
    virtual ~MapToolContext() = default;
    virtual const map::MapScene& Scene() const = 0;
    // Who picks points for the points tool; nullptr: nobody.
    virtual PointPicker* Picker() const = 0;
    // The tool's overlay changed.
    virtual void Repaint() = 0;
    // Text for the status bar (the ruler's length).
    virtual void Say(const QString& text) = 0;
    // The pointer rests at `at`: the nearest track point is inspected.
    virtual void Inspect(QPointF at) = 0;
    // The pointer left the map.
    virtual void InspectNothing() = 0;
    // A click that picks the track at `at`, or opens the base map's terms when it lands on its
    // credit.
    virtual void ClickTrackAt(QPointF at) = 0;
    // A place (from == to) or a box chosen, in the view's coordinates.
    virtual void ChooseArea(QPointF from, QPointF to) = 0;
};

// A tool's description, written once, in its class.
struct MapToolInfo {
    const char* name;      // for tests and settings: "browse"
    const char* menuText;  // its entry in the ツール menu; nullptr: chosen elsewhere (検索's tool)
    int key;               // Ctrl+key chooses it; 0: no shortcut
    const char* hint;      // the status bar while it is chosen; nullptr: nothing
    bool showsPick;        // the status bar shows the points picked instead, while there are some
    Qt::CursorShape cursor;
};

// One mouse tool. Coordinates are the view's.
class MapTool {
public:
    virtual ~MapTool() = default;

    virtual const MapToolInfo& Info() const = 0;
    const char* Name() const { return Info().name; }
    QCursor Cursor() const { return Info().cursor; }

    // The left button pressed at `at`: true when the tool takes the drag that may follow (a box, a
    // pick along a track); otherwise a drag moves the map.
    virtual bool Press(MapToolContext& context, QPointF at, Qt::KeyboardModifiers modifiers);
    // A drag the tool took, from where it was pressed to where the pointer is now.
    virtual void Drag(MapToolContext& context, QPointF from, QPointF to);
    // The drag the tool took ended there.
    virtual void DragEnd(MapToolContext& context, QPointF from, QPointF to);
    // A press and release that moved no further than a click may.
    virtual void Click(MapToolContext& context, QPointF at, Qt::KeyboardModifiers modifiers);
    // The pointer moved over the map with no button held (inspects the point there by default).
    virtual void Hover(MapToolContext& context, QPointF at);
    // The pointer left the map.
    virtual void Leave(MapToolContext& context);
    // A key pressed over the map; whether the tool took it.
    virtual bool Key(MapToolContext& context, QKeyEvent& event);
    // Draws the tool's overlay above the map (nothing by default).
    virtual void Paint(QPainter& painter, const MapFrame& frame) const;
};

// A row of the tools there are: its description and how it is made.
struct MapToolEntry {
    const MapToolInfo& info;
    std::unique_ptr<MapTool> (*make)();
};

// Every tool, in the ツール menu's order; the first is the default.
std::span<const MapToolEntry> MapTools();

// Makes the tool of that name (the default tool for a name no tool has).
std::unique_ptr<MapTool> MakeMapTool(std::string_view name);
// The description of the tool of that name (the default tool's for a name no tool has).
const MapToolInfo& MapToolInfoOf(std::string_view name);

// Browsing: a drag moves the map; the pointer over a track inspects its nearest point; a click
// picks the track there, or opens the base map's terms when it lands on its credit.
class BrowseTool : public MapTool {
public:
    static const MapToolInfo kInfo;
    const MapToolInfo& Info() const override { return kInfo; }
    void Click(MapToolContext& context, QPointF at, Qt::KeyboardModifiers modifiers) override;
};

// Picking points: a press on a track picks its nearest point, Shift extends the picked range to
// the point pressed, and a drag from a point along the track picks what it passes. A drag that
// starts away from every track moves the map, as browsing does.
class PointsTool : public MapTool {
public:
    static const MapToolInfo kInfo;
    const MapToolInfo& Info() const override { return kInfo; }
    bool Press(MapToolContext& context, QPointF at, Qt::KeyboardModifiers modifiers) override;
    void Drag(MapToolContext& context, QPointF from, QPointF to) override;
};

// The ruler: each click adds a point of a line whose geodesic length is shown beside its end and
// in the status bar; the pointer draws the next leg. Esc ends the line (it stays until the next
// click starts another); Esc again clears it. A drag moves the map, so a long line can be laid.
class RulerTool : public MapTool {
public:
    static const MapToolInfo kInfo;
    const MapToolInfo& Info() const override { return kInfo; }
    void Click(MapToolContext& context, QPointF at, Qt::KeyboardModifiers modifiers) override;
    void Hover(MapToolContext& context, QPointF at) override;
    void Leave(MapToolContext& context) override;
    bool Key(MapToolContext& context, QKeyEvent& event) override;
    void Paint(QPainter& painter, const MapFrame& frame) const override;

    // The line's points, and its WGS84 geodesic length in metres (with the leg to the pointer
    // while the line is being laid); nothing when PROJ cannot be loaded.
    const std::vector<geo::Position>& Points() const { return points_; }
    std::optional<double> Metres(bool withPointer) const;
    bool Laying() const { return laying_; }

private:
    void Tell(MapToolContext& context) const;

    std::vector<geo::Position> points_;
    std::optional<geo::Position> pointer_;  // where the next leg ends while laying
    bool laying_ = false;
};

}  // namespace zelm::ui
