// The window's edits as steps of its one undo history, each made by the editing kernel
// (edit/track_edits.h). Each step keeps what it changed — the
// records it took out, the rows it split off or joined in — never a copy of a whole track it
// left in place, so that a long history of edits to the largest tracks stays small.
#pragma once

#include <QUndoCommand>

#include <cstdint>
#include <vector>

#include "edit/track_edits.h"
#include "ui/tracks/track_store.h"

namespace zelm::ui {

// Takes records out of one track (points deleted, trimmed away, or dropped by a clean-up rule).
class RemoveRecordsCommand : public QUndoCommand {
public:
    RemoveRecordsCommand(TrackStore* store, std::uint64_t id, std::vector<std::uint32_t> indices, const QString& text);
    void redo() override;
    void undo() override;

private:
    TrackStore* store_;
    std::uint64_t id_;
    std::vector<std::uint32_t> indices_;  // until the first redo; then taken_.at holds them
    edit::TakenRecords taken_;
};

// Turns one track's records end for end.
class ReverseCommand : public QUndoCommand {
public:
    ReverseCommand(TrackStore* store, std::uint64_t id);
    void redo() override { Flip(+1); }
    void undo() override { Flip(-1); }

private:
    void Flip(int edits);
    TrackStore* store_;
    std::uint64_t id_;
};

// Cuts one track into several: the first keeps its row, the others become new rows after it,
// named after its file (NAME-2.trc, NAME-3.trc, … in the same folder, never a file that exists).
class SplitCommand : public QUndoCommand {
public:
    SplitCommand(TrackStore* store, std::uint64_t id, std::vector<std::uint32_t> cuts, const QString& text);
    void redo() override;
    void undo() override;
    // The rows split off (after redo).
    const std::vector<std::uint64_t>& NewIds() const { return newIds_; }

private:
    TrackStore* store_;
    std::uint64_t id_;
    std::vector<std::uint32_t> cuts_;
    std::uint16_t pointCount_ = 0;  // the track's counts before the split
    std::uint32_t wholeRecords_ = 0;
    std::vector<std::uint64_t> newIds_;
    TrackStore::Removed removed_;  // the rows split off, while undone
    bool done_ = false;
};

// Joins tracks into the first of them, in the order given; the others leave the list.
class JoinCommand : public QUndoCommand {
public:
    JoinCommand(TrackStore* store, std::vector<std::uint64_t> ids);
    void redo() override;
    void undo() override;

private:
    TrackStore* store_;
    std::vector<std::uint64_t> ids_;
    std::uint32_t headWhole_ = 0;
    edit::TakenRecords taken_;     // the head's record held in part, and its counts
    TrackStore::Removed removed_;  // the tracks joined in, while joined
};

// Sets a track's data name (its Shift-JIS bytes).
class RenameCommand : public QUndoCommand {
public:
    RenameCommand(TrackStore* store, std::uint64_t id, std::string dataName);
    void redo() override { Swap(+1); }
    void undo() override { Swap(-1); }

private:
    void Swap(int edits);
    TrackStore* store_;
    std::uint64_t id_;
    std::string other_;  // the name not in use now
};

// A path in the folder of `path` named after it with "-N" before the extension that no file has
// and no row of the store uses.
std::string FreeSiblingPath(const std::string& path, int n, const TrackStore& store);

}  // namespace zelm::ui
