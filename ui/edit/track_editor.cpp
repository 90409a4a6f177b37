/*
 * Turns picks on the map and requests from the list into undoable edits of the tracks in a
 * TrackStore. A pick is a range of records on one track. PickStart and PickExtend ask the
 * HitFinder for the nearest record and pass the range through SetPicked, which clamps it and, when
 * it changed, has ShowPick emit the map marks and the status text. Each edit checks its input,
 * pushes commands onto the QUndoStack (several under one macro) and returns the status-bar text.
 * The store's signals then drop or redraw the pick. Edits that need whole tracks first go through
 * StillReading.
 */
#include "ui/edit/track_editor.h"

#include <QUndoStack>

#include <algorithm>
#include <cmath>

#include "edit/point_rules.h"
#include "edit/track_edits.h"
#include "geo/track_shape.h"
#include "track/cp932.h"
#include "track/trc_writer.h"
#include "ui/edit/edit_commands.h"
#include "ui/tracks/point_text.h"
#include "ui/tracks/track_store.h"

namespace zelm::ui {

namespace {


}  // namespace

std::vector<std::vector<geo::Position>> PlaceRuns(const std::vector<geo::Position>& places, std::uint32_t first,
                                                  std::uint32_t last)
{
    std::vector<std::vector<geo::Position>> runs;
    bool open = false;
    for (std::uint32_t i = first; i <= last && i < places.size(); ++i) {
        if (!std::isfinite(places[i].latitude)) {
            open = false;
            continue;
        }
        if (!open)
            runs.emplace_back();
        open = true;
        runs.back().push_back(places[i]);
    }
    return runs;
}

TrackEditor::TrackEditor(TrackStore* store, QUndoStack* undo, HitFinder finder, QObject* parent)
    : QObject(parent), store_(store), undo_(undo), finder_(std::move(finder))
{
    // A pick names records by number: once its track changes (an edit, an undo) or goes, the
    // numbers mean other points, so the pick goes too. New positions redraw it.
    connect(store_, &TrackStore::TracksEdited, this, [this](const std::vector<std::uint64_t>& ids) {
        if (picked_ && std::find(ids.begin(), ids.end(), picked_->id) != ids.end())
            SetPicked(std::nullopt);
    });
    connect(store_, &TrackStore::RowsRemoved, this, [this](const std::vector<std::uint64_t>& ids) {
        if (picked_ && std::find(ids.begin(), ids.end(), picked_->id) != ids.end())
            SetPicked(std::nullopt);
    });
    // Reset names no ids, so the pick is dropped only when its track can no longer be found.
    connect(store_, &TrackStore::Reset, this, [this] {
        if (picked_ && store_->Find(picked_->id) == nullptr)
            SetPicked(std::nullopt);
    });
    connect(store_, &TrackStore::GeometryChanged, this, [this](const std::vector<std::uint64_t>& ids) {
        if (picked_ && std::find(ids.begin(), ids.end(), picked_->id) != ids.end())
            ShowPick();
    });
}

void TrackEditor::SetPicked(std::optional<PickedRange> range)
{
    if (range) {
        const TrackRow* row = store_->Find(range->id);
        // A missing track, or one with no records, cannot hold a pick, so the range becomes none.
        if (row == nullptr || row->track->records.empty()) {
            range.reset();
        } else {
            // Clamped into the track so that an old or too-wide range stays valid: with 10
            // records, a range 4..20 anchored at 2 becomes 4..9 anchored at 4.
            const auto end = static_cast<std::uint32_t>(row->track->records.size() - 1);
            range->first = std::min(range->first, end);
            range->last = std::clamp(range->last, range->first, end);
            range->anchor = std::clamp(range->anchor, range->first, range->last);
        }
    }
    // Comparing after clamping means repeated hits on the same record emit nothing.
    if (range == picked_)
        return;
    picked_ = range;
    ShowPick();
}

void TrackEditor::ShowPick()
{
    EditMarks highlights;
    if (picked_) {
        const TrackRow* row = store_->Find(picked_->id);
        // A track without positions gets no pick marks, only the preview.
        if (row != nullptr && row->geometry.places)
            highlights.picked = PlaceRuns(*row->geometry.places, picked_->first, picked_->last);
    }
    // The preview goes out with every pick change because MarksChanged carries both sets of marks.
    highlights.doomed = preview_;
    emit MarksChanged(highlights);
    emit PickChanged(PickText());
}

QString TrackEditor::PickText() const
{
    if (!picked_)
        return {};
    const TrackRow* row = store_->Find(picked_->id);
    if (row == nullptr)
        return {};
    return DescribePick(*row, picked_->first, picked_->last,
                        picked_->first == picked_->last ? std::vector<double>{} : store_->DistancesAlong(picked_->id));
}

bool TrackEditor::PickStart(QPointF at, bool extend)
{
    // With extend but no pick, or no hit on the picked track, this falls through to a fresh pick.
    if (extend && picked_) {
        // Shift+click stretches the pick along its own track to the point nearest the pointer.
        if (const std::optional<PointHit> hit = finder_(at, picked_->id)) {
            PickedRange range = *picked_;
            range.first = std::min(range.anchor, hit->record);
            range.last = std::max(range.anchor, hit->record);
            SetPicked(range);
            return true;
        }
    }
    // A plain click picks one record of any shown track and anchors there; missing every track
    // clears the pick and returns false.
    const std::optional<PointHit> hit = finder_(at, std::nullopt);
    if (!hit) {
        SetPicked(std::nullopt);
        return false;
    }
    SetPicked(PickedRange{hit->id, hit->record, hit->record, hit->record});
    return true;
}

void TrackEditor::PickExtend(QPointF at)
{
    if (!picked_)
        return;
    // A drag only stretches along the picked track; a pointer with no hit on it leaves the pick as
    // it is.
    const std::optional<PointHit> hit = finder_(at, picked_->id);
    if (!hit)
        return;
    PickedRange range = *picked_;
    range.first = std::min(range.anchor, hit->record);
    range.last = std::max(range.anchor, hit->record);
    SetPicked(range);
}

TrackEditor::Outcome TrackEditor::DeletePicked()
{
    if (!picked_)
        return {QStringLiteral("削除する点を地図で選んでください"), true};
    const PickedRange range = *picked_;
    const TrackRow* row = store_->Find(range.id);
    if (row == nullptr)
        return {QStringLiteral("削除する点を地図で選んでください"), true};
    // A range covering every record held would leave an empty track, so it is refused.
    if (range.Count() >= row->track->records.size())
        return {QStringLiteral("すべての点は削除できません（軌跡を一覧から削除してください）"), true};
    // The range as ascending indices, the form RemoveRecordsCommand takes: first 3 with a count of
    // 4 gives 3, 4, 5, 6.
    std::vector<std::uint32_t> indices(range.Count());
    for (std::uint32_t i = 0; i < range.Count(); ++i)
        indices[i] = range.first + i;
    // The name is read before push, because push runs the command at once and the command changes
    // the store.
    const QString name = row->name;
    undo_->push(new RemoveRecordsCommand(store_, range.id, std::move(indices), QStringLiteral("%1 点の削除").arg(range.Count())));
    return {QStringLiteral("%1 から %2 点を削除しました（Ctrl+Z で元に戻せます）").arg(name).arg(range.Count())};
}

TrackEditor::Outcome TrackEditor::TrimToPicked()
{
    if (!picked_)
        return {QStringLiteral("残す点を地図で選んでください"), true};
    const PickedRange range = *picked_;
    const TrackRow* row = store_->Find(range.id);
    if (row == nullptr)
        return {QStringLiteral("残す点を地図で選んでください"), true};
    const auto held = static_cast<std::uint32_t>(row->track->records.size());
    std::vector<std::uint32_t> indices;
    // Every index outside first..last is removed: with 10 records and a pick of 2..4, that is 0, 1
    // and 5..9, seven records.
    for (std::uint32_t i = 0; i < held; ++i) {
        if (i < range.first || i > range.last)
            indices.push_back(i);
    }
    if (indices.empty())
        return {QStringLiteral("すべての点が選ばれています"), true};
    const QString name = row->name;
    const auto gone = indices.size();
    undo_->push(new RemoveRecordsCommand(store_, range.id, std::move(indices), QStringLiteral("選んだ点だけ残す")));
    return {QStringLiteral("%1 の選んだ %2 点を残し、%3 点を削除しました").arg(name).arg(range.Count()).arg(gone)};
}

TrackEditor::Outcome TrackEditor::SplitAtPicked()
{
    if (!picked_)
        return {QStringLiteral("分割する点を地図で選んでください"), true};
    const PickedRange range = *picked_;
    const TrackRow* row = store_->Find(range.id);
    // A cut before record 0 would leave an empty first piece, so a pick starting there is refused,
    // as is a track no longer found.
    if (row == nullptr || range.first == 0)
        return {QStringLiteral("最初の点では分割できません"), true};
    const QString name = row->name;
    // The text numbers points from 1, so a cut at record 3 is shown as point 4.
    undo_->push(new SplitCommand(store_, range.id, {range.first}, QStringLiteral("点 %1 で分割").arg(range.first + 1)));
    return {QStringLiteral("%1 を点 %2 の前で二つに分けました").arg(name).arg(range.first + 1)};
}

std::optional<TrackEditor::Outcome> TrackEditor::StillReading(const std::vector<std::uint64_t>& ids)
{
    std::vector<std::uint64_t> summaries;
    for (const std::uint64_t id : ids) {
        // The rows still listed only as summaries are all asked to load in one call, and the edit
        // is refused even when only one of them is unread.
        if (const TrackRow* row = store_->Find(id); row != nullptr && row->Summary())
            summaries.push_back(id);
    }
    if (summaries.empty())
        return std::nullopt;
    store_->EnsureLoaded(summaries);
    return Outcome{QStringLiteral("軌跡ファイルを読み込んでいます。読み終えてから、もう一度どうぞ"), true};
}

std::vector<std::uint64_t> TrackEditor::ListedOf(const std::vector<std::uint64_t>& ids) const
{
    std::vector<std::uint64_t> listed;
    for (const std::uint64_t id : ids) {
        const TrackRow* row = store_->Find(id);
        if (row != nullptr && row->track->Listed())
            listed.push_back(id);
    }
    return listed;
}

TrackEditor::Outcome TrackEditor::SplitAtGaps(const std::vector<std::uint64_t>& ids, double metres)
{
    if (std::optional<Outcome> reading = StillReading(ids))
        return *reading;
    int tracks = 0, pieces = 0;
    // All the splits go into one macro, so one undo takes back every track's split.
    undo_->beginMacro(QStringLiteral("%1 m を超える間隔で分割").arg(metres));
    for (const std::uint64_t id : ids) {
        const TrackRow* row = store_->Find(id);
        // Tracks without positions are passed over, since FindGaps works from places, not records.
        if (row == nullptr || !row->geometry.places)
            continue;
        edit::Indices cuts = edit::FindGaps(*row->geometry.places, metres);
        if (cuts.empty())
            continue;
        ++tracks;
        // n cuts give n + 1 pieces, so 2 cuts in one track make 3.
        pieces += static_cast<int>(cuts.size()) + 1;
        undo_->push(new SplitCommand(store_, id, std::move(cuts), QStringLiteral("間隔で分割")));
    }
    undo_->endMacro();
    if (tracks == 0) {
        // An empty macro still sits in the history: take it out again.
        undo_->undo();
        return {QStringLiteral("%1 m を超える間隔はありません").arg(metres), true};
    }
    return {QStringLiteral("%1 本を %2 本に分けました").arg(tracks).arg(pieces)};
}

TrackEditor::Outcome TrackEditor::SplitEvery(const std::vector<std::uint64_t>& ids, std::uint32_t points)
{
    if (std::optional<Outcome> reading = StillReading(ids))
        return *reading;
    int tracks = 0, pieces = 0;
    undo_->beginMacro(QStringLiteral("%1 点ごとに分割").arg(points));
    // Only tracks read as one are cut; ListedOf has already dropped rows that are not found, so
    // row is not null here.
    for (const std::uint64_t id : ListedOf(ids)) {
        const TrackRow* row = store_->Find(id);
        // The cut positions come from the track's whole records alone.
        edit::Indices cuts = edit::CutsEvery(edit::WholeRecords(*row->track), points);
        if (cuts.empty())
            continue;
        ++tracks;
        pieces += static_cast<int>(cuts.size()) + 1;
        undo_->push(new SplitCommand(store_, id, std::move(cuts), QStringLiteral("%1 点ごとに分割").arg(points)));
    }
    undo_->endMacro();
    if (tracks == 0) {
        // An empty macro still sits in the history: take it out again.
        undo_->undo();
        return {QStringLiteral("%1 点より多い軌跡がありません").arg(points), true};
    }
    return {QStringLiteral("%1 本を %2 点ごとに %3 本に分けました").arg(tracks).arg(points).arg(pieces)};
}

TrackEditor::Outcome TrackEditor::Join(const std::vector<std::uint64_t>& ids)
{
    if (std::optional<Outcome> reading = StillReading(ids))
        return *reading;
    const std::vector<std::uint64_t> listed = ListedOf(ids);
    // A join needs at least two tracks read as one; any other ids are ignored.
    if (listed.size() < 2)
        return {QStringLiteral("結合する軌跡を一覧で二つ以上選んでください"), true};
    const TrackRow* head = store_->Find(listed.front());
    std::vector<const track::Track*> tracks;
    for (const std::uint64_t id : listed)
        tracks.push_back(store_->Find(id)->track.get());
    // Checked before the push because the file cannot count past its limit, and Joined does not
    // check this itself.
    const std::uint64_t count = edit::JoinedCount(tracks);
    if (count > edit::kMostRecords)
        return {QStringLiteral("結合すると %1 点になり、軌跡ファイルの上限 65535 点を超えます").arg(count), true};
    const QString name = head->name;
    // The first listed id is the head that the others are joined onto.
    undo_->push(new JoinCommand(store_, listed));
    return {QStringLiteral("%1 本を %2 に結合しました（%3 点）").arg(listed.size()).arg(name).arg(count)};
}

TrackEditor::Outcome TrackEditor::Reverse(const std::vector<std::uint64_t>& ids)
{
    if (std::optional<Outcome> reading = StillReading(ids))
        return *reading;
    const std::vector<std::uint64_t> listed = ListedOf(ids);
    if (listed.empty())
        return {QStringLiteral("逆順にする軌跡を選んでください"), true};
    // A single reverse is its own undo step; several are grouped so that one undo turns them all
    // back.
    if (listed.size() > 1)
        undo_->beginMacro(QStringLiteral("%1 本を逆順").arg(listed.size()));
    for (const std::uint64_t id : listed)
        undo_->push(new ReverseCommand(store_, id));
    if (listed.size() > 1)
        undo_->endMacro();
    return {QStringLiteral("%1 本を逆順にしました").arg(listed.size())};
}

TrackEditor::Outcome TrackEditor::Rename(std::uint64_t id, const QString& name)
{
    if (std::optional<Outcome> reading = StillReading({id}))
        return *reading;
    const TrackRow* row = store_->Find(id);
    if (row == nullptr || !row->track->Listed())
        return {QStringLiteral("名前を変える軌跡を選んでください"), true};
    // The text goes to CP932 and back; any character that does not survive the round trip makes
    // the two strings differ.
    const std::string utf8 = name.toStdString();
    std::string cp932;
    track::Cp932Converter().AppendCp932(cp932, utf8);
    // A character Shift-JIS lacks would be written as '?': refused rather than changed unseen.
    if (track::Cp932ToUtf8(cp932) != utf8)
        return {QStringLiteral("「%1」には Shift-JIS で書けない文字があります").arg(name), true};
    // When CheckDataName fails, a name over 20 bytes gets the length message, and any other
    // failure shows the checker's own message.
    if (const Result<void> ok = track::CheckDataName(cp932); !ok)
        return {cp932.size() > 20 ? QStringLiteral("名前が長すぎます: Shift-JIS で %1 バイト（20 バイトまで）").arg(cp932.size())
                                  : QStringLiteral("この名前は使えません: %1").arg(QString::fromStdString(ok.Failure().message)),
                true};
    // The name is compared in CP932 with the stored name, so an unchanged name adds no undo step.
    if (cp932 == row->track->header.dataName)
        return {QStringLiteral("名前は変わりません"), true};
    undo_->push(new RenameCommand(store_, id, std::move(cp932)));
    return {QStringLiteral("名前を「%1」にしました").arg(name)};
}

void TrackEditor::SetPreview(std::vector<geo::Position> doomed)
{
    // Kept so that every later ShowPick draws it too, until an empty vector clears it.
    preview_ = std::move(doomed);
    ShowPick();
}

TrackEditor::Outcome TrackEditor::ApplyCleanup(std::vector<Found> found)
{
    std::vector<Found> apply;
    std::size_t points = 0;
    for (Found& f : found) {
        const TrackRow* row = store_->Find(f.id);
        // A track replaced since it was examined (a different shared_ptr) is skipped, since its
        // indices may now name other records.
        if (row == nullptr || row->track != f.examined || f.dropped.empty())
            continue;
        // Never every record: a track with nothing left is removed from the list instead.
        if (f.dropped.size() >= row->track->records.size())
            continue;
        points += f.dropped.size();
        apply.push_back(std::move(f));
    }
    if (apply.empty())
        return {QStringLiteral("除く点はありません"), true};
    // One macro covers all the tracks, and the count shown is the total across them.
    undo_->beginMacro(QStringLiteral("不要な点を除く（%1 点）").arg(points));
    for (Found& f : apply)
        undo_->push(new RemoveRecordsCommand(store_, f.id, std::move(f.dropped), QStringLiteral("不要な点を除く")));
    undo_->endMacro();
    // The preview is cleared after the edit because the points it marked are gone.
    SetPreview({});
    return {QStringLiteral("%1 本から %2 点を除きました（Ctrl+Z で元に戻せます）").arg(apply.size()).arg(points)};
}

}  // namespace zelm::ui
