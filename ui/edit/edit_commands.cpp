/*
 * Implements the window's undoable edits over a TrackStore. Each redo and undo looks up its row by
 * id, builds a new track with the editing functions and hands it to SetTrack with +1 or -1 edits;
 * a row that is gone makes the step do nothing. Split and join also move whole rows out of and
 * back into the store. They keep what Remove returns so that Restore brings back the same rows
 * with their ids. FreeSiblingPath names the pieces a split makes.
 */
#include "ui/edit/edit_commands.h"

#include <QFileInfo>

#include <utility>

#include <sys/stat.h>

namespace zelm::ui {

namespace {

// A track an edit made, as the store holds it.
std::shared_ptr<const track::Track> Held(track::Track track) { return std::make_shared<const track::Track>(std::move(track)); }

}  // namespace

// ---- Records taken out ---------------------------------------------------------------------

RemoveRecordsCommand::RemoveRecordsCommand(TrackStore* store, std::uint64_t id, std::vector<std::uint32_t> indices,
                                           const QString& text)
    : QUndoCommand(text), store_(store), id_(id), indices_(std::move(indices))
{
}

void RemoveRecordsCommand::redo()
{
    const TrackRow* row = store_->Find(id_);
    if (row == nullptr)
        return;
    // The first time from the indices asked for; after an undo from those it put back.
    std::vector<std::uint32_t> indices = indices_.empty() ? taken_.at : std::move(indices_);
    indices_.clear();
    // TakeRecords records what it took in taken_, which undo hands to PutBack.
    store_->SetTrack(id_, Held(edit::TakeRecords(*row->track, indices, taken_)), +1);
}

void RemoveRecordsCommand::undo()
{
    if (const TrackRow* row = store_->Find(id_))
        store_->SetTrack(id_, Held(edit::PutBack(*row->track, taken_)), -1);
}

// ---- Reverse -------------------------------------------------------------------------------

ReverseCommand::ReverseCommand(TrackStore* store, std::uint64_t id)
    : QUndoCommand(QStringLiteral("逆順")), store_(store), id_(id)
{
}

void ReverseCommand::Flip(int edits)
{
    // Reversing twice gives back the first order, so redo and undo run the same step and differ
    // only in the edit count.
    if (const TrackRow* row = store_->Find(id_))
        store_->SetTrack(id_, Held(edit::Reverse(*row->track)), edits);
}

// ---- Split ---------------------------------------------------------------------------------

std::string FreeSiblingPath(const std::string& path, int n, const TrackStore& store)
{
    std::string stem = path, extension;
    const std::size_t slash = path.rfind('/');
    const std::size_t dot = path.rfind('.');
    // A dot counts only in the last path part and not as its first character: "t.trc" gives
    // "t-2.trc", while "a.b/c" and "dir/.hidden" get "-2.trc" added.
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash) && dot > (slash == std::string::npos ? 0 : slash + 1)) {
        stem = path.substr(0, dot);
        extension = path.substr(dot);
    } else {
        extension = ".trc";
    }
    // Standard input ("-") is named as "stdin-N.trc" in the working folder.
    if (path == "-")
        stem = "stdin";
    const auto used = [&store](const std::string& candidate) {
        struct stat info {};
        // lstat counts any entry that exists, a dangling symbolic link included, as taken.
        if (::lstat(candidate.c_str(), &info) == 0)
            return true;
        for (const TrackRow& row : store.Rows()) {
            if (row.track && row.track->path == candidate)
                return true;
        }
        return false;
    };
    // Counts up from n until a name is free: if t-2.trc exists, t-3.trc is tried next.
    for (int k = n;; ++k) {
        std::string candidate = stem + "-" + std::to_string(k) + extension;
        if (!used(candidate))
            return candidate;
    }
}

SplitCommand::SplitCommand(TrackStore* store, std::uint64_t id, std::vector<std::uint32_t> cuts, const QString& text)
    : QUndoCommand(text), store_(store), id_(id), cuts_(std::move(cuts))
{
}

void SplitCommand::redo()
{
    const TrackRow* row = store_->Find(id_);
    // A summary row's stub has no records to cut (TrackStore::EnsureLoaded reads them first).
    if (row == nullptr || row->Summary())
        return;
    std::vector<track::Track> pieces = edit::SplitAt(*row->track, cuts_);
    // On a redo after undo, the pieces beyond the first are dropped, and the rows saved by undo
    // come back with their ids.
    if (done_) {
        // Again after an undo: the rows split off come back as they were, ids and all.
        store_->SetTrack(id_, Held(std::move(pieces.front())), +1);
        store_->Restore(std::move(removed_));
        removed_ = {};
        return;
    }
    done_ = true;
    // The counts from before the split are kept so that undo can rejoin the pieces to them.
    pointCount_ = row->track->header.pointCount;
    wholeRecords_ = row->track->wholeRecords;
    const geo::Datum datum = row->datum;
    // The new rows go right after the split row, or at the end of the store when its index is not
    // found.
    const std::size_t at = store_->IndexOf(id_).value_or(store_->Count() - 1) + 1;
    const int listing = -1;
    std::vector<TrackRow> rows;
    for (std::size_t i = 1; i < pieces.size(); ++i) {
        auto piece = std::make_shared<track::Track>(std::move(pieces[i]));
        // Pieces are numbered from 2, the first piece keeping the file's own name.
        piece->path = FreeSiblingPath(row->track->path, static_cast<int>(i) + 1, *store_);
        // Names are taken in turn: the next piece must not get this one's.
        for (const TrackRow& other : rows) {
            if (other.track->path == piece->path)
                piece->path = FreeSiblingPath(row->track->path, static_cast<int>(i) + 2, *store_);
        }
        TrackRow made = MakeTrackRow(piece, {});
        made.onMap = piece->Listed();
        made.datum = datum;
        made.listing = listing;
        made.unsaved = 1;  // a file not written yet
        rows.push_back(std::move(made));
    }
    store_->SetTrack(id_, Held(std::move(pieces.front())), +1);
    newIds_ = store_->Insert(at, std::move(rows));
    // Each new row is worked out again in the split track's datum.
    for (const std::uint64_t id : newIds_)
        store_->Recompute(id, datum);
}

void SplitCommand::undo()
{
    // The split-off rows are removed first; their tracks then follow the head, in their removed
    // order, into Rejoin.
    removed_ = store_->Remove(newIds_);
    const TrackRow* row = store_->Find(id_);
    if (row == nullptr)
        return;
    std::vector<const track::Track*> pieces{row->track.get()};
    for (const auto& [index, piece] : removed_.rows)
        pieces.push_back(piece.track.get());
    store_->SetTrack(id_, Held(edit::Rejoin(pieces, pointCount_, wholeRecords_)), -1);
}

// ---- Join ----------------------------------------------------------------------------------

JoinCommand::JoinCommand(TrackStore* store, std::vector<std::uint64_t> ids)
    : QUndoCommand(QStringLiteral("%1 本の結合").arg(ids.size())), store_(store), ids_(std::move(ids))
{
}

void JoinCommand::redo()
{
    // With no ids, or a head that is only a summary, nothing is joined.
    const TrackRow* head = ids_.empty() ? nullptr : store_->Find(ids_.front());
    if (head == nullptr || head->Summary())
        return;
    std::vector<const track::Track*> tracks{head->track.get()};
    const std::vector<std::uint64_t> rest(ids_.begin() + 1, ids_.end());
    for (const std::uint64_t id : rest) {
        if (const TrackRow* row = store_->Find(id)) {
            // A summary row's stub has no records: joined, they would be lost with its row.
            if (row->Summary())
                return;
            tracks.push_back(row->track.get());
        }
    }
    // The head's whole-record count is saved so that Unjoin knows where the head's own records
    // end.
    headWhole_ = edit::WholeRecords(*head->track);
    // The tracks joined in leave the list (kept here for undo) once their records are copied.
    store_->SetTrack(ids_.front(), Held(edit::Join(tracks, &taken_)), +1);
    // Rows are removed only after Join has copied their records into the head.
    removed_ = store_->Remove(rest);
}

void JoinCommand::undo()
{
    // The joined rows are restored before the head is cut back to its own records.
    store_->Restore(std::move(removed_));
    removed_ = {};
    if (const TrackRow* head = store_->Find(ids_.front()))
        store_->SetTrack(ids_.front(), Held(edit::Unjoin(*head->track, headWhole_, taken_)), -1);
}

// ---- Rename --------------------------------------------------------------------------------

RenameCommand::RenameCommand(TrackStore* store, std::uint64_t id, std::string dataName)
    : QUndoCommand(QStringLiteral("名前の変更")), store_(store), id_(id), other_(std::move(dataName))
{
}

void RenameCommand::Swap(int edits)
{
    const TrackRow* row = store_->Find(id_);
    if (row == nullptr)
        return;
    // The current name goes into other_ and the saved one onto the track: with "A" set and "B"
    // saved, the track becomes "B" and "A" is kept, so redo and undo are the same swap.
    std::string name = std::exchange(other_, row->track->header.dataName);
    store_->SetTrack(id_, Held(edit::WithDataName(*row->track, std::move(name))), edits);
}

}  // namespace zelm::ui
