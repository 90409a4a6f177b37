// Edits of tracks as plain functions: each returns new tracks and leaves its input as it was.
//
// Every edit keeps each kept record's 8 bytes and the header's bytes (TrackHeader::raw), so that
// the track file writer gives back what the file held. Records are the whole records a file holds
// (WholeRecords()); a record held in part and the records a truncated file only claims are
// never kept: an edited track is never truncated. A result may hold more than 65,535 records
// (a join): the track file writer refuses it, every other format takes it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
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

// The track with the records whose mark is true (marks past the end of `keep` count as false).
track::Track KeepRecords(const track::Track& track, const std::vector<bool>& keep);

// The track without the records at `drop` (indices in any order; ones past the end are ignored).
track::Track DropRecords(const track::Track& track, std::span<const std::uint32_t> drop);

// Records taken out of a track, with where they were: what an undo puts back.
struct TakenRecords {
    Indices indices;                         // where each was, sorted, each once
    std::vector<track::TrackPoint> records;  // the records, in the same order
};

// The track without the records at `drop` (sorted, each once; ones past the end are ignored), and
// in `taken` what went: PutBack(TakeRecords(t, drop, taken), taken) gives t's records back, so an
// undo keeps what changed, never a copy of the track.
track::Track TakeRecords(const track::Track& track, std::span<const std::uint32_t> drop, TakenRecords& taken);

// The track with the records of `taken` back where they were (TakeRecords' inverse).
track::Track PutBack(const track::Track& track, const TakenRecords& taken);

// The tracks as one, in the order given, with the first one's header, path and name. Empty span:
// an empty track that is not Listed. Tracks not listed are passed over.
track::Track Join(std::span<const track::Track* const> tracks);

// The track cut before each index of `starts` (sorted; 0, repeated ones and ones past the end are
// ignored): 1 + (indices used) tracks, each with the header, path and name of the original.
std::vector<track::Track> SplitAt(const track::Track& track, std::span<const std::uint32_t> starts);

// The track with its records in reverse order.
track::Track Reverse(const track::Track& track);

// The track with its data name set to the code page 932 bytes `cp932` (and its shown name to
// their UTF-8, or the file's name when they are empty); fails as CheckDataName() does.
Result<track::Track> Rename(const track::Track& track, std::string_view cp932);

// --- The command line's edits, applied in its order ---

// Which records a clean-up drops.
struct DropRules {
    bool noFix = false;                 // "nofix"
    bool offEarth = false;              // "offearth"
    bool repeats = false;               // "dups"
    std::optional<double> spikeMetres;  // "spikes[:M]"
    std::optional<double> stillRadius;  // "still[:R[:N]]": R ...
    int stillMinPoints = kStillMinPoints;  // ... and N

    // Whether any rule is on.
    bool Any() const { return noFix || offEarth || repeats || spikeMetres || stillRadius; }
    // Whether a rule needs the places (and so PROJ).
    bool Geographic() const { return spikeMetres || stillRadius; }
};

// Parses "nofix,offearth,dups,spikes[:M],still[:R[:N]]" (any of them, any order, comma-separated;
// M and R positive metres, N at least 3). The error names the piece not understood.
Result<DropRules> ParseDropRules(std::string_view text);

// Parses "gap:M" (M positive metres) into M.
Result<double> ParseSplitRule(std::string_view text);

// What each rule found in one track (a record several rules find counts for each).
struct DropCounts {
    std::uint32_t noFix = 0;
    std::uint32_t offEarth = 0;
    std::uint32_t repeats = 0;
    std::uint32_t spikes = 0;
    std::uint32_t stillRuns = 0;
    std::uint32_t stillInside = 0;  // the records inside the runs
    std::uint32_t dropped = 0;      // the records dropped, each once

    friend bool operator==(const DropCounts&, const DropCounts&) = default;
};

// The records `rules` drop from a track whose places are `places` (PlacesOf), sorted, each once;
// what each rule found in `counts` when given.
Indices FindDropped(const track::Track& track, std::span<const geo::Position> places, const DropRules& rules,
                    DropCounts* counts = nullptr);

// The edits asked for on the command line.
struct EditOptions {
    std::optional<std::string> points;      // --points: point ranges as typed
    DropRules drop;                         // --drop
    bool join = false;                      // --join
    std::optional<double> splitGapMetres;   // --split=gap:M
    std::optional<std::string> name;        // --name: the data name in code page 932

    // Whether any edit is asked for.
    bool Any() const { return points || drop.Any() || join || splitGapMetres || name; }
    // Whether an edit needs the places (and so PROJ).
    bool Geographic() const { return drop.Geographic() || splitGapMetres; }
};

// The tracks after the edits, in this order: points kept, records dropped, tracks joined, tracks
// split, name set. Places are measured after the datum `shift` converts from (nullptr: WGS84).
// Tracks that are not listed are passed through untouched (and left out of a join). Fails, with
// the path of the track at fault, on a point range past a track's end, on a name CheckDataName()
// refuses, and when a rule needs PROJ and it cannot be loaded. With `counts`, what --drop found in
// each listed track, in their order.
Result<std::vector<track::Track>> ApplyEdits(std::vector<track::Track> tracks, const EditOptions& options,
                                             const geo::DatumShift* shift, std::vector<DropCounts>* counts = nullptr);

}  // namespace zelm::edit
