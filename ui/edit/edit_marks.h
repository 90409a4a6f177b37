// What an edit under way marks on the map, and who picks its points: the editor's side of the map,
// which the map's layers and the points tool read (the map knows the editor, never the other way).
#pragma once

#include <QPointF>

#include <vector>

#include "geo/position.h"

namespace zelm::ui {

// The points picked for editing and those an edit would remove, shown before it is applied.
struct EditMarks {
    std::vector<std::vector<geo::Position>> picked;  // the picked range's runs of places
    std::vector<geo::Position> doomed;               // points an edit would remove
    bool Empty() const { return picked.empty() && doomed.empty(); }
};

// What picks points on behalf of the points tool: the track editor, which knows the tracks.
class PointPicker {
public:
    virtual ~PointPicker() = default;
    // A press at `at`: picks the point there (or, with `extend`, stretches the picked range to it)
    // and returns true; false when no point is near, after clearing the pick.
    virtual bool PickStart(QPointF at, bool extend) = 0;
    // The pointer, still pressed, moved to `at`: the range reaches the point there on the same track.
    virtual void PickExtend(QPointF at) = 0;
};

}  // namespace zelm::ui
