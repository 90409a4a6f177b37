/*
 * Follows one left-button gesture at a time through held_ (nothing, the map or the tool) and
 * dragging_. Press asks the tool whether it takes the gesture. Move does nothing until the pointer
 * passes kClickSlop, then drags the tool or pans the map through Hands. Release resets both fields
 * and ends the gesture as a click, a tool drag end or the end of a map grab. Forget drops a
 * gesture without telling the tool.
 */
#include "ui/map/map_gestures.h"

#include <QMouseEvent>

#include <cmath>
#include <utility>

namespace zelm::ui {

bool MapGestures::Press(MapTool& tool, MapToolContext& context, const QMouseEvent& event)
{
    // A second press while a gesture is held is ignored, whatever its button.
    if (event.button() != Qt::LeftButton || held_ != Held::Nothing)
        return false;
    pressedAt_ = last_ = event.position();
    dragging_ = false;
    held_ = tool.Press(context, event.position(), event.modifiers()) ? Held::Tool : Held::Map;
    return true;
}

bool MapGestures::Move(MapTool& tool, MapToolContext& context, const QMouseEvent& event)
{
    const QPointF at = event.position();
    if (held_ == Held::Nothing) {
        tool.Hover(context, at);
        return false;
    }
    if (!dragging_) {
        const QPointF moved = at - pressedAt_;
        // The distance is summed across and down: a move of (2, 0) gives 2 and is still a click,
        // while (2, 1) gives 3 and starts a drag.
        if (std::abs(moved.x()) + std::abs(moved.y()) < kClickSlop)
            return true;
        dragging_ = true;
        if (held_ == Held::Map && hands_.grab)
            hands_.grab(true);
    }
    if (held_ == Held::Tool) {
        tool.Drag(context, pressedAt_, at);
    } else if (hands_.pan) {
        // The map follows the pointer from the press on, the slop included.
        const QPointF delta = at - last_;
        last_ = at;
        hands_.pan(delta.x(), delta.y());
    }
    return true;
}

bool MapGestures::Release(MapTool& tool, MapToolContext& context, const QMouseEvent& event)
{
    if (event.button() != Qt::LeftButton || held_ == Held::Nothing)
        return false;
    // Both fields are cleared before the tool or Hands is called, so the gesture is over whatever
    // those calls do.
    const Held held = std::exchange(held_, Held::Nothing);
    const bool dragged = std::exchange(dragging_, false);
    if (!dragged) {
        tool.Click(context, event.position(), event.modifiers());
    } else if (held == Held::Tool) {
        tool.DragEnd(context, pressedAt_, event.position());
    } else if (hands_.grab) {
        hands_.grab(false);  // the base map smooth again
    }
    return true;
}

void MapGestures::Leave(MapTool& tool, MapToolContext& context) { tool.Leave(context); }

void MapGestures::Forget()
{
    // The grab is released only in the one case where Move set it, a map drag past the slop.
    if (held_ == Held::Map && dragging_ && hands_.grab)
        hands_.grab(false);
    held_ = Held::Nothing;
    dragging_ = false;
}

}  // namespace zelm::ui
