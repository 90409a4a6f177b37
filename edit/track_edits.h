// Edits of tracks as plain functions, the one kernel of the window's undo steps and of zelm-list's
// edits: each returns new tracks and leaves its input as it was.
//
// Every edit keeps each kept record's 8 bytes and the header's bytes (TrackHeader::raw), so that
// the track file writer gives back what the file held. A result may hold more than 65,535 records
// (a join): the track file writer refuses it, every other format takes it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "edit/drop_rules.h"
#include "edit/point_rules.h"
#include "geo/datum.h"
#include "track/track.h"

namespace zelm::edit {

// --- Point ranges, as typed: "10-20,50,398-" (numbers of the listing, from 1) ---

// One range as typed: from `first` to `last` (both 1-based, inclusive); no `last` for "N-", to
// the end of the track.
struct PointRange {
    std::uint32_t first = 1;
    std::optional<std::uint32_t> last;

    friend bool operator==(const PointRange&, const PointRange&) = default;
};

// Parses comma-separated ranges: "N", "N-M" (N <= M) or "N-"; numbers from 1, no spaces. Fails on
// anything else (an empty text or piece, 0, a backwards range, a number over 4294967295).
Result<std::vector<PointRange>> ParsePointRanges(std::string_view text);

// The first number the ranges name past the last of `count` points; none when every one is there.
std::optional<std::uint32_t> PastTheEnd(std::span<const PointRange> ranges, std::uint32_t count);

// The records (0-based, inclusive runs, in the order typed) ranges name in a track of `count`
// points; fails when a number is past the last point.
Result<std::vector<RecordRange>> ParsePointRanges(std::string_view text, std::uint32_t count);

// Marks of the records `runs` name, out of `count`: true where a run holds the record.
std::vector<bool> MarksOf(std::span<const RecordRange> runs, std::uint32_t count);

// --- Edits of one track or several ---
//
// Each edit gives back exactly what the window's undo needs: a record a file holds in part stays
// in part, at the end of the track (of the last piece of a split), and is never moved among the
// whole ones; the header's count becomes the records held (as far as its 16 bits go) and
// wholeRecords the whole ones, so a truncated track stays truncated until its part-held record
// goes (a join, or an edit that takes it). An edit and its inverse give back the same bytes.

// The most records a track file can count.
inline constexpr std::uint32_t kMostRecords = 0xFFFF;

// Records taken out of a track, with where they were and the counts the track had before: what an
// undo puts back.
struct TakenRecords {
    Indices at;                              // the indices they had, ascending
    std::vector<track::TrackPoint> records;  // the records themselves, in the same order
    std::uint16_t pointCount = 0;            // the header's count before
    std::uint32_t wholeRecords = 0;          // the records held whole before
};

// The track without the records at `indices` (ascending, each once; ones past the records held
// are ignored), and in `taken` what went: PutBack(TakeRecords(t, i, taken), taken) gives t back,
// counts and all, so an undo keeps what changed, never a copy of the track.
track::Track TakeRecords(const track::Track& track, std::span<const std::uint32_t> indices, TakenRecords& taken);

// The track as it was before TakeRecords took `taken` out of it.
track::Track PutBack(const track::Track& track, const TakenRecords& taken);

// The track with the records whose mark is true (marks past the end of `keep` count as false, the
// record held in part included).
track::Track KeepRecords(const track::Track& track, const std::vector<bool>& keep);

// The track without the records at `drop` (indices in any order; ones past the end are ignored).
track::Track DropRecords(const track::Track& track, std::span<const std::uint32_t> drop);

// The track without a record held in part and with the count of its whole records: what the
// command line edits (the records a truncated file only claims are never written as edited).
track::Track WholeOnly(const track::Track& track);

// The track with its whole records in reverse order (a record held in part stays last, the counts
// as they were): reversing twice gives the track back.
track::Track Reverse(const track::Track& track);

// The track cut before each index of `starts` (ascending; 0, repeated ones and ones past the
// records held are ignored): 1 + (indices used) tracks, each with the header, path and name of the
// original; a piece after the first is a file of its own (no identity, no bytes after its records).
// A record held in part goes with the last piece.
std::vector<track::Track> SplitAt(const track::Track& track, std::span<const std::uint32_t> starts);

// Where SplitAt cuts a track of `count` points into pieces of `n` points each (the last with what
// is left): before n, 2n, ... below count. None for n < 1 or n >= count.
Indices CutsEvery(std::uint32_t count, std::uint32_t n);

// The track SplitAt cut into `pieces`, whole again with the counts it had.
track::Track Rejoin(std::span<const track::Track* const> pieces, std::uint16_t pointCount, std::uint32_t wholeRecords);

// The tracks as one, in the order given, with the first one's header, path and name: the whole
// records of each. Tracks not listed are passed over; none listed: an empty track that is not
// Listed. The first track's record held in part, if any, goes into `taken` with its counts (Unjoin
// puts it back). A result may pass kMostRecords: JoinedCount tells first.
track::Track Join(std::span<const track::Track* const> tracks, TakenRecords* taken = nullptr);

// How many records Join would give.
std::uint64_t JoinedCount(std::span<const track::Track* const> tracks);

// The first track as it was before Join: the first `headWhole` records of `joined` (its
// WholeRecords() then) and what `taken` kept.
track::Track Unjoin(const track::Track& joined, std::uint32_t headWhole, const TakenRecords& taken);

// The track with its data name set to the code page 932 bytes `cp932` (and its shown name to
// their UTF-8, or the file's name when they are empty), its records and counts as they were.
track::Track WithDataName(const track::Track& track, std::string cp932);

// WithDataName for a name CheckDataName() takes; fails as it does.
Result<track::Track> Rename(const track::Track& track, std::string_view cp932);

// --- The command line's edits, applied in its order ---

// Parses "gap:M" (M positive metres) into M.
Result<double> ParseSplitRule(std::string_view text);

// The fewest points a piece of --split=every:N may have.
inline constexpr std::uint32_t kFewestSplitPoints = 2;

// Parses "every:N" (N a whole number from kFewestSplitPoints to kMostRecords) into N.
Result<std::uint32_t> ParseSplitEvery(std::string_view text);

// The edits asked for on the command line.
struct EditOptions {
    std::optional<std::string> points;      // --points: point ranges as typed
    DropRules drop;                         // --drop
    bool join = false;                      // --join
    std::optional<double> splitGapMetres;   // --split=gap:M
    std::optional<std::uint32_t> splitEvery;  // --split=every:N
    std::optional<std::string> name;        // --name: the data name in code page 932

    // Whether any edit is asked for.
    bool Any() const { return points || drop.Any() || join || splitGapMetres || splitEvery || name; }
    // Whether an edit needs the places (and so PROJ).
    bool Geographic() const { return drop.Geographic() || splitGapMetres; }
};

// The tracks after the edits, in this order: each listed track's whole records only (WholeOnly),
// points kept, records dropped, tracks joined, tracks
// split (at gaps, or every N points: a track of N points or fewer stays whole), name set. Places are measured after the datum `shift` converts from (nullptr: WGS84).
// Tracks that are not listed are passed through untouched (and left out of a join). Fails, with
// the path of the track at fault, on a point range past a track's end, on a name CheckDataName()
// refuses, and when a rule needs PROJ and it cannot be loaded. With `counts`, what --drop found in
// each listed track, in their order.
Result<std::vector<track::Track>> ApplyEdits(std::vector<track::Track> tracks, const EditOptions& options,
                                             const geo::DatumShift* shift, std::vector<DropCounts>* counts = nullptr);

}  // namespace zelm::edit
