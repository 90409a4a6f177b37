// The rules that find what a clean-up drops from a track: records without a fix, records off the
// Earth, repeats, spikes and still runs; and where gaps split a track.
//
// Every function takes records by their 0-based index into Track::records and returns indices in
// increasing order. The geographic rules take the track's places (PlacesOf): a record that is no
// place (no fix, off the Earth, held in part, or one the datum shift cannot move) is NaN there and
// is passed over: each rule compares a place with the nearest places before and after it, and never
// finds a record that is no place (the record-level rules find those).
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "base/result.h"
#include "geo/datum.h"
#include "geo/position.h"
#include "track/track.h"

namespace zelm::edit {

// Sorted 0-based record indices.
using Indices = std::vector<std::uint32_t>;

// The first and last record (0-based, inclusive) of a run.
struct RecordRange {
    std::uint32_t first = 0;
    std::uint32_t last = 0;

    friend bool operator==(const RecordRange&, const RecordRange&) = default;
};

// Defaults of the rules, as the command line and the window offer them.
inline constexpr double kSpikeMetres = 500;
inline constexpr double kStillRadiusMetres = 30;
inline constexpr int kStillMinPoints = 20;

// How many of a track's records are whole: every rule and edit looks at those only.
inline std::uint32_t WholeRecords(const track::Track& track)
{
    return std::min<std::uint32_t>(track.wholeRecords, static_cast<std::uint32_t>(track.records.size()));
}

// Whether a place is one (not NaN).
bool IsPlace(const geo::Position& p);

// The WGS84 place of each record of the track, after the datum `shift` converts from (nullptr:
// the values are WGS84), NaN for a record that is no place. Fails when PROJ, which measures every
// distance below, cannot be loaded.
Result<std::vector<geo::Position>> PlacesOf(const track::Track& track, const geo::DatumShift* shift);

// The WGS84 geodesic distance in metres between two places (PROJ's geodesic); NaN when PROJ cannot
// be loaded (PlacesOf having succeeded, it can).
double GeodesicMetres(const geo::Position& a, const geo::Position& b);

// Whether two places lie more than `metres` apart along the WGS84 geodesic: the same answer as
// GeodesicMetres(a, b) > metres, found for most pairs of nearby places without measuring it.
bool MoreThanMetresApart(const geo::Position& a, const geo::Position& b, double metres);

// The WGS84 geodesic length from record `first` to record `last` (0-based, inclusive) along the
// places between them: what a picked stretch of a track measures. A record that is no place breaks
// the line, as in every length of a track (geo::TrackShape); NaN when PROJ cannot be loaded.
double LengthAlong(std::span<const geo::Position> places, std::uint32_t first, std::uint32_t last);

// Whole records written before the logger had a fix: both values 0.
Indices FindNoFix(const track::Track& track);

// Whole records off the Earth: latitude over 90 degrees or longitude of 180 or more.
Indices FindOffEarth(const track::Track& track);

// Whole records whose position (longitude and latitude, whatever the two unused bytes hold)
// equals that of the record before them.
Indices FindRepeats(const track::Track& track);

// Spikes: a place (not the first or last place) more than `metres` from both the place before
// and the place after it, while those two lie closer to each other than a quarter of the nearer
// of the two distances: one point flung off and back. A fast straight stretch is no spike.
Indices FindSpikes(std::span<const geo::Position> places, double metres = kSpikeMetres);

// Still runs: from a place, the longest stretch of records whose places all lie within `radius`
// metres of that first place, when it holds at least `minPoints` places; the search goes on after
// the run. A run starts and ends on a place; records that are no place inside it belong to it
// (they neither count nor end it). Each place is the start of a try that measures fewer than
// minPoints distances, so the work is at most places x minPoints distances: the defaults cost a
// few milliseconds for 65,535 points, a minPoints of thousands over a slow walk seconds.
std::vector<RecordRange> FindStillRuns(std::span<const geo::Position> places, double radius = kStillRadiusMetres,
                               int minPoints = kStillMinPoints);

// What dropping still runs drops: every record inside each run, its first and last kept.
Indices InsidesOf(std::span<const RecordRange> runs);

// Where a gap splits a track: the index of the first record of each new track, where two
// consecutive places lie more than `metres` apart. The records between the two places that are
// no place (a logger restarting before its fix) go with the new track: the split is right after
// the earlier place.
Indices FindGaps(std::span<const geo::Position> places, double metres);

}  // namespace zelm::edit
