// Changes to a track's records that can be taken back exactly: what an edit removes is kept with
// the places it had, so that undo puts back the same records, the same counts and so the same
// bytes, without keeping a copy of the whole track.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "track/track.h"

namespace zelm::ui {

// Records taken out of a track, with where they were and the counts the track had before.
struct TakenRecords {
    std::vector<std::uint32_t> at;           // the indices they had, ascending
    std::vector<track::TrackPoint> records;  // the records themselves, in the same order
    std::uint16_t pointCount = 0;            // the header's count before
    std::uint32_t wholeRecords = 0;          // the records held whole before
};

// The most records a track file can count.
inline constexpr std::uint32_t kMostRecords = 0xFFFF;

// A copy of `track` without the records at `indices` (ascending, each once, each held); `taken`
// receives them. A record the file held in part stays in part, at the end.
std::shared_ptr<track::Track> WithoutRecords(const track::Track& track, const std::vector<std::uint32_t>& indices,
                                             TakenRecords& taken);

// The track as it was before WithoutRecords took `taken` out of it.
std::shared_ptr<track::Track> WithRecords(const track::Track& track, const TakenRecords& taken);

// The track's whole records in the opposite order (a record held in part stays last). Reversing
// twice gives the track back.
std::shared_ptr<track::Track> Reversed(const track::Track& track);

// The pieces of `track` cut before each of `cuts` (ascending, inside the track): the first keeps
// the records before the first cut, and each piece keeps the header as read. A record held in
// part stays with the last piece.
std::vector<std::shared_ptr<track::Track>> Pieces(const track::Track& track, const std::vector<std::uint32_t>& cuts);

// The track `pieces` were cut from, back whole with the counts it had.
std::shared_ptr<track::Track> Rejoined(const std::vector<const track::Track*>& pieces, std::uint16_t pointCount,
                                       std::uint32_t wholeRecords);

// `head` with the whole records of each of `tails` after its own, in order: a join. The head's
// record held in part, if any, goes into `taken` (Unjoined puts it back). Nothing past
// kMostRecords: the caller checks JoinedCount first.
std::shared_ptr<track::Track> Joined(const track::Track& head, const std::vector<const track::Track*>& tails,
                                     TakenRecords& taken);
// How many records Joined would give.
std::uint64_t JoinedCount(const track::Track& head, const std::vector<const track::Track*>& tails);
// The head as it was before Joined: its first `headWhole` records and what `taken` kept.
std::shared_ptr<track::Track> Unjoined(const track::Track& joined, std::uint32_t headWhole, const TakenRecords& taken);

}  // namespace zelm::ui
