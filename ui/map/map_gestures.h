// Turns the mouse on the map into gestures, decided once for every tool: a press and release within
// a few pixels is a click; beyond them it is a drag, which moves the map unless the tool took the
// press (a box, a pick along a track); the pointer moving with no button held hovers.
#pragma once

#include <QPointF>

#include <functional>

#include "ui/map/map_tool.h"

class QMouseEvent;

namespace zelm::ui {

class MapGestures {
public:
    // How the map is moved and how the pointer shows that it is (the view's).
    struct Hands {
        std::function<void(double dx, double dy)> pan;
        std::function<void(bool grabbing)> grab;
    };
    explicit MapGestures(Hands hands) : hands_(std::move(hands)) {}

    // A press, release or move farther than this (in pixels, summed across and down) is a drag.
    static constexpr double kClickSlop = 3;

    // Each takes the event when it is part of a gesture (returns whether it did).
    bool Press(MapTool& tool, MapToolContext& context, const QMouseEvent& event);
    bool Move(MapTool& tool, MapToolContext& context, const QMouseEvent& event);
    bool Release(MapTool& tool, MapToolContext& context, const QMouseEvent& event);
    void Leave(MapTool& tool, MapToolContext& context);

    // A gesture given up (the tool changed under it): nothing more of it reaches any tool.
    void Forget();

    // Whether a drag is under way (the base map is drawn without smoothing meanwhile).
    bool Dragging() const { return held_ != Held::Nothing && dragging_; }

private:
    enum class Held { Nothing, Map, Tool };

    Hands hands_;
    Held held_ = Held::Nothing;
    bool dragging_ = false;  // moved beyond the slop since the press
    QPointF pressedAt_;
    QPointF last_;  // where the map was last moved to
};

}  // namespace zelm::ui
