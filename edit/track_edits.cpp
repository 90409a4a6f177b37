/*
 * Builds each edit as a new track from the given one, never changing its input. Shell copies
 * everything but the records, the edit fills them in, and Recount sets wholeRecords and the 16-bit
 * header count. TakeRecords and PutBack, Join and Unjoin, and SplitAt and Rejoin form pairs: the
 * first of each pair keeps what the second needs to restore the track exactly. ParsePointRanges
 * turns typed 1-based ranges into 0-based runs. ApplyEdits runs the command-line edits in a fixed
 * order: WholeOnly, points, drop, join, split at gaps, split every N, and then the name.
 */
#include "edit/track_edits.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "edit/typed_text.h"
#include "track/trc_writer.h"

namespace zelm::edit {
namespace {

using typed::Number;
using typed::Quoting;
using typed::SplitOn;

// A copy of everything of `from` but its records (which the caller fills): copying them only to
// drop them would cost a whole track per piece when a track is cut into thousands.
track::Track Shell(const track::Track& from)
{
    track::Track out;
    out.outcome = from.outcome;
    out.reason = from.reason;
    out.header = from.header;
    out.path = from.path;
    out.name = from.name;
    out.time = from.time;
    out.wholeRecords = from.wholeRecords;
    out.identity = from.identity;
    out.trailing = from.trailing;
    out.trailingBytes = from.trailingBytes;
    return out;
}

// Sets the counts after the records changed: `whole` records held whole, the header counting
// every record held as far as its 16 bits go (Track::PointCount() gives the true number).
void Recount(track::Track& track, std::uint32_t whole)
{
    track.wholeRecords = whole;
    // The header count is capped at kMostRecords: 70,000 records give a header count of 65,535,
    // while wholeRecords keeps the true number of whole records.
    track.header.pointCount = static_cast<std::uint16_t>(std::min<std::size_t>(track.records.size(), kMostRecords));
}

}  // namespace

Result<std::vector<PointRange>> ParsePointRanges(std::string_view text)
{
    std::vector<PointRange> ranges;
    for (std::string_view piece : SplitOn(text, ',')) {
        // With no dash, find gives npos, and substr(0, npos) takes the whole piece, so "50" is
        // read as first = 50.
        const std::size_t dash = piece.find('-');
        PointRange range;
        const std::optional<std::uint32_t> first = Number(piece.substr(0, dash));
        // A first of 0 is refused because points count from 1; the later first - 1 relies on this
        // and would otherwise wrap.
        if (!first || *first == 0)
            return Quoting("malformed point range", piece);
        range.first = *first;
        // A lone "N" becomes the range N-N.
        if (dash == std::string_view::npos) {
            range.last = *first;
        } else if (dash + 1 < piece.size()) {
            const std::optional<std::uint32_t> last = Number(piece.substr(dash + 1));
            // A backwards range such as "20-10" is refused.
            if (!last || *last < *first)
                return Quoting("malformed point range", piece);
            range.last = *last;
        }
        ranges.push_back(range);
    }
    return ranges;
}

std::optional<std::uint32_t> PastTheEnd(std::span<const PointRange> ranges, std::uint32_t count)
{
    for (const PointRange& range : ranges) {
        // Numbers are 1-based, so with count 100 the point 100 is the last one and 101 is past it;
        // a range with no last has only its first to check.
        if (range.first > count)
            return range.first;
        if (range.last && *range.last > count)
            return *range.last;
    }
    return std::nullopt;
}

Result<std::vector<RecordRange>> ParsePointRanges(std::string_view text, std::uint32_t count)
{
    Result<std::vector<PointRange>> ranges = ParsePointRanges(text);
    if (!ranges)
        return ranges.Failure();
    if (const std::optional<std::uint32_t> past = PastTheEnd(*ranges, count))
        return Error{"point " + std::to_string(*past) + " is past the last point (" + std::to_string(count) + ")"};
    std::vector<RecordRange> runs;
    for (const PointRange& range : *ranges)
        runs.push_back({range.first - 1, range.last.value_or(count) - 1});
    return runs;
}

std::vector<bool> MarksOf(std::span<const RecordRange> runs, std::uint32_t count)
{
    std::vector<bool> marks(count, false);
    for (const RecordRange& run : runs)
        for (std::uint32_t i = run.first; i <= run.last && i < count; ++i)
            marks[i] = true;
    return marks;
}

track::Track TakeRecords(const track::Track& track, std::span<const std::uint32_t> indices, TakenRecords& taken)
{
    taken = {};
    // The counts from before the take are kept so that PutBack can restore them instead of
    // recounting.
    taken.pointCount = track.header.pointCount;
    taken.wholeRecords = track.wholeRecords;
    track::Track out = Shell(track);
    // The min keeps the reserve size from wrapping when there are more indices than records.
    out.records.reserve(track.records.size() - std::min(track.records.size(), indices.size()));
    std::uint32_t whole = track.wholeRecords;
    std::size_t next = 0;  // the next index to take
    for (std::uint32_t i = 0; i < track.records.size(); ++i) {
        // This is a single-pass merge, so it depends on indices being ascending: next only moves
        // forward when it matches the current record.
        if (next < indices.size() && indices[next] == i) {
            taken.at.push_back(i);
            taken.records.push_back(track.records[i]);
            // Only taking a whole record lowers the whole count; taking the record held in part
            // leaves it unchanged.
            if (i < track.wholeRecords)
                --whole;
            ++next;
        } else {
            out.records.push_back(track.records[i]);
        }
    }
    Recount(out, whole);
    return out;
}

track::Track PutBack(const track::Track& track, const TakenRecords& taken)
{
    track::Track out = Shell(track);
    out.records.reserve(track.records.size() + taken.records.size());
    std::size_t from = 0, next = 0;
    // Only the pairs present in both lists are restored.
    const std::size_t count = std::min(taken.at.size(), taken.records.size());
    while (from < track.records.size() || next < count) {
        // A taken record goes back wherever its old index equals the number of records built so
        // far. For example, with the track A, C and taken B at {1}: out = [A], then 1 == size puts
        // B, then C follows.
        if (next < count && taken.at[next] == out.records.size())
            out.records.push_back(taken.records[next++]);
        else if (from < track.records.size())
            out.records.push_back(track.records[from++]);
        else
            out.records.push_back(taken.records[next++]);  // past the end: only ends are left
    }
    // The counts are restored as they were before, not recounted, so a truncated track stays
    // truncated.
    out.wholeRecords = taken.wholeRecords;
    out.header.pointCount = taken.pointCount;
    return out;
}

track::Track KeepRecords(const track::Track& track, const std::vector<bool>& keep)
{
    // As TakeRecords of every record not kept, without keeping what goes.
    track::Track out = Shell(track);
    // Only kept records that lay below wholeRecords count as whole; records past the end of keep
    // are dropped.
    std::uint32_t whole = 0;
    for (std::uint32_t i = 0; i < track.records.size(); ++i) {
        if (i < keep.size() && keep[i]) {
            out.records.push_back(track.records[i]);
            whole += i < track.wholeRecords ? 1 : 0;
        }
    }
    Recount(out, whole);
    return out;
}

track::Track DropRecords(const track::Track& track, std::span<const std::uint32_t> drop)
{
    // Marking into a vector lets drop come in any order; duplicate indices do no harm.
    std::vector<bool> keep(track.records.size(), true);
    for (const std::uint32_t i : drop)
        if (i < keep.size())
            keep[i] = false;
    return KeepRecords(track, keep);
}

track::Track WholeOnly(const track::Track& track)
{
    Indices parts;
    // The records from WholeRecords onward are the ones held in part.
    for (std::uint32_t i = WholeRecords(track); i < track.records.size(); ++i)
        parts.push_back(i);
    TakenRecords taken;
    track::Track out = TakeRecords(track, parts, taken);
    // Recounting with the number of records left makes every one of them whole. track.wholeRecords
    // can exceed the records held (WholeRecords clamps it), and then TakeRecords' count would be
    // too large.
    Recount(out, static_cast<std::uint32_t>(out.records.size()));
    return out;
}

track::Track Reverse(const track::Track& track)
{
    track::Track out = Shell(track);
    out.records = track.records;
    // Only the whole records are reversed, so a record held in part stays last; the counts come
    // from Shell unchanged.
    std::reverse(out.records.begin(), out.records.begin() + WholeRecords(track));
    return out;
}

std::vector<track::Track> SplitAt(const track::Track& track, std::span<const std::uint32_t> starts)
{
    const auto held = static_cast<std::uint32_t>(track.records.size());
    std::vector<track::Track> pieces;
    std::uint32_t from = 0;
    const auto cut = [&](std::uint32_t to) {
        track::Track piece = Shell(track);
        piece.records.assign(track.records.begin() + from, track.records.begin() + to);
        // The clamp counts how many of this piece's records lie below wholeRecords. With 100
        // records, wholeRecords 99 and a cut at 60, the first piece gets 60 and the second gets
        // 39, so the part-held record stays part-held in the last piece.
        Recount(piece, std::clamp(track.wholeRecords, from, to) - from);
        if (!pieces.empty()) {
            // A file of its own: the bytes after the records, and what the file was, stay with the first.
            piece.identity.reset();
            piece.trailing.clear();
            piece.trailingBytes = 0;
        }
        pieces.push_back(std::move(piece));
        from = to;
    };
    for (const std::uint32_t at : starts)
        if (at > from && at < held)
            cut(at);
    // The last cut always runs, so with no starts the result is one piece holding the whole track.
    cut(held);
    return pieces;
}

track::Track Rejoin(std::span<const track::Track* const> pieces, std::uint16_t pointCount, std::uint32_t wholeRecords)
{
    if (pieces.empty())
        return {};
    // The first piece is the only one that kept the identity and trailing bytes, so the rejoined
    // track takes them from it.
    track::Track out = Shell(*pieces.front());
    for (const track::Track* piece : pieces)
        out.records.insert(out.records.end(), piece->records.begin(), piece->records.end());
    // The counts come from the caller because SplitAt's Recount changed each piece's counts.
    out.header.pointCount = pointCount;
    out.wholeRecords = wholeRecords;
    return out;
}

std::uint64_t JoinedCount(std::span<const track::Track* const> tracks)
{
    std::uint64_t count = 0;
    for (const track::Track* t : tracks)
        if (t != nullptr && t->Listed())
            count += WholeRecords(*t);
    return count;
}

track::Track Join(std::span<const track::Track* const> tracks, TakenRecords* taken)
{
    if (taken != nullptr)
        *taken = {};
    const auto listed = [](const track::Track* t) { return t != nullptr && t->Listed(); };
    const auto first = std::find_if(tracks.begin(), tracks.end(), listed);
    if (first == tracks.end())
        return {};
    const track::Track& head = **first;
    track::Track out = Shell(head);
    out.records.reserve(JoinedCount(tracks));
    for (const track::Track* t : tracks)
        if (listed(t))
            out.records.insert(out.records.end(), t->records.begin(), t->records.begin() + WholeRecords(*t));
    if (taken != nullptr) {
        taken->pointCount = head.header.pointCount;
        taken->wholeRecords = head.wholeRecords;
        // The head's part-held records are stored at their old indices so that Unjoin can append
        // them.
        for (std::uint32_t i = WholeRecords(head); i < head.records.size(); ++i) {
            taken->at.push_back(i);
            taken->records.push_back(head.records[i]);
        }
    }
    // Every joined record is whole; the header count stops at 65,535 even when the true count is
    // higher.
    Recount(out, static_cast<std::uint32_t>(out.records.size()));
    return out;
}

track::Track Unjoin(const track::Track& joined, std::uint32_t headWhole, const TakenRecords& taken)
{
    track::Track out = Shell(joined);
    // headWhole is the head's whole count before the join; the min guards against a joined track
    // shorter than that.
    out.records.assign(joined.records.begin(),
                       joined.records.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(headWhole, joined.records.size())));
    out.records.insert(out.records.end(), taken.records.begin(), taken.records.end());
    out.wholeRecords = taken.wholeRecords;
    out.header.pointCount = taken.pointCount;
    return out;
}

track::Track WithDataName(const track::Track& track, std::string cp932)
{
    track::Track out = track;
    out.header.dataName = std::move(cp932);
    // The shown name is worked out again from the new data name and the path.
    out.name = track::TrackName(out.header.dataName, out.path);
    return out;
}

Result<track::Track> Rename(const track::Track& track, std::string_view cp932)
{
    // The name is checked before anything is built, and its failure is passed on unchanged.
    if (Result<void> fits = track::CheckDataName(cp932); !fits)
        return fits.Failure();
    return WithDataName(track, std::string(cp932));
}

Result<double> ParseSplitRule(std::string_view text)
{
    if (!text.starts_with("gap:"))
        return Quoting("unknown split", text);
    const std::optional<double> metres = typed::Metres(text.substr(4));
    if (!metres)
        return Quoting("malformed split", text);
    return *metres;
}

Result<std::uint32_t> ParseSplitEvery(std::string_view text)
{
    if (!text.starts_with("every:"))
        return Quoting("unknown split", text);
    const std::string_view digits = text.substr(6);
    std::uint32_t n = 0;
    // from_chars must consume every digit: "every:10x" and "every:" fail, and "every:1" falls
    // below kFewestSplitPoints.
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || n < kFewestSplitPoints ||
        n > kMostRecords)
        return Quoting("malformed split", text);
    return n;
}

Indices CutsEvery(std::uint32_t count, std::uint32_t n)
{
    Indices cuts;
    if (n < 1)
        return cuts;
    // at is 64-bit so that at += n cannot wrap near 2^32. With count 10 and n 4 the cuts are 4 and
    // 8.
    for (std::uint64_t at = n; at < count; at += n)
        cuts.push_back(static_cast<std::uint32_t>(at));
    return cuts;
}

Result<std::vector<track::Track>> ApplyEdits(std::vector<track::Track> tracks, const EditOptions& options,
                                             const geo::DatumShift* shift, std::vector<DropCounts>* counts)
{
    const auto placesOf = [shift](const track::Track& t) { return PlacesOf(t, shift); };
    // Every listed track first loses its part-held records, so the later steps see only whole
    // records.
    for (track::Track& t : tracks)
        if (t.Listed())
            t = WholeOnly(t);

    if (options.points) {
        // The ranges are parsed once, then checked against each track's own count.
        Result<std::vector<PointRange>> ranges = ParsePointRanges(*options.points);
        if (!ranges)
            return ranges.Failure();
        for (track::Track& t : tracks) {
            if (!t.Listed())
                continue;
            const std::uint32_t count = WholeRecords(t);
            if (const std::optional<std::uint32_t> past = PastTheEnd(*ranges, count))
                return Error{t.path + ": point " + std::to_string(*past) + " is past the last point (" +
                             std::to_string(count) + ")"};
            std::vector<RecordRange> runs;
            for (const PointRange& range : *ranges)
                runs.push_back({range.first - 1, range.last.value_or(count) - 1});
            // Marks keep the union of the runs in track order, so the order ranges were typed in
            // does not matter and overlapping ranges keep a record once.
            t = KeepRecords(t, MarksOf(runs, count));
        }
    }

    if (options.drop.Any()) {
        for (track::Track& t : tracks) {
            if (!t.Listed())
                continue;
            std::vector<geo::Position> places;
            // Places are worked out only when a rule needs them; otherwise FindDropped gets an
            // empty span.
            if (options.drop.Geographic()) {
                Result<std::vector<geo::Position>> found = placesOf(t);
                if (!found)
                    return found.Failure();
                places = std::move(*found);
            }
            DropCounts found;
            t = DropRecords(t, FindDropped(t, places, options.drop, &found));
            if (counts != nullptr)
                counts->push_back(found);
        }
    }

    if (options.join) {
        std::vector<const track::Track*> listed;
        for (const track::Track& t : tracks) {
            if (t.Listed())
                listed.push_back(&t);
        }
        std::vector<track::Track> joined;
        // The joined track comes first, followed by the unlisted tracks in their original order.
        if (!listed.empty())
            joined.push_back(Join(listed));
        for (track::Track& t : tracks)
            if (!t.Listed())
                joined.push_back(std::move(t));
        tracks = std::move(joined);
    }

    if (options.splitGapMetres) {
        std::vector<track::Track> split;
        for (track::Track& t : tracks) {
            if (!t.Listed()) {
                split.push_back(std::move(t));
                continue;
            }
            // Places are worked out after the join, so a gap between two joined tracks can split
            // them again.
            Result<std::vector<geo::Position>> places = placesOf(t);
            if (!places)
                return places.Failure();
            for (track::Track& piece : SplitAt(t, FindGaps(*places, *options.splitGapMetres)))
                split.push_back(std::move(piece));
        }
        tracks = std::move(split);
    }

    if (options.splitEvery) {
        std::vector<track::Track> split;
        for (track::Track& t : tracks) {
            if (!t.Listed()) {
                split.push_back(std::move(t));
                continue;
            }
            // The cuts are based on the whole-record count, so a track of n points or fewer gets
            // no cuts.
            for (track::Track& piece : SplitAt(t, CutsEvery(WholeRecords(t), *options.splitEvery)))
                split.push_back(std::move(piece));
        }
        tracks = std::move(split);
    }

    if (options.name) {
        for (track::Track& t : tracks) {
            if (!t.Listed())
                continue;
            // A refused name stops all the edits and returns its failure.
            Result<track::Track> renamed = Rename(t, *options.name);
            if (!renamed)
                return renamed.Failure();
            t = std::move(*renamed);
        }
    }
    return tracks;
}

}  // namespace zelm::edit
