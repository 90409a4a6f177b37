// What the window marks on the map above the tracks: the points picked for editing, those an edit
// would remove (on screen only: they are not part of a picture of the map), and the point being
// inspected.
#pragma once

#include <optional>
#include <vector>

#include "geo/position.h"
#include "ui/edit/edit_marks.h"
#include "ui/map/map_layer.h"

namespace zelm::ui {

// The marks of an edit under way (the editor's).
using MapHighlights = EditMarks;

class HighlightsLayer : public MapLayer {
public:
    void Set(MapHighlights highlights) { highlights_ = std::move(highlights); }
    const MapHighlights& Get() const { return highlights_; }
    void Paint(QPainter& painter, const MapFrame& frame) override;

private:
    MapHighlights highlights_;
};

// A ring around the point being inspected.
class MarkerLayer : public MapLayer {
public:
    void Set(std::optional<geo::Position> at) { at_ = at; }
    const std::optional<geo::Position>& Get() const { return at_; }
    void Paint(QPainter& painter, const MapFrame& frame) override;

private:
    std::optional<geo::Position> at_;
};

}  // namespace zelm::ui
