/*
 * Builds changed copies of a track, leaving the input as it was, and gives each change its
 * reverse. WithoutRecords pairs with WithRecords, Pieces with Rejoined and Joined with Unjoined,
 * and Reversed undoes itself. Every result starts from Shell, which copies everything but the
 * records. The counts are then either worked out by Recount or put back from a TakenRecords that
 * the forward step filled. Records past wholeRecords are those held in part, and no function here
 * moves one ahead of a whole record.
 */
#include "ui/edit/track_changes.h"

#include <algorithm>

namespace zelm::ui {

namespace {

// Sets the counts after the records changed: every record held whole but a last one in part.
void Recount(track::Track& track, std::uint32_t whole)
{
    track.wholeRecords = whole;
    // The header count is 16 bits wide, so it is capped at kMostRecords; for example, 70000
    // records give 65535.
    track.header.pointCount = static_cast<std::uint16_t>(std::min<std::size_t>(track.records.size(), kMostRecords));
}

// A copy of everything but the records (which the caller fills): copying them only to drop them
// would cost a whole track per piece when a track is cut into thousands.
std::shared_ptr<track::Track> Shell(const track::Track& track)
{
    auto copy = std::make_shared<track::Track>();
    copy->outcome = track.outcome;
    copy->reason = track.reason;
    copy->header = track.header;
    copy->path = track.path;
    copy->name = track.name;
    copy->time = track.time;
    copy->wholeRecords = track.wholeRecords;
    copy->identity = track.identity;
    copy->trailing = track.trailing;
    copy->trailingBytes = track.trailingBytes;
    return copy;
}

}  // namespace

std::shared_ptr<track::Track> WithoutRecords(const track::Track& track, const std::vector<std::uint32_t>& indices,
                                             TakenRecords& taken)
{
    taken = {};
    taken.pointCount = track.header.pointCount;
    taken.wholeRecords = track.wholeRecords;
    auto copy = Shell(track);
    // The min keeps the subtraction from wrapping when indices is longer than records.
    copy->records.reserve(track.records.size() - std::min(track.records.size(), indices.size()));
    std::uint32_t whole = track.wholeRecords;
    std::size_t next = 0;
    for (std::uint32_t i = 0; i < track.records.size(); ++i) {
        // One pass with a cursor into indices relies on them being ascending and unique: after a
        // duplicate or out-of-order index, that index and every later one go unmatched and their
        // records stay.
        if (next < indices.size() && indices[next] == i) {
            taken.at.push_back(i);
            taken.records.push_back(track.records[i]);
            // Only taking a whole record lowers the whole count: with 10 records of which 9 are
            // whole, taking indices 2 and 9 leaves 8 held, all 8 whole.
            if (i < track.wholeRecords)
                --whole;
            ++next;
        } else {
            copy->records.push_back(track.records[i]);
        }
    }
    Recount(*copy, whole);
    return copy;
}

std::shared_ptr<track::Track> WithRecords(const track::Track& track, const TakenRecords& taken)
{
    auto copy = Shell(track);
    copy->records.reserve(track.records.size() + taken.records.size());
    std::size_t from = 0, next = 0;
    while (from < track.records.size() || next < taken.at.size()) {
        // A taken record goes back once the rebuilt list has reached its old index, so records a,
        // c with b taken at 1 give a, b, c.
        if (next < taken.at.size() && taken.at[next] == copy->records.size())
            copy->records.push_back(taken.records[next++]);
        else if (from < track.records.size())
            copy->records.push_back(track.records[from++]);
        else
            copy->records.push_back(taken.records[next++]);  // past the end: only ends are left
    }
    // The counts come back from taken rather than being recounted, so a header count that differed
    // from the record count is restored exactly.
    copy->wholeRecords = taken.wholeRecords;
    copy->header.pointCount = taken.pointCount;
    return copy;
}

std::shared_ptr<track::Track> Reversed(const track::Track& track)
{
    auto copy = Shell(track);
    copy->records = track.records;
    const std::uint32_t whole = std::min<std::uint32_t>(track.wholeRecords, static_cast<std::uint32_t>(track.records.size()));
    // Only the whole records turn round: with 5 records of which 4 are whole, r0..r3 become r3..r0
    // and r4 stays last.
    std::reverse(copy->records.begin(), copy->records.begin() + whole);
    copy->wholeRecords = track.wholeRecords;
    copy->header.pointCount = track.header.pointCount;
    return copy;
}

std::vector<std::shared_ptr<track::Track>> Pieces(const track::Track& track, const std::vector<std::uint32_t>& cuts)
{
    std::vector<std::shared_ptr<track::Track>> pieces;
    std::uint32_t from = 0;
    const auto held = static_cast<std::uint32_t>(track.records.size());
    for (std::size_t c = 0; c <= cuts.size(); ++c) {
        // The last pass runs to the end of the records; a cut past the end is clamped to held,
        // which gives an empty piece.
        const std::uint32_t to = c < cuts.size() ? std::min(cuts[c], held) : held;
        auto piece = Shell(track);
        piece->records.assign(track.records.begin() + from, track.records.begin() + to);
        // Clamping the track's whole count into [from, to] gives how many of this piece's records
        // are whole. With 10 records, 9 whole and a cut at 4, the pieces get 4 and 5 whole, and
        // the second also holds record 9 in part.
        const std::uint32_t whole = std::clamp(track.wholeRecords, from, to) - from;
        Recount(*piece, whole);
        if (c > 0) {
            // A file of its own: the bytes after the records, and what the file was, stay with the first.
            piece->identity.reset();
            piece->trailing.clear();
            piece->trailingBytes = 0;
        }
        pieces.push_back(std::move(piece));
        from = to;
    }
    return pieces;
}

std::shared_ptr<track::Track> Rejoined(const std::vector<const track::Track*>& pieces, std::uint16_t pointCount,
                                       std::uint32_t wholeRecords)
{
    // Header and file identity come from the first piece, which Pieces left as the track's own;
    // pieces must hold at least one track.
    auto copy = Shell(*pieces.front());
    for (const track::Track* piece : pieces)
        copy->records.insert(copy->records.end(), piece->records.begin(), piece->records.end());
    copy->header.pointCount = pointCount;
    copy->wholeRecords = wholeRecords;
    return copy;
}

std::uint64_t JoinedCount(const track::Track& head, const std::vector<const track::Track*>& tails)
{
    // Counts only whole records, each capped at the records actually held, which is what Joined
    // copies.
    std::uint64_t count = std::min<std::uint64_t>(head.wholeRecords, head.records.size());
    for (const track::Track* tail : tails)
        count += std::min<std::uint64_t>(tail->wholeRecords, tail->records.size());
    return count;
}

std::shared_ptr<track::Track> Joined(const track::Track& head, const std::vector<const track::Track*>& tails,
                                     TakenRecords& taken)
{
    taken = {};
    taken.pointCount = head.header.pointCount;
    taken.wholeRecords = head.wholeRecords;
    auto copy = Shell(head);
    // The head keeps only its whole records; the rest go into taken at their own indices, so that
    // Unjoined can add them back after.
    const std::uint32_t whole = std::min<std::uint32_t>(head.wholeRecords, static_cast<std::uint32_t>(head.records.size()));
    copy->records.assign(head.records.begin(), head.records.begin() + whole);
    for (std::uint32_t i = whole; i < head.records.size(); ++i) {
        taken.at.push_back(i);
        taken.records.push_back(head.records[i]);
    }
    for (const track::Track* tail : tails) {
        // Records that a tail holds in part are left out of the join and are not kept in taken.
        const std::size_t n = std::min<std::size_t>(tail->wholeRecords, tail->records.size());
        copy->records.insert(copy->records.end(), tail->records.begin(), tail->records.begin() + static_cast<std::ptrdiff_t>(n));
    }
    // After a join every record held counts as whole, so the whole count is the size, and Recount
    // caps the header.
    Recount(*copy, static_cast<std::uint32_t>(copy->records.size()));
    return copy;
}

std::shared_ptr<track::Track> Unjoined(const track::Track& joined, std::uint32_t headWhole, const TakenRecords& taken)
{
    auto copy = Shell(joined);
    // headWhole is the head's whole count before the join; the records taken in part then follow
    // them, as they did before.
    copy->records.assign(joined.records.begin(), joined.records.begin() + std::min<std::size_t>(headWhole, joined.records.size()));
    copy->records.insert(copy->records.end(), taken.records.begin(), taken.records.end());
    copy->wholeRecords = taken.wholeRecords;
    copy->header.pointCount = taken.pointCount;
    return copy;
}

}  // namespace zelm::ui
