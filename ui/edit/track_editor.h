// Editing tracks in the map window: the points picked on the map and the edits made of them, each
// a step of the window's undo history.
#pragma once

#include <QObject>
#include <QPointF>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "track/track.h"
#include "ui/edit/edit_marks.h"

class QUndoStack;

namespace zelm::ui {

class TrackStore;

// A record of a track found near a place on the map.
struct PointHit {
    std::uint64_t id = 0;
    std::uint32_t record = 0;
};

// A run of one track's records picked on the map, ends included.
struct PickedRange {
    std::uint64_t id = 0;
    std::uint32_t anchor = 0;  // where the pick started: Shift+click and drags stretch from here
    std::uint32_t first = 0;
    std::uint32_t last = 0;
    std::uint32_t Count() const { return last - first + 1; }
    friend bool operator==(const PickedRange&, const PickedRange&) = default;
};

// Picks points for the points tool and turns picks into edits. It holds no track: it reads the
// store and changes it only through undo steps.
class TrackEditor : public QObject, public PointPicker {
    Q_OBJECT
public:
    // The record nearest to a point of the view, of any shown track or only of track `only`.
    using HitFinder = std::function<std::optional<PointHit>(QPointF at, std::optional<std::uint64_t> only)>;

    TrackEditor(TrackStore* store, QUndoStack* undo, HitFinder finder, QObject* parent = nullptr);

    // The points picked now, if any.
    const std::optional<PickedRange>& Picked() const { return picked_; }
    // Picks a range (tests, and the list's own picks); none clears it.
    void SetPicked(std::optional<PickedRange> range);
    // What the status bar says of the pick: how many points, how far along the track, and how far
    // apart its ends are in a straight line. Empty with no pick.
    QString PickText() const;

    bool PickStart(QPointF at, bool extend) override;
    void PickExtend(QPointF at) override;

    // The edits. Each returns what the status bar says of it; an edit that cannot be made says
    // why and changes nothing (`failed` set).
    struct Outcome {
        QString text;
        bool failed = false;
    };
    // Deletes the picked points.
    Outcome DeletePicked();
    // Keeps only the picked points of their track.
    Outcome TrimToPicked();
    // Cuts the picked point's track before that point (the first picked one).
    Outcome SplitAtPicked();
    // Cuts each of these tracks wherever two consecutive places lie more than `metres` apart.
    Outcome SplitAtGaps(const std::vector<std::uint64_t>& ids, double metres);
    // Cuts each of these tracks into pieces of `points` points (the last with what is left); a
    // track of that many points or fewer stays whole. One undo step.
    Outcome SplitEvery(const std::vector<std::uint64_t>& ids, std::uint32_t points);
    // Edits are made from whole tracks: when any of these rows is still listed from the archive's
    // catalogue, its file is read now and the edit is refused with a word to ask again.
    std::optional<Outcome> StillReading(const std::vector<std::uint64_t>& ids);

    // Joins these tracks into the first, in the order given.
    Outcome Join(const std::vector<std::uint64_t>& ids);
    // Turns these tracks end for end.
    Outcome Reverse(const std::vector<std::uint64_t>& ids);
    // Drops what the clean-up rules found from each track, as one step: `found` pairs a track as
    // it was examined with the records to drop; a track edited since is passed over.
    struct Found {
        std::uint64_t id = 0;
        std::shared_ptr<const track::Track> examined;
        std::vector<std::uint32_t> dropped;
    };
    Outcome ApplyCleanup(std::vector<Found> found);
    // Marks on the map the points an edit would remove (none: clears the marks).
    void SetPreview(std::vector<geo::Position> doomed);

    // Sets a track's data name; refused when its Shift-JIS form is over 20 bytes or cannot be
    // written in Shift-JIS.
    Outcome Rename(std::uint64_t id, const QString& name);

signals:
    // The pick changed: what the status bar says of it.
    void PickChanged(const QString& text);
    // What the map marks changed: the points picked, and those an edit would remove.
    void MarksChanged(const zelm::ui::EditMarks& marks);

private:
    void ShowPick();
    // Those of `ids` whose rows hold a track read as one, in their order.
    std::vector<std::uint64_t> ListedOf(const std::vector<std::uint64_t>& ids) const;

    TrackStore* store_;
    QUndoStack* undo_;
    HitFinder finder_;
    std::optional<PickedRange> picked_;
    std::vector<geo::Position> preview_;
};

// The records of each run of places (no NaN) in [first, last], for drawing a pick.
std::vector<std::vector<struct zelm::geo::Position>> PlaceRuns(const std::vector<zelm::geo::Position>& places,
                                                               std::uint32_t first, std::uint32_t last);

}  // namespace zelm::ui
