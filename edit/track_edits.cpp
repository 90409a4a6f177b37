#include "edit/track_edits.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "track/trc_writer.h"

namespace zelm::edit {
namespace {

// A copy of everything of `track` but its records.
track::Track Shell(const track::Track& from)
{
    track::Track out;
    out.outcome = from.outcome;
    out.reason = from.reason;
    out.header = from.header;
    out.path = from.path;
    out.name = from.name;
    out.time = from.time;
    out.identity = from.identity;
    out.trailing = from.trailing;
    out.trailingBytes = from.trailingBytes;
    return out;
}

// A piece cut off a track becomes a file of its own: the bytes after the records, and what the file
// was, stay with the first piece.
void MakeNewPiece(track::Track& piece)
{
    piece.identity.reset();
    piece.trailing.clear();
    piece.trailingBytes = 0;
}

// Makes `records` the track's, all whole; the header counts them as far as its 16 bits go (the
// track file writer refuses more, and Track::PointCount() gives the true number).
void SetRecords(track::Track& out, std::vector<track::TrackPoint> records)
{
    out.records = std::move(records);
    out.wholeRecords = static_cast<std::uint32_t>(out.records.size());
    out.header.pointCount = static_cast<std::uint16_t>(std::min<std::size_t>(out.records.size(), 0xFFFF));
}

std::vector<std::string_view> SplitOn(std::string_view text, char separator)
{
    std::vector<std::string_view> pieces;
    for (;;) {
        const std::size_t at = text.find(separator);
        pieces.push_back(text.substr(0, at));
        if (at == std::string_view::npos)
            return pieces;
        text.remove_prefix(at + 1);
    }
}

// A whole number of digits only, as it fits in 32 bits.
std::optional<std::uint32_t> Number(std::string_view text)
{
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Metres: a finite number over 0, digits with at most one point.
std::optional<double> Metres(std::string_view text)
{
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; }))
        return std::nullopt;
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value) || value <= 0)
        return std::nullopt;
    return value;
}

Error Quoting(const std::string& what, std::string_view piece) { return Error{what + " \"" + std::string(piece) + "\""}; }

}  // namespace

Result<std::vector<PointRange>> ParsePointRanges(std::string_view text)
{
    std::vector<PointRange> ranges;
    for (std::string_view piece : SplitOn(text, ',')) {
        const std::size_t dash = piece.find('-');
        PointRange range;
        const std::optional<std::uint32_t> first = Number(piece.substr(0, dash));
        if (!first || *first == 0)
            return Quoting("malformed point range", piece);
        range.first = *first;
        if (dash == std::string_view::npos) {
            range.last = *first;
        } else if (dash + 1 < piece.size()) {
            const std::optional<std::uint32_t> last = Number(piece.substr(dash + 1));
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

track::Track KeepRecords(const track::Track& track, const std::vector<bool>& keep)
{
    track::Track out = Shell(track);
    std::vector<track::TrackPoint> records;
    const std::uint32_t whole = std::min<std::uint32_t>(WholeRecords(track), static_cast<std::uint32_t>(keep.size()));
    records.reserve(whole);
    for (std::uint32_t i = 0; i < whole; ++i)
        if (keep[i])
            records.push_back(track.records[i]);
    records.shrink_to_fit();
    SetRecords(out, std::move(records));
    return out;
}

track::Track DropRecords(const track::Track& track, std::span<const std::uint32_t> drop)
{
    std::vector<bool> keep(WholeRecords(track), true);
    for (std::uint32_t i : drop)
        if (i < keep.size())
            keep[i] = false;
    return KeepRecords(track, keep);
}

track::Track TakeRecords(const track::Track& track, std::span<const std::uint32_t> drop, TakenRecords& taken)
{
    const std::uint32_t whole = WholeRecords(track);
    taken = {};
    track::Track out = Shell(track);
    std::vector<track::TrackPoint> kept;
    kept.reserve(whole - std::min<std::size_t>(drop.size(), whole));
    std::size_t next = 0;  // the next index of `drop` to take
    for (std::uint32_t i = 0; i < whole; ++i) {
        if (next < drop.size() && drop[next] == i) {
            taken.indices.push_back(i);
            taken.records.push_back(track.records[i]);
            ++next;
        } else {
            kept.push_back(track.records[i]);
        }
    }
    SetRecords(out, std::move(kept));
    return out;
}

track::Track PutBack(const track::Track& track, const TakenRecords& taken)
{
    const std::uint32_t whole = WholeRecords(track);
    track::Track out = Shell(track);
    std::vector<track::TrackPoint> records;
    records.reserve(whole + taken.records.size());
    std::uint32_t from = 0;  // the next record of `track`
    for (std::size_t k = 0; k < taken.indices.size() && k < taken.records.size(); ++k) {
        // Records of the track until the taken one's place comes.
        while (records.size() < taken.indices[k] && from < whole)
            records.push_back(track.records[from++]);
        records.push_back(taken.records[k]);
    }
    records.insert(records.end(), track.records.begin() + from, track.records.begin() + whole);
    SetRecords(out, std::move(records));
    return out;
}

track::Track Join(std::span<const track::Track* const> tracks)
{
    const track::Track* first = nullptr;
    std::size_t total = 0;
    for (const track::Track* t : tracks) {
        if (t == nullptr || !t->Listed())
            continue;
        if (first == nullptr)
            first = t;
        total += WholeRecords(*t);
    }
    if (first == nullptr)
        return {};
    track::Track out = Shell(*first);
    std::vector<track::TrackPoint> records;
    records.reserve(total);
    for (const track::Track* t : tracks)
        if (t != nullptr && t->Listed())
            records.insert(records.end(), t->records.begin(), t->records.begin() + WholeRecords(*t));
    SetRecords(out, std::move(records));
    return out;
}

std::vector<track::Track> SplitAt(const track::Track& track, std::span<const std::uint32_t> starts)
{
    const std::uint32_t whole = WholeRecords(track);
    std::vector<track::Track> pieces;
    std::uint32_t from = 0;
    const auto cut = [&](std::uint32_t to) {
        track::Track piece = Shell(track);
        SetRecords(piece, {track.records.begin() + from, track.records.begin() + to});
        if (!pieces.empty())
            MakeNewPiece(piece);
        pieces.push_back(std::move(piece));
        from = to;
    };
    for (std::uint32_t at : starts)
        if (at > from && at < whole)
            cut(at);
    cut(whole);
    return pieces;
}

track::Track Reverse(const track::Track& track)
{
    track::Track out = Shell(track);
    SetRecords(out, {track.records.rbegin() + (track.records.size() - WholeRecords(track)), track.records.rend()});
    return out;
}

Result<track::Track> Rename(const track::Track& track, std::string_view cp932)
{
    if (Result<void> fits = track::CheckDataName(cp932); !fits)
        return fits.Failure();
    track::Track out = Shell(track);
    SetRecords(out, {track.records.begin(), track.records.begin() + WholeRecords(track)});
    out.header.dataName = std::string(cp932);
    out.name = track::TrackName(out.header.dataName, out.path);
    return out;
}

Result<DropRules> ParseDropRules(std::string_view text)
{
    DropRules rules;
    for (std::string_view piece : SplitOn(text, ',')) {
        const std::vector<std::string_view> parts = SplitOn(piece, ':');
        const std::string_view kind = parts[0];
        if (kind == "nofix" && parts.size() == 1) {
            rules.noFix = true;
        } else if (kind == "offearth" && parts.size() == 1) {
            rules.offEarth = true;
        } else if (kind == "dups" && parts.size() == 1) {
            rules.repeats = true;
        } else if (kind == "spikes" && parts.size() <= 2) {
            rules.spikeMetres = kSpikeMetres;
            if (parts.size() == 2) {
                rules.spikeMetres = Metres(parts[1]);
                if (!rules.spikeMetres)
                    return Quoting("malformed rule", piece);
            }
        } else if (kind == "still" && parts.size() <= 3) {
            rules.stillRadius = kStillRadiusMetres;
            rules.stillMinPoints = kStillMinPoints;
            if (parts.size() >= 2) {
                rules.stillRadius = Metres(parts[1]);
                if (!rules.stillRadius)
                    return Quoting("malformed rule", piece);
            }
            if (parts.size() == 3) {
                // Fewer than three would drop nothing: a run keeps its first and last points.
                const std::optional<std::uint32_t> n = Number(parts[2]);
                if (!n || *n < 3 || *n > 65535)
                    return Quoting("malformed rule", piece);
                rules.stillMinPoints = static_cast<int>(*n);
            }
        } else {
            return Quoting("unknown rule", piece);
        }
    }
    return rules;
}

Result<double> ParseSplitRule(std::string_view text)
{
    if (!text.starts_with("gap:"))
        return Quoting("unknown split", text);
    const std::optional<double> metres = Metres(text.substr(4));
    if (!metres)
        return Quoting("malformed split", text);
    return *metres;
}

Indices FindDropped(const track::Track& track, std::span<const geo::Position> places, const DropRules& rules,
                    DropCounts* counts)
{
    DropCounts found;
    std::vector<bool> dropped(WholeRecords(track), false);
    const auto mark = [&dropped](const Indices& indices) {
        for (std::uint32_t i : indices)
            if (i < dropped.size())
                dropped[i] = true;
        return static_cast<std::uint32_t>(indices.size());
    };
    if (rules.noFix)
        found.noFix = mark(FindNoFix(track));
    if (rules.offEarth)
        found.offEarth = mark(FindOffEarth(track));
    if (rules.repeats)
        found.repeats = mark(FindRepeats(track));
    if (rules.spikeMetres)
        found.spikes = mark(FindSpikes(places, *rules.spikeMetres));
    if (rules.stillRadius) {
        const std::vector<RecordRange> runs = FindStillRuns(places, *rules.stillRadius, rules.stillMinPoints);
        found.stillRuns = static_cast<std::uint32_t>(runs.size());
        found.stillInside = mark(InsidesOf(runs));
    }
    Indices out;
    for (std::uint32_t i = 0; i < dropped.size(); ++i)
        if (dropped[i])
            out.push_back(i);
    found.dropped = static_cast<std::uint32_t>(out.size());
    if (counts != nullptr)
        *counts = found;
    return out;
}

Result<std::vector<track::Track>> ApplyEdits(std::vector<track::Track> tracks, const EditOptions& options,
                                             const geo::DatumShift* shift, std::vector<DropCounts>* counts)
{
    const auto placesOf = [shift](const track::Track& t) { return PlacesOf(t, shift); };

    if (options.points) {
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
            t = KeepRecords(t, MarksOf(runs, count));
        }
    }

    if (options.drop.Any()) {
        for (track::Track& t : tracks) {
            if (!t.Listed())
                continue;
            std::vector<geo::Position> places;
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
            Result<std::vector<geo::Position>> places = placesOf(t);
            if (!places)
                return places.Failure();
            for (track::Track& piece : SplitAt(t, FindGaps(*places, *options.splitGapMetres)))
                split.push_back(std::move(piece));
        }
        tracks = std::move(split);
    }

    if (options.name) {
        for (track::Track& t : tracks) {
            if (!t.Listed())
                continue;
            Result<track::Track> renamed = Rename(t, *options.name);
            if (!renamed)
                return renamed.Failure();
            t = std::move(*renamed);
        }
    }
    return tracks;
}

}  // namespace zelm::edit
