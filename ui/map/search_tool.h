// The search tool: a click chooses a place (searched within the radius the 検索 menu sets), a
// drag chooses a box; either is handed to the window through the view's AreaChosen.
#pragma once

#include "ui/map/map_tool.h"

namespace zelm::ui {

class SearchTool : public MapTool {
public:
    static const MapToolInfo kInfo;
    const MapToolInfo& Info() const override { return kInfo; }
    bool Press(MapToolContext& context, QPointF at, Qt::KeyboardModifiers modifiers) override;
    void Drag(MapToolContext& context, QPointF from, QPointF to) override;
    void DragEnd(MapToolContext& context, QPointF from, QPointF to) override;
    void Click(MapToolContext& context, QPointF at, Qt::KeyboardModifiers modifiers) override;
    // The box being dragged.
    void Paint(QPainter& painter, const MapFrame& frame) const override;

private:
    std::optional<QRectF> box_;  // while a box is dragged
};

}  // namespace zelm::ui
