// Tracks made by hand for the edit tests: points given as steps in stored units, so a table reads
// as a walk on the ground (one unit is about 3.9 m north-south and 3.2 m east-west at 35 degrees).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "track/track.h"

namespace zelm::test {

// Where every table starts: 35 degrees north, 139 east (in stored units).
inline constexpr std::uint32_t kBaseLatitude = 35 * 28800;
inline constexpr std::uint32_t kBaseLongitude = 139 * 28800;

// A point of a table: north and east of the base, in stored units.
struct Step {
    int north = 0;
    int east = 0;
};

// A listed track of those points, named `name`, every record whole.
inline track::Track TableTrack(const std::vector<Step>& steps, const std::string& name = "table")
{
    track::Track t;
    t.outcome = track::LoadOutcome::Listed;
    t.path = name + ".trc";
    t.name = name;
    t.header.signature = "TRAC1.00";
    t.header.signatureMatches = true;
    t.header.dataName = name;
    for (const Step& s : steps)
        t.records.push_back({static_cast<std::uint32_t>(static_cast<int>(kBaseLongitude) + s.east),
                             static_cast<std::uint32_t>(static_cast<int>(kBaseLatitude) + s.north)});
    t.wholeRecords = static_cast<std::uint32_t>(t.records.size());
    t.header.pointCount = static_cast<std::uint16_t>(t.records.size());
    return t;
}

// `count` steps in a line from `from`, each `north`, `east` units after the one before.
inline std::vector<Step> Line(Step from, int count, int north, int east)
{
    std::vector<Step> steps;
    for (int i = 0; i < count; ++i)
        steps.push_back({from.north + i * north, from.east + i * east});
    return steps;
}

// The steps of several pieces, one after another.
inline std::vector<Step> Joined(std::initializer_list<std::vector<Step>> pieces)
{
    std::vector<Step> all;
    for (const std::vector<Step>& piece : pieces)
        all.insert(all.end(), piece.begin(), piece.end());
    return all;
}

}  // namespace zelm::test
